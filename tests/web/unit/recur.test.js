// Recurring items in jsdom: which repeat values are rules, the date each rule
// moves a due date to (on the local calendar, also across daylight-saving
// changes), and the next occurrence written when a save completes an item,
// against a fetch double that records every request.
const { test, describe, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, loadClient } = require('../helpers/dom');
const { fetchDouble, deferred } = require('../helpers/fetch-double');

const ORIGINAL_TZ = process.env.TZ;
afterEach(() => {
  if (ORIGINAL_TZ === undefined) delete process.env.TZ;
  else process.env.TZ = ORIGINAL_TZ;
});

// Node re-reads TZ on assignment; the page's window shares the process clock.
const setZone = (zone) => { process.env.TZ = zone; };
const local = (y, m, d, h = 0, min = 0) => new Date(y, m - 1, d, h, min).getTime();
const ymd = (ms) => {
  const d = new Date(ms);
  return [d.getFullYear(), d.getMonth() + 1, d.getDate()];
};

describe('repeat values', () => {
  test('the five words and 每N天/周/月 with N from 2 to 99 are rules; nothing else is', () => {
    const { App } = loadPage(['icons', 'recur']);
    // [value, unit, step] or [value, null]
    const cases = [
      ['每天', 'day', 1], ['工作日', 'weekday', 1], ['每周', 'day', 7], ['每月', 'month', 1], ['每年', 'month', 12],
      ['每2天', 'day', 2], ['每3天', 'day', 3], ['每99天', 'day', 99], ['每2周', 'day', 14], ['每10周', 'day', 70],
      ['每2月', 'month', 2], ['每99月', 'month', 99],
      ['每1天', null], ['每100天', null], ['每0周', null], ['每02天', null], ['每3年', null], ['每 3天', null],
      [' 每天', null], ['每天 ', null], ['每天每天', null], ['每N天', null], ['每３天', null], ['every day', null],
      ['', null], [null, null], [undefined, null], [3, null], [['每天'], null], [{ label: '每天' }, null]
    ];
    for (const [value, unit, step] of cases) {
      const rule = App.recur.parseRule(value);
      assert.deepEqual(rule && [rule.unit, rule.step, rule.label], unit ? [unit, step, value] : null, JSON.stringify(value));
    }
  });
});

