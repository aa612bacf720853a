// System views over many items, in Chromium against the real server.
//   node bench/client/views_bench.js [build/quillmark]
// Seeds 20 lists through the REST routes (items posted in concurrent
// batches), then times, with the page's own clock and no DevTools client
// attached, App.app.switchVirtualView from the call until the first screenful
// of the view's table is laid out.
// Each view is shown several times; the median is quoted. The item count
// grows 1x, 2x, 4x on the same server and the medians are printed side by
// side as growth. Beside each size, the floor of every view in the same page
// and run: fetching and parsing the three collections a view must gather,
// with nothing scanned or drawn. Last, as many items again that are in no
// view (due a month or more away, or done long ago): the today view's time
// beside its time before them shows that it is flat in such items.
// Environment: QM_BENCH_BASE (items at 1x, default 50000), QM_BENCH_RUNS
// (counted runs per view and size, default 5), QM_BENCH_SCALES (the sizes as
// multiples of the base, default 1,2,4), QM_BENCH_RESULTS (a file to
// which one JSON line per figure is appended).
'use strict';
const path = require('node:path');

const ROOT = path.join(__dirname, '..', '..');
process.env.QUILLMARK_TEST_BINARY = path.resolve(process.argv[2] || path.join(ROOT, 'build', 'quillmark'));
require(path.join(ROOT, 'bench', 'seed_list')).serveFromMemory();
const { startServer } = require(path.join(ROOT, 'tests', 'web', 'helpers', 'server'));
const { startDetachable, median, record, withStop } = require(path.join(ROOT, 'bench', 'chromium'));

const BASE = Number(process.env.QM_BENCH_BASE || 50000);
const RUNS = Number(process.env.QM_BENCH_RUNS || 5);
const SCALES = (process.env.QM_BENCH_SCALES || '1,2,4').split(',').map(Number);
const LISTS = 20;
const IN_FLIGHT = 8;
const TARGET_MS = 150;
// Items that are in no view, added at the end: the today view should not
// notice them (the server sends the page only what is near its window).
const FLAT_SLACK = 1.25;
// Linear growth: 4x the items in at most 4x the time, with room for the
// noise of a shared machine.
const GROWTH_SLACK = 1.1;
const VIEWS = ['today', 'upcoming', 'overdue'];
const DAY = 86400000;

// Deterministic, so every run of the benchmark stores the same items.
// One generator per item, so the order in which posts complete changes
// nothing.
function lcg(seed) {
  let s = seed >>> 0;
  const next = () => {
    s = (Math.imul(s, 1664525) + 1013904223) >>> 0;
    return s / 4294967296;
  };
  next();
  next();
  return next;
}

async function makeLists(api) {
  // The sample list would add its own items to the views.
  for (const l of await api('GET', '/api/lists')) {
    await api('DELETE', `/api/items/by-list?listId=${l.id}`);
    await api('DELETE', `/api/fields/by-list?listId=${l.id}`);
    await api('DELETE', `/api/lists/${l.id}`);
  }
  const status = ['未开始', '进行中', '已完成'].map((label, i) => ({ label, color: ['gray', 'blue', 'green'][i] }));
  const priority = ['0 紧急', '1 高', '2 中', '3 低'].map((label) => ({ label, color: 'orange' }));
  const lists = [];
  for (let i = 0; i < LISTS; i++) {
    const { id } = await api('POST', '/api/lists', { name: `清单 ${i + 1}`, groupName: i % 3 ? '工作' : null, order: i, createdAt: 1 });
    const field = async (order, name, type, extra = {}) =>
      String((await api('POST', '/api/fields', Object.assign({ listId: id, name, type, options: [], order, visible: true }, extra))).id);
    lists.push({
      id,
      number: await field(1, '编号', 'auto-number', { systemKey: 'number' }),
      name: await field(2, '事项名称', 'text'),
      status: await field(3, '状态', 'single-select', { systemKey: 'status', options: status }),
      priority: await field(4, '优先级', 'priority', { systemKey: 'priority', options: priority }),
      due: await field(5, '截止日期', 'date', { systemKey: 'dueDate' }),
      notes: await field(6, '备注', 'text'),
      progress: await field(7, '进展', 'progress', { systemKey: 'progress' })
    });
  }
  return lists;
}

