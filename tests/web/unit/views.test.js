// The system views' gathering, run in the real page scripts against a fetch
// double that answers the three bulk reads, with the page's clock fixed.
// Local time is pinned per block through TZ, so midnights are known.
const { test, describe, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, loadClient } = require('../helpers/dom');
const { fetchDouble, deferred } = require('../helpers/fetch-double');

const HOUR = 3600000;
const DAY = 24 * HOUR;
const ORIGINAL_TZ = process.env.TZ;

afterEach(() => {
  if (ORIGINAL_TZ === undefined) delete process.env.TZ;
  else process.env.TZ = ORIGINAL_TZ;
});

// Node re-reads TZ on assignment; the page's window shares the process clock.
function setZone(zone) {
  process.env.TZ = zone;
}

// The page's Date with "now" pinned: new Date() and Date.now() give nowMs,
// every other use behaves as usual.
function fixClock(window, nowMs) {
  const Real = window.Date;
  class FixedDate extends Real {
    constructor(...args) {
      if (args.length === 0) super(nowMs);
      else super(...args);
    }
    static now() {
      return nowMs;
    }
  }
  window.Date = FixedDate;
}

const local = (y, m, d, h = 0, min = 0, s = 0, ms = 0) => new Date(y, m - 1, d, h, min, s, ms).getTime();

// Field and item documents as the server stores them.
let nextFieldId = 100;
const field = (listId, name, type, extra = {}) =>
  Object.assign({ id: ++nextFieldId, listId, name, type, options: [], order: nextFieldId, visible: true }, extra);
const item = (id, listId, data, extra = {}) => Object.assign({ id, listId, data, createdAt: 1, updatedAt: 1 }, extra);

// A page with the client loaded, its regions initialised, the clock at nowMs
// and the bulk reads answering the given documents.
async function setup({ lists, fields, items, now, routes = {} }) {
  const window = loadPage();
  await loadClient(window);
  fixClock(window, now);
  const double = fetchDouble(Object.assign({
    // The view routes may answer more than a view holds: here everything.
    // `items` may be held back (a promise) or vary per call (a function).
    ...Object.fromEntries(['upcoming', 'overdue', 'today'].map((v) => [`GET /api/views/${v}`,
      async (req) => ({ lists, fields, items: await (typeof items === 'function' ? items(req) : items) })])),
    'GET /api/groups': [],
    'GET /api/lists?archived=1': []
  }, routes));
  window.fetch = double.fetch;
  for (const region of ['table', 'toolbar', 'detail']) window.App[region].init();
  return { window, App: window.App, requests: double.requests };
}

async function gather(t, type) {
  await t.App.app.switchVirtualView(type);
  // A copy in this realm, so it compares with plain arrays.
  return Array.from(t.App.state.virtualItems);
}

const ids = (rows) => Array.from(rows, (r) => r.id);

// One list: a name, a status choice, a due date.
function taskList(listId = 1, name = '工作') {
  const f = {
    name: field(listId, '事项名称', 'text'),
    status: field(listId, '状态', 'single-select', { options: [{ label: '未开始' }, { label: '已完成' }] }),
    due: field(listId, '截止日期', 'date')
  };
  return { list: { id: listId, name, groupName: null, order: 1 }, f, fields: [f.name, f.status, f.due] };
}