describe('the next due date', () => {
  // [rule, due (y, m, d[, h, min]) or null, now (y, m, d, h), kept day,
  //  expected date (y, m, d), expected kept day]
  const W = [2026, 5, 20, 10]; // a Wednesday, 10:00
  const cases = [
    ['每天', [2026, 5, 20], W, undefined, [2026, 5, 21], null],
    ['每天', [2026, 6, 10], W, undefined, [2026, 6, 11], null],
    ['每天, long past: today', '每天', [2019, 3, 4], W, undefined, [2026, 5, 20], null],
    ['每3天', [2026, 5, 19], W, undefined, [2026, 5, 22], null],
    ['每3天, steps of three until today or later', '每3天', [2026, 5, 10], W, undefined, [2026, 5, 22], null],
    ['每3天, landing on today', '每3天', [2026, 5, 14], W, undefined, [2026, 5, 20], null],
    ['每周', [2026, 5, 18], W, undefined, [2026, 5, 25], null],
    ['每周, long past: the same weekday', '每周', [2026, 1, 5], W, undefined, [2026, 5, 25], null],
    ['每2周', [2026, 5, 6], W, undefined, [2026, 5, 20], null],
    ['工作日 from Wednesday', '工作日', [2026, 5, 20], W, undefined, [2026, 5, 21], null],
    ['工作日 from Friday: Monday', '工作日', [2026, 5, 22], W, undefined, [2026, 5, 25], null],
    ['工作日 from Saturday', '工作日', [2026, 5, 23], W, undefined, [2026, 5, 25], null],
    ['工作日 from Sunday', '工作日', [2026, 5, 24], W, undefined, [2026, 5, 25], null],
    ['工作日, long past, on a Wednesday: today', '工作日', [2026, 5, 1], W, undefined, [2026, 5, 20], null],
    ['工作日, long past, on a Saturday: Monday', '工作日', [2026, 5, 1], [2026, 5, 23, 10], undefined, [2026, 5, 25], null],
    ['每月 from Jan 31: Feb 28', '每月', [2026, 1, 31], [2026, 1, 20, 9], undefined, [2026, 2, 28], 31],
    ['每月, Feb 28 keeping 31: Mar 31', '每月', [2026, 2, 28], [2026, 2, 10, 9], 31, [2026, 3, 31], 31],
    ['每月, Apr 30 keeping 31: May 31', '每月', [2026, 4, 30], [2026, 4, 1, 9], 31, [2026, 5, 31], 31],
    ['每月 in a leap year: Feb 29', '每月', [2024, 1, 31], [2024, 1, 10, 9], undefined, [2024, 2, 29], 31],
    ['每月 from Jan 30, leap year', '每月', [2024, 1, 30], [2024, 1, 10, 9], undefined, [2024, 2, 29], 30],
    ['每月 from Feb 28 of its own', '每月', [2026, 2, 28], [2026, 2, 10, 9], undefined, [2026, 3, 28], 28],
    ['每月, a date moved by hand drops the kept day', '每月', [2026, 2, 15], [2026, 2, 10, 9], 31, [2026, 3, 15], 15],
    ['每月, a kept day below the date is not kept', '每月', [2026, 1, 31], [2026, 1, 10, 9], 30, [2026, 2, 28], 31],
    ['每月, a kept day that is no day is not kept', '每月', [2026, 2, 28], [2026, 2, 10, 9], 40, [2026, 3, 28], 28],
    ['每月, long past: the first month on or after today', '每月', [2025, 8, 31], W, undefined, [2026, 5, 31], 31],
    ['每月, earlier this month: next month', '每月', [2026, 4, 10], W, undefined, [2026, 6, 10], 10],
    ['每2月 from Dec 31 across the year', '每2月', [2025, 12, 31], [2026, 1, 5, 9], undefined, [2026, 2, 28], 31],
    ['每年 from Feb 29: Feb 28', '每年', [2024, 2, 29], [2024, 2, 1, 9], undefined, [2025, 2, 28], 29],
    ['每年, Feb 28 keeping 29, into a leap year', '每年', [2027, 2, 28], [2027, 1, 1, 9], 29, [2028, 2, 29], 29],
    ['每年', [2025, 6, 15], W, undefined, [2026, 6, 15], 15],
    ['每年, long past', '每年', [2020, 3, 1], W, undefined, [2027, 3, 1], 1],
    ['每天 without a due date: from today', '每天', null, W, undefined, [2026, 5, 21], null],
    ['工作日 without a due date on a Friday', '工作日', null, [2026, 5, 22, 18], undefined, [2026, 5, 25], null],
    ['每月 without a due date on Jan 31', '每月', null, [2026, 1, 31, 8], undefined, [2026, 2, 28], 31],
    ['a due date that is no time counts from today', '每周', 'x', W, undefined, [2026, 5, 27], null]
  ].map((c) => (c.length === 6 ? [`${c[0]} ${JSON.stringify(c[1])}`, ...c] : c));

  test('rule x due date -> next date and the day kept (Asia/Shanghai)', () => {
    setZone('Asia/Shanghai');
    const { App } = loadPage(['icons', 'recur']);
    for (const [name, value, due, now, kept, want, wantDay] of cases) {
      const dueMs = Array.isArray(due) ? local(...due) : due;
      const next = App.recur.nextDue(App.recur.parseRule(value), dueMs, local(...now), kept);
      assert.deepEqual([ymd(next.date), next.day], [want, wantDay], name);
      assert.equal(new Date(next.date).getHours(), 0, `${name}: at local midnight`);
    }
  });

  test('a due date with a time of day keeps it', () => {
    setZone('Asia/Shanghai');
    const { App } = loadPage(['icons', 'recur']);
    const next = App.recur.nextDue(App.recur.parseRule('每天'), local(2026, 5, 20, 9, 30), local(2026, 5, 20, 10), undefined);
    assert.equal(next.date, local(2026, 5, 21, 9, 30));
  });

  // Midnight moved by calendar days across the changes of the clock: 23 or
  // 25 hours apart, never an hour off.
  const dst = [
    ['America/New_York', '每天', [2026, 3, 8], [2026, 3, 9], 23],
    ['America/New_York', '每周', [2026, 3, 5], [2026, 3, 12], 7 * 24 - 1],
    ['America/New_York', '每天', [2026, 11, 1], [2026, 11, 2], 25],
    ['America/New_York', '工作日', [2026, 10, 30], [2026, 11, 2], 3 * 24 + 1],
    ['America/New_York', '每月', [2026, 10, 15], [2026, 11, 15], 31 * 24 + 1],
    ['Europe/Berlin', '每天', [2026, 3, 29], [2026, 3, 30], 23],
    ['Europe/Berlin', '每3天', [2026, 10, 24], [2026, 10, 27], 3 * 24 + 1]
  ];
  for (const zone of ['America/New_York', 'Europe/Berlin']) {
    test(`across a daylight-saving change (${zone})`, () => {
      setZone(zone);
      const { App } = loadPage(['icons', 'recur']);
      // The zone is in force: its offsets differ across the year.
      assert.notEqual(new Date(2026, 0, 15).getTimezoneOffset(), new Date(2026, 6, 15).getTimezoneOffset());
      for (const [, value, due, want, hours] of dst.filter((c) => c[0] === zone)) {
        const from = local(...due);
        const next = App.recur.nextDue(App.recur.parseRule(value), from, local(2026, 1, 1, 12), undefined);
        assert.deepEqual(ymd(next.date), want, `${value} ${due}`);
        assert.equal(new Date(next.date).getHours(), 0, `${value} ${due}: local midnight`);
        assert.equal((next.date - from) / 3600000, hours, `${value} ${due}: hours apart`);
      }
    });
  }
});

