// Recurring items in Chromium against the real server: the repeat template,
// the next occurrence made when an item is completed from the detail panel
// or its status cell, made once only, nothing for a list without the repeat
// field, the repeat mark in the table, the panel and the system views.
// Stored documents are read back through the REST routes.
const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { useSession, expectToast } = require('../helpers/e2e');

const OUT = path.join(__dirname, '..', '..', 'out');
const LIST = '重复实验';
const PLAIN = '不重复的列表';
const BARE = '模板实验';

const STATUS = [
  { label: '未开始', color: 'gray', isDefault: true, isEnd: false },
  { label: '进行中', color: 'blue', isDefault: false, isEnd: false },
  { label: '已完成', color: 'green', isDefault: false, isEnd: true }
];
const RULES = ['每天', '工作日', '每周', '每月', '每年', '每3天'].map((label) => ({ label, color: 'gray' }));

const F = {};
const P = {};

const session = useSession(async ({ api, ids }) => {
  fs.mkdirSync(OUT, { recursive: true });
  const list = async (name, order) => (await api('POST', '/api/lists', { name, groupName: null, order, createdAt: 1 })).id;
  const field = async (listId, name, type, extra = {}) =>
    String((await api('POST', '/api/fields', { listId, name, type, options: [], visible: true, ...extra })).id);
  ids[LIST] = await list(LIST, 5);
  F.name = await field(ids[LIST], '名称', 'text', { order: 1 });
  F.status = await field(ids[LIST], '状态', 'single-select', { order: 2, options: STATUS, systemKey: 'status' });
  F.due = await field(ids[LIST], '截止日期', 'date', { order: 3, systemKey: 'dueDate' });
  F.repeat = await field(ids[LIST], '重复', 'single-select', { order: 4, options: RULES, systemKey: 'repeat' });
  F.progress = await field(ids[LIST], '进展', 'progress', { order: 5, systemKey: 'progress' });
  F.note = await field(ids[LIST], '备注', 'text', { order: 6 });

  // A choice field named 重复 that is not the template's holds no rule.
  ids[PLAIN] = await list(PLAIN, 6);
  P.name = await field(ids[PLAIN], '名称', 'text', { order: 1 });
  P.status = await field(ids[PLAIN], '状态', 'single-select', { order: 2, options: STATUS, systemKey: 'status' });
  P.due = await field(ids[PLAIN], '截止日期', 'date', { order: 3 });
  P.repeat = await field(ids[PLAIN], '重复', 'single-select', { order: 4, options: RULES });

  ids[BARE] = await list(BARE, 7);
  await field(ids[BARE], '名称', 'text', { order: 1 });
});
const { api, ids } = session;

const items = (listId) => api('GET', `/api/items?listId=${listId}`);
const stored = (id) => api('GET', `/api/items/${id}`);
const addItem = async (listId, data) =>
  (await api('POST', '/api/items', { listId, data, createdAt: 1000, updatedAt: 1000 })).id;