describe('completed values', () => {
  // [stored status value, counts as completed]
  const cases = [
    ['已完成', true],
    ['完成', true],
    ['Done', true],
    ['Closed', true],
    ['Resolved', true],
    ['已关闭', true],
    ['已办结', true],
    ['已结束', true],
    ['completed', true],
    ['Complete', true],
    ['FINISHED', true],
    ['  done  ', true],
    ['任务已完成了', true],
    [['已完成'], true],
    [['完成', '已关闭'], true],
    ['未完成', false],
    ['待完成', false],
    ['进行中', false],
    ['Reopened', false],
    ['Unresolved', false],
    ['Cancelled', false],
    ['已取消', false],
    ['Not done', false],
    ['To do', false],
    ['todo', false],
    ['In progress', false],
    ['doing', false],
    ['pending', false],
    ['Open', false],
    ['active', false],
    ['Suspended', false],
    ['不完成', false],
    ['undone', false],
    [['已完成', '待审核'], false],
    ['已开始', false],
    ['', false],
    ['   ', false],
    [null, false],
    [[], false],
    [0, false]
  ];

  test('an item counts as completed by its status value, negative words winning', async () => {
    setZone('Asia/Shanghai');
    const now = local(2024, 5, 20, 10);
    const { list, f, fields } = taskList();
    const items = cases.map(([value], i) => item(i + 1, 1, { [f.name.id]: '事项' + i, [f.status.id]: value, [f.due.id]: now }));
    const t = await setup({ lists: [list], fields, items, now });
    const shown = new Set(ids(await gather(t, 'upcoming')));
    const wrong = cases.filter(([, done], i) => shown.has(i + 1) === done).map(([value, done]) => ({ value, done }));
    assert.deepEqual(wrong, [], 'values read the wrong way');
  });

  test('completed items leave overdue too, and join today only when saved today', async () => {
    setZone('Asia/Shanghai');
    const now = local(2024, 5, 20, 10);
    const { list, f, fields } = taskList();
    const data = (status, due) => ({ [f.name.id]: 'x', [f.status.id]: status, [f.due.id]: due });
    const yesterday = now - DAY;
    const items = [
      item(1, 1, data('已完成', yesterday)),
      item(2, 1, data('进行中', yesterday)),
      item(3, 1, data('已完成', now), { updatedAt: now - 2 * HOUR }),
      item(4, 1, data('已完成', now), { updatedAt: yesterday })
    ];
    const t = await setup({ lists: [list], fields, items, now });
    assert.deepEqual(ids(await gather(t, 'overdue')), [2]);
    const today = await gather(t, 'today');
    assert.deepEqual(today.map((r) => [r.id, r._todayCompleted]), [[4, false], [3, true]]);
  });
});

describe('the view status field', () => {
  const sel = (name, extra) => ['single-select', name, extra];
  // [case, the list's fields as [type, name, extra], index of the field read
  // as status or -1 for none]
  const cases = [
    ['no single choice at all', [['multi-select', '状态'], ['priority', '状态'], ['text', '名称']], -1],
    ['the first one named 状态', [sel('优先级'), sel('当前状态'), sel('状态')], 1],
    ['English name in any case', [sel('优先级'), sel('Task STATUS')], 1],
    ['no name fits: the first single choice', [['text', '名称'], sel('优先级'), sel('类别')], 1],
    ['systemKey plays no part', [sel('阶段', { systemKey: 'status' }), sel('审批状态')], 1],
    ['a field without a name is passed over', [sel(undefined), sel('状态')], 1]
  ];
  for (const [name, specs, want] of cases) {
    test(name, async () => {
      setZone('Asia/Shanghai');
      const now = local(2024, 5, 20, 10);
      const fields = specs.map(([type, fname, extra]) => field(1, fname, type, extra));
      const due = field(1, '截止', 'date');
      const data = { [due.id]: now };
      fields.forEach((fd, i) => { data[fd.id] = 'v' + i; });
      const t = await setup({ lists: [{ id: 1, name: 'L' }], fields: fields.concat(due), items: [item(1, 1, data)], now });
      const [row] = await gather(t, 'upcoming');
      if (want < 0) {
        assert.deepEqual([row.statusFieldName, row.statusVal], ['', '']);
      } else {
        assert.deepEqual([row.statusFieldName, row.statusVal], [fields[want].name, 'v' + want]);
      }
    });
  }

  test('without a single choice field nothing is ever completed', async () => {
    setZone('Asia/Shanghai');
    const now = local(2024, 5, 20, 10);
    const status = field(1, '状态', 'multi-select');
    const due = field(1, '截止', 'date');
    const items = [
      item(1, 1, { [status.id]: ['已完成'], [due.id]: now }, { updatedAt: now }),
      item(2, 1, { [status.id]: ['已完成'], [due.id]: now - DAY }, { updatedAt: now })
    ];
    const t = await setup({ lists: [{ id: 1, name: 'L' }], fields: [status, due], items, now });
    assert.deepEqual(ids(await gather(t, 'upcoming')), [1]);
    assert.deepEqual(ids(await gather(t, 'overdue')), [2]);
    assert.deepEqual((await gather(t, 'today')).map((r) => [r.id, r._todayCompleted]), [[1, false]]);
  });
});

