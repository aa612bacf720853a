// The toolbar in jsdom: menu markup by field type, every filter and sort
// event with the settings it stores, menu opening rules, the new-item checks.
// The table and the panels it calls are recorders; the settings go through
// the controller's real saveListSettings into jsdom's local storage.
const { test, describe } = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, loadClient } = require('../helpers/dom');

const plain = (v) => JSON.parse(JSON.stringify(v));

const field = (id, name, type, extra = {}) =>
  ({ id, listId: 1, name, type, options: [], order: id, visible: true, ...extra });

// One field of every type, stored out of display order, two of them hidden.
const FIELDS = [
  field(6, '截止', 'date', { order: 2 }),
  field(1, '名称', 'text', { order: 1 }),
  field(2, '状态', 'single-select', { order: 3, options: ['未开始', { label: '进行中', color: 'blue' }, { name: '已完成' }] }),
  field(3, '标签', 'multi-select', { order: 4, options: [{ label: 'A' }, { label: 'B' }] }),
  field(7, '时间', 'datetime', { order: 5, visible: false }),
  field(8, '优先级', 'priority', { order: 6 }),
  field(4, '进展', 'progress', { order: 7 }),
  field(5, '编号', 'auto-number', { order: 8, visible: false }),
  field(9, '创建', 'created-time', { order: 9 })
];

async function setup(state = {}) {
  const window = loadPage();
  await loadClient(window);
  const App = window.App;
  const calls = [];
  App.table.render = () => calls.push('table');
  App.detail.openNew = () => calls.push('openNew');
  App.fields.openManager = () => calls.push('openManager');
  App.toolbar.init();
  Object.assign(App.state, { currentListId: 1, currentFields: plain(FIELDS) }, state);
  App.toolbar.render();
  const doc = window.document;
  const $ = (sel) => doc.querySelector(sel);
  const $$ = (sel) => Array.from(doc.querySelectorAll(sel));
  return {
    window,
    App,
    doc,
    calls,
    $,
    $$,
    stored: () => JSON.parse(window.localStorage.getItem('todo_settings_1')),
    settings: () => plain({ sortBy: App.state.sortBy, sortOrder: App.state.sortOrder, filters: App.state.filters, filterLogic: App.state.filterLogic }),
    toasts: () => $$('#toastContainer .toast').map((e) => [e.className, e.textContent]),
    click: (el) => el.dispatchEvent(new window.MouseEvent('click', { bubbles: true, cancelable: true })),
    fire: (el, type, value) => {
      if (value !== undefined) el.value = value;
      el.dispatchEvent(new window.Event(type, { bubbles: true }));
    },
    rowTexts: () => $$('#filterMenu .filter-row').map((r) => Array.from(r.querySelectorAll('select, input'))
      .map((c) => (c.tagName === 'SELECT' ? c.options[c.selectedIndex].textContent : c.value)))
  };
}

const cond = (fieldId, operator, value = '') => ({ fieldId, operator, value });

describe('list mode bar', () => {
  test('holds the buttons and both menus, closed, in order', async () => {
    const t = await setup();
    const bar = t.$('#toolbar');
    assert.deepEqual(Array.from(bar.children).map((e) => e.id || e.className),
      ['btnNewItem', 'toolbar-divider', 'filterDropdown', 'sortDropdown', 'toolbar-spacer', 'btnExportCsv', 'btnFieldMgr']);
    assert.deepEqual(['#btnNewItem', '#btnFilter', '#btnSort', '#btnExportCsv', '#btnFieldMgr'].map((s) => [t.$(s).className, t.$(s).textContent]),
      [['btn btn-primary', '新建事项'], ['btn', '筛选'], ['btn', '排序'], ['btn', '导出CSV'], ['btn', '字段管理']]);
    assert.equal(t.$('#filterDropdown > #filterMenu').className, 'dropdown-menu');
    assert.equal(t.$('#sortDropdown > #sortMenu').className, 'dropdown-menu');
  });

  test('no current list empties it; hide empties it; a system view shows its rule and the new-item button', async () => {
    const t = await setup({ currentListId: null });
    assert.equal(t.$('#toolbar').innerHTML, '');
    const rules = [
      ['upcoming', '显示所有未完成、截止日期在今天或明天的事项（已归档列表不纳入）'],
      ['overdue', '显示所有未完成、已过截止日期的事项（已归档列表不纳入）'],
      ['today', '显示今天截止的事项和今天完成的事项（已归档列表不纳入）']
    ];
    for (const [type, text] of rules) {
      t.App.toolbar.showVirtualRule(type);
      assert.deepEqual(Array.from(t.$('#toolbar').children, (c) => c.id || c.className),
        ['btnNewItem', 'toolbar-divider', 'virtual-rule-banner-toolbar']);
      assert.equal(t.$('#toolbar .virtual-rule-banner-toolbar').textContent, text);
      assert.ok(t.$('.virtual-rule-banner-toolbar svg[width="14"]'));
    }
    t.App.state.currentListId = 1;
    t.App.toolbar.render();
    t.App.toolbar.hide();
    assert.equal(t.$('#toolbar').innerHTML, '');
    // Menu redraws with no menu on the page are harmless.
    t.App.toolbar.renderFilterMenu();
    t.App.toolbar.renderSortMenu();
  });
});

