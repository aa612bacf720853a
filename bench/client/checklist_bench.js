#!/usr/bin/env node
// Checklists in the table: the real server and page in headless Chromium,
// two lists of 5,000 items (the count can be set with CHECKLIST_BENCH_ITEMS)
// stored through the REST routes, the same task fields in both and, in one
// of them, a checklist column of 10 steps per item. Timed inside the page
// with performance.now(), no DevTools client attached while it runs; each
// figure is the median of several runs.
//   node bench/client/checklist_bench.js [build/quillmark]
// Figures:
//   first screenful  switchList -> the table drawn and laid out, beside the
//                    same list without the checklist column (same page, runs
//                    alternating). Target: <= 110 ms.
//   tick to cell     a step ticked in the cell's popover -> the item stored
//                    and its cell redrawn with the new count. Target: <= 50 ms.
// With QM_BENCH_RESULTS naming a file, one JSON line per figure is appended.
'use strict';
const path = require('node:path');

const ROOT = path.join(__dirname, '..', '..');
process.env.QUILLMARK_TEST_BINARY = path.resolve(process.argv[2] || path.join(ROOT, 'build', 'quillmark'));
const { startServer } = require(path.join(ROOT, 'tests', 'web', 'helpers', 'server'));
const { startDetachable, median, record } = require(path.join(ROOT, 'bench', 'chromium'));
const { serveFromMemory, storeList, TASK_FIELDS, taskValues } = require(path.join(ROOT, 'bench', 'seed_list'));

serveFromMemory();

const COUNT = Number(process.env.CHECKLIST_BENCH_ITEMS || 5000);
const RUNS = Number(process.env.CHECKLIST_BENCH_RUNS || 7);
const TARGETS = { screen: 110, tick: 50 };
const STEPS = 10;

const steps = (i) => Array.from({ length: STEPS }, (_, k) => ({ id: `s${k}`, text: `第 ${k + 1} 步：整理材料 ${i}`, done: k < i % (STEPS + 1) }));

function store(api, name, withSteps) {
  return storeList(api, {
    name,
    count: COUNT,
    specs: withSteps ? [...TASK_FIELDS, ['子任务', 'checklist', []]] : [...TASK_FIELDS, ['备注', 'text', []]],
    make: (i, ids, base) => ({
      ...taskValues(i, ids, base),
      [ids['事项名称']]: `事项 ${i} 整理需求与排期`,
      ...(withSteps ? { [ids['子任务']]: steps(i) } : { [ids['备注']]: `备注 ${i}` })
    })
  });
}

// Runs inside the page: both first screenfuls alternating, then the ticks.
async function measureInPage({ withId, withoutId, field, runs }) {
  const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const layout = () => document.getElementById('tableWrap').getBoundingClientRect().height +
    (document.querySelector('#tableWrap tbody tr') || document.body).getBoundingClientRect().height;
  const out = { screen: [], plain: [], tick: [] };
  for (let run = 0; run < runs; run++) {
    for (const [id, key] of [[withoutId, 'plain'], [withId, 'screen']]) {
      await App.app.switchList(id === withId ? withoutId : withId);
      await sleep(200);
      const t0 = performance.now();
      await App.app.switchList(id);
      layout();
      out[key].push(performance.now() - t0);
    }
  }
  // Ticks: a row's popover, its first unticked step each time.
  for (let run = 0; run < runs; run++) {
    await sleep(100);
    await frame();
    // A drawn row with a step left to tick.
    const span = Array.from(document.querySelectorAll(`#tableWrap tbody tr .cell-checklist[data-field-id="${field}"]`))
      .find((el) => {
        const m = /^(\d+)\/(\d+)$/.exec(el.textContent || '');
        return m && Number(m[1]) < Number(m[2]);
      });
    if (!span) throw new Error('no row with a step to tick');
    span.click();
    const box = document.querySelector('.checklist-popover:not(.popover-hidden)');
    const check = box && box.querySelector('input[type="checkbox"]:not(:checked)');
    if (!check) throw new Error('no step to tick');
    const row = span.closest('tr').dataset.itemId;
    const before = span.textContent;
    const t0 = performance.now();
    check.click();
    let seen = false;
    for (let i = 0; i < 2000 && !seen; i++) {
      await new Promise((r) => setTimeout(r, 0));
      const now = document.querySelector(`#tableWrap tr[data-item-id="${row}"] .cell-checklist`);
      seen = !!now && now.textContent !== before;
    }
    if (!seen) throw new Error('the cell was not redrawn');
    out.tick.push(performance.now() - t0);
    App.table.closePopover();
  }
  return out;
}

async function main() {
  const server = await startServer();
  let browser;
  let raw;
  try {
    const withSteps = await store(server.api, '子任务基准', true);
    const plain = await store(server.api, '无子任务基准', false);
    browser = await startDetachable();
    await browser.withPage(async (page) => {
      await page.goto(server.url);
      await page.waitForFunction(() => App.state.currentListId !== null);
    });
    raw = await browser.run(measureInPage, { withId: withSteps.listId, withoutId: plain.listId, field: withSteps.ids['子任务'], runs: RUNS });
  } finally {
    if (browser) await browser.close().catch(() => {});
    await server.stop();
  }
  const screen = median(raw.screen);
  const peer = median(raw.plain);
  const tick = median(raw.tick);
  const n = `${COUNT / 1000}k`;
  console.log(`\nchecklists, ${COUNT} items x ${STEPS} steps, median of ${RUNS} runs (ms)`);
  console.log(`first screenful  ${screen.toFixed(1)}  (same list without the column: ${peer.toFixed(1)}, ${(screen / peer).toFixed(2)}x)`);
  console.log(`tick to cell     ${tick.toFixed(1)}`);
  record(`checklist ${n}: first screenful`, screen, 'ms', `<= ${TARGETS.screen} ms`, screen <= TARGETS.screen,
    'the same list without the checklist column', peer);
  record(`checklist ${n}: tick to cell`, tick, 'ms', `<= ${TARGETS.tick} ms`, tick <= TARGETS.tick);
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