describe('date windows from local midnight', () => {
  // Due dates relative to the day the clock shows, and the views each lands
  // in: [label, due (y, m, d, h, min, s, ms) or a non-date value, views].
  function windowCases(y, m, d) {
    return [
      ['a minute before today', local(y, m, d) - 60000, ['overdue']],
      ['1 ms before today', local(y, m, d) - 1, ['overdue']],
      ['today at midnight', local(y, m, d), ['upcoming', 'today']],
      ['today at 23:59:59.999', local(y, m, d, 23, 59, 59, 999), ['upcoming', 'today']],
      ['tomorrow at midnight', local(y, m, d + 1), ['upcoming']],
      ['tomorrow at 23:59', local(y, m, d + 1, 23, 59), ['upcoming']],
      ['the day after at midnight', local(y, m, d + 2), []],
      ['a week ago', local(y, m, d - 7, 12), ['overdue']],
      ['a date as text', '2020-01-01', []],
      ['true', true, []]
    ];
  }

  async function viewsOf(zone, now, cases) {
    setZone(zone);
    const { list, f, fields } = taskList();
    const items = cases.map(([, due], i) => item(i + 1, 1, { [f.name.id]: 'n' + i, [f.status.id]: '未开始', [f.due.id]: due }));
    const t = await setup({ lists: [list], fields, items, now: now() });
    const member = {};
    for (const type of ['upcoming', 'overdue', 'today']) {
      for (const id of ids(await gather(t, type))) (member[id] = member[id] || []).push(type);
    }
    return cases.map(([label], i) => [label, member[i + 1] || []]);
  }

  const clocks = [
    ['just after midnight', () => local(2024, 5, 20, 0, 0, 0, 0)],
    ['just before midnight', () => local(2024, 5, 20, 23, 59, 59, 999)]
  ];
  for (const [name, now] of clocks) {
    test(`Shanghai, ${name}`, async () => {
      setZone('Asia/Shanghai');
      const cases = windowCases(2024, 5, 20);
      assert.deepEqual(await viewsOf('Asia/Shanghai', now, cases), cases.map(([label, , views]) => [label, views]));
    });
  }

  // Days of 23 and 25 hours: midnights come from the calendar.
  const dstDays = [
    ['the day before clocks go forward', () => local(2024, 3, 9, 12), [2024, 3, 9]],
    ['the day clocks go forward', () => local(2024, 3, 10, 12), [2024, 3, 10]],
    ['the day clocks go back', () => local(2024, 11, 3, 12), [2024, 11, 3]]
  ];
  for (const [name, now, day] of dstDays) {
    test(`New York, ${name}`, async () => {
      setZone('America/New_York');
      const cases = windowCases(...day);
      assert.deepEqual(await viewsOf('America/New_York', now, cases), cases.map(([label, , views]) => [label, views]));
    });
  }

  test('completed today is read from updatedAt, else createdAt, inside today\'s midnights', async () => {
    setZone('Asia/Shanghai');
    const now = local(2024, 5, 20, 9);
    const { list, f, fields } = taskList();
    const done = { [f.name.id]: 'x', [f.status.id]: '已完成' };
    const items = [
      item(1, 1, done, { updatedAt: local(2024, 5, 20) }),
      item(2, 1, done, { updatedAt: local(2024, 5, 20) - 1 }),
      item(3, 1, done, { updatedAt: undefined, createdAt: local(2024, 5, 20, 8) }),
      item(4, 1, done, { updatedAt: undefined, createdAt: undefined }),
      item(5, 1, done, { updatedAt: local(2024, 5, 21) }),
      item(6, 1, done, { updatedAt: local(2024, 5, 20, 23, 59) })
    ];
    const t = await setup({ lists: [list], fields, items, now });
    const rows = await gather(t, 'today');
    assert.deepEqual(rows.map((r) => [r.id, r.updatedAt]),
      [[6, local(2024, 5, 20, 23, 59)], [3, local(2024, 5, 20, 8)], [1, local(2024, 5, 20)]]);
  });
});

