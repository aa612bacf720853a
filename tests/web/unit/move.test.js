// Moving an item to another list, run in the real page scripts: the value
// mapping as a table of source fields, target fields and expected results,
// then the dialog against a fetch double standing in for the server.
const { test, describe } = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, loadClient } = require('../helpers/dom');
const { fetchDouble, deferred } = require('../helpers/fetch-double');

// Results built in the page's realm, copied into this one for deepEqual.
const plain = (v) => JSON.parse(JSON.stringify(v));

let nextId = 0;
const fld = (name, type, extra = {}) => Object.assign({ id: ++nextId, listId: 0, name, type, options: [], order: nextId, visible: true }, extra);
const opts = (...labels) => labels.map((label) => ({ label, color: 'blue' }));

async function page() {
  const window = loadPage();
  await loadClient(window);
  window.App.table.init();
  return window;
}

describe('mapping values onto the target fields', () => {
  // [case, source fields, source data by field index, target fields,
  //  expected data by target field index]
  const cases = [
    (() => {
      const s = [fld('状态', 'single-select', { systemKey: 'status', options: opts('待办', '已完成') })];
      const t = [fld('名称', 'text'), fld('阶段', 'single-select', { systemKey: 'status', options: opts('已完成') })];
      return ['status follows the system key into a field of another name', s, ['已完成'], t, { 1: '已完成' }];
    })(),
    (() => {
      const s = [fld('状态', 'single-select', { systemKey: 'status', options: opts('已完成') })];
      const t = [
        fld('阶段', 'single-select', { systemKey: 'status', options: opts('进行中') }),
        fld('状态', 'single-select', { options: opts('已完成') })
      ];
      return ['a status label the keyed field lacks is lost, not tried by name', s, ['已完成'], t, {}];
    })(),
    (() => {
      const s = [fld('状态', 'single-select', { systemKey: 'status', options: opts('完成') })];
      const t = [fld('状态', 'single-select', { options: opts('完成') })];
      return ['no keyed target: a system field still matches by name', s, ['完成'], t, { 0: '完成' }];
    })(),
    [
      'a text value moves into the only text field of another name',
      [fld('标题', 'text')], ['写周报'], [fld('事项名称', 'text'), fld('截止', 'date')], { 0: '写周报' }
    ],
    [
      'two free text fields: a text value without a name match is dropped',
      [fld('标题', 'text')], ['写周报'], [fld('事项名称', 'text'), fld('说明', 'text')], {}
    ],
    [
      'two unmatched text values, one free text field: the first in storage order gets it',
      [fld('甲', 'text'), fld('乙', 'text')], ['a', 'b'], [fld('丙', 'text')], { 0: 'a' }
    ],
    [
      'a name match is taken before the type fallback runs',
      [fld('甲', 'text'), fld('备注', 'text')], ['a', 'n'], [fld('备注', 'text')], { 0: 'n' }
    ],
    [
      'multiple choice keeps the labels the target offers, in stored order',
      [fld('标签', 'multi-select', { options: opts('A', 'B', 'C') })], [['C', 'A', 'B']],
      [fld('标签', 'multi-select', { options: opts('B', 'C', 'D') })], { 0: ['C', 'B'] }
    ],
    [
      'multiple choice with none of its labels offered is dropped',
      [fld('标签', 'multi-select', { options: opts('A', 'B', 'C') })], [['A', 'B', 'C']],
      [fld('标签', 'multi-select', { options: opts('D') })], {}
    ],
    [
      'single choice and a same-named multiple choice do not match',
      [fld('类别', 'single-select', { options: opts('A') })], ['A'],
      [fld('类别', 'multi-select', { options: opts('A') })], {}
    ],
    [
      'names match exactly: case and spaces count',
      [fld('Kind', 'single-select', { options: opts('A') }), fld('类 别', 'single-select', { options: opts('B') })], ['A', 'B'],
      [fld('kind', 'single-select', { options: opts('A') }), fld('类别', 'single-select', { options: opts('B') })], {}
    ],
    [
      'a list without fields: empty data',
      [fld('标题', 'text'), fld('截止', 'date')], ['x', 5], [], {}
    ],
    [
      'number and creation time store nothing and take nothing',
      [fld('编号', 'auto-number'), fld('创建时间', 'created-time')], [7, 8],
      [fld('编号', 'auto-number'), fld('创建时间', 'created-time')], {}
    ],
    [
      'empty values take no field: the later value gets the only one',
      [fld('备注', 'text'), fld('标题', 'text'), fld('标签', 'multi-select', { options: opts('A') }), fld('截止', 'date')],
      ['', 'hello', [], null],
      [fld('备注', 'text'), fld('标签', 'multi-select', { options: opts('A') }), fld('截止', 'date')],
      { 0: 'hello' }
    ],
    [
      'same names twice: each value takes the first free one',
      [fld('标题', 'text'), fld('标题', 'text')], ['a', 'b'], [fld('标题', 'text'), fld('标题', 'text')], { 0: 'a', 1: 'b' }
    ],
    [
      'date, time and progress fall back by type alone',
      [fld('截止', 'date'), fld('提醒', 'datetime'), fld('进展', 'progress')],
      [1718000000000, '09:30', [{ text: '开始', at: 1 }]],
      [fld('进展记录', 'progress'), fld('Due', 'date'), fld('时间', 'datetime')],
      { 0: [{ text: '开始', at: 1 }], 1: 1718000000000, 2: '09:30' }
    ],
    [
      'a checklist falls back by type alone, its steps copied whole',
      [fld('步骤', 'checklist')], [[{ id: 'a', text: '一', done: true }, 3]],
      [fld('子任务', 'checklist', { systemKey: 'checklist' })], { 0: [{ id: 'a', text: '一', done: true }, 3] }
    ],
    [
      'choices and priority never fall back by type',
      [fld('优先级', 'priority', { options: opts('P1') }), fld('阶段', 'single-select', { options: opts('A') })], ['P1', 'A'],
      [fld('Priority', 'priority', { options: opts('P1') }), fld('类别', 'single-select', { options: opts('A') })], {}
    ],
    (() => {
      const s = [
        fld('状态', 'single-select', { systemKey: 'status', options: opts('A') }),
        fld('阶段', 'single-select', { options: opts('B') })
      ];
      const t = [fld('阶段', 'single-select', { systemKey: 'status', options: opts('A', 'B') })];
      return ['a field taken by the system key is not free for a name match', s, ['A', 'B'], t, { 0: 'A' }];
    })(),
    [
      'a choice value of the wrong kind has no place',
      [fld('类别', 'single-select', { options: opts('1') }), fld('标签', 'multi-select', { options: opts('A') })], [1, 'A'],
      [fld('类别', 'single-select', { options: opts('1') }), fld('标签', 'multi-select', { options: opts('A') })], {}
    ],
    [
      'options in the older forms are read as labels',
      [fld('类别', 'single-select', { options: ['A'] }), fld('标签', 'multi-select', { options: [{ name: 'B' }] })], ['A', ['B', 'C']],
      [fld('类别', 'single-select', { options: [{ name: 'A' }] }), fld('标签', 'multi-select', { options: ['B'] })],
      { 0: 'A', 1: ['B'] }
    ]
  ];

  test('every rule', async () => {
    const window = await page();
    const wrong = [];
    for (const [name, source, values, target, want] of cases) {
      const data = {};
      source.forEach((f, i) => { if (values[i] !== undefined) data[String(f.id)] = values[i]; });
      const before = JSON.stringify(data);
      const got = plain(window.App.table.mapItemData(data, source, target));
      const expected = {};
      for (const [idx, v] of Object.entries(want)) expected[String(target[idx].id)] = v;
      try {
        assert.deepEqual(got, expected);
        assert.equal(JSON.stringify(data), before, 'the given data changed');
      } catch (err) {
        wrong.push(`${name}: ${err.message}`);
      }
    }
    assert.deepEqual(wrong, []);
  });

  test('an item without data maps to empty data', async () => {
    const window = await page();
    for (const data of [undefined, null]) {
      assert.deepEqual(plain(window.App.table.mapItemData(data, [fld('a', 'text')], [fld('a', 'text')])), {});
    }
  });

  test('fitting one value', async () => {
    const window = await page();
    const single = fld('s', 'single-select', { options: opts('Open', '已完成') });
    const prio = fld('p', 'priority', { options: opts('0 紧急') });
    const multi = fld('m', 'multi-select', { options: opts('A', 'B') });
    // [target, value, fitted or undefined for no place]
    const cases = [
      [single, 'Open', 'Open'],
      [single, 'open', undefined],
      [single, ['Open'], undefined],
      [prio, '0 紧急', '0 紧急'],
      [prio, '0', undefined],
      [multi, ['B', 'X', 'A'], ['B', 'A']],
      [multi, 'A', undefined],
      [multi, ['X'], undefined],
      [fld('t', 'text'), 'any', 'any'],
      [fld('d', 'date'), 123, 123],
      [fld('u', 'unknown-kind'), { a: 1 }, { a: 1 }]
    ];
    for (const [target, value, want] of cases) {
      const got = window.App.table.normalizeMovedValue(target, value);
      assert.deepEqual(got === undefined ? undefined : plain(got), want, `${target.type} ${JSON.stringify(value)}`);
    }
  });

  test('the display name comes from the earliest text field', async () => {
    const window = await page();
    const first = fld('备注', 'text');
    const later = fld('标题', 'text');
    // The later field shows first in the table; storage order decides.
    later.order = 0;
    const fields = [fld('编号', 'auto-number'), first, later];
    const name = (data) => window.App.table.getItemDisplayName({ id: 1, data }, fields);
    assert.equal(name({ [first.id]: '备注内容', [later.id]: '标题内容' }), '备注内容');
    assert.equal(name({ [first.id]: '', [later.id]: '标题内容' }), '未命名事项');
    assert.equal(name(undefined), '未命名事项');
    assert.equal(window.App.table.getItemDisplayName({ id: 1, data: { 1: 'x' } }, [fld('d', 'date')]), '未命名事项');
  });
});

