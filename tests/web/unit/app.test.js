const { test, describe } = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, loadClient, evalScripts, navRecorder, CLIENT } = require('../helpers/dom');
const { fetchDouble, deferred } = require('../helpers/fetch-double');

const plain = (v) => JSON.parse(JSON.stringify(v));

const LISTS = [
  { id: 1, name: '工作', groupName: null, order: 1, createdAt: 1 },
  { id: 2, name: '生活', groupName: null, order: 2, createdAt: 2 }
];
const field = (id, listId, name) => ({ id, listId, name, type: 'text', options: [], order: id, visible: true });
const item = (id, listId, text, fieldId) => ({ id, listId, data: { [fieldId]: text }, createdAt: id, updatedAt: id });
const FIELDS = { 1: [field(11, 1, '事项名称')], 2: [field(21, 2, '名称')] };
const ITEMS = { 1: [item(101, 1, '写周报', 11)], 2: [item(201, 2, '买菜', 21)] };

function routes(overrides = {}) {
  return Object.assign({
    'GET /api/groups': [],
    'GET /api/lists?archived=1': [],
    'GET /api/lists': LISTS,
    'GET /api/fields?listId=1': FIELDS[1],
    'GET /api/items?listId=1': ITEMS[1],
    'GET /api/fields?listId=2': FIELDS[2],
    'GET /api/items?listId=2': ITEMS[2],
    'GET /api/fields/all': FIELDS[1].concat(FIELDS[2]),
    'GET /api/items/all': ITEMS[1].concat(ITEMS[2]),
    ...Object.fromEntries(['upcoming', 'overdue', 'today'].map((v) => [`GET /api/views/${v}`,
      { lists: LISTS, fields: FIELDS[1].concat(FIELDS[2]), items: ITEMS[1].concat(ITEMS[2]) }]))
  }, overrides);
}

// A page whose regions are initialised as start-up leaves them, with the
// server answering from the routes above.
async function setup(overrides) {
  const window = loadPage();
  const navCalls = await loadClient(window);
  const double = fetchDouble(routes(overrides));
  window.fetch = double.fetch;
  for (const region of ['table', 'toolbar', 'detail']) window.App[region].init();
  const doc = window.document;
  return {
    window,
    App: window.App,
    navCalls,
    requests: double.requests,
    title: () => doc.getElementById('currentListName').textContent,
    cells: () => Array.from(doc.querySelectorAll('#tableWrap tbody td:first-child')).map((td) => td.textContent)
  };
}

describe('start-up', () => {
  test('the page\'s load event starts it', async () => {
    const window = loadPage();
    const double = fetchDouble(routes());
    window.fetch = double.fetch;
    navRecorder(window);
    evalScripts(window, CLIENT);
    assert.equal(double.requests.length, 0, 'nothing runs while the scripts load');
    await new Promise((resolve) => window.document.addEventListener('DOMContentLoaded', resolve));
    for (let i = 0; i < 500 && window.App.state.currentItems.length === 0; i++) {
      await new Promise((resolve) => setTimeout(resolve, 10));
    }
    assert.deepEqual(window.App.state.currentItems.map((it) => it.id), [101]);
    // ...and the system views' counts, whose day watch keeps a timer: the
    // window is closed to end it.
    assert.ok(double.requests.some((r) => r.url === '/api/views/counts'), 'the counts are asked for');
    window.close();
  });

  test('loads groups, archived lists and lists, then opens the list with the lowest id', async () => {
    const t = await setup();
    await t.App.app.init();
    assert.deepEqual(t.requests.map((r) => `${r.method} ${r.url}`), [
      'GET /api/groups',
      'GET /api/lists?archived=1',
      'GET /api/lists',
      'GET /api/fields?listId=1',
      'GET /api/items?listId=1'
    ]);
    assert.deepEqual(t.navCalls, ['nav.init', 'nav.render', 'nav.render']);
    assert.equal(t.App.state.currentListId, 1);
    assert.equal(t.title(), '工作');
    assert.deepEqual(t.cells(), ['写周报']);
    assert.ok(t.window.document.getElementById('btnNewItem'));
  });

  test('with no active list: no toolbar, the no-list state and an empty title', async () => {
    const t = await setup({ 'GET /api/lists': [] });
    await t.App.app.init();
    const doc = t.window.document;
    assert.equal(t.App.state.currentListId, null);
    assert.equal(doc.getElementById('toolbar').innerHTML, '');
    assert.equal(doc.querySelector('#tableWrap .no-list-title').textContent, '当前没有列表');
    assert.equal(t.title(), '');
  });

  test('a failed group load leaves an empty group list and start-up goes on', async () => {
    const t = await setup({ 'GET /api/groups': { status: 500, body: 'database is locked\n' } });
    t.App.state.groups = [{ id: 1, name: 'stale' }];
    await t.App.app.init();
    assert.deepEqual(plain(t.App.state.groups), []);
    assert.equal(t.App.state.currentListId, 1);
  });

  test('any other failed load rejects out of start-up and draws nothing after it', async () => {
    const t = await setup({ 'GET /api/items?listId=1': { status: 500, body: 'disk I/O error\n' } });
    await assert.rejects(t.App.app.init(), /^Error: 500 disk I\/O error/);
    assert.equal(t.title(), '');
    assert.equal(t.window.document.getElementById('tableWrap').innerHTML, '');
  });
});