// ---- the next occurrence, against a fetch double ----

const FIELDS = [
  { id: 1, listId: 7, name: '事项', type: 'text', order: 1, visible: true, options: [] },
  { id: 2, listId: 7, name: '状态', type: 'single-select', order: 2, visible: true, systemKey: 'status',
    options: [{ label: '未开始', color: 'gray', isDefault: true }, { label: '进行中', color: 'blue' },
      { label: '已完成', color: 'green', isEnd: true }] },
  { id: 3, listId: 7, name: '开始', type: 'date', order: 3, visible: true, options: [] },
  { id: 4, listId: 7, name: '截止', type: 'date', order: 4, visible: true, options: [] },
  { id: 5, listId: 7, name: '进展', type: 'progress', order: 5, visible: true, options: [] },
  { id: 6, listId: 7, name: '标签', type: 'multi-select', order: 6, visible: true, options: ['a', 'b'] },
  { id: 8, listId: 7, name: '重复', type: 'single-select', order: 7, visible: true, systemKey: 'repeat',
    options: ['每天', '每周', '每月'] },
  { id: 9, listId: 7, name: '编号', type: 'auto-number', order: 8, visible: true, systemKey: 'number', options: [] }
];

async function occurrencePage({ refuse = {}, hold = null } = {}) {
  setZone('Asia/Shanghai');
  const window = loadPage();
  await loadClient(window);
  const now = local(2026, 5, 20, 10);
  window.Date.now = () => now;
  let nextId = 50;
  const double = fetchDouble({
    'POST /api/items': async () => {
      if (hold) await hold;
      return refuse.add || { id: ++nextId };
    },
    'PUT /api/items/10': (req) => refuse.update || req.body
  });
  window.fetch = double.fetch;
  window.App.state.currentListId = 7;
  window.App.state.currentFields = FIELDS;
  const doc = window.document;
  return {
    App: window.App,
    now,
    writes: () => double.requests.filter((r) => r.method !== 'GET').map((r) => [r.method, r.url, r.body]),
    toasts: () => Array.from(doc.querySelectorAll('#toastContainer .toast')).map((e) => [e.className.replace('toast toast-', ''), e.textContent])
  };
}

const stored = (data, extra = {}) => ({ id: 10, listId: 7, createdAt: 100, updatedAt: 200, data, ...extra });
const plain = (v) => JSON.parse(JSON.stringify(v));

