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

// ---------- Filtering ----------

const F = (id, name, type, options = []) => ({ id, listId: 1, name, type, options, order: id, visible: true });
const at = (y, m, d, h = 0, min = 0) => new Date(y, m - 1, d, h, min).getTime();

// The ids of the rows drawn, in order; none when an empty state shows.
const shownIds = (wrap) => Array.from(wrap.querySelectorAll('tbody tr[data-item-id]')).map((tr) => Number(tr.dataset.itemId));

async function rowsFor(state) {
  const { App, wrap } = await setup(Object.assign({ currentListId: 1, filterLogic: 'and', sortBy: 'createdAt', sortOrder: 'desc' }, state));
  App.table.render();
  return shownIds(wrap);
}

describe('filter conditions keep the items that meet them', () => {
  const fields = [
    F(1, '名称', 'text'), F(2, '状态', 'single-select', [{ label: '进行中', color: 'blue' }]),
    F(3, '标签', 'multi-select'), F(4, '日期', 'date'), F(5, '时间', 'datetime'),
    F(6, '优先级', 'priority'), F(7, '进展', 'progress')
  ];
  // Every item has the same creation time, so rows keep storage order.
  const items = [
    { id: 1, data: { 1: 'xABCx', 2: '进行中', 3: ['前端', 'Docs'], 4: at(2026, 3, 5, 15), 5: '09:15', 6: '1-重要', 7: [{ text: 'x', at: 1 }] } },
    { id: 2, data: { 1: 'ABC', 2: '', 3: [], 4: at(2026, 3, 4), 5: '09:30', 6: '' } },
    { id: 3, data: {} },
    { id: 4, data: { 1: 'abc', 2: '未开始', 3: ['前端端'], 4: at(2026, 3, 6), 5: '10:00', 6: '0-紧急' } },
    { id: 5 }
  ].map((i) => Object.assign({ listId: 1, createdAt: 7 }, i));
  const all = [1, 2, 3, 4, 5];
  const cases = [
    // [field id, operator, value, kept ids]
    [1, 'contains', 'ABC', [1, 2, 4]],
    [1, 'contains', 'bc', [1, 2, 4]],
    [1, 'contains', ' abc', []],
    [1, 'not-contains', 'abc', [3, 5]],
    [1, 'equals', 'abc', [2, 4]],
    [1, 'not-equals', 'abc', [1, 3, 5]],
    [1, 'contains', '', all],
    [1, 'contains', null, all],
    [2, 'equals', '进行中', [1]],
    [2, 'equals', '进行', []],
    [2, 'not-equals', '进行中', [2, 3, 4, 5]],
    [3, 'contains', '前端', [1]],
    [3, 'contains', 'docs', [1]],
    [3, 'contains', '前', []],
    [3, 'not-contains', '前端', [2, 3, 4, 5]],
    [4, 'equals', '2026-03-05', [1]],
    [4, 'equals', ' 2026-03-05 ', [1]],
    [4, 'before', '2026-03-05', [2]],
    [4, 'after', '2026-03-05', [4]],
    [4, 'equals', at(2026, 3, 5, 5), [1]],
    [4, 'equals', '2026-3-5', all],
    [4, 'before', 'yesterday', all],
    [5, 'before', '09:30', [1]],
    [5, 'equals', '09:30', [2]],
    [5, 'after', '09:30', [4]],
    [5, 'before', '9:31', [1, 2]],
    [5, 'equals', '09:60', [4]],
    [5, 'equals', '930', all],
    [6, 'contains', '重要', [1]],
    [6, 'not-equals', '紧急', [4]],
    [7, 'contains', 'x', all],
    [99, 'equals', 'x', all]
  ];
  for (const [fieldId, operator, value, kept] of cases) {
    test(`${fields.find((f) => f.id === fieldId)?.type || 'deleted field'} ${operator} ${JSON.stringify(value)}`, async () => {
      assert.deepEqual(await rowsFor({ currentFields: fields, currentItems: items, filters: [{ fieldId, operator, value }] }), kept);
    });
  }

  const logic = [
    ['and', [[1, 'contains', 'abc'], [2, 'equals', '进行中']], [1]],
    ['or', [[1, 'contains', 'abc'], [2, 'equals', '进行中']], [1, 2, 4]],
    ['or', [[1, 'equals', 'zzz'], [2, 'equals', '']], all],
    ['and', [[1, 'equals', 'abc'], [2, 'equals', '']], [2, 4]],
    ['or', [[1, 'equals', 'zzz'], [99, 'equals', 'x']], all],
    ['anything but or', [[1, 'equals', 'abc'], [2, 'not-equals', '未开始']], [2]]
  ];
  for (const [filterLogic, conds, kept] of logic) {
    test(`${filterLogic} of ${conds.map((c) => c.join(' ')).join(', ')}`, async () => {
      const filters = conds.map(([fieldId, operator, value]) => ({ fieldId, operator, value }));
      assert.deepEqual(await rowsFor({ currentFields: fields, currentItems: items, filters, filterLogic }), kept);
    });
  }

  test('a filter that leaves nothing shows the same state as an empty list', async () => {
    const { App, wrap } = await setup({ currentListId: 1, currentFields: fields, currentItems: items,
      filters: [{ fieldId: 1, operator: 'equals', value: 'nothing' }] });
    App.table.render();
    assert.equal(wrap.querySelector('.empty-title').textContent, '暂无事项');
    assert.equal(App.state.currentItems.length, 5, 'the items themselves stay');
  });
});