describe('list settings', () => {
  const DEFAULTS = { sortBy: 'createdAt', sortOrder: 'desc', filters: [], filterLogic: 'and' };
  const cond = { fieldId: 21, operator: 'contains', value: '菜' };
  // [case, stored text or null for none, settings after opening the list]
  const cases = [
    ['nothing stored', null, DEFAULTS],
    ['text that is not JSON', '{sortBy:', DEFAULTS],
    ['the JSON null', 'null', DEFAULTS],
    ['a JSON number', '5', DEFAULTS],
    ['a full record', JSON.stringify({ sortBy: 'field_21', sortOrder: 'asc', filters: [cond], filterLogic: 'or' }),
      { sortBy: 'field_21', sortOrder: 'asc', filters: [cond], filterLogic: 'or' }],
    ['empty sortOrder and null filters', JSON.stringify({ sortBy: 'field_999', sortOrder: '', filters: null, filterLogic: 'or' }),
      { sortBy: 'field_999', sortOrder: 'desc', filters: [], filterLogic: 'or' }],
    ['false and missing values', JSON.stringify({ sortBy: false, filterLogic: '' }), DEFAULTS],
    ['filters that are not an array', JSON.stringify({ sortOrder: 'asc', filters: { 0: cond } }),
      Object.assign({}, DEFAULTS, { sortOrder: 'asc' })],
    // The toolbar and the table must read a condition alike: each takes a
    // record, and an id as decimal text names the same field for both. (The
    // toolbar's drawing gives an empty one its row field's first operator.)
    ['conditions that are not records, ids as decimal text', JSON.stringify({
      filters: [null, 5, 'x', [cond], { ...cond, fieldId: '21' }, { ...cond, fieldId: ' 21' }, { ...cond, fieldId: 21.5 }]
    }), Object.assign({}, DEFAULTS, {
      filters: [...Array(4).fill({ operator: 'contains' }), cond, { ...cond, fieldId: ' 21' }, { ...cond, fieldId: 21.5 }]
    })],
    ['keys that are not texts', JSON.stringify({ sortBy: 5, sortOrder: ['asc'], filterLogic: { or: true } }), DEFAULTS],
    ['a record that is an array', JSON.stringify([{ sortOrder: 'asc' }]), DEFAULTS]
  ];
  for (const [name, stored, want] of cases) {
    test(name, async () => {
      const t = await setup();
      if (stored !== null) t.window.localStorage.setItem('todo_settings_2', stored);
      // Settings of the list shown before must not survive the switch.
      Object.assign(t.App.state, { sortBy: 'field_11', sortOrder: 'asc', filters: [{ fieldId: 11 }], filterLogic: 'or' });
      await t.App.app.switchList(2);
      const s = t.App.state;
      assert.deepEqual(plain({ sortBy: s.sortBy, sortOrder: s.sortOrder, filters: s.filters, filterLogic: s.filterLogic }), want);
      assert.equal(t.window.localStorage.getItem('todo_settings_2'), stored, 'opening a list writes nothing');
    });
  }

  test('saveListSettings stores the four keys of the current list, in order', async () => {
    const t = await setup();
    await t.App.app.switchList(1);
    Object.assign(t.App.state, { sortBy: 'field_11', sortOrder: 'asc', filters: [{ fieldId: 11, operator: 'eq', value: 'x' }], filterLogic: 'or' });
    t.App.app.saveListSettings();
    assert.equal(t.window.localStorage.getItem('todo_settings_1'),
      '{"sortBy":"field_11","sortOrder":"asc","filters":[{"fieldId":11,"operator":"eq","value":"x"}],"filterLogic":"or"}');
    await t.App.app.switchList(2);
    assert.equal(t.App.state.sortBy, 'createdAt');
    await t.App.app.switchList(1);
    assert.equal(t.App.state.sortBy, 'field_11');
    assert.equal(t.App.state.filterLogic, 'or');
  });

  test('nothing is saved while a system view is shown', async () => {
    const t = await setup();
    await t.App.app.switchList(1);
    await t.App.app.switchVirtualView('today');
    t.App.state.sortOrder = 'asc';
    t.App.app.saveListSettings();
    assert.equal(t.window.localStorage.length, 0);
  });
});