describe('the next occurrence', () => {
  const values = (extra = {}) => ({
    1: '交房租', 2: '进行中', 3: '', 4: local(2026, 1, 31), 5: [{ text: '问过房东', at: 5 }], 6: ['b'], 8: '每月',
    'gone': 'kept as it was', ...extra
  });

  test('completing makes one copy: due date moved, status preset, progress emptied, new times', async () => {
    const t = await occurrencePage();
    const before = stored(values(), { repeatDay: 31 });
    const after = { ...before, data: { ...before.data, 2: '已完成' }, updatedAt: t.now };
    t.App.state.currentItems = [after];
    const made = await t.App.recur.afterSave(before, after, FIELDS);
    const next = {
      listId: 7, createdAt: t.now, updatedAt: t.now, repeatDay: 31,
      data: { ...values(), 2: '未开始', 4: local(2026, 5, 31), 5: [] }
    };
    assert.deepEqual(t.writes(), [
      ['POST', '/api/items', next],
      ['PUT', '/api/items/10', plain({ ...after, nextId: 51 })]
    ]);
    assert.deepEqual(plain(made), { ...next, id: 51 });
    assert.deepEqual(t.toasts(), [['success', '已生成下一次：05-31']]);
    assert.deepEqual(plain(t.App.state.currentItems), plain([{ ...after, nextId: 51 }, { ...next, id: 51 }]));
  });

  test('the due date is the first date field holding a value; none is set from today in the first', async () => {
    setZone('Asia/Shanghai');
    // [values changed, field written, date]
    const cases = [
      [{ 3: local(2026, 5, 25), 4: local(2026, 5, 1) }, '3', local(2026, 6, 25)],
      [{ 3: null, 4: '' }, '3', local(2026, 6, 20)],
      [{ 3: undefined, 4: local(2026, 5, 1), 8: '每天' }, '4', local(2026, 5, 20)]
    ];
    for (const [change, key, date] of cases) {
      const t = await occurrencePage();
      const before = stored(values(change));
      const after = { ...before, data: { ...before.data, 2: '已完成' } };
      await t.App.recur.afterSave(before, after, FIELDS);
      const body = t.writes()[0][2];
      assert.equal(body.data[key], date, JSON.stringify(change));
      for (const other of ['3', '4'].filter((k) => k !== key)) {
        assert.deepEqual(body.data[other], plain(before.data)[other], `${JSON.stringify(change)}: ${other} as it was`);
      }
    }
  });

  test('only a save that completes an item with a rule, once: otherwise nothing is written', async () => {
    // [case, status before, status after, changes to the values after, extra keys, fields]
    const noRepeat = FIELDS.filter((f) => f.systemKey !== 'repeat');
    const cases = [
      ['already completed', '已完成', '已完成', {}, {}, FIELDS],
      ['not completed', '未开始', '进行中', {}, {}, FIELDS],
      ['a completed-looking word the views refuse', '进行中', '未完成', {}, {}, FIELDS],
      ['no rule', '进行中', '已完成', { 8: '' }, {}, FIELDS],
      ['a value that is no rule', '进行中', '已完成', { 8: '每1天' }, {}, FIELDS],
      ['already made its next one', '进行中', '已完成', {}, { nextId: 12 }, FIELDS],
      ['a list without the repeat field', '进行中', '已完成', {}, {}, noRepeat]
    ];
    for (const [name, from, to, change, extra, fields] of cases) {
      const t = await occurrencePage();
      const before = stored(values({ 2: from }), extra);
      const after = { ...before, data: { ...before.data, ...change, 2: to } };
      assert.equal(await t.App.recur.afterSave(before, after, fields), null, name);
      assert.deepEqual([t.writes(), t.toasts()], [[], []], name);
    }
    const t = await occurrencePage();
    const after = stored(values({ 2: '已完成' }));
    assert.equal(await t.App.recur.afterSave(null, after, FIELDS), null, 'a new item');
    assert.deepEqual(t.writes(), []);
  });

  test('completed by the views\' test: the status field they choose, their words', async () => {
    // A list whose only choice field named for status has no systemKey, and
    // whose words are not the template's.
    const fields = [
      { id: 1, listId: 7, name: '名称', type: 'text' },
      { id: 2, listId: 7, name: '优先级', type: 'single-select', options: ['高', 'Done'] },
      { id: 3, listId: 7, name: 'Task Status', type: 'single-select', options: ['Open', 'Resolved'] },
      { id: 4, listId: 7, name: 'due', type: 'date' },
      { id: 5, listId: 7, name: 'again', type: 'single-select', systemKey: 'repeat', options: ['每周'] }
    ];
    const t = await occurrencePage();
    const before = stored({ 1: 'x', 2: '高', 3: 'Open', 4: local(2026, 5, 18), 5: '每周' });
    const priorityDone = { ...before, data: { ...before.data, 2: 'Done' } };
    assert.equal(await t.App.recur.afterSave(before, priorityDone, fields), null, 'the priority field is not the status');
    const after = { ...before, data: { ...before.data, 3: 'Resolved' } };
    const made = await t.App.recur.afterSave(before, after, fields);
    // No default option: the status starts empty.
    assert.deepEqual(plain(made.data), { 1: 'x', 2: '高', 3: '', 4: local(2026, 5, 25), 5: '每周' });
    assert.equal('repeatDay' in made, false, 'a day rule keeps no day');
  });

  test('completed again while its next one is being written: still one', async () => {
    const held = deferred();
    const t = await occurrencePage({ hold: held.promise });
    const before = stored(values());
    const after = { ...before, data: { ...before.data, 2: '已完成' } };
    const first = t.App.recur.afterSave(before, after, FIELDS);
    const second = t.App.recur.afterSave(before, { ...after }, FIELDS);
    held.resolve();
    const [one, two] = await Promise.all([first, second]);
    assert.deepEqual([one && one.id, two], [51, null]);
    assert.deepEqual(t.writes().map((w) => w[0] + ' ' + w[1]), ['POST /api/items', 'PUT /api/items/10']);
  });

  test('a refused create: the error toast, the completed item left as stored', async () => {
    const t = await occurrencePage({ refuse: { add: { status: 500, body: 'disk full\n' } } });
    const before = stored(values());
    const after = { ...before, data: { ...before.data, 2: '已完成' } };
    t.App.state.currentItems = [after];
    assert.equal(await t.App.recur.afterSave(before, after, FIELDS), null);
    assert.deepEqual(t.writes().map((w) => w[0] + ' ' + w[1]), ['POST /api/items']);
    assert.deepEqual(t.toasts(), [['error', '操作失败：500 disk full']]);
    assert.equal('nextId' in after, false);
    assert.equal(t.App.state.currentItems.length, 1);
  });

  test('a refused nextId write is reported; the page does not claim it', async () => {
    const t = await occurrencePage({ refuse: { update: { status: 500, body: 'locked\n' } } });
    const before = stored(values());
    const after = { ...before, data: { ...before.data, 2: '已完成' } };
    t.App.state.currentItems = [after];
    assert.ok(await t.App.recur.afterSave(before, after, FIELDS));
    assert.deepEqual(t.toasts(), [['success', '已生成下一次：05-31'], ['error', '操作失败：500 locked']]);
    assert.equal('nextId' in t.App.state.currentItems[0], false);
  });
});

