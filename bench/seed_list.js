// One list of many items stored through the REST routes, as the table and
// CSV benchmarks need it: the list, its fields from a table of specs, and
// the items posted eight at a time.
'use strict';
const fs = require('node:fs');

const IN_FLIGHT = 8;

// The server of a bench runs from a copy in a temporary folder. On disk every
// posted item waits for its own sync (tens per second here); in memory the
// seeding takes seconds, and what is timed is the page, not the store.
// QM_BENCH_TMP names another folder.
function serveFromMemory() {
  if (process.env.QM_BENCH_TMP) process.env.TMPDIR = process.env.QM_BENCH_TMP;
  else if (fs.existsSync('/dev/shm')) process.env.TMPDIR = '/dev/shm';
}

// Select options with colours taken in turn.
const options = (labels, colors) => labels.map((label, i) => ({ label, color: colors[i % colors.length] }));

const STATUS = options(['未开始', '进行中', '已完成'], ['gray', 'blue', 'green']);
const TAGS = options(['前端', '后端', '测试', '文档'], ['purple', 'teal', 'orange', 'pink']);

// The fields every benchmark list starts with, and item i's values in them
// (ids: field name -> id; base: the local midnight of 2026-01-01).
const TASK_FIELDS = [
  ['序号', 'auto-number', []],
  ['事项名称', 'text', []],
  ['状态', 'single-select', STATUS],
  ['标签', 'multi-select', TAGS],
  ['截止日期', 'date', []],
  ['提醒时间', 'datetime', []]
];
const taskValues = (i, ids, base) => ({
  [ids['状态']]: ['未开始', '进行中', '已完成'][i % 3],
  [ids['标签']]: i % 4 === 0 ? [] : [['前端', '后端', '测试', '文档'][i % 4], '文档'],
  [ids['截止日期']]: base + (i % 90) * 86400000,
  [ids['提醒时间']]: `${String(i % 24).padStart(2, '0')}:${String(i % 60).padStart(2, '0')}`
});

// Stores the list named `name` with fields `specs` ([name, type, options])
// and `count` items, item i being make(i, ids, base): ids maps each field
// name to its id, base is the local midnight of 2026-01-01. Resolves with
// the list's id and the field ids.
async function storeList(api, { name, specs, count, make }) {
  const list = await api('POST', '/api/lists', { name, groupName: null, order: 1, createdAt: Date.now() });
  const listId = list.id;
  const ids = {};
  let order = 0;
  for (const [fname, type, opts] of specs) {
    ids[fname] = String((await api('POST', '/api/fields',
      { listId, name: fname, type, options: opts, order: order++, visible: true })).id);
  }
  const base = new Date(2026, 0, 1).getTime();
  let next = 0;
  const worker = async () => {
    while (next < count) {
      const i = next++;
      await api('POST', '/api/items', { listId, createdAt: base + i * 60000, updatedAt: base + i * 60000, data: make(i, ids, base) });
    }
  };
  await Promise.all(Array.from({ length: IN_FLIGHT }, worker));
  return { listId, ids };
}

module.exports = { serveFromMemory, storeList, TASK_FIELDS, taskValues };
