// Checklists in Chromium against the real server: the "子任务" template
// added from the field manager, steps written in the panel by keyboard
// alone, ticked from the table's popover, filtered and sorted, a recurring
// item's next occurrence with its steps unticked, and axe over the new
// states in both themes. Stored documents are read back through the routes.
const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { useSession, expectToast } = require('../helpers/e2e');
const { blockingViolations } = require('../helpers/axe');

const OUT = path.join(__dirname, '..', '..', 'out');
const LIST = '清单实验';
const STATUS = [
  { label: '未开始', color: 'gray', isDefault: true, isEnd: false },
  { label: '已完成', color: 'green', isDefault: false, isEnd: true }
];
const F = {};

const session = useSession(async ({ api, ids }) => {
  fs.mkdirSync(OUT, { recursive: true });
  ids[LIST] = (await api('POST', '/api/lists', { name: LIST, groupName: null, order: 5, createdAt: 1 })).id;
  const field = async (name, type, extra = {}) =>
    String((await api('POST', '/api/fields', { listId: ids[LIST], name, type, options: [], visible: true, ...extra })).id);
  F.name = await field('名称', 'text', { order: 1 });
  F.status = await field('状态', 'single-select', { order: 2, options: STATUS, systemKey: 'status' });
  F.due = await field('截止日期', 'date', { order: 3, systemKey: 'dueDate' });
  F.repeat = await field('重复', 'single-select', { order: 4, systemKey: 'repeat', options: [{ label: '每周', color: 'gray' }] });
});
const { api, ids } = session;