describe('membership and order', () => {
  test('today: open items by due date, then completed ones latest first', async () => {
    setZone('Asia/Shanghai');
    const now = local(2024, 5, 20, 15);
    const { list, f, fields } = taskList();
    const d = (status, due) => ({ [f.name.id]: 'x', [f.status.id]: status, [f.due.id]: due });
    const items = [
      item(1, 1, d('进行中', local(2024, 5, 20, 18))),
      item(2, 1, d('已完成', local(2024, 5, 20, 9)), { updatedAt: local(2024, 5, 20, 10) }),
      item(3, 1, d('未开始', local(2024, 5, 20, 8))),
      item(4, 1, d('已完成', null), { updatedAt: local(2024, 5, 20, 14) }),
      item(5, 1, d('已完成', local(2024, 5, 20, 7)), { updatedAt: local(2024, 5, 19, 22) }),
      item(6, 1, d('进行中', local(2024, 5, 20, 8))),
      item(7, 1, d('已完成', local(2024, 5, 22)), { updatedAt: local(2024, 5, 20, 12) })
    ];
    const t = await setup({ lists: [list], fields, items, now });
    const rows = await gather(t, 'today');
    assert.deepEqual(rows.map((r) => [r.id, r._todayCompleted]),
      [[5, false], [3, false], [6, false], [1, false], [4, true], [7, true], [2, true]]);
    assert.deepEqual([rows[4].dateText, rows[4].dateFieldName, rows[4].dateVal], ['', '', null]);
  });

  test('upcoming and overdue: by due date, the server\'s order among equals, across lists', async () => {
    setZone('Asia/Shanghai');
    const now = local(2024, 5, 20, 15);
    const a = taskList(1, '甲');
    const b = taskList(2, '乙');
    const d = (l, due) => ({ [l.f.name.id]: 'x', [l.f.due.id]: due });
    const items = [
      item(1, 2, d(b, local(2024, 5, 21))),
      item(2, 1, d(a, local(2024, 5, 20, 9))),
      item(3, 1, d(a, local(2024, 5, 21))),
      item(4, 2, d(b, local(2024, 5, 20, 9))),
      item(5, 1, d(a, local(2024, 5, 18))),
      item(6, 2, d(b, local(2024, 5, 19))),
      item(7, 2, d(b, local(2024, 5, 18)))
    ];
    const t = await setup({ lists: [a.list, b.list], fields: a.fields.concat(b.fields), items, now });
    assert.deepEqual((await gather(t, 'upcoming')).map((r) => [r.id, r.listName]),
      [[2, '甲'], [4, '乙'], [1, '乙'], [3, '甲']]);
    assert.deepEqual(ids(await gather(t, 'overdue')), [5, 7, 6]);
  });

  test('items of lists that are not active (archived or gone) never show', async () => {
    setZone('Asia/Shanghai');
    const now = local(2024, 5, 20, 15);
    const a = taskList(1, '甲');
    const archived = taskList(2, '旧');
    const d = (l, due) => ({ [l.f.name.id]: 'x', [l.f.due.id]: due });
    const items = [
      item(1, 1, d(a, now)),
      item(2, 2, d(archived, now)),
      item(3, 2, d(archived, now - 3 * DAY)),
      item(4, 9, d(a, now)),
      item(5, 1, d(a, now - 3 * DAY))
    ];
    // The active lists are what the server's list route gives: never archived ones.
    const t = await setup({ lists: [a.list], fields: a.fields.concat(archived.fields), items, now });
    assert.deepEqual(ids(await gather(t, 'upcoming')), [1]);
    assert.deepEqual(ids(await gather(t, 'overdue')), [5]);
    assert.deepEqual(ids(await gather(t, 'today')), [1]);
  });

  test('a list without a date field shows only its items completed today', async () => {
    setZone('Asia/Shanghai');
    const now = local(2024, 5, 20, 15);
    const name = field(1, '名称', 'text');
    const status = field(1, '状态', 'single-select');
    const items = [
      item(1, 1, { [name.id]: 'a', [status.id]: '已完成' }, { updatedAt: now }),
      item(2, 1, { [name.id]: 'b', [status.id]: '进行中' }, { updatedAt: now })
    ];
    const t = await setup({ lists: [{ id: 1, name: 'L' }], fields: [name, status], items, now });
    assert.deepEqual(await gather(t, 'upcoming'), []);
    assert.deepEqual(await gather(t, 'overdue'), []);
    const rows = await gather(t, 'today');
    assert.deepEqual(rows.map((r) => [r.id, r.dateText, r.dateVal]), [[1, '', null]]);
  });

  test('one read of the view\'s documents, on the page\'s own midnights, and nothing else is asked', async () => {
    // The clocks move on the second day: it has 23 hours.
    setZone('America/New_York');
    const { list, fields } = taskList();
    const t = await setup({ lists: [list], fields, items: [], now: local(2024, 3, 9, 23, 59) });
    await gather(t, 'overdue');
    const days = [local(2024, 3, 9), local(2024, 3, 10), local(2024, 3, 11)];
    assert.equal(days[2] - days[1], 23 * 3600000);
    assert.deepEqual(t.requests.map((r) => `${r.method} ${r.url}`), [`GET /api/views/overdue?days=${days.join(',')}`]);
  });
});

