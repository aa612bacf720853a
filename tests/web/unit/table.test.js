const { test, describe } = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, loadClient } = require('../helpers/dom');

async function setup(state = {}) {
  const window = loadPage();
  await loadClient(window);
  window.App.table.init();
  Object.assign(window.App.state, state);
  const wrap = window.document.getElementById('tableWrap');
  return { window, App: window.App, wrap };
}

const textField = (id, name, visible = true) => ({ id, listId: 1, name, type: 'text', options: [], order: id, visible });

describe('empty states of the table region', () => {
  const cases = [
    ['no list', { currentListId: null }, '未选择列表', '请在左侧选择或创建一个列表'],
    ['no visible field, items present', {
      currentListId: 1, currentFields: [textField(1, '名称', false)], currentItems: [{ id: 5, data: { 1: 'x' } }]
    }, '暂无可见字段', '请点击工具栏的"字段管理"添加字段'],
    ['no item', { currentListId: 1, currentFields: [textField(1, '名称')], currentItems: [] }, '暂无事项', '点击上方"新建事项"按钮添加']
  ];
  for (const [name, state, title, desc] of cases) {
    test(name, async () => {
      const { App, wrap } = await setup(state);
      App.table.render();
      assert.equal(wrap.querySelector('.empty-state .empty-title').textContent, title);
      assert.equal(wrap.querySelector('.empty-state .empty-desc').textContent, desc);
      assert.equal(wrap.querySelector('table'), null);
    });
  }

  test('renderEmpty escapes its texts', async () => {
    const { App, wrap } = await setup();
    App.table.renderEmpty('<b>已归档的列表</b>', 'a & b');
    assert.equal(wrap.querySelector('b'), null);
    assert.equal(wrap.querySelector('.empty-title').textContent, '<b>已归档的列表</b>');
    assert.equal(wrap.querySelector('.empty-desc').textContent, 'a & b');
    assert.ok(wrap.querySelector('.empty-state svg[width="64"]'));
  });

  test('the no-list state\'s button opens the sidebar\'s new-list dialog', async () => {
    const { window, App, wrap } = await setup();
    let clicks = 0;
    window.document.getElementById('btnNewList').addEventListener('click', () => clicks++);
    App.table.renderNoList();
    assert.equal(wrap.querySelector('.no-list-title').textContent, '当前没有列表');
    assert.equal(wrap.querySelector('.no-list-desc').textContent, '请先在左侧创建一个列表开始使用');
    const button = wrap.querySelector('button.btn-primary');
    assert.equal(button.textContent, '新建列表');
    button.click();
    assert.equal(clicks, 1);
  });
});

test('the table draws the visible fields in order and every value as text', async () => {
  const fields = [textField(2, '<i>备注</i>'), textField(1, '名称'), textField(3, '隐藏', false)];
  const items = [
    { id: 7, listId: 1, data: { 1: '<script>x</script>', 2: 'a "q" & b' } },
    { id: 8, listId: 1 }
  ];
  const { App, wrap } = await setup({ currentListId: 1, currentFields: fields, currentItems: items });
  App.table.render();
  const heads = Array.from(wrap.querySelectorAll('thead th')).map((th) => [th.textContent, th.dataset.sortKey || null]);
  assert.deepEqual(heads, [['名称', 'field_1'], ['<i>备注</i>', 'field_2'], ['操作', null]]);
  const rows = Array.from(wrap.querySelectorAll('tbody tr')).map((tr) =>
    [tr.dataset.itemId, ...Array.from(tr.querySelectorAll('td')).slice(0, 2).map((td) => td.textContent)]);
  assert.deepEqual(rows, [['7', '<script>x</script>', 'a "q" & b'], ['8', '—', '—']]);
  assert.equal(wrap.querySelector('tbody script, thead i'), null, 'user text never becomes markup');
});