const stored = (id) => api('GET', `/api/items/${id}`);
// Polls the store until `check` holds, for at most 20 s.
async function until(check) {
  for (let i = 0; i < 200; i++) {
    if (await check()) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.fail('the store never came to the expected state');
}
const addItem = async (data) => (await api('POST', '/api/items', { listId: ids[LIST], data, createdAt: 1000, updatedAt: 1000 })).id;
const cell = (itemId) => `#tableWrap tr[data-item-id="${itemId}"] .cell-checklist`;
const count = (page, itemId) => page.$eval(`${cell(itemId)}`, (el) => {
  const c = el.querySelector('.checklist-count');
  return c ? c.textContent : '';
});

describe('checklists', { timeout: 300000 }, () => {
  test('the template from the field manager, then five steps written in the panel by keyboard alone', async () => {
    const { page, assertNoErrors } = await session.openList(LIST);
    await page.click('#btnFieldMgr');
    await page.click('#addSysFieldBtn');
    await expectToast(page, '系统字段"子任务"添加成功', () => page.click('.sys-field-card[data-sys-key="checklist"]'));
    const added = (await api('GET', `/api/fields?listId=${ids[LIST]}`)).find((f) => f.systemKey === 'checklist');
    assert.deepEqual({ name: added.name, type: added.type }, { name: '子任务', type: 'checklist' });
    F.steps = String(added.id);
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.getElementById('modalOverlay').classList.contains('open'));

    const id = await addItem({ [F.name]: '搬家', [F.status]: '未开始' });
    await page.evaluate(() => App.app.refreshTable());
    await page.waitForSelector(cell(id));
    assert.equal(await count(page, id), '');

    // Into the panel and its add box by keyboard: the row's Enter opens it.
    await page.focus(`#tableWrap tr[data-item-id="${id}"]`);
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.getElementById('detailPanel').classList.contains('open'));
    await page.focus('#detailPanel .checklist-add');
    for (const text of ['打包', '订车', '退押金']) {
      await page.keyboard.type(text);
      await page.keyboard.press('Enter');
    }
    // Enter in a step adds one after it; Alt+Up moves it; Backspace in an
    // empty step removes it.
    await page.focus('#detailPanel .checklist-row:nth-child(1) .checklist-text');
    await page.keyboard.press('Enter');
    await page.keyboard.type('贴标签');
    await page.keyboard.press('Enter');
    await page.keyboard.press('Backspace');
    await page.focus('#detailPanel .checklist-add');
    await page.keyboard.type('搬东西');
    await page.keyboard.press('Enter');
    await page.focus('#detailPanel .checklist-row:nth-child(5) .checklist-text');
    await page.keyboard.press('Alt+ArrowUp');
    const texts = await page.$$eval('#detailPanel .checklist-text', (els) => els.map((e) => e.value));
    assert.deepEqual(texts, ['打包', '贴标签', '订车', '搬东西', '退押金']);
    await page.keyboard.press('Control+Enter');
    await page.waitForFunction(() => !document.getElementById('detailPanel').classList.contains('open'));
    await page.waitForFunction((sel) => {
      const c = document.querySelector(sel + ' .checklist-count');
      return c && c.textContent === '0/5';
    }, cell(id));
    const saved = (await stored(id)).data[F.steps];
    assert.deepEqual(saved.map((s) => [s.text, s.done]), texts.map((t) => [t, false]));
    assert.equal(new Set(saved.map((s) => s.id)).size, 5);
    assertNoErrors();
  });

  test('ticked from the table: Space on two steps, "2/5" stored and shown; Enter adds a step after one; Ctrl+Z undoes', async () => {
    const id = await addItem({ [F.name]: '周末', [F.steps]: ['一', '二', '三', '四', '五'].map((t, i) => ({ id: `k${i}`, text: t, done: false })) });
    const { page, assertNoErrors } = await session.openList(LIST);
    await page.waitForSelector(cell(id));
    await page.focus(`#tableWrap tr[data-item-id="${id}"]`);
    await page.keyboard.press('Tab');
    // Tab reaches the row's editable cells: on to the checklist's.
    for (let i = 0; i < 6 && !(await page.evaluate(() => document.activeElement.classList.contains('cell-checklist'))); i++) {
      await page.keyboard.press('Tab');
    }
    assert.ok(await page.evaluate(() => document.activeElement.classList.contains('cell-checklist')));
    await page.keyboard.press('Enter');
    await page.waitForSelector('.checklist-popover:not(.popover-hidden) input[type="checkbox"]');
    await page.keyboard.press('Space');
    await page.waitForFunction((sel) => document.querySelector(sel + ' .checklist-count').textContent === '1/5', cell(id));
    await page.keyboard.press('Tab');
    await page.keyboard.press('Space');
    await page.waitForFunction((sel) => document.querySelector(sel + ' .checklist-count').textContent === '2/5', cell(id));
    await until(async () => (await stored(id)).data[F.steps].filter((x) => x.done).length === 2);
    // Enter on the second step: a new one right after it.
    await page.keyboard.press('Enter');
    await page.keyboard.type('六');
    await page.keyboard.press('Enter');
    await page.waitForFunction((sel) => document.querySelector(sel + ' .checklist-count').textContent === '2/6', cell(id));
    assert.deepEqual((await stored(id)).data[F.steps].map((s) => s.text), ['一', '二', '六', '三', '四', '五']);
    await page.screenshot({ path: path.join(OUT, 'web-checklist-popover.png') });
    await page.keyboard.press('Escape');
    await page.waitForSelector('.checklist-popover.popover-hidden', { state: 'attached' });
    assert.ok(await page.evaluate(() => document.activeElement.classList.contains('cell-checklist')));

    // Ctrl+Z takes back the step just added, then the tick before it, as
    // they were stored.
    await expectToast(page, '已撤销', () => page.keyboard.press('Control+z'));
    assert.deepEqual((await stored(id)).data[F.steps].map((s) => s.text), ['一', '二', '三', '四', '五']);
    await expectToast(page, '已撤销', () => page.keyboard.press('Control+z'));
    assert.deepEqual((await stored(id)).data[F.steps].map((s) => s.done), [true, false, false, false, false]);
    await page.waitForFunction((sel) => document.querySelector(sel + ' .checklist-count').textContent === '1/5', cell(id));
    assertNoErrors();
  });

  test('filters by share done and sorts with empty lists last', async () => {
    const all = await addItem({ [F.name]: '全完', [F.steps]: [{ id: 'a', text: 'x', done: true }] });
    const none = await addItem({ [F.name]: '空的' });
    const { page, assertNoErrors } = await session.openList(LIST);
    const shownIds = () => page.$$eval('#tableWrap tbody tr[data-item-id]', (rows) => rows.map((r) => Number(r.dataset.itemId)));
    const setFilter = (operator) => page.evaluate(async (args) => {
      App.ui.changeSettings((n) => { n.filters = [{ fieldId: args.f, operator: args.operator, value: '' }]; });
      App.table.render();
    }, { f: F.steps, operator });
    await setFilter('all-done');
    assert.deepEqual(await shownIds(), [all]);
    await setFilter('empty');
    assert.ok((await shownIds()).includes(none));
    assert.ok(!(await shownIds()).includes(all));
    await page.evaluate(() => {
      App.ui.changeSettings((n) => { n.filters = []; });
      App.table.render();
    });
    await page.evaluate((f) => {
      App.ui.changeSettings((n) => { n.sortBy = 'field_' + f; n.sortOrder = 'asc'; });
      App.table.render();
    }, F.steps);
    const order = await shownIds();
    const docs = await api('GET', `/api/items?listId=${ids[LIST]}`);
    const empty = new Set(docs.filter((i) => !Array.isArray(i.data[F.steps]) || i.data[F.steps].length === 0).map((i) => i.id));
    const firstEmpty = order.findIndex((i) => empty.has(i));
    assert.ok(firstEmpty > 0, 'some rows with steps come first');
    assert.ok(order.slice(firstEmpty).every((i) => empty.has(i)), 'empty lists last');
    assert.equal(order[firstEmpty - 1], all, 'the one all done last among the rest');
    assertNoErrors();
  });

  test('a recurring item completed: its next occurrence has the same steps, all unticked', async () => {
    const { page, assertNoErrors } = await session.openList(LIST);
    const today = await page.evaluate(() => { const d = new Date(); d.setHours(0, 0, 0, 0); return d.getTime(); });
    const steps = [{ id: 'a', text: '买菜', done: true }, { id: 'b', text: '做饭', done: false }];
    const id = await addItem({ [F.name]: '周五晚饭', [F.status]: '未开始', [F.due]: today, [F.repeat]: '每周', [F.steps]: steps });
    await page.evaluate(() => App.app.refreshTable());
    await page.click(`#tableWrap tr[data-item-id="${id}"] .cell-inline-edit[data-field-id="${F.status}"]`);
    await page.click('.popover .popover-option[data-label="已完成"]');
    await until(async () => typeof (await stored(id)).nextId === 'number');
    const next = await stored((await stored(id)).nextId);
    assert.deepEqual(next.data[F.steps], steps.map((s) => ({ ...s, done: false })));
    assertNoErrors();
  });

  for (const scheme of ['light', 'dark']) {
    test(`axe finds nothing blocking in the cell, the popover and the panel (${scheme})`, async () => {
      const id = await addItem({ [F.name]: '检查', [F.steps]: [{ id: 'a', text: '一', done: true }, { id: 'b', text: '二', done: false }] });
      const { page, assertNoErrors } = await session.openList(LIST, { beforeLoad: (p) => p.emulateMedia({ colorScheme: scheme }) });
      await page.click(cell(id));
      await page.waitForSelector('.checklist-popover:not(.popover-hidden)');
      assert.deepEqual(await blockingViolations(page), []);
      await page.keyboard.press('Escape');
      await page.click(`#tableWrap tr[data-item-id="${id}"] td`);
      await page.waitForFunction(() => document.getElementById('detailPanel').classList.contains('open'));
      assert.deepEqual(await blockingViolations(page), []);
      await page.screenshot({ path: path.join(OUT, `web-checklist-panel-${scheme}.png`) });
      assertNoErrors();
    });
  }
});
