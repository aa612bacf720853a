// One list of many items stored through the REST routes, as the table and
// CSV benchmarks need it: the list, its fields from a table of specs, and
// the items posted eight at a time.
'use strict';

const IN_FLIGHT = 8;

// Select options with colours taken in turn.
const options = (labels, colors) => labels.map((label, i) => ({ label, color: colors[i % colors.length] }));

// The fields a user adds to a task list, every one visible, in this order.
const STATUS = options(['未开始', '进行中', '已完成'], ['gray', 'blue', 'green']);
const TAGS = options(['前端', '后端', '测试', '文档'], ['purple', 'teal', 'orange', 'pink']);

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

module.exports = { storeList, STATUS, TAGS };
