#!/usr/bin/env node
// Item table benchmark: the real server and page in headless Chromium, one
// list each of 5,000, 10,000 and 20,000 items (8 visible fields; the sizes
// can be set with TABLE_BENCH_SIZES) stored through the REST routes. Every
// time is taken inside the page with performance.now(), with no DevTools
// client attached while it runs; each figure is the median of several runs.
//   node bench/client/table_bench.js [build/quillmark]
// Figures per size:
//   first screenful  switchList called -> the table drawn and laid out
//   longest task     the longest main-thread task after switchList (the
//                    'longtask' observer sees only tasks over 50 ms: 0 means
//                    none was that long)
//   filter keystroke one more character in a text condition -> redrawn
//   sort change      a new sort key -> redrawn
//   scroll to end    region scrolled to its end -> the last item on screen
// Beside the first screenful, its floor in the same page and run: fetching
// and parsing the list's fields and items, as switchList must, with nothing
// drawn. The difference is what the page itself costs.
// Targets at 5k: 100, 50, 50, 50 and 1000 ms; at 10k and 20k each figure
// may grow at most as the items do (2x, 4x of the 5k figure).
// With QM_BENCH_RESULTS naming a file, one JSON line per figure is appended.
const fs = require('node:fs');
const path = require('node:path');

const ROOT = path.join(__dirname, '..', '..');
if (process.argv[2]) process.env.QUILLMARK_TEST_BINARY = path.resolve(process.argv[2]);
const { startServer } = require(path.join(ROOT, 'tests', 'web', 'helpers', 'server'));
const { startDetachable, median } = require(path.join(ROOT, 'bench', 'chromium'));
const { storeList, TASK_FIELDS, taskValues } = require(path.join(ROOT, 'bench', 'seed_list'));

const SIZES = (process.env.TABLE_BENCH_SIZES || '5000,10000,20000').split(',').map(Number);
const RUNS = Number(process.env.TABLE_BENCH_RUNS || 5);
const TARGETS = {
  'first screenful': 100,
  'longest task': 50,
  'filter keystroke': 50,
  'sort change': 50,
  'scroll to end': 1000
};

const WEEKDAYS = ['周一', '周二', '周三', '周四', '周五', '周六', '周日'];

function storeTableList(api, name, count) {
  return storeList(api, {
    name,
    count,
    specs: [...TASK_FIELDS, ['星期', 'text', []], ['备注', 'text', []]],
    make: (i, ids, base) => ({
      ...taskValues(i, ids, base),
      [ids['事项名称']]: `事项 ${i} 整理需求与排期`,
      [ids['星期']]: WEEKDAYS[i % 7],
      [ids['备注']]: i % 5 === 0 ? '' : `备注 ${i}`
    })
  }).then(({ listId, ids }) => ({ listId, nameField: ids['事项名称'], dateField: ids['截止日期'], weekField: ids['星期'] }));
}

// Runs inside the page: every measurement of one list, repeated `runs` times.
async function measureInPage({ listId, otherId, nameField, dateField, weekField, runs }) {
  const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const layout = () => document.getElementById('tableWrap').getBoundingClientRect().height +
    (document.querySelector('#tableWrap tbody tr') || document.body).getBoundingClientRect().height;
  const longTasks = [];
  new PerformanceObserver((list) => longTasks.push(...list.getEntries())).observe({ entryTypes: ['longtask'] });
  const out = { 'first screenful': [], 'longest task': [], 'filter keystroke': [], 'sort change': [], 'scroll to end': [],
    floor: [] };
  const wrap = document.getElementById('tableWrap');

  for (let run = 0; run < runs; run++) {
    await App.app.switchList(otherId);
    await sleep(300);
    const t0 = performance.now();
    await App.app.switchList(listId);
    layout();
    out['first screenful'].push(performance.now() - t0);
    await sleep(1000);
    const after = longTasks.filter((e) => e.startTime >= t0 - 1);
    out['longest task'].push(after.reduce((m, e) => Math.max(m, e.duration), 0));

    const tf = performance.now();
    await (await fetch('/api/fields?listId=' + listId)).json();
    await (await fetch('/api/items?listId=' + listId)).json();
    out.floor.push(performance.now() - tf);

    // Typing "事项 1" into a contains condition, one keystroke at a time.
    const typed = '事项 1';
    App.state.filters = [{ fieldId: Number(nameField), operator: 'contains', value: '' }];
    App.table.render();
    let worst = 0;
    for (let k = 1; k <= typed.length; k++) {
      await frame();
      const t = performance.now();
      App.state.filters[0].value = typed.slice(0, k);
      App.table.render();
      layout();
      worst = Math.max(worst, performance.now() - t);
    }
    out['filter keystroke'].push(worst);
    App.state.filters = [];
    App.table.render();

    const keys = ['field_' + dateField, 'field_' + weekField, 'field_' + nameField, 'createdAt'];
    let worstSort = 0;
    for (const key of keys) {
      await frame();
      const t = performance.now();
      App.state.sortBy = key;
      App.state.sortOrder = key === 'createdAt' ? 'desc' : 'asc';
      App.table.render();
      layout();
      worstSort = Math.max(worstSort, performance.now() - t);
    }
    out['sort change'].push(worstSort);

    await frame();
    // Newest first: the oldest item is the last row.
    const oldest = App.state.currentItems.reduce((a, b) => (b.createdAt < a.createdAt ? b : a));
    const lastId = String(oldest.id);
    const t1 = performance.now();
    wrap.scrollTop = wrap.scrollHeight;
    let shown = false;
    for (let f = 0; f < 300 && !shown; f++) {
      await frame();
      const row = wrap.querySelector(`tbody tr[data-item-id="${lastId}"]`);
      if (row) {
        const r = row.getBoundingClientRect();
        const w = wrap.getBoundingClientRect();
        shown = r.height > 0 && r.top >= w.top && r.bottom <= w.bottom + 1;
      }
    }
    out['scroll to end'].push(shown ? performance.now() - t1 : Infinity);
    wrap.scrollTop = 0;
  }
  return out;
}

