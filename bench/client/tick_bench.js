#!/usr/bin/env node
// Tick box benchmark: the real server and page in headless Chromium, one list
// of 5,000 items (TICK_BENCH_SIZE) whose status field has an end state. Each
// run ticks (or unticks) the first row as a click on its box does, and takes
// the time from the call to the row drawn ticked and laid out (the page draws
// it before the server answers), and to the item stored and its row drawn
// from it with the undo toast shown; beside them, in the same page and run,
// the bare PUT of the same item (what any stored tick must cost) and the
// ratio of the stored tick to it.
//   node bench/client/tick_bench.js [build/quillmark]
// Target: a tick to its row redrawn <= 50 ms at 5,000 items.
const path = require('node:path');

const ROOT = path.join(__dirname, '..', '..');
if (process.argv[2]) process.env.QUILLMARK_TEST_BINARY = path.resolve(process.argv[2]);
const { startServer } = require(path.join(ROOT, 'tests', 'web', 'helpers', 'server'));
const { startDetachable, median, record, withStop } = require(path.join(ROOT, 'bench', 'chromium'));
const { serveFromMemory, storeList, TASK_FIELDS, taskValues } = require(path.join(ROOT, 'bench', 'seed_list'));

serveFromMemory();

const SIZE = Number(process.env.TICK_BENCH_SIZE || 5000);
const RUNS = Number(process.env.TICK_BENCH_RUNS || 15);
const TARGET_MS = 50;

// The task fields, the status with the template's end state.
const STATUS = [
  { label: '未开始', color: 'gray', isDefault: true, isEnd: false },
  { label: '进行中', color: 'blue', isDefault: false, isEnd: false },
  { label: '已完成', color: 'green', isDefault: false, isEnd: true }
];
const SPECS = TASK_FIELDS.map(([name, type, opts]) => [name, type, name === '状态' ? STATUS : opts]);

// Runs inside the page: `runs` ticks of the first row, each against a bare
// PUT of the same item.
async function measureInPage({ listId, runs }) {
  const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  await App.app.switchList(listId);
  await sleep(500);
  const out = { tick: [], stored: [], put: [] };
  const first = document.querySelector('#tableWrap tbody tr[data-item-id]');
  const id = Number(first.getAttribute('data-item-id'));
  for (let run = 0; run < runs; run++) {
    await frame();
    const before = document.querySelector(`#tableWrap tbody tr[data-item-id="${id}"] .tick-box`).classList.contains('checked');
    const t = performance.now();
    const stored = App.table.toggleDoneInList(id);
    const box = document.querySelector(`#tableWrap tbody tr[data-item-id="${id}"] .tick-box`);
    box.getBoundingClientRect();
    out.tick.push(performance.now() - t);
    if (box.classList.contains('checked') === before) throw new Error('the row was not redrawn ticked');
    await stored;
    document.querySelector(`#tableWrap tbody tr[data-item-id="${id}"]`).getBoundingClientRect();
    out.stored.push(performance.now() - t);

    await frame();
    const item = App.state.currentItems.find((i) => i.id === id);
    const tp = performance.now();
    await (await fetch(`/api/items/${id}`, { method: 'PUT', body: JSON.stringify(item) })).json();
    out.put.push(performance.now() - tp);
    await sleep(50);
  }
  return out;
}

const round = (x) => Math.round(x * 10) / 10;

async function main() {
  const server = await startServer();
  let browser = null;
  await withStop(async () => {
    if (browser) await browser.close().catch(() => {});
    await server.stop();
  }, async () => {
    const t0 = Date.now();
    const { listId } = await storeList(server.api, {
      name: `勾选 ${SIZE}`, specs: SPECS, count: SIZE, make: (i, ids, base) => ({
        ...taskValues(i, ids, base), [ids['事项名称']]: `事项 ${i}`
      })
    });
    console.log(`stored ${SIZE} items in ${((Date.now() - t0) / 1000).toFixed(1)} s`);
    browser = await startDetachable();
    await browser.withPage(async (page) => {
      await page.goto(server.url);
      await page.waitForFunction(() => App.state.currentListId !== null);
    });
    const raw = await browser.run(measureInPage, { listId, runs: RUNS });
    const tick = median(raw.tick);
    const put = median(raw.put);
    const stored = median(raw.stored);
    const met = tick <= TARGET_MS;
    console.log(`\ntick box at ${SIZE} items, median of ${RUNS} runs (ms)`);
    console.log(`tick to row redrawn ${String(round(tick)).padStart(8)}   target <= ${TARGET_MS} ms ${met ? 'met' : 'MISSED'}`);
    console.log(`tick to stored, drawn ${String(round(stored)).padStart(6)}   (the write and its undo entry included)`);
    console.log(`bare PUT of the item ${String(round(put)).padStart(7)}   stored tick / PUT ${(stored / Math.max(put, 0.01)).toFixed(2)}x`);
    record(`tick ${SIZE / 1000}k: to its row redrawn`, tick, 'ms', `<= ${TARGET_MS} ms`, met, 'bare PUT of the item', put);
    record(`tick ${SIZE / 1000}k: to stored and drawn`, stored, 'ms', 'none (the server\'s write)', true, 'bare PUT of the item', put);
  });
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