describe('the repeat mark', () => {
  test('beside the due date of an item with a rule only, the rule as tooltip and name', async () => {
    const { App, document } = loadPage(['icons', 'db', 'recur', 'fields']);
    App.state.currentFields = FIELDS;
    const due = FIELDS[3];
    const start = FIELDS[2];
    const cell = (field, data) => {
      const box = document.createElement('div');
      box.innerHTML = App.fields.renderCellValue(field, data[field.id], { id: 1, listId: 7, data });
      const m = box.querySelector('.repeat-mark');
      return m && [m.getAttribute('title'), m.getAttribute('aria-label'), m.getAttribute('role'), !!m.querySelector('svg')];
    };
    const day = local(2026, 5, 20);
    // [case, field, data, mark]
    const cases = [
      ['the due date of a weekly item', due, { 4: day, 8: '每周' }, ['每周', '重复：每周', 'img', true]],
      ['a counted rule', due, { 4: day, 8: '每3天' }, ['每3天', '重复：每3天', 'img', true]],
      ['an earlier date field holds the due date', due, { 3: day, 4: day, 8: '每周' }, null],
      ['... and carries the mark', start, { 3: day, 4: day, 8: '每周' }, ['每周', '重复：每周', 'img', true]],
      ['no rule', due, { 4: day, 8: '每周一' }, null],
      ['no repeat value', due, { 4: day }, null]
    ];
    for (const [name, field, data, want] of cases) assert.deepEqual(cell(field, data), want, name);
  });
});