describe('the move dialog', () => {
  // Lists 1 (the item's), 2 and 3; one item of list 1 with a title, a status
  // and a value that finds no place.
  function fixture() {
    const title = { id: 11, listId: 1, name: '标题', type: 'text', options: [], order: 1, visible: true };
    const status = { id: 12, listId: 1, name: '状态', type: 'single-select', systemKey: 'status', options: opts('待办', '已完成'), order: 2, visible: true };
    const tag = { id: 13, listId: 1, name: '标签', type: 'multi-select', options: opts('X'), order: 3, visible: true };
    const number = { id: 14, listId: 1, name: '编号', type: 'auto-number', options: [], order: 4, visible: true };
    const target = [
      { id: 21, listId: 2, name: '事项名称', type: 'text', options: [], order: 1, visible: true },
      { id: 22, listId: 2, name: '阶段', type: 'single-select', systemKey: 'status', options: opts('已完成'), order: 2, visible: true },
      { id: 23, listId: 2, name: '编号', type: 'auto-number', options: [], order: 3, visible: true }
    ];
    const other = [{ id: 31, listId: 3, name: '名称', type: 'text', options: [], order: 1, visible: true }];
    const item = { id: 5, listId: 1, data: { 11: '<写周报>', 12: '已完成', 13: ['X'] }, createdAt: 1000, updatedAt: 2000, extra: 'kept' };
    const lists = [
      { id: 1, name: '收件箱', groupName: null, order: 1 },
      { id: 2, name: '<工作>', groupName: '公司', order: 2 },
      { id: 3, name: '家务', groupName: '', order: 3 }
    ];
    return { fields: [title, status, tag, number], target, other, item, lists };
  }

  async function setup({ lists, state = {}, routes = {} }) {
    const window = await page();
    const fx = fixture();
    const double = fetchDouble(Object.assign({
      'GET /api/fields?listId=1': fx.fields,
      'GET /api/fields/all': fx.fields.concat(fx.target, fx.other),
      'PUT /api/items/5': (req) => req.body,
      'GET /api/items?listId=1': [],
      'GET /api/lists': lists || fx.lists,
      'GET /api/items/all': [],
      'GET /api/views/today': { lists: lists || fx.lists, fields: fx.fields.concat(fx.target, fx.other), items: [] }
    }, routes));
    window.fetch = double.fetch;
    const App = window.App;
    const item = Object.assign({}, fx.item, { data: Object.assign({}, fx.item.data) });
    Object.assign(App.state, {
      lists: lists || fx.lists,
      currentListId: 1,
      currentFields: fx.fields,
      currentItems: [item]
    }, state);
    const doc = window.document;
    return {
      window, App, doc, item, double,
      requests: () => double.requests.map((r) => r.method + ' ' + r.url),
      overlay: doc.getElementById('modalOverlay'),
      toasts: () => Array.from(doc.querySelectorAll('#toastContainer .toast')).map((e) => [e.className.replace('toast toast-', ''), (e.querySelector('.toast-text') || e).textContent]),
      // Lets every pending reply and the steps after it run.
      settle: () => new Promise((r) => setTimeout(r, 20))
    };
  }

  test('with one list: only the empty state, and no fetch of all fields', async () => {
    const t = await setup({ lists: [fixture().lists[0]] });
    await t.App.table.openMoveDialog(5, 1);
    assert.ok(t.overlay.classList.contains('open'));
    assert.equal(t.overlay.querySelector('.modal-header h3').textContent, '移动事项');
    assert.equal(t.overlay.querySelector('.form-hint').textContent,
      '将「<写周报>」移动到目标列表。目标列表中没有对应字段或选项的数据将不会保留。');
    assert.equal(t.overlay.querySelector('.empty-state .empty-title').textContent, '没有其他列表');
    assert.equal(t.overlay.querySelector('.empty-state .empty-desc').textContent, '请先在左侧新建一个列表');
    assert.ok(t.overlay.querySelector('.empty-state svg[width="48"]'));
    assert.equal(t.overlay.querySelectorAll('.move-list-card').length, 0);
    assert.deepEqual(t.requests(), ['GET /api/fields?listId=1']);
    t.doc.getElementById('moveItemCancel').click();
    assert.equal(t.overlay.classList.contains('open'), false);
    assert.equal(t.overlay.innerHTML, '');
  });

  test('with several lists: one card per other list, in order, names escaped', async () => {
    const t = await setup({});
    await t.App.table.openMoveDialog(5, 1);
    const cards = Array.from(t.overlay.querySelectorAll('.move-list-card'));
    assert.deepEqual(cards.map((c) => [
      c.dataset.listId,
      c.querySelector('.move-list-name').textContent,
      c.querySelector('.move-list-group').textContent
    ]), [['2', '<工作>', '公司'], ['3', '家务', '未分组']]);
    assert.equal(t.overlay.querySelector('.move-list-name b, .form-hint b'), null);
    assert.ok(cards.every((c) => c.querySelector('.move-list-icon svg[width="16"]') && c.querySelector('svg[width="14"]')));
  });

  test('a move writes the re-keyed item under the target list and keeps its times', async () => {
    const t = await setup({});
    await t.App.table.openMoveDialog(5, 1);
    t.overlay.querySelector('.move-list-card[data-list-id="2"]').click();
    await t.settle();
    const put = t.double.requests.find((r) => r.method === 'PUT');
    assert.deepEqual(put.body, {
      id: 5, listId: 2, data: { 21: '<写周报>', 22: '已完成' }, createdAt: 1000, updatedAt: 2000, extra: 'kept'
    });
    assert.equal(t.overlay.classList.contains('open'), false);
    assert.deepEqual(t.toasts(), [['success toast-undo', '已移动到「<工作>」']], 'with its undo');
    // The current list reloaded: the item has left it.
    assert.deepEqual(t.requests().slice(-1), ['GET /api/items?listId=1']);
    assert.deepEqual(Array.from(t.App.state.currentItems), []);
    assert.equal(t.doc.querySelector('#tableWrap .empty-title').textContent, '暂无事项');
  });

  test('a refused write leaves the item and the page as stored, with an error toast', async () => {
    const t = await setup({ routes: { 'PUT /api/items/5': { status: 500, body: 'disk full\n' } } });
    await t.App.table.openMoveDialog(5, 1);
    t.overlay.querySelector('.move-list-card[data-list-id="3"]').click();
    await t.settle();
    assert.deepEqual(t.toasts(), [['error', '操作失败：500 disk full']]);
    assert.ok(t.overlay.classList.contains('open'), 'the dialog stays for another try');
    assert.equal(t.App.state.currentItems[0], t.item);
    assert.deepEqual(plain(t.item), plain(fixture().item));
    assert.equal(t.requests().includes('GET /api/items?listId=1'), false);
  });

  test('a second click while the write is on its way moves once', async () => {
    const reply = deferred();
    const t = await setup({ routes: { 'PUT /api/items/5': reply.promise } });
    await t.App.table.openMoveDialog(5, 1);
    const card = t.overlay.querySelector('.move-list-card[data-list-id="2"]');
    card.click();
    card.click();
    t.overlay.querySelector('.move-list-card[data-list-id="3"]').click();
    reply.resolve({ id: 5 });
    await t.settle();
    assert.deepEqual(t.requests().filter((r) => r.startsWith('PUT')), ['PUT /api/items/5']);
  });

  test('a target list gone from the active lists ends the move silently', async () => {
    const t = await setup({});
    await t.App.table.openMoveDialog(5, 1);
    t.App.state.lists = t.App.state.lists.filter((l) => l.id !== 2);
    t.overlay.querySelector('.move-list-card[data-list-id="2"]').click();
    await t.settle();
    assert.equal(t.requests().some((r) => r.startsWith('PUT')), false);
    assert.deepEqual(t.toasts(), []);
    assert.ok(t.overlay.classList.contains('open'));
  });

  test('from a system view: the item is fetched, and the view gathered again', async () => {
    const fx = fixture();
    const t = await setup({
      state: { currentListId: null, currentItems: [], currentFields: [], virtualView: 'today' },
      routes: { 'GET /api/items/5': fx.item }
    });
    await t.App.table.openMoveDialog(5, 1);
    assert.deepEqual(t.requests(), ['GET /api/items/5', 'GET /api/fields?listId=1', 'GET /api/fields/all']);
    t.overlay.querySelector('.move-list-card[data-list-id="3"]').click();
    await t.settle();
    const put = t.double.requests.find((r) => r.method === 'PUT');
    assert.deepEqual(put.body.data, { 31: '<写周报>' });
    assert.match(t.requests().slice(-1)[0], /^GET \/api\/views\/today\?days=\d+,\d+,\d+$/);
    assert.equal(t.doc.querySelector('#tableWrap .empty-title').textContent, '今天暂无工作事项');
  });

  test('an item the store no longer has opens nothing and says nothing', async () => {
    const t = await setup({
      state: { currentItems: [] },
      routes: { 'GET /api/items/5': { status: 500, body: 'sql: no rows in result set\n' } }
    });
    await t.App.table.openMoveDialog(5, 1);
    assert.equal(t.overlay.classList.contains('open'), false);
    assert.deepEqual(t.toasts(), []);
    assert.deepEqual(t.requests(), ['GET /api/items/5']);
  });

  test('an item of the current list but another listId is fetched, and one without listId takes the given one', async () => {
    const fx = fixture();
    const stored = Object.assign({}, fx.item);
    delete stored.listId;
    const t = await setup({
      state: { currentItems: [Object.assign({}, fx.item, { listId: 2 })] },
      routes: { 'GET /api/items/5': stored }
    });
    await t.App.table.openMoveDialog(5, 1);
    // Its own list (the given one) is not offered.
    assert.deepEqual(Array.from(t.overlay.querySelectorAll('.move-list-card'), (c) => c.dataset.listId), ['2', '3']);
    assert.equal(t.requests()[0], 'GET /api/items/5');
  });
});