describe('new item', () => {
  const cases = [
    ['no current list', { currentListId: null }, [], [['toast toast-error', '请先选择一个列表']]],
    ['a list without fields', { currentFields: [] }, ['openManager'], [['toast toast-error', '请先添加字段']]],
    ['a list whose fields are all hidden', { currentFields: [field(1, '名称', 'text', { visible: false })] }, ['openNew'], []]
  ];
  for (const [name, state, calls, toasts] of cases) {
    test(name, async () => {
      const t = await setup();
      const button = t.$('#btnNewItem');
      Object.assign(t.App.state, state);
      t.click(button);
      assert.deepEqual(t.calls, calls);
      assert.deepEqual(t.toasts(), toasts);
    });
  }

  test('the field manager button opens the manager', async () => {
    const t = await setup();
    t.click(t.$('#btnFieldMgr svg'));
    assert.deepEqual(t.calls, ['openManager']);
  });
});

describe('opening and closing the menus', () => {
  const open = (t) => t.$$('#toolbar .dropdown-menu.open').map((m) => m.id);

  test('one menu at most; a second click closes; clicks inside keep it open; clicks elsewhere close', async () => {
    const t = await setup({ filters: [cond(1, 'contains', 'x'), cond(6, 'before')] });
    let reachedPage = 0;
    t.doc.body.addEventListener('click', () => reachedPage++);
    t.click(t.$('#btnFilter'));
    assert.deepEqual(open(t), ['filterMenu']);
    t.click(t.$('#btnSort span'));
    assert.deepEqual(open(t), ['sortMenu']);
    t.click(t.$('#btnSort'));
    assert.deepEqual(open(t), []);
    t.click(t.$('#btnFilter'));
    for (const sel of ['.filter-input', '.filter-select', '.dropdown-section-label', '.logic-btn:not(.active)', '.remove-filter svg', '#addFilter']) {
      t.click(t.$('#filterMenu ' + sel));
      assert.deepEqual(open(t), ['filterMenu'], `after a click on ${sel}`);
    }
    t.click(t.$('#btnSort'));
    t.click(t.$('#sortMenu .dropdown-item[data-sort-key="field_1"]'));
    t.click(t.$('#sortMenu [data-toggle-order]'));
    assert.deepEqual(open(t), ['sortMenu']);
    assert.equal(reachedPage, 0, 'menu work and menu buttons stay inside the toolbar');
    t.click(t.$('#tableWrap'));
    assert.deepEqual(open(t), []);
    assert.equal(reachedPage, 1);
  });

  test('closing works even when the click is stopped before it bubbles; a toolbar redraw closes both', async () => {
    const t = await setup();
    t.$('#tableWrap').addEventListener('click', (e) => e.stopPropagation());
    t.click(t.$('#btnSort'));
    t.click(t.$('#tableWrap'));
    assert.deepEqual(open(t), []);
    t.click(t.$('#btnFilter'));
    t.click(t.$('#toolbar'));
    assert.deepEqual(open(t), [], 'the bar outside the menus counts as elsewhere');
    t.click(t.$('#btnFilter'));
    t.App.toolbar.render();
    assert.deepEqual(open(t), []);
  });

  test('redrawing a menu\'s content keeps it open', async () => {
    const t = await setup();
    t.click(t.$('#btnFilter'));
    t.App.toolbar.renderFilterMenu();
    t.App.toolbar.renderSortMenu();
    assert.deepEqual(open(t), ['filterMenu']);
  });
});