// Item n of the run: a tenth due today, a twentieth tomorrow, the rest spread
// over three months around today; a fifth completed, some of them today.
function makeItem(n, lists, today, rnd) {
  const list = lists[n % lists.length];
  const r = rnd();
  let due;
  if (r < 0.10) due = today + Math.floor(rnd() * DAY);
  else if (r < 0.15) due = today + DAY + Math.floor(rnd() * DAY);
  else if (r < 0.95) due = today + Math.floor((rnd() - 0.5) * 90) * DAY;
  else due = null;
  const done = rnd() < 0.2;
  const touched = done && rnd() < 0.1 ? today + Math.floor(rnd() * 8 * 3600000) : today - (1 + Math.floor(rnd() * 30)) * DAY;
  const data = {
    [list.name]: `事项 ${n}：整理第 ${n % 97} 周的材料并提交`,
    [list.status]: done ? '已完成' : (rnd() < 0.5 ? '未开始' : '进行中'),
    [list.priority]: ['0 紧急', '1 高', '2 中', '3 低'][n % 4],
    [list.due]: due
  };
  if (n % 3 === 0) data[list.notes] = '需要与同事确认细节';
  if (n % 5 === 0) data[list.progress] = [{ text: '已完成初稿，等待评审', at: touched }];
  return { listId: list.id, data, createdAt: today - 100 * DAY + n, updatedAt: touched };
}

// An item due a month or more away, or done long ago: in no view.
function makeIdleItem(n, lists, today, rnd) {
  const item = makeItem(n, lists, today, rnd);
  const list = lists[n % lists.length];
  item.data[list.due] = today + (30 + Math.floor(rnd() * 60)) * DAY * (rnd() < 0.5 ? 1 : -1);
  item.data[list.status] = '已完成';
  item.updatedAt = today - (2 + Math.floor(rnd() * 30)) * DAY;
  return item;
}

async function seed(base, lists, from, to, today, make = makeItem) {
  let next = from;
  async function worker() {
    while (next < to) {
      const n = next++;
      const res = await fetch(base + '/api/items', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify(make(n, lists, today, lcg(Math.imul(n + 1, 2654435761))))
      });
      if (!res.ok) throw new Error(`POST /api/items: ${res.status} ${await res.text()}`);
      await res.arrayBuffer();
    }
  }
  await Promise.all(Array.from({ length: IN_FLIGHT }, worker));
}

// In the page, with no DevTools client attached: each view shown once to warm
// up, then `runs` rounds of every view, each showing followed by the floor.
async function measureViews({ views, runs }) {
  // One showing of the view, timed from the call until the table's first
  // screenful is laid out; the gathering is the part before the table is
  // drawn.
  function showOnce(type) {
    return new Promise((resolve, reject) => {
      const table = App.table;
      const draw = table.renderVirtual;
      let drawStart = null;
      table.renderVirtual = function (t) {
        drawStart = performance.now();
        return draw.call(this, t);
      };
      const t0 = performance.now();
      App.app.switchVirtualView(type).then(() => {
        const wrap = document.getElementById('tableWrap');
        const rows = wrap.querySelectorAll('tbody tr');
        // Reading a laid-out box makes the browser finish the layout now.
        const last = rows.length ? rows[rows.length - 1].getBoundingClientRect().bottom : wrap.getBoundingClientRect().bottom;
        const t1 = performance.now();
        table.renderVirtual = draw;
        resolve({
          ms: t1 - t0,
          gatherMs: drawStart === null ? t1 - t0 : drawStart - t0,
          drawnRows: rows.length,
          viewRows: App.state.virtualItems.length,
          coversScreen: last >= wrap.getBoundingClientRect().bottom || rows.length === App.state.virtualItems.length
        });
      }, (err) => {
        table.renderVirtual = draw;
        reject(err);
      });
    });
  }

  // The gathering's own requests, fetched and parsed and nothing else.
  async function fetchFloor() {
    const t0 = performance.now();
    for (const url of ['/api/lists', '/api/fields/all', '/api/items/all']) await (await fetch(url)).json();
    return performance.now() - t0;
  }

  // The views take turns, so that none of them is always the first after the
  // page's heap has grown, or shown while the machine is busier.
  const out = { floors: [] };
  for (const type of views) {
    await showOnce(type);
    out[type] = [];
  }
  for (let i = 0; i < runs; i++) {
    for (const type of views) {
      out[type].push(await showOnce(type));
      out.floors.push(await fetchFloor());
    }
  }
  return out;
}

const kilo = (n) => (n % 1000 === 0 ? n / 1000 + 'k' : String(n));