describe('overlapping switches show the one chosen last', () => {
  const ids = (docs) => docs.map((d) => d.id);

  // The reply of list 1 that is held back until list 2 has been shown.
  const cases = [
    ['list 1\'s fields arrive last', 'GET /api/fields?listId=1', FIELDS[1]],
    ['list 1\'s items arrive last', 'GET /api/items?listId=1', ITEMS[1]]
  ];
  for (const [name, slowRoute, reply] of cases) {
    test(name, async () => {
      const held = deferred();
      const t = await setup({ [slowRoute]: held.promise });
      t.App.state.lists = LISTS;
      const slow = t.App.app.switchList(1);
      await t.App.app.switchList(2);
      held.resolve(reply);
      await slow;
      const s = t.App.state;
      assert.equal(s.currentListId, 2);
      assert.deepEqual(ids(s.currentFields), [21]);
      assert.deepEqual(ids(s.currentItems), [201]);
      assert.equal(t.title(), '生活');
      assert.deepEqual(t.cells(), ['买菜']);
    });
  }

  test('a system view chosen while a list is loading', async () => {
    const held = deferred();
    const t = await setup({ 'GET /api/fields?listId=1': held.promise });
    t.App.state.lists = LISTS;
    const slow = t.App.app.switchList(1);
    await t.App.app.switchVirtualView('overdue');
    held.resolve(FIELDS[1]);
    await slow;
    const s = t.App.state;
    assert.equal(s.currentListId, null);
    assert.equal(s.virtualView, 'overdue');
    assert.deepEqual(plain(s.currentFields), []);
    assert.equal(t.title(), '已超期');
    assert.equal(t.window.document.querySelector('#tableWrap .empty-title').textContent, '暂无已超期的事项');
    assert.equal(t.requests.filter((r) => r.url === '/api/items?listId=1').length, 0, 'the abandoned switch stops');
  });
});

describe('showing a system view', () => {
  const cases = [
    ['upcoming', '即将到期', '显示所有未完成、截止日期在今天或明天的事项（已归档列表不纳入）', '暂无即将到期的事项'],
    ['overdue', '已超期', '显示所有未完成、已过截止日期的事项（已归档列表不纳入）', '暂无已超期的事项'],
    ['today', '今天工作', '显示今天截止的事项和今天完成的事项（已归档列表不纳入）', '今天暂无工作事项'],
    ['other', '', '', '']
  ];
  for (const [type, title, rule, emptyTitle] of cases) {
    test(type, async () => {
      const t = await setup();
      await t.App.app.init();
      await t.App.app.switchVirtualView(type);
      const doc = t.window.document;
      const s = t.App.state;
      assert.deepEqual(plain([s.virtualView, s.currentListId, s.currentFields, s.currentItems, s.virtualItems]),
        [type, null, [], [], []]);
      assert.equal(t.title(), title);
      assert.equal(doc.querySelector('.virtual-rule-banner-toolbar').textContent, rule);
      assert.equal(doc.querySelector('#tableWrap .empty-title').textContent, emptyTitle);
      await t.App.app.switchList(2);
      assert.equal(s.virtualView, null);
      assert.equal(t.title(), '生活');
    });
  }
});

describe('reloading collections', () => {
  test('refreshLists reloads the archived lists only while the archived view is shown', async () => {
    const t = await setup({ 'GET /api/lists?archived=1': [{ id: 9, name: '旧', archived: true }] });
    await t.App.app.refreshLists();
    assert.deepEqual(plain(t.App.state.archivedLists), []);
    t.App.state.showArchivedView = true;
    await t.App.app.refreshLists();
    assert.deepEqual(t.App.state.archivedLists.map((l) => l.id), [9]);
    assert.deepEqual(t.requests.map((r) => r.url), ['/api/lists', '/api/lists', '/api/lists?archived=1']);
    assert.deepEqual(t.navCalls, ['nav.render', 'nav.render']);
  });

  test('refreshArchivedLists redraws the sidebar only while the archived view is shown', async () => {
    const t = await setup();
    await t.App.app.refreshArchivedLists();
    assert.deepEqual(t.navCalls, []);
    t.App.state.showArchivedView = true;
    await t.App.app.refreshArchivedLists();
    assert.deepEqual(t.navCalls, ['nav.render']);
  });

  test('refreshFields and refreshItems empty the state when no list is current', async () => {
    const t = await setup();
    Object.assign(t.App.state, { currentListId: null, currentFields: [FIELDS[1][0]], currentItems: [ITEMS[1][0]] });
    await t.App.app.refreshFields();
    await t.App.app.refreshItems();
    assert.deepEqual(plain([t.App.state.currentFields, t.App.state.currentItems]), [[], []]);
    assert.equal(t.requests.length, 0);
  });

  test('updateCurrentListName follows the lists in the state', async () => {
    const t = await setup();
    Object.assign(t.App.state, { lists: LISTS, currentListId: 2 });
    t.App.app.updateCurrentListName();
    assert.equal(t.title(), '生活');
    t.App.state.currentListId = 7;
    t.App.app.updateCurrentListName();
    assert.equal(t.title(), '');
  });
});