describe('filter menu markup', () => {
  test('filterable fields: hidden ones included, by order, without progress, numbering and creation time', async () => {
    const t = await setup({ filters: [cond(1, 'contains')] });
    assert.deepEqual(t.$$('#filterMenu [data-type="field"] option').map((o) => [o.value, o.textContent]),
      [['1', '名称'], ['6', '截止'], ['2', '状态'], ['3', '标签'], ['7', '时间'], ['8', '优先级']]);
    assert.equal(t.$('#filterMenu .dropdown-section-label').textContent, '筛选条件');
  });

  // [field type, field id, operator keys and labels]
  const operatorSets = [
    ['text', 1, 'contains 包含|not-contains 不包含|equals 等于|not-equals 不等于'],
    ['single-select', 2, 'equals 等于|not-equals 不等于'],
    ['multi-select', 3, 'contains 包含|not-contains 不包含'],
    ['date', 6, 'before 早于|after 晚于|equals 等于'],
    ['datetime', 7, 'before 早于|after 晚于|equals 等于'],
    ['priority', 8, 'contains 包含|not-contains 不包含|equals 等于|not-equals 不等于']
  ];
  for (const [type, id, ops] of operatorSets) {
    test(`operators of ${type}`, async () => {
      const t = await setup({ filters: [cond(id, 'equals'), cond(id, 'after')] });
      const select = t.$('#filterMenu .filter-row .filter-operator');
      assert.equal(select.getAttribute('data-type'), 'operator');
      assert.equal(Array.from(select.options).map((o) => `${o.value} ${o.textContent}`).join('|'), ops);
    });
  }

  test('a stored type named like an inherited member gets the text operators, from a stored condition and from add', async () => {
    for (const type of ['constructor', 'toString', '__proto__']) {
      const t = await setup({ currentFields: [field(1, '怪', type)], filters: [cond(1, 'equals')] });
      const ops = () => Array.from(t.$$('#filterMenu .filter-operator').pop().options).map((o) => o.value);
      assert.deepEqual(ops(), ['contains', 'not-contains', 'equals', 'not-equals'], type);
      t.click(t.$('#addFilter'));
      assert.deepEqual(plain(t.App.state.filters), [cond(1, 'equals'), cond(1, 'contains')], type);
      assert.deepEqual(ops(), ['contains', 'not-contains', 'equals', 'not-equals'], type);
    }
  });

  // [case, field id, stored value, markup check]
  const valueControls = [
    ['text', 1, 'a"<b>', (c) => [c.tagName, c.type, c.className, c.value, c.placeholder], ['INPUT', 'text', 'filter-input', 'a"<b>', '输入关键字']],
    ['priority', 8, '高', (c) => [c.tagName, c.value, c.placeholder], ['INPUT', '高', '筛选值']],
    ['single-select: string, label and name options', 2, '已完成',
      (c) => [c.className, Array.from(c.options).map((o) => o.value + '/' + o.textContent), c.value],
      ['filter-select', ['/— 请选择 —', '未开始/未开始', '进行中/进行中', '已完成/已完成'], '已完成']],
    ['multi-select, empty value', 3, '', (c) => [c.tagName, c.value, c.options.length], ['SELECT', '', 3]],
    ['date as YYYY-MM-DD', 6, '2024-05-06', (c) => [c.type, c.className, c.value], ['date', 'filter-input', '2024-05-06']],
    ['date as epoch ms', 6, new Date(2024, 0, 31, 15, 0).getTime(), (c) => c.value, '2024-01-31'],
    ['date of another form', 6, '2024/05/06', (c) => c.value, '']
  ];
  for (const [name, id, value, read, expected] of valueControls) {
    test(`value control: ${name}`, async () => {
      const t = await setup({ filters: [cond(id, 'equals', value)] });
      const c = t.$('#filterMenu .filter-row [data-type="value"]');
      assert.equal(c.getAttribute('data-filter-idx'), '0');
      assert.deepEqual(read(c), expected);
    });
  }

  // [stored value, period, hour, minute]
  const timeCases = [['', '上午', '9', '00'], ['00:05', '上午', '12', '05'], ['12:30', '下午', '12', '30'], ['23:59', '下午', '11', '59']];
  for (const [value, period, hour, minute] of timeCases) {
    test(`time picker showing "${value}"`, async () => {
      const t = await setup({ filters: [cond(7, 'before', value)] });
      const picker = t.$('#filterMenu .filter-row [data-type="value"]');
      assert.equal(picker.className, 'time-picker filter-time-picker');
      const part = (p) => picker.querySelector(`select[data-part="${p}"]`);
      assert.deepEqual([part('period').className, part('hour').className, part('minute').className], ['time-period', 'time-hour', 'time-minute']);
      assert.deepEqual(Array.from(part('period').options).map((o) => o.textContent), ['上午', '下午']);
      assert.deepEqual(Array.from(part('hour').options).map((o) => o.value + o.textContent).slice(0, 2), ['11时', '22时']);
      assert.equal(part('hour').options.length, 12);
      assert.equal(part('minute').options.length, 60);
      assert.equal(part('minute').options[59].textContent, '59分');
      assert.deepEqual([part('period').value, part('hour').value, part('minute').value], [period, hour, minute]);
    });
  }

  test('a condition on a deleted field shows the first field but keeps its id; a foreign operator becomes the first of the set in memory only', async () => {
    const t = await setup({ filters: [cond(99, 'equals', 'x'), cond(6, 'contains', '2024-01-01')] });
    assert.deepEqual(t.rowTexts(), [['名称', '等于', 'x'], ['截止', '早于', '2024-01-01']]);
    assert.deepEqual(plain(t.App.state.filters), [cond(99, 'equals', 'x'), cond(6, 'before', '2024-01-01')]);
    assert.equal(t.stored(), null, 'nothing stored by drawing');
  });

  test('a condition missing its operator gets the first one, a condition that is not a record gets a row', async () => {
    const t = await setup({ filters: [{ fieldId: 2, value: '' }, null] });
    assert.deepEqual(t.rowTexts(), [['状态', '等于', '— 请选择 —'], ['名称', '包含', '']]);
  });

  test('the remove button, add and clear', async () => {
    const t = await setup({ filters: [] });
    assert.equal(t.$('#clearFilters'), null);
    assert.equal(t.$('#filterMenu .filter-logic-toggle'), null);
    assert.deepEqual([t.$('#addFilter').className, t.$('#addFilter').textContent], ['btn btn-sm', '添加筛选条件']);
    t.App.state.filters = [cond(1, 'contains')];
    t.App.toolbar.renderFilterMenu();
    const remove = t.$('.filter-row .remove-filter');
    assert.deepEqual([remove.className, remove.title, remove.getAttribute('data-filter-idx')], ['icon-btn remove-filter', '移除', '0']);
    assert.deepEqual([t.$('#clearFilters').className, t.$('#clearFilters').textContent], ['btn btn-sm btn-danger', '清除全部筛选']);
  });

  test('with no filterable field only the notice shows, whatever conditions are stored', async () => {
    const t = await setup({
      currentFields: [field(4, '进展', 'progress'), field(5, '编号', 'auto-number'), field(9, '创建', 'created-time')],
      filters: [cond(1, 'contains', 'x')]
    });
    assert.equal(t.$('#filterMenu').innerHTML, '<div class="filter-empty">暂无可筛选字段</div>');
  });

  test('field names and option labels are escaped', async () => {
    const t = await setup({
      currentFields: [field(1, '<b>名</b>', 'text'), field(2, '"状', 'single-select', { options: ['<i>x</i>'] })],
      filters: [cond(2, 'equals', '<i>x</i>')]
    });
    assert.equal(t.$$('#toolbar b, #toolbar i').length, 0);
    assert.deepEqual(t.rowTexts(), [['"状', '等于', '<i>x</i>']]);
    assert.equal(t.$$('#sortMenu .sort-label').map((e) => e.textContent).join(' '), '创建时间 <b>名</b> "状');
  });
});