describe('the row record', () => {
  test('every key, from the fields\' roles in reply order', async () => {
    setZone('Asia/Shanghai');
    const now = local(2024, 5, 20, 15);
    const f = {
      notes: field(1, '备注', 'text'),
      due2: field(1, '计划日期', 'date'),
      title: field(1, '标题', 'text'),
      remark: field(1, 'Remark', 'text'),
      due: field(1, '截止日期', 'date'),
      status: field(1, '进度状态', 'single-select'),
      progress: field(1, '进展', 'progress'),
      progress2: field(1, '进展2', 'progress')
    };
    // Reply order decides: the first text field (备注) is the name field, the
    // next notes-like text field (Remark) the notes field.
    const fields = [f.notes, f.due2, f.title, f.remark, f.due, f.status, f.progress, f.progress2];
    const log = [{ text: '开始', at: 5 }];
    const raw = item(7, 1, {
      [f.notes.id]: '写<报告>', [f.due2.id]: '', [f.due.id]: local(2024, 5, 21, 9), [f.remark.id]: '要点',
      [f.status.id]: '进行中', [f.progress.id]: log, [f.title.id]: '不用'
    }, { createdAt: 3, updatedAt: 4 });
    const t = await setup({ lists: [{ id: 1, name: '工作' }], fields, items: [raw], now });
    const [row] = await gather(t, 'upcoming');
    assert.equal(row._raw.id, 7);
    assert.equal(row.progressField.id, f.progress.id);
    const rest = JSON.parse(JSON.stringify(Object.assign({}, row, { _raw: undefined, progressField: undefined })));
    assert.deepEqual(rest, {
      id: 7,
      listId: 1,
      listName: '工作',
      name: '写<报告>',
      dateFieldName: '截止日期',
      dateVal: local(2024, 5, 21, 9),
      dateText: '2024-05-21',
      statusFieldName: '进度状态',
      statusVal: '进行中',
      notesVal: '要点',
      progressVal: log,
      updatedAt: 4,
      _dateVal: local(2024, 5, 21, 9)
    });
  });

  // [case, fields, data by field index, expected part of the record]
  const cases = [
    ['no text field: unnamed, no notes', [['date', '截止']], ['DUE'], { name: '(未命名)', notesVal: '' }],
    ['an empty name', [['text', '名称'], ['date', '截止']], [''], { name: '(未命名)' }],
    ['the only text field is named 备注: it is the name', [['text', '备注'], ['date', '截止']], ['记得'],
      { name: '记得', notesVal: '' }],
    ['notes words inside longer names, any case', [['text', '名称'], ['text', 'My Notes'], ['date', '截止']], ['a', 'b'],
      { name: 'a', notesVal: 'b' }],
    ['no status, no progress field', [['text', '名称'], ['date', '截止']], ['a'],
      { statusFieldName: '', statusVal: '', progressVal: null }],
    ['a status field the item has no value in', [['single-select', '状态'], ['date', '截止']], [undefined],
      { statusFieldName: '状态', statusVal: undefined }],
    ['the first date field with a value is the due date', [['date', '开始'], ['date', '截止']], [null, 'DUE'],
      { dateFieldName: '截止' }],
    ['updatedAt falls back to createdAt', [['date', '截止']], [], { updatedAt: 3 }, { updatedAt: undefined }]
  ];
  for (const [name, specs, values, want, itemExtra = {}] of cases) {
    test(name, async () => {
      setZone('Asia/Shanghai');
      const now = local(2024, 5, 20, 15);
      const fields = specs.map(([type, fname]) => field(1, fname, type));
      const data = {};
      fields.forEach((fd, i) => {
        const v = values[i] === 'DUE' || (fd.type === 'date' && values[i] === undefined) ? now : values[i];
        if (v !== undefined) data[fd.id] = v;
      });
      const raw = item(1, 1, data, Object.assign({ createdAt: 3, updatedAt: 4 }, itemExtra));
      const t = await setup({ lists: [{ id: 1, name: 'L' }], fields, items: [raw], now });
      const [row] = await gather(t, 'upcoming');
      assert.ok(row, 'the item is listed');
      const got = {};
      for (const k of Object.keys(want)) got[k] = row[k];
      assert.deepEqual(got, want);
    });
  }

  test('an item without data has no due date and no status', async () => {
    setZone('Asia/Shanghai');
    const now = local(2024, 5, 20, 15);
    const { list, fields } = taskList();
    const t = await setup({ lists: [list], fields, items: [{ id: 1, listId: 1, createdAt: now }], now });
    assert.deepEqual(await gather(t, 'upcoming'), []);
    assert.deepEqual(await gather(t, 'today'), []);
  });
});