const round = (x) => Math.round(x * 10) / 10;

async function main() {
  const server = await startServer();
  let browser;
  const results = {};
  try {
    const api = server.api;
    const small = await api('POST', '/api/lists', { name: '小列表', groupName: null, order: 0, createdAt: 1 });
    await api('POST', '/api/fields', { listId: small.id, name: '名称', type: 'text', options: [], order: 0, visible: true });
    const lists = {};
    for (const n of SIZES) {
      const t = Date.now();
      lists[n] = await storeTableList(api, `基准 ${n}`, n);
      console.log(`stored ${n} items in ${((Date.now() - t) / 1000).toFixed(1)} s`);
    }
    browser = await startDetachable();
    await browser.withPage(async (page) => {
      await page.goto(server.url);
      await page.waitForFunction(() => App.state.currentListId !== null);
    });
    for (const n of SIZES) {
      const raw = await browser.run(measureInPage, { ...lists[n], otherId: small.id, runs: RUNS });
      results[n] = {};
      for (const [figure, xs] of Object.entries(raw)) results[n][figure] = median(xs);
    }
  } finally {
    if (browser) await browser.close().catch(() => {});
    await server.stop();
  }

  const lines = [];
  const base = results[SIZES[0]];
  console.log(`\nitem table, 8 visible fields, median of ${RUNS} runs (ms)`);
  console.log('figure'.padEnd(18) + SIZES.map((n) => `${n / 1000}k`.padStart(10)).join('') + '   growth 2x / 4x');
  for (const figure of Object.keys(TARGETS)) {
    const vals = SIZES.map((n) => results[n][figure]);
    const growth = vals.slice(1).map((v) => (base[figure] > 0 ? (v / base[figure]).toFixed(2) : '-'));
    console.log(figure.padEnd(18) + vals.map((v) => String(round(v)).padStart(10)).join('') + `   ${growth.join(' / ')}`);
    if (figure === 'first screenful') {
      console.log('  floor'.padEnd(18) + SIZES.map((n) => String(round(results[n].floor)).padStart(10)).join('') +
        '   (fetch + parse of the fields and items, same page and runs)');
    }
    SIZES.forEach((n, i) => {
      const factor = n / SIZES[0];
      let target;
      let met;
      if (i === 0) {
        target = `<= ${TARGETS[figure]} ms`;
        met = vals[0] <= TARGETS[figure];
      } else {
        // Growth at most with the items; a base under 1 ms counts as 1 ms.
        const bound = factor * Math.max(base[figure], figure === 'longest task' ? TARGETS[figure] : 1);
        target = `<= ${factor}x ${SIZES[0] / 1000}k (${round(bound)} ms)`;
        met = vals[i] <= bound;
      }
      const floor = figure === 'first screenful' ? results[n].floor : null;
      lines.push({ group: 'client', figure: `table ${n / 1000}k: ${figure}`, value: round(vals[i]), unit: 'ms',
        peer: floor === null ? '' : 'fetch + parse of its fields and items', peerValue: floor === null ? null : round(floor),
        target, met });
    });
  }
  if (process.env.QM_BENCH_RESULTS) {
    fs.appendFileSync(process.env.QM_BENCH_RESULTS, lines.map((l) => JSON.stringify(l)).join('\n') + '\n');
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