describe('filter menu events', () => {
  // [case, conditions before, action, conditions after, redraws: menu redrawn?]
  const cases = [
    ['add appends the first filterable field with its first operator and no value',
      [cond(6, 'after', '2024-01-01')], (t) => t.click(t.$('#addFilter svg')),
      [cond(6, 'after', '2024-01-01'), cond(1, 'contains', '')], true],
    ['remove drops the row\'s own condition',
      [cond(1, 'equals', 'a'), cond(6, 'after', 'b'), cond(8, 'contains', 'c')], (t) => t.click(t.$$('.remove-filter')[1]),
      [cond(1, 'equals', 'a'), cond(8, 'contains', 'c')], true],
    ['clear empties the list',
      [cond(1, 'equals', 'a'), cond(6, 'after', 'b')], (t) => t.click(t.$('#clearFilters')), [], true],
    ['a new field resets the operator and the value',
      [cond(1, 'not-equals', 'abc')], (t) => t.fire(t.$('[data-type="field"]'), 'change', '7'), [cond(7, 'before', '')], true],
    ['the operator changes alone',
      [cond(1, 'contains', 'abc')], (t) => t.fire(t.$('[data-type="operator"]'), 'change', 'not-equals'), [cond(1, 'not-equals', 'abc')], false],
    ['typing stores the text as typed',
      [cond(1, 'contains', '')], (t) => t.fire(t.$('input[data-type="value"]'), 'input', ' Ab '), [cond(1, 'contains', ' Ab ')], false],
    ['a date is stored as YYYY-MM-DD',
      [cond(6, 'equals', '')], (t) => t.fire(t.$('input[data-type="value"]'), 'input', '2024-02-29'), [cond(6, 'equals', '2024-02-29')], false],
    ['an option is stored by its label',
      [cond(2, 'equals', '')], (t) => t.fire(t.$('select[data-type="value"]'), 'change', '进行中'), [cond(2, 'equals', '进行中')], false],
    ['choosing the empty option empties the value',
      [cond(3, 'contains', 'A')], (t) => t.fire(t.$('select[data-type="value"]'), 'change', ''), [cond(3, 'contains', '')], false]
  ];
  for (const [name, before, act, after, menuRedrawn] of cases) {
    test(name, async () => {
      const t = await setup({ filters: plain(before), filterLogic: 'or' });
      t.click(t.$('#btnFilter'));
      const firstRow = t.$('#filterMenu .filter-row');
      act(t);
      assert.deepEqual(plain(t.App.state.filters), after);
      assert.deepEqual(t.stored(), { sortBy: 'createdAt', sortOrder: 'desc', filters: after, filterLogic: 'or' });
      assert.deepEqual(t.calls, ['table']);
      assert.equal(t.$('#filterMenu .filter-row') !== firstRow, menuRedrawn, 'menu redrawn');
      assert.ok(t.$('#filterMenu').classList.contains('open'));
    });
  }

  // [period, hour, minute, stored]
  const times = [['上午', '12', '00', '00:00'], ['下午', '12', '30', '12:30'], ['下午', '3', '07', '15:07'], ['上午', '9', '05', '09:05']];
  for (const [period, hour, minute, stored] of times) {
    test(`time picker ${period} ${hour}时 ${minute}分 stores ${stored}`, async () => {
      const t = await setup({ filters: [cond(7, 'equals', '')] });
      const part = (p) => t.$(`.filter-time-picker [data-part="${p}"]`);
      // The last of the three changes stores what all three show.
      part('period').value = period;
      part('hour').value = hour;
      t.fire(part('minute'), 'change', minute);
      assert.deepEqual(plain(t.App.state.filters), [cond(7, 'equals', stored)]);
      assert.deepEqual(t.stored().filters, [cond(7, 'equals', stored)]);
    });
  }

  test('an untouched time picker filters nothing until one select changes', async () => {
    const t = await setup({ filters: [cond(7, 'before', '')] });
    assert.equal(t.App.state.filters[0].value, '');
    t.fire(t.$('.filter-time-picker [data-part="hour"]'), 'change', '10');
    assert.equal(t.App.state.filters[0].value, '10:00');
  });

  test('the logic switch shows from two conditions, defaults to and, and keeps its choice while hidden', async () => {
    const t = await setup({ filters: [cond(1, 'contains', 'a')], filterLogic: '' });
    assert.equal(t.$('.filter-logic-toggle'), null);
    t.click(t.$('#addFilter'));
    const buttons = () => t.$$('.filter-logic-toggle .logic-btn').map((b) => [b.getAttribute('data-logic'), b.textContent, b.classList.contains('active')]);
    assert.deepEqual(buttons(), [['and', '满足全部 (且)', true], ['or', '满足任一 (或)', false]]);
    t.click(t.$('.logic-btn[data-logic="or"]'));
    assert.equal(t.App.state.filterLogic, 'or');
    assert.equal(t.stored().filterLogic, 'or');
    assert.deepEqual(buttons().map((b) => b[2]), [false, true]);
    t.click(t.$$('.remove-filter')[1]);
    assert.equal(t.$('.filter-logic-toggle'), null);
    assert.equal(t.stored().filterLogic, 'or');
    t.click(t.$('#addFilter'));
    assert.deepEqual(buttons().map((b) => b[2]), [false, true]);
  });

  test('typing keeps the input: only the table is redrawn', async () => {
    const t = await setup({ filters: [cond(1, 'contains', '')] });
    const input = t.$('input[data-type="value"]');
    for (const v of ['a', 'ab', 'abc']) t.fire(input, 'input', v);
    assert.equal(t.$('input[data-type="value"]'), input);
    assert.deepEqual(t.calls, ['table', 'table', 'table']);
    assert.equal(t.stored().filters[0].value, 'abc');
  });

  test('a failed save puts back the settings shown before, with an error toast', async () => {
    const t = await setup({ filters: [cond(1, 'contains', 'old')] });
    t.App.app.saveListSettings = () => { throw new Error('QuotaExceededError'); };
    t.click(t.$('#btnFilter'));
    t.fire(t.$('input[data-type="value"]'), 'input', 'new');
    t.click(t.$('#addFilter'));
    t.click(t.$('#sortMenu [data-sort-key="field_1"]'));
    assert.deepEqual(t.settings(), { sortBy: 'createdAt', sortOrder: 'desc', filters: [cond(1, 'contains', 'old')], filterLogic: 'and' });
    assert.deepEqual(t.rowTexts(), [['名称', '包含', 'old']]);
    assert.deepEqual(t.toasts(), Array(3).fill(['toast toast-error', '操作失败：QuotaExceededError']));
    assert.equal(t.$('#sortMenu .sort-mark svg').closest('.dropdown-item').getAttribute('data-sort-key'), 'createdAt');
  });
});