async function main() {
  const server = await startServer();
  let browser;
  const stop = async () => {
    if (browser) await browser.close().catch(() => {});
    await server.stop();
  };
  await withStop(stop, async () => {
    const base = server.url.replace(/\/$/, '');
    const lists = await makeLists(server.api);
    browser = await startDetachable();

    const results = {};
    let stored = 0;
    for (const scale of SCALES) {
      const want = BASE * scale;
      const today = await browser.withPage(async (page) => {
        await page.goto(server.url);
        await page.waitForFunction(() => document.querySelector('#tableWrap table, #tableWrap .empty-state, #tableWrap .no-list-state') !== null);
        return page.evaluate(() => {
          const d = new Date();
          return new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
        });
      });
      const t0 = Date.now();
      await seed(base, lists, stored, want, today);
      const seedSecs = (Date.now() - t0) / 1000;
      console.log(`stored ${want} items (${want - stored} posted in ${seedSecs.toFixed(1)} s, ${IN_FLIGHT} in flight)`);
      stored = want;

      const measured = await browser.run(measureViews, { views: VIEWS, runs: RUNS });
      const floors = measured.floors;
      for (const type of VIEWS) {
        const runs = measured[type];
        const r = runs[0];
        console.log(`  ${type} over ${want} items: ${runs.map((x) => x.ms.toFixed(0)).join(' ')} ms`);
        if (!r.coversScreen) throw new Error(`${type}: the drawn rows do not fill the screen`);
        results[`${type}:${scale}`] = {
          ms: median(runs.map((x) => x.ms)),
          gatherMs: median(runs.map((x) => x.gatherMs)),
          min: Math.min(...runs.map((x) => x.ms)),
          max: Math.max(...runs.map((x) => x.ms)),
          viewRows: r.viewRows,
          drawnRows: r.drawnRows
        };
      }
      results[`floor:${scale}`] = median(floors);
      console.log(`  floor (fetch + parse of lists, fields and items) over ${want} items: ${results[`floor:${scale}`].toFixed(0)} ms`);
    }

    console.log(`\nsystem views in Chromium, ${LISTS} lists; median of ${RUNS} runs after one warm-up (page's performance.now())`);
    console.log(`${'view'.padEnd(10)} ${'items'.padStart(7)} ${'rows'.padStart(7)} ${'drawn'.padStart(6)} ${'median ms'.padStart(10)} ${'gather ms'.padStart(10)} ${'floor ms'.padStart(9)} ${'min–max ms'.padStart(16)} ${'growth'.padStart(7)}`);
    for (const type of VIEWS) {
      const first = results[`${type}:1`];
      for (const scale of SCALES) {
        const r = results[`${type}:${scale}`];
        const growth = r.ms / first.ms;
        console.log(`${type.padEnd(10)} ${kilo(BASE * scale).padStart(7)} ${String(r.viewRows).padStart(7)} ${String(r.drawnRows).padStart(6)} ` +
          `${r.ms.toFixed(1).padStart(10)} ${r.gatherMs.toFixed(1).padStart(10)} ${results[`floor:${scale}`].toFixed(1).padStart(9)} ${(r.min.toFixed(1) + '–' + r.max.toFixed(1)).padStart(16)} ${(growth.toFixed(2) + 'x').padStart(7)}`);
        if (scale === 1) {
          record(`${type} view ${kilo(BASE)} items`, r.ms, 'ms', `<= ${TARGET_MS} ms`, r.ms <= TARGET_MS,
            'fetch + parse of lists, fields, items', results['floor:1']);
        } else {
          const limit = scale * GROWTH_SLACK;
          record(`${type} view growth ${kilo(BASE)} -> ${kilo(BASE * scale)} items`, growth, 'x',
            `<= ${limit.toFixed(1)} x (linear)`, growth <= limit);
        }
      }
    }
    // As many items again, none of them in a view: the today view's time
    // should stay where it was.
    {
      const last = SCALES[SCALES.length - 1];
      const before = results[`today:${last}`];
      const today = await browser.withPage(async (page) => {
        await page.goto(server.url);
        return page.evaluate(() => {
          const d = new Date();
          return new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
        });
      });
      await seed(base, lists, stored, stored * 2, today, makeIdleItem);
      console.log(`stored ${stored} more items in no view`);
      const measured = await browser.run(measureViews, { views: ['today'], runs: RUNS });
      const ms = median(measured.today.map((x) => x.ms));
      const ratio = ms / before.ms;
      console.log(`today over ${kilo(stored)} items + ${kilo(stored)} in no view: ${ms.toFixed(1)} ms, ${ratio.toFixed(2)}x of ${before.ms.toFixed(1)} ms`);
      record(`today view, ${kilo(stored)} items + ${kilo(stored)} in no view`, ms, 'ms', `<= ${FLAT_SLACK} x (flat)`,
        ratio <= FLAT_SLACK, `today view, ${kilo(stored)} items`, before.ms);
    }
    const main = results['today:1'];
    console.log(`\ntoday view over ${kilo(BASE)} items: ${main.ms.toFixed(1)} ms (target <= ${TARGET_MS} ms: ${main.ms <= TARGET_MS ? 'met' : 'not met'})`);
  });
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
