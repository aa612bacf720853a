#!/usr/bin/env node
// CSV of a table: the real server and page in headless Chromium, one list of
// 5,000 items (9 visible fields of every kind a user adds; the count can be
// set with CSV_BENCH_ITEMS) stored through the REST routes. Timed inside the
// page with performance.now(), no DevTools client attached while it runs;
// each figure is the median of several runs.
//   node bench/client/csv_bench.js [build/quillmark]
// Figure: a click on "导出CSV" -> the file's Blob made and handed to the
// browser to save (the save itself is held back, so nothing is written to
// disk), with a filter that keeps every item and a sort by the text field,
// so both run over all rows. Beside it, its floor in the same page, state
// and runs: the table's own render of the same rows (filter, sort, first
// screenful drawn and laid out). Target: <= 300 ms.
// With QM_BENCH_RESULTS naming a file, one JSON line per figure is appended.
'use strict';
const path = require('node:path');

const ROOT = path.join(__dirname, '..', '..');
process.env.QUILLMARK_TEST_BINARY = path.resolve(process.argv[2] || path.join(ROOT, 'build', 'quillmark'));
const { startServer } = require(path.join(ROOT, 'tests', 'web', 'helpers', 'server'));
const { startDetachable, median, record } = require(path.join(ROOT, 'bench', 'chromium'));
const { serveFromMemory, storeList, TASK_FIELDS, taskValues } = require(path.join(ROOT, 'bench', 'seed_list'));

serveFromMemory();

const COUNT = Number(process.env.CSV_BENCH_ITEMS || 5000);
const RUNS = Number(process.env.CSV_BENCH_RUNS || 7);
const TARGET_MS = 300;

function storeCsvList(api, count) {
  return storeList(api, {
    name: `导出基准 ${count}`,
    count,
    specs: [...TASK_FIELDS, ['进展', 'progress', []], ['备注', 'text', []], ['创建时间', 'created-time', []]],
    make: (i, ids, base) => ({
      ...taskValues(i, ids, base),
      [ids['事项名称']]: `事项 ${i} 整理需求, "排期"${i % 7 === 0 ? '\n第二行' : ''}`,
      [ids['进展']]: i % 3 === 0 ? [] : [{ text: '已开始', at: base }, { text: `=第 ${i} 次跟进`, at: base + i }],
      [ids['备注']]: i % 5 === 0 ? '' : `备注 ${i}`
    })
  }).then(({ listId, ids }) => ({ listId, nameField: ids['事项名称'] }));
}

// Runs inside the page: both measurements, `runs` times each, alternating.
async function measureInPage({ listId, nameField, runs }) {
  const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  await App.app.switchList(listId);
  App.state.filters = [{ fieldId: Number(nameField), operator: 'contains', value: '事项' }];
  App.state.sortBy = 'field_' + nameField;
  App.state.sortOrder = 'asc';
  App.toolbar.render();
  App.table.render();

  // The moment the page hands the file to the browser ends the measurement;
  // the save itself is held back.
  let handed = 0;
  let bytes = 0;
  const click = HTMLAnchorElement.prototype.click;
  HTMLAnchorElement.prototype.click = function () {
    if (!this.download) return click.call(this);
    handed = performance.now();
  };
  const createObjectURL = URL.createObjectURL;
  URL.createObjectURL = (blob) => {
    bytes = blob.size;
    return createObjectURL.call(URL, blob);
  };

  const out = { csv: [], floor: [], bytes: 0, rows: 0 };
  const button = document.getElementById('btnExportCsv');
  const wrap = document.getElementById('tableWrap');
  for (let run = 0; run < runs; run++) {
    await sleep(200);
    await frame();
    handed = 0;
    const t0 = performance.now();
    button.click();
    if (!handed) throw new Error('the click saved nothing');
    out.csv.push(handed - t0);

    await sleep(200);
    await frame();
    const t1 = performance.now();
    App.table.render();
    wrap.getBoundingClientRect();
    (wrap.querySelector('tbody tr') || wrap).getBoundingClientRect();
    out.floor.push(performance.now() - t1);
  }
  HTMLAnchorElement.prototype.click = click;
  URL.createObjectURL = createObjectURL;
  out.bytes = bytes;
  out.rows = App.table.shownItems().length;
  return out;
}

const round = (x) => Math.round(x * 10) / 10;

async function main() {
  const server = await startServer();
  let browser;
  let raw;
  try {
    const t = Date.now();
    const list = await storeCsvList(server.api, COUNT);
    console.log(`stored ${COUNT} items in ${((Date.now() - t) / 1000).toFixed(1)} s`);
    browser = await startDetachable();
    await browser.withPage(async (page) => {
      await page.goto(server.url);
      await page.waitForFunction(() => App.state.currentListId !== null);
    });
    raw = await browser.run(measureInPage, { ...list, runs: RUNS });
  } finally {
    if (browser) await browser.close().catch(() => {});
    await server.stop();
  }
  if (raw.rows !== COUNT) throw new Error(`the table kept ${raw.rows} of ${COUNT} rows`);
  const csv = median(raw.csv);
  const floor = median(raw.floor);
  const k = COUNT / 1000;
  console.log(`\nCSV of a ${k}k-item list, 9 visible fields, median of ${RUNS} runs`);
  console.log(`click -> Blob handed over   ${round(csv)} ms   (${(raw.bytes / 1048576).toFixed(2)} MiB)`);
  console.log(`floor: table render         ${round(floor)} ms   (same rows, filter and sort)`);
  console.log(`ratio                       ${(csv / floor).toFixed(2)}x   target <= ${TARGET_MS} ms: ${csv <= TARGET_MS ? 'met' : 'MISSED'}`);
  record(`CSV of a ${k}k-item list: click -> Blob`, csv, 'ms', `<= ${TARGET_MS} ms`, csv <= TARGET_MS,
    'table render of the same rows', floor);
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