describe('sort menu', () => {
  const entries = (t) => t.$$('#sortMenu .dropdown-item[data-sort-key]').map((e) => [
    e.getAttribute('data-sort-key'), e.querySelector('.sort-label').textContent,
    e.querySelector('.sort-mark svg') ? 'check' : '',
    e.querySelector('.sort-indicator') ? e.querySelector('.sort-indicator svg').outerHTML.includes('M12 19V5') ? 'up' : 'down' : ''
  ]);
  const direction = (t) => t.$('#sortMenu [data-toggle-order]').textContent;

  test('creation time, then every field by order with its mark and arrow, then the direction entry', async () => {
    const t = await setup({ sortBy: 'field_7', sortOrder: 'asc' });
    assert.equal(t.$('#sortMenu .dropdown-section-label').textContent, '排序方式');
    assert.deepEqual(entries(t), [
      ['createdAt', '创建时间', '', ''], ['field_1', '名称', '', ''], ['field_6', '截止', '', ''], ['field_2', '状态', '', ''],
      ['field_3', '标签', '', ''], ['field_7', '时间', 'check', 'up'], ['field_8', '优先级', '', ''], ['field_4', '进展', '', ''],
      ['field_5', '编号', '', ''], ['field_9', '创建', '', '']
    ]);
    assert.ok(t.$('#sortMenu .dropdown-divider'));
    assert.equal(direction(t), '升序');
    assert.ok(t.$('#sortMenu [data-toggle-order] svg[width="14"]'));
  });

  // [case, sortBy, sortOrder, clicked, sortBy, sortOrder after]
  const clicks = [
    ['another key sorts ascending', 'createdAt', 'desc', '[data-sort-key="field_2"] .sort-label', 'field_2', 'asc'],
    ['the current key flips to descending', 'field_2', 'asc', '[data-sort-key="field_2"]', 'field_2', 'desc'],
    ['the current key flips back to ascending', 'field_2', 'desc', '[data-sort-key="field_2"] svg', 'field_2', 'asc'],
    ['a key of a deleted field is left by any entry', 'field_99', 'asc', '[data-sort-key="createdAt"]', 'createdAt', 'asc'],
    ['the direction entry flips asc to desc', 'field_1', 'asc', '[data-toggle-order]', 'field_1', 'desc'],
    ['the direction entry flips desc to asc', 'createdAt', 'desc', '[data-toggle-order] span', 'createdAt', 'asc']
  ];
  for (const [name, sortBy, sortOrder, clicked, by, order] of clicks) {
    test(name, async () => {
      const t = await setup({ sortBy, sortOrder, filters: [cond(1, 'contains', 'x')] });
      t.click(t.$('#btnSort'));
      t.click(t.$('#sortMenu ' + clicked));
      assert.deepEqual(t.stored(), { sortBy: by, sortOrder: order, filters: [cond(1, 'contains', 'x')], filterLogic: 'and' });
      assert.deepEqual(t.calls, ['table']);
      const marked = entries(t).filter((e) => e[2]);
      assert.deepEqual(marked.map((e) => [e[0], e[3]]), [[by, order === 'asc' ? 'up' : 'down']]);
      assert.equal(direction(t), order === 'asc' ? '升序' : '降序');
      assert.ok(t.$('#sortMenu').classList.contains('open'));
    });
  }
});