describe('showing and refreshing', () => {
  test('switchVirtualView draws title, rule and rows once gathered', async () => {
    setZone('Asia/Shanghai');
    const now = local(2024, 5, 20, 15);
    const { list, f, fields } = taskList();
    const held = deferred();
    const items = [item(1, 1, { [f.name.id]: '交报告', [f.due.id]: now })];
    const t = await setup({ lists: [list], fields, items: held.promise, now });
    const doc = t.window.document;
    const showing = t.App.app.switchVirtualView('today');
    await new Promise((r) => setTimeout(r, 0));
    const s = t.App.state;
    // Until the rows are in, the state keeps what was shown: a failed
    // gathering must leave it so.
    assert.deepEqual([s.virtualView, s.currentListId], [null, null], 'the state is untouched before the rows are in');
    assert.equal(doc.getElementById('currentListName').textContent, '', 'nothing drawn before the rows are in');
    held.resolve(items);
    await showing;
    assert.deepEqual([s.virtualView, s.currentListId], ['today', null]);
    assert.equal(doc.getElementById('currentListName').textContent, '今天工作');
    assert.equal(doc.querySelector('.virtual-rule-banner-toolbar').textContent, '显示今天截止的事项和今天完成的事项（已归档列表不纳入）');
    assert.deepEqual(ids(s.virtualItems), [1]);
    assert.ok(doc.querySelector('#tableWrap tr[data-item-id="1"][data-list-id="1"]'));
  });

  test('refreshVirtualView gathers the shown view again, and does nothing without one', async () => {
    setZone('Asia/Shanghai');
    const now = local(2024, 5, 20, 15);
    const { list, f, fields } = taskList();
    const items = [item(1, 1, { [f.name.id]: 'a', [f.due.id]: now - DAY })];
    const t = await setup({ lists: [list], fields, items, now });
    await t.App.app.refreshVirtualView();
    assert.equal(t.requests.length, 0);
    await gather(t, 'overdue');
    items[0].data[f.status.id] = '已完成';
    await t.App.app.refreshVirtualView();
    assert.deepEqual(ids(t.App.state.virtualItems), []);
    assert.equal(t.window.document.querySelector('#tableWrap .empty-title').textContent, '暂无已超期的事项');
  });

  test('a view gathered after another one was chosen is dropped', async () => {
    setZone('Asia/Shanghai');
    const now = local(2024, 5, 20, 15);
    const { list, f, fields } = taskList();
    const items = [item(1, 1, { [f.name.id]: 'a', [f.due.id]: now - DAY }), item(2, 1, { [f.name.id]: 'b', [f.due.id]: now })];
    const held = deferred();
    let calls = 0;
    const t = await setup({
      lists: [list], fields, now,
      items: () => (++calls === 1 ? held.promise : items)
    });
    const slow = t.App.app.switchVirtualView('overdue');
    await t.App.app.switchVirtualView('upcoming');
    held.resolve(items);
    await slow;
    assert.equal(t.App.state.virtualView, 'upcoming');
    assert.deepEqual(ids(t.App.state.virtualItems), [2]);
    assert.equal(t.window.document.getElementById('currentListName').textContent, '即将到期');
  });
});
