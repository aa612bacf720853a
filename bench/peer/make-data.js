// Writes the benchmark's documents twice: import.json for Quillmark's -import
// and db.json for json-server, the same lists, fields and items in both.
//   node make-data.js <dir> <items> <smallListItems>
// List 1 is the small list (smallListItems items); the other items spread
// over lists 2 to 8. Items have the shape and size (about 300 bytes) of the
// store benchmark's, so its floor applies to the bulk read here.
'use strict';
const fs = require('fs');
const path = require('path');

const [dir, itemsArg, smallArg] = process.argv.slice(2);
const itemCount = Number(itemsArg || 100000);
const smallCount = Number(smallArg || 20);
const base = 1765000000000;

const lists = [];
for (let id = 1; id <= 8; id++) {
  lists.push({ id, name: `清单 ${id}`, groupName: id % 2 ? null : '工作', order: id, createdAt: base + id });
}
const fields = [];
for (const list of lists) {
  const names = ['事项名称', '截止日期', '状态', '进展', '标签'];
  const types = ['text', 'date', 'single-select', 'progress', 'multi-select'];
  names.forEach((name, i) => {
    fields.push({ id: fields.length + 1, listId: list.id, name, type: types[i], order: i + 1, visible: true, options: [] });
  });
}
const items = [];
for (let i = 0; i < itemCount; i++) {
  const listId = i < smallCount ? 1 : 2 + (i % 7);
  items.push({
    id: i + 1,
    listId,
    createdAt: base - i,
    updatedAt: base - i,
    data: {
      1: `事项 ${i} 的名称，写得稍长一些`,
      2: base + i,
      3: '进行中',
      4: [{ at: base, text: '已与产品确认需求范围，等待评审' }],
      5: ['设计', '前端'],
    },
  });
}
fs.writeFileSync(path.join(dir, 'import.json'), JSON.stringify({ lists, fields, items }));
fs.writeFileSync(path.join(dir, 'db.json'), JSON.stringify({ lists, fields, items, groups: [] }));