// ---------- Sorting ----------

describe('sorting', () => {
  // Items in storage order with one value each under field 1.
  const itemsOf = (values, extra = () => ({})) => values.map((v, i) => Object.assign(
    { id: i + 1, listId: 1, createdAt: 5, data: v === undefined ? {} : { 1: v } }, extra(i)));
  const order = async (field, values, sortOrder, extra) => {
    const ids = await rowsFor({ currentFields: [field], currentItems: itemsOf(values, extra), sortBy: 'field_1', sortOrder, filters: [] });
    return ids.map((id) => values[id - 1]);
  };

  const cases = [
    // [what, field, values in storage order, direction, expected values in order]
    ['text by UTF-16 code units, case aside', F(1, '名称', 'text'), ['b', 'A', 'é', 'z', '啊', '吧'], 'asc', ['A', 'b', 'z', 'é', '吧', '啊']],
    ['a surrogate pair before U+FFFF', F(1, '名称', 'text'), ['\uFFFF', '\u{1D49C}'], 'asc', ['\u{1D49C}', '\uFFFF']],
    ['numbers numerically', F(1, '数', 'text'), [10, 9, 100], 'asc', [9, 10, 100]],
    ['empty values first ascending', F(1, '名称', 'text'), ['b', '', 0, null, 'a', undefined, false], 'asc', ['', 0, null, undefined, false, 'a', 'b']],
    ['empty values last descending', F(1, '名称', 'text'), ['b', '', 0, null, 'a', undefined, false], 'desc', ['b', 'a', '', 0, null, undefined, false]],
    ['single choice by label text', F(1, '优先级', 'single-select', ['3-低', '2-一般', '1-重要', '0-紧急']), ['2-一般', '0-紧急', '3-低', '1-重要'], 'asc', ['0-紧急', '1-重要', '2-一般', '3-低']],
    ['multi choice by labels joined in stored order', F(1, '标签', 'multi-select'), [['b'], ['a', 'c'], ['a', 'b']], 'asc', [['a', 'b'], ['a', 'c'], ['b']]],
    ['progress by number of entries', F(1, '进展', 'progress'), [[{ text: 'a' }, { text: 'b' }], [], [{ text: 'c' }]], 'asc', [[], [{ text: 'c' }], [{ text: 'a' }, { text: 'b' }]]],
    ['date named like a weekday sorts by date', F(1, '周末日期', 'date'), [at(2026, 1, 2), '', at(2026, 1, 1)], 'asc', ['', at(2026, 1, 1), at(2026, 1, 2)]]
  ];
  for (const [what, field, values, dir, expected] of cases) {
    test(what, async () => {
      assert.deepEqual(await order(field, values, dir), expected);
    });
  }

  test('equal keys keep storage order in both directions', async () => {
    const field = F(1, '状态', 'text');
    const values = ['x', 'y', 'x', 'y', 'x'];
    const items = itemsOf(values);
    for (const [dir, ids] of [['asc', [1, 3, 5, 2, 4]], ['desc', [2, 4, 1, 3, 5]]]) {
      assert.deepEqual(await rowsFor({ currentFields: [field], currentItems: items, sortBy: 'field_1', sortOrder: dir }), ids, dir);
    }
  });

  test('creation time, by default newest first; items without one count as 0', async () => {
    const items = [3, undefined, 1, 2].map((c, i) => ({ id: i + 1, listId: 1, createdAt: c, data: {} }));
    const fields = [F(1, '名称', 'text'), F(2, '创建时间', 'created-time')];
    const cases = [
      [{}, [1, 4, 3, 2]],
      [{ sortBy: 'createdAt', sortOrder: 'asc' }, [2, 3, 4, 1]],
      [{ sortBy: 'field_2', sortOrder: 'asc' }, [2, 3, 4, 1]],
      [{ sortBy: 'nonsense', sortOrder: 'x' }, [1, 4, 3, 2]],
      [{ sortBy: '', sortOrder: 'asc' }, [2, 3, 4, 1]]
    ];
    for (const [sort, ids] of cases) {
      const { App, wrap } = await setup({ currentListId: 1, currentFields: fields, currentItems: items });
      Object.assign(App.state, sort);
      App.table.render();
      assert.deepEqual(shownIds(wrap), ids, JSON.stringify(sort));
      assert.deepEqual(App.state.currentItems.map((i) => i.id), [1, 2, 3, 4], 'the current items keep their order');
    }
  });

  test('a numbering column sorts by id', async () => {
    const items = [3, 1, 2].map((id) => ({ id, listId: 1, createdAt: id, data: {} }));
    const fields = [F(1, '序号', 'auto-number')];
    assert.deepEqual(await rowsFor({ currentFields: fields, currentItems: items, sortBy: 'field_1', sortOrder: 'asc' }), [1, 2, 3]);
    assert.deepEqual(await rowsFor({ currentFields: fields, currentItems: items, sortBy: 'field_1', sortOrder: 'desc' }), [3, 2, 1]);
  });

  test('a column head sorts like the sort menu, and a refused store leaves the sort as it was', async () => {
    const { window, App, wrap } = await setup({
      currentListId: 1, currentFields: [F(1, '名称', 'text')], currentItems: itemsOf(['b', 'a', 'c']),
      sortBy: 'createdAt', sortOrder: 'desc', filters: [], filterLogic: 'and'
    });
    App.table.render();
    const clickHead = () => wrap.querySelector('th[data-sort-key="field_1"] .col-label')
      .dispatchEvent(new window.MouseEvent('click', { bubbles: true }));
    const stored = () => JSON.parse(window.localStorage.getItem('todo_settings_1'));
    const toasts = () => Array.from(window.document.querySelectorAll('#toastContainer .toast')).map((e) => e.textContent);

    clickHead();
    assert.deepEqual([App.state.sortBy, App.state.sortOrder, shownIds(wrap)], ['field_1', 'asc', [2, 1, 3]]);
    assert.deepEqual(stored(), { sortBy: 'field_1', sortOrder: 'asc', filters: [], filterLogic: 'and' });
    clickHead();
    assert.deepEqual([App.state.sortBy, App.state.sortOrder, shownIds(wrap)], ['field_1', 'desc', [3, 1, 2]]);

    App.app.saveListSettings = () => { throw new Error('QuotaExceededError'); };
    clickHead();
    assert.deepEqual([App.state.sortBy, App.state.sortOrder, shownIds(wrap)], ['field_1', 'desc', [3, 1, 2]]);
    assert.equal(stored().sortOrder, 'desc');
    assert.deepEqual(toasts(), ['操作失败：QuotaExceededError']);
  });

  test('a deleted sort field compares what is still stored under its id, or keeps storage order', async () => {
    const fields = [F(2, '名称', 'text')];
    const items = [{ id: 1, data: { 9: 'b' } }, { id: 2, data: { 9: 'a' } }, { id: 3, data: {} }]
      .map((i) => Object.assign({ listId: 1, createdAt: i.id }, i));
    assert.deepEqual(await rowsFor({ currentFields: fields, currentItems: items, sortBy: 'field_9', sortOrder: 'asc' }), [3, 2, 1]);
    assert.deepEqual(await rowsFor({ currentFields: fields, currentItems: items, sortBy: 'field_8', sortOrder: 'desc' }), [1, 2, 3]);
  });
});