// Local midnight `days` from today, as the page counts days.
const pageDay = (page, days) => page.evaluate((n) => {
  const d = new Date();
  return new Date(d.getFullYear(), d.getMonth(), d.getDate() + n).getTime();
}, days);
const mmdd = (page, ms) => page.evaluate((t) => {
  const d = new Date(t);
  return `${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
}, ms);

// Records what every App.recur.afterSave call resolved with (the new item's
// id, or null), so a test can wait for the step that follows a save rather
// than for time to pass.
async function watchOccurrences(page) {
  await page.evaluate(() => {
    const real = App.recur.afterSave;
    window.__made = [];
    App.recur.afterSave = async (...args) => {
      const made = await real(...args);
      window.__made.push(made ? made.id : null);
      return made;
    };
  });
  return async (count) => {
    await page.waitForFunction((n) => window.__made.length >= n, count);
    return page.evaluate(() => window.__made.slice());
  };
}

// The repeat mark's tooltip and accessible name beside a row's due date.
const rowMark = (page, itemId) => page.$$eval(`#tableWrap tr[data-item-id="${itemId}"] .repeat-mark`,
  (els) => els.map((e) => [e.getAttribute('title'), e.getAttribute('aria-label'), e.closest('td').querySelector('.cell-date').textContent]));

const saveFromPanel = async (page, itemId, status, statusField = F.status) => {
  await page.click(`#tableWrap tr[data-item-id="${itemId}"] td`);
  await page.waitForFunction(() => document.getElementById('detailPanel').classList.contains('open'));
  await page.selectOption(`#detailPanel select[data-field-id="${statusField}"]`, status);
  await page.click('#detailSave');
};

const setCell = async (page, itemId, fieldId, label) => {
  await page.click(`#tableWrap tr[data-item-id="${itemId}"] .cell-inline-edit[data-field-id="${fieldId}"]`);
  await page.click(`.popover .popover-option[data-label="${label}"]`);
};

describe('recurring items', { timeout: 300000 }, () => {
  test('the repeat template: its card, and a field with its five rules', async () => {
    const { page, assertNoErrors } = await session.openList(BARE);
    await page.click('#btnFieldMgr');
    await page.click('#addSysFieldBtn');
    await expectToast(page, '系统字段"重复"添加成功', () => page.click('.sys-field-card[data-sys-key="repeat"]'));
    const added = (await api('GET', `/api/fields?listId=${ids[BARE]}`)).find((f) => f.systemKey === 'repeat');
    assert.deepEqual({ name: added.name, type: added.type, options: added.options }, {
      name: '重复', type: 'single-select',
      options: ['每天', '工作日', '每周', '每月', '每年'].map((label) => ({ label, color: 'gray' }))
    });
    assertNoErrors();
  });

  test('completed from the panel: one next item with the right values, shown marked; never a second', async () => {
    const { page, assertNoErrors } = await session.openList(LIST);
    const today = await pageDay(page, 0);
    const id = await addItem(ids[LIST], {
      [F.name]: '周报', [F.status]: '进行中', [F.due]: today, [F.repeat]: '每周',
      [F.progress]: [{ text: '写了一半', at: 5 }], [F.note]: '周五前'
    });
    await page.evaluate(() => App.app.refreshTable());
    await page.waitForSelector(`#tableWrap tr[data-item-id="${id}"]`);
    const made = await watchOccurrences(page);
    const due = await pageDay(page, 7);
    assert.deepEqual(await rowMark(page, id), [['每周', '重复：每周', await page.evaluate((t) => App.utils.formatDate(t), today)]]);

    // The panel shows the mark beside its due date's label.
    await page.click(`#tableWrap tr[data-item-id="${id}"] td`);
    await page.waitForFunction(() => document.getElementById('detailPanel').classList.contains('open'));
    assert.deepEqual(await page.$$eval('#detailPanel .repeat-mark', (els) => els.map((e) =>
      [e.closest('.detail-field-label').firstChild.textContent.trim(), e.getAttribute('title')])), [['截止日期', '每周']]);
    await page.evaluate(() => App.detail.close());

    const t0 = Date.now();
    await expectToast(page, `已生成下一次：${await mmdd(page, due)}`, () => saveFromPanel(page, id, '已完成'));
    const [nextId] = await made(1);
    const t1 = Date.now();
    const all = await items(ids[LIST]);
    const next = all.find((i) => i.id === nextId);
    assert.equal(all.length, 2);
    assert.deepEqual(next.data, {
      [F.name]: '周报', [F.status]: '未开始', [F.due]: due, [F.repeat]: '每周', [F.progress]: [], [F.note]: '周五前'
    });
    assert.equal(next.listId, ids[LIST]);
    assert.ok(next.createdAt >= t0 && next.createdAt <= t1 && next.updatedAt === next.createdAt, 'created now');
    assert.equal((await stored(id)).nextId, nextId);
    assert.equal((await stored(id)).data[F.status], '已完成');
    // The table shows it, marked.
    await page.waitForSelector(`#tableWrap tr[data-item-id="${nextId}"]`);
    assert.equal((await rowMark(page, nextId)).length, 1);

    // Un-completed and completed again, from the panel and from the cell:
    // nothing more is made.
    await expectToast(page, '事项保存成功', () => saveFromPanel(page, id, '进行中'));
    await expectToast(page, '事项保存成功', () => saveFromPanel(page, id, '已完成'));
    await setCell(page, id, F.status, '未开始');
    await setCell(page, id, F.status, '已完成');
    assert.deepEqual(await made(5), [nextId, null, null, null, null]);
    assert.equal((await items(ids[LIST])).length, 2);
    assert.equal((await stored(id)).nextId, nextId, 'the saves kept the link');
    assertNoErrors();
  });

  test('completed from the status cell: one next item, the table drawn again; never a second', async () => {
    const { page, assertNoErrors } = await session.openList(LIST);
    const id = await addItem(ids[LIST], {
      [F.name]: '浇花', [F.status]: '未开始', [F.due]: await pageDay(page, -4), [F.repeat]: '每3天', [F.note]: ''
    });
    const count = (await items(ids[LIST])).length;
    await page.evaluate(() => App.app.refreshTable());
    await page.waitForSelector(`#tableWrap tr[data-item-id="${id}"]`);
    const made = await watchOccurrences(page);
    // A rule chosen in its cell marks the row's due date at once.
    await setCell(page, id, F.repeat, '每天');
    await page.waitForFunction((i) => document.querySelector(`#tableWrap tr[data-item-id="${i}"] .repeat-mark[title="每天"]`), id);
    await page.click(`#tableWrap tr[data-item-id="${id}"] .cell-inline-edit[data-field-id="${F.repeat}"]`);
    await page.click('.popover .popover-option.empty');
    await page.waitForFunction((i) => !document.querySelector(`#tableWrap tr[data-item-id="${i}"] .repeat-mark`), id);
    await setCell(page, id, F.repeat, '每3天');
    await page.waitForFunction((i) => document.querySelector(`#tableWrap tr[data-item-id="${i}"] .repeat-mark[title="每3天"]`), id);
    // Four days late, every three days: the first date from today on.
    const due = await pageDay(page, 2);
    await expectToast(page, `已生成下一次：${await mmdd(page, due)}`, () => setCell(page, id, F.status, '已完成'));
    const nextId = (await made(4))[3];
    const next = await stored(nextId);
    // The list's progress field starts empty.
    assert.deepEqual(next.data, {
      [F.name]: '浇花', [F.status]: '未开始', [F.due]: due, [F.repeat]: '每3天', [F.note]: '', [F.progress]: []
    });
    assert.equal((await stored(id)).nextId, nextId);
    await page.waitForSelector(`#tableWrap tr[data-item-id="${nextId}"]`);
    assert.deepEqual((await rowMark(page, nextId)).map((m) => m[0]), ['每3天']);

    await setCell(page, id, F.status, '进行中');
    await setCell(page, id, F.status, '已完成');
    assert.deepEqual(await made(6), [null, null, null, nextId, null, null]);
    assert.equal((await items(ids[LIST])).length, count + 1);

    // A table drawn afresh still knows the link: the page kept nextId.
    await page.reload();
    await page.click(`#navList .nav-item[data-list-id="${ids[LIST]}"]`);
    await page.waitForSelector(`#tableWrap tr[data-item-id="${id}"]`);
    const again = await watchOccurrences(page);
    await setCell(page, id, F.status, '进行中');
    await setCell(page, id, F.status, '已完成');
    assert.deepEqual(await again(2), [null, null]);
    assert.equal((await items(ids[LIST])).length, count + 1);
    assertNoErrors();
  });

  test('a list without the repeat field is untouched', async () => {
    const { page, assertNoErrors } = await session.openList(PLAIN);
    const id = await addItem(ids[PLAIN], {
      [P.name]: '普通', [P.status]: '进行中', [P.due]: await pageDay(page, 0), [P.repeat]: '每天'
    });
    await page.evaluate(() => App.app.refreshTable());
    await page.waitForSelector(`#tableWrap tr[data-item-id="${id}"]`);
    assert.deepEqual(await rowMark(page, id), []);
    const made = await watchOccurrences(page);
    await expectToast(page, '事项保存成功', () => saveFromPanel(page, id, '已完成', P.status));
    await setCell(page, id, P.status, '进行中');
    await setCell(page, id, P.status, '已完成');
    assert.deepEqual(await made(3), [null, null, null]);
    assert.deepEqual((await items(ids[PLAIN])).map((i) => i.id), [id]);
    assert.equal('nextId' in (await stored(id)), false);
    assertNoErrors();
  });

  test('the system views: marked rows, completed from a view, the next one in the views', async () => {
    const { page, assertNoErrors } = await session.openList(LIST);
    const id = await addItem(ids[LIST], {
      [F.name]: '打卡', [F.status]: '进行中', [F.due]: await pageDay(page, -1), [F.repeat]: '每天'
    });
    await page.click('#navList .nav-system-item[data-virtual="overdue"]');
    await page.waitForSelector(`#tableWrap tr[data-item-id="${id}"]`);
    assert.deepEqual((await rowMark(page, id)).map((m) => m.slice(0, 2)), [['每天', '重复：每天']]);
    const made = await watchOccurrences(page);

    await page.click(`#tableWrap tr[data-item-id="${id}"] td`);
    await page.waitForFunction(() => document.getElementById('detailPanel').classList.contains('open'));
    await page.selectOption(`#detailPanel select[data-field-id="${F.status}"]`, '已完成');
    // A day late, every day: due today.
    const today = await pageDay(page, 0);
    await expectToast(page, `已生成下一次：${await mmdd(page, today)}`, () => page.click('#detailSave'));
    const [nextId] = await made(1);
    await page.waitForFunction((i) => !document.querySelector(`#tableWrap tr[data-item-id="${i}"]`), id);
    assert.equal((await stored(nextId)).data[F.due], today);

    await page.click('#navList .nav-system-item[data-virtual="upcoming"]');
    await page.waitForSelector(`#tableWrap tr[data-item-id="${nextId}"]`);
    assert.deepEqual((await rowMark(page, nextId)).map((m) => m[0]), ['每天']);
    await page.click('#navList .nav-system-item[data-virtual="today"]');
    await page.waitForSelector(`#tableWrap tr[data-item-id="${nextId}"]`);
    await page.waitForSelector(`#tableWrap tr[data-item-id="${id}"]`);
    assertNoErrors();
  });

  test('screenshots: a table with repeat marks, light and dark', async () => {
    const { page, assertNoErrors } = await session.openList(LIST);
    await page.waitForSelector('#tableWrap .repeat-mark');
    await page.screenshot({ path: path.join(OUT, 'web-recur-table.png') });
    await page.emulateMedia({ colorScheme: 'dark' });
    // The mark takes the muted text colour of the theme shown.
    const colours = await page.$eval('#tableWrap .repeat-mark', (m) =>
      [getComputedStyle(m).color, getComputedStyle(document.documentElement).getPropertyValue('--c-text-muted').trim()]);
    await page.screenshot({ path: path.join(OUT, 'web-recur-table-dark.png') });
    const probe = await page.evaluate((c) => {
      const s = document.createElement('span');
      s.style.color = c;
      document.body.appendChild(s);
      const v = getComputedStyle(s).color;
      s.remove();
      return v;
    }, colours[1]);
    assert.equal(colours[0], probe);
    assertNoErrors();
  });
});