describe('days of the week', () => {
  // "thu" before "wed" as text; Wednesday before Thursday as days.
  const sortsAsWeek = async (name, type = 'text') => {
    const items = ['thu', 'wed'].map((v, i) => ({ id: i + 1, listId: 1, createdAt: 1, data: { 1: v } }));
    const ids = await rowsFor({ currentFields: [F(1, name, type)], currentItems: items, sortBy: 'field_1', sortOrder: 'asc' });
    return ids[0] === 2;
  };
  const names = [
    ['星期', true], ['周', true], ['礼拜', true], ['曜日', true], [' 周 末 ', true], ['周一安排', true], ['周末加班', true],
    ['中文星期字段', true], ['星期X', true], ['上课礼拜', true], ['Weekday Mon', true], ['Month', true], ['Saturation', true],
    ['SUNDAY', true], ['周年纪念日', false], ['周期', false], ['名称', false], ['weekday', false], ['月曜', false]
  ];
  for (const [name, week] of names) {
    test(`a field named ${JSON.stringify(name)} ${week ? 'is' : 'is not'} a day-of-week field`, async () => {
      assert.equal(await sortsAsWeek(name), week);
    });
  }
  test('date and time fields are never day-of-week fields; names that are not text never mark one', async () => {
    assert.equal(await sortsAsWeek('星期', 'datetime'), false);
    assert.equal(await sortsAsWeek(7), false);
  });

  const values = ['周一', '月曜日', 'Tue', '', '星期三 上午', '四', '8', '周五', 'sat', '礼拜天'];
  const storedItems = values.map((v, i) => ({ id: i + 1, listId: 1, createdAt: 1, data: { 1: v } }));
  for (const [dir, expected] of [
    ['asc', ['周一', 'Tue', '星期三 上午', '四', '周五', 'sat', '礼拜天', '月曜日', '', '8']],
    ['desc', ['月曜日', '', '8', '礼拜天', 'sat', '周五', '四', '星期三 上午', 'Tue', '周一']]
  ]) {
    test(`weekday values sort Monday first (${dir})`, async () => {
      const ids = await rowsFor({ currentFields: [F(1, '星期', 'text')], currentItems: storedItems, sortBy: 'field_1', sortOrder: dir });
      assert.deepEqual(ids.map((id) => values[id - 1]), expected);
    });
  }

  test('recognised day texts and their ranks', async () => {
    // Each value against a fixed Wednesday: rank 2.
    const cases = [
      ['周三上午', 'same'], ['周末值班', 'after'], ['sunday morning', 'after'], ['monster', 'before'], ['一', 'before'],
      ['天', 'after'], ['末', 'after'], ['礼拜二', 'before'], ['曜日五', 'after'], ['  FRI  ', 'after'], ['星期 三', 'after'],
      ['3', 'after'], [['周五', '周一'], 'before'], [['x', '周四'], 'after'], [[], 'after'], [[null, 'tue'], 'before']
    ];
    for (const [value, where] of cases) {
      const items = [{ id: 1, listId: 1, createdAt: 1, data: { 1: '星期三' } }, { id: 2, listId: 1, createdAt: 1, data: { 1: value } }];
      const ids = await rowsFor({ currentFields: [F(1, '星期', Array.isArray(value) ? 'multi-select' : 'text')], currentItems: items, sortBy: 'field_1', sortOrder: 'asc' });
      const got = ids[0] === 2 ? 'before' : null;
      // Equal ranks keep storage order (Wednesday first) in both directions.
      const desc = await rowsFor({ currentFields: [F(1, '星期', Array.isArray(value) ? 'multi-select' : 'text')], currentItems: items, sortBy: 'field_1', sortOrder: 'desc' });
      const seen = got || (desc[0] === 1 ? 'same' : 'after');
      assert.equal(seen, where, JSON.stringify(value));
    }
  });
});
