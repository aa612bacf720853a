// The toolbar in Chromium against the real server: menus opened and closed by
// real clicks, conditions and sort edited through the menus, the settings
// each list keeps in the page's local storage, the new-item checks, and
// screenshots of both menus over the table.
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startSession, waitForList } = require('../helpers/browser');

const OUT = path.join(__dirname, '..', '..', 'out');
const LIST = '工具栏测试';
const OTHER = '另一个列表';
const BARE = '没有字段的列表';

describe('toolbar', { timeout: 600000 }, () => {
  let session;
  const ids = {};
  const f = {};

  before(async () => {
    session = await startSession();
    const { api } = session.server;
    const addList = async (name, order) =>
      (await api('POST', '/api/lists', { name, groupName: null, order, createdAt: Date.now() })).id;
    ids.list = await addList(LIST, 5);
    ids.other = await addList(OTHER, 6);
    ids.bare = await addList(BARE, 7);
    const addField = async (listId, name, type, order, extra = {}) =>
      (await api('POST', '/api/fields', { listId, name, type, options: [], order, visible: true, ...extra })).id;
    f.name = await addField(ids.list, '事项名称', 'text', 1);
    f.state = await addField(ids.list, '状态', 'single-select', 2, {
      options: [{ label: '未开始', color: 'gray' }, { label: '进行中', color: 'blue' }, { label: '已完成', color: 'green' }]
    });
    f.due = await addField(ids.list, '截止日期', 'date', 3);
    f.time = await addField(ids.list, '提醒时间', 'datetime', 4);
    f.log = await addField(ids.list, '进展', 'progress', 5);
    f.note = await addField(ids.list, '备注', 'text', 6, { visible: false });
    const rows = [
      ['写周报', '进行中', new Date(2025, 2, 3).getTime(), '09:15'],
      ['周会纪要', '未开始', new Date(2025, 2, 1).getTime(), '14:00'],
      ['报销单', '已完成', new Date(2025, 2, 5).getTime(), '12:30'],
      ['整理周报模板', '', null, '']
    ];
    let t = Date.now() - 10000;
    for (const [name, state, due, time] of rows) {
      t += 1000;
      await api('POST', '/api/items', {
        listId: ids.list, data: { [f.name]: name, [f.state]: state, [f.due]: due, [f.time]: time }, createdAt: t, updatedAt: t
      });
    }
    const otherField = await addField(ids.other, '名称', 'text', 1);
    await api('POST', '/api/items', { listId: ids.other, data: { [otherField]: '买菜' }, createdAt: t, updatedAt: t });
  });

  after(async () => {
    if (session) await session.close();
  });

  async function openList(page, id, name) {
    const entry = `#navList .nav-item[data-list-id="${id}"]`;
    await page.waitForSelector(entry);
    await page.click(entry);
    await waitForList(page, name);
  }

  async function openPage(name = LIST, id = ids.list) {
    const opened = await session.openPage();
    await openList(opened.page, id, name);
    return opened;
  }

  const openMenus = (page) => page.$$eval('#toolbar .dropdown-menu.open', (els) => els.map((e) => e.id));
  const stored = (page, id) => page.evaluate((key) => JSON.parse(localStorage.getItem(key)), 'todo_settings_' + id);
  const shown = (page) => page.evaluate(() => {
    const s = App.state;
    return { sortBy: s.sortBy, sortOrder: s.sortOrder, filters: s.filters, filterLogic: s.filterLogic };
  });
  const row = (page, i) => page.locator('#filterMenu .filter-row').nth(i);
  const rowTexts = (page) => page.$$eval('#filterMenu .filter-row', (rows) => rows.map((r) =>
    Array.from(r.querySelectorAll('select, input')).map((c) => (c.tagName === 'SELECT' ? c.options[c.selectedIndex].textContent : c.value))));

  test('one menu at most, clicks inside keep it open, a click on the table closes it', async () => {
    const { page, assertNoErrors } = await openPage();
    await page.click('#btnFilter');
    assert.deepEqual(await openMenus(page), ['filterMenu']);
    // The menu sits below its button, over the table.
    const [button, menu] = await Promise.all(['#btnFilter', '#filterMenu'].map((s) => page.locator(s).boundingBox()));
    assert.ok(Math.abs(menu.y - (button.y + button.height + 4)) <= 1, 'four pixels below the button');
    assert.ok(menu.width >= 460);

    await page.click('#btnSort');
    assert.deepEqual(await openMenus(page), ['sortMenu']);
    await page.click('#btnFilter');
    assert.deepEqual(await openMenus(page), ['filterMenu']);

    await page.click('#addFilter');
    await page.click('#filterMenu .dropdown-section-label');
    await page.click('#filterMenu .filter-row input[data-type="value"]');
    await page.selectOption('#filterMenu .filter-row select[data-type="operator"]', 'equals');
    await page.click('#filterMenu .filter-row select[data-type="field"]');
    await page.keyboard.press('Escape');
    await page.click('#filterMenu .filter-row .remove-filter');
    assert.deepEqual(await openMenus(page), ['filterMenu'], 'working inside the menu keeps it open');

    await page.click('#btnFilter');
    assert.deepEqual(await openMenus(page), [], 'a second click on its button closes it');
    await page.click('#btnSort');
    await page.click('#sortMenu .dropdown-item[data-sort-key="createdAt"]');
    assert.deepEqual(await openMenus(page), ['sortMenu']);
    await page.click('#tableWrap', { position: { x: 5, y: 5 } });
    assert.deepEqual(await openMenus(page), []);
    await page.click('#btnSort');
    await page.click('#currentListName');
    assert.deepEqual(await openMenus(page), [], 'a click anywhere else closes it too');
    assertNoErrors();
  });

  test('typing in a text condition keeps the focus and stores every keystroke', async () => {
    const { page, assertNoErrors } = await openPage();
    await page.click('#btnFilter');
    await page.click('#addFilter');
    assert.deepEqual(await rowTexts(page), [['事项名称', '包含', '']]);
    const input = page.locator('#filterMenu input[data-type="value"]');
    await input.click();
    let typed = '';
    for (const ch of '周报') {
      await page.keyboard.type(ch);
      typed += ch;
      assert.equal(await page.evaluate(() => document.activeElement.getAttribute('data-type')), 'value');
      assert.deepEqual((await stored(page, ids.list)).filters, [{ fieldId: f.name, operator: 'contains', value: typed }]);
    }
    assert.deepEqual(await openMenus(page), ['filterMenu']);
    assert.equal(await input.inputValue(), '周报');
    assertNoErrors();
  });

  test('the time picker starts at 上午 9时 00分, stores nothing until changed, then 24-hour text', async () => {
    const { page, assertNoErrors } = await openPage();
    await page.click('#btnFilter');
    await page.click('#addFilter');
    await page.selectOption('#filterMenu select[data-type="field"]', String(f.time));
    assert.deepEqual(await rowTexts(page), [['提醒时间', '早于', '上午', '9时', '00分']]);
    assert.deepEqual((await stored(page, ids.list)).filters, [{ fieldId: f.time, operator: 'before', value: '' }]);
    const part = (p) => `#filterMenu .filter-time-picker select[data-part="${p}"]`;
    await page.selectOption(part('period'), '下午');
    assert.equal((await stored(page, ids.list)).filters[0].value, '21:00');
    await page.selectOption(part('hour'), '12');
    await page.selectOption(part('minute'), '30');
    assert.deepEqual((await stored(page, ids.list)).filters, [{ fieldId: f.time, operator: 'before', value: '12:30' }]);
    await page.selectOption(part('period'), '上午');
    assert.equal((await stored(page, ids.list)).filters[0].value, '00:30');
    assert.deepEqual(await openMenus(page), ['filterMenu']);

    // The picker shows what is stored after the menu is drawn again.
    await page.reload();
    await openList(page, ids.list, LIST);
    assert.deepEqual(await rowTexts(page), [['提醒时间', '早于', '上午', '12时', '30分']]);
    assertNoErrors();
  });

  test('the logic switch comes with the second condition, and a new field resets the row', async () => {
    const { page, assertNoErrors } = await openPage();
    await page.click('#btnFilter');
    await page.click('#addFilter');
    assert.equal(await page.$('#filterMenu .filter-logic-toggle'), null);
    await page.fill('#filterMenu input[data-type="value"]', '周');
    await page.click('#addFilter');
    const logic = () => page.$$eval('#filterMenu .logic-btn', (bs) => bs.map((b) => [b.textContent, b.classList.contains('active')]));
    assert.deepEqual(await logic(), [['满足全部 (且)', true], ['满足任一 (或)', false]]);
    await page.click('#filterMenu .logic-btn[data-logic="or"]');
    assert.deepEqual(await logic(), [['满足全部 (且)', false], ['满足任一 (或)', true]]);

    await row(page, 1).locator('select[data-type="operator"]').selectOption('not-equals');
    await row(page, 1).locator('select[data-type="field"]').selectOption(String(f.state));
    assert.deepEqual(await rowTexts(page), [['事项名称', '包含', '周'], ['状态', '等于', '— 请选择 —']]);
    await row(page, 1).locator('select[data-type="value"]').selectOption('进行中');
    assert.deepEqual((await stored(page, ids.list)).filters[1], { fieldId: f.state, operator: 'equals', value: '进行中' });
    await row(page, 1).locator('select[data-type="field"]').selectOption(String(f.due));
    await row(page, 1).locator('input[type="date"]').fill('2025-03-02');
    const both = [
      { fieldId: f.name, operator: 'contains', value: '周' },
      { fieldId: f.due, operator: 'before', value: '2025-03-02' }
    ];
    assert.deepEqual(await stored(page, ids.list), { sortBy: 'createdAt', sortOrder: 'desc', filters: both, filterLogic: 'or' });

    await row(page, 1).locator('.remove-filter').click();
    assert.equal(await page.$('#filterMenu .filter-logic-toggle'), null);
    assert.equal((await stored(page, ids.list)).filterLogic, 'or', 'the logic is kept while hidden');
    await page.click('#clearFilters');
    assert.deepEqual(await stored(page, ids.list), { sortBy: 'createdAt', sortOrder: 'desc', filters: [], filterLogic: 'or' });
    assert.equal(await page.$('#clearFilters'), null);
    assertNoErrors();
  });

  test('sort settings are kept per list and come back after a reload', async () => {
    const { page, assertNoErrors } = await openPage();
    await page.click('#btnSort');
    const marked = () => page.$$eval('#sortMenu .dropdown-item[data-sort-key]', (els) => els
      .filter((e) => e.querySelector('.sort-mark svg')).map((e) => [e.getAttribute('data-sort-key'), !!e.querySelector('.sort-indicator')]));
    assert.deepEqual(await page.$$eval('#sortMenu .sort-label', (els) => els.map((e) => e.textContent)),
      ['创建时间', '事项名称', '状态', '截止日期', '提醒时间', '进展', '备注']);
    assert.deepEqual(await marked(), [['createdAt', true]]);
    await page.click(`#sortMenu [data-sort-key="field_${f.due}"]`);
    assert.deepEqual(await marked(), [[`field_${f.due}`, true]]);
    assert.equal(await page.textContent('#sortMenu [data-toggle-order]'), '升序');
    await page.click('#sortMenu [data-toggle-order]');
    assert.equal(await page.textContent('#sortMenu [data-toggle-order]'), '降序');
    await page.click(`#sortMenu [data-sort-key="field_${f.due}"]`);
    assert.equal(await page.textContent('#sortMenu [data-toggle-order]'), '升序');
    const mine = { sortBy: `field_${f.due}`, sortOrder: 'asc', filters: [], filterLogic: 'and' };
    assert.deepEqual(await stored(page, ids.list), mine);

    await openList(page, ids.other, OTHER);
    assert.deepEqual(await shown(page), { sortBy: 'createdAt', sortOrder: 'desc', filters: [], filterLogic: 'and' });
    assert.equal(await stored(page, ids.other), null);
    await page.click('#btnSort');
    assert.deepEqual(await marked(), [['createdAt', true]]);
    await page.click('#sortMenu [data-toggle-order]');
    assert.deepEqual(await stored(page, ids.other), { sortBy: 'createdAt', sortOrder: 'asc', filters: [], filterLogic: 'and' });

    await page.reload();
    await openList(page, ids.list, LIST);
    assert.deepEqual(await shown(page), mine);
    await page.click('#btnSort');
    assert.deepEqual(await marked(), [[`field_${f.due}`, true]]);
    assertNoErrors();
  });

  // The names in the table's first column, top to bottom; none when the table
  // shows an empty state.
  const names = (page) => page.$$eval('#tableWrap tbody tr[data-item-id] td:first-child', (tds) => tds.map((td) => td.textContent));

  test('every keystroke in a text condition narrows the table while the input keeps the focus', async () => {
    const { page, assertNoErrors } = await openPage();
    assert.deepEqual(await names(page), ['整理周报模板', '报销单', '周会纪要', '写周报']);
    await page.click('#btnFilter');
    await page.click('#addFilter');
    assert.deepEqual(await names(page), ['整理周报模板', '报销单', '周会纪要', '写周报'], 'an empty condition hides nothing');
    await page.click('#filterMenu input[data-type="value"]');
    // [key typed, names shown after it]
    const steps = [['周', ['整理周报模板', '周会纪要', '写周报']], ['报', ['整理周报模板', '写周报']], ['x', []],
      ['Backspace', ['整理周报模板', '写周报']]];
    for (const [key, want] of steps) {
      if (key === 'Backspace') await page.keyboard.press(key);
      else await page.keyboard.type(key);
      assert.deepEqual(await names(page), want, `after ${key}`);
      assert.equal(await page.evaluate(() => document.activeElement.getAttribute('data-type')), 'value');
    }

    await page.selectOption('#filterMenu select[data-type="operator"]', 'not-contains');
    assert.deepEqual(await names(page), ['报销单', '周会纪要']);

    // A second condition on the time of day, joined by either logic.
    await page.click('#addFilter');
    await row(page, 1).locator('select[data-type="field"]').selectOption(String(f.time));
    assert.deepEqual(await names(page), ['报销单', '周会纪要'], 'an untouched time condition hides nothing');
    await row(page, 1).locator('select[data-part="period"]').selectOption('下午');
    await row(page, 1).locator('select[data-part="hour"]').selectOption('12');
    await row(page, 1).locator('select[data-part="minute"]').selectOption('30');
    assert.deepEqual(await names(page), [], 'not 周报 and before 12:30: none');
    await page.click('#filterMenu .logic-btn[data-logic="or"]');
    assert.deepEqual(await names(page), ['报销单', '周会纪要', '写周报']);
    await page.click('#clearFilters');
    assert.deepEqual(await names(page), ['整理周报模板', '报销单', '周会纪要', '写周报']);
    assert.deepEqual(await openMenus(page), ['filterMenu']);
    assertNoErrors();
  });

  test('column heads and the sort menu sort in step', async () => {
    const { page, assertNoErrors } = await openPage();
    // [sort key marked in the menu, its arrow, direction entry, head with an arrow, that arrow]
    const marks = () => page.evaluate(() => {
      const item = Array.from(document.querySelectorAll('#sortMenu .dropdown-item[data-sort-key]'))
        .filter((e) => e.querySelector('.sort-mark svg'));
      const heads = Array.from(document.querySelectorAll('#tableWrap th[data-sort-key]')).filter((th) => th.querySelector('.sort-indicator'));
      const arrow = (el) => (el.querySelector('.sort-indicator').innerHTML.includes('M12 19V5') ? 'up' : 'down');
      return [item.map((e) => e.getAttribute('data-sort-key')).join(), item.map(arrow).join(),
        document.querySelector('#sortMenu [data-toggle-order]').textContent,
        heads.map((th) => th.getAttribute('data-sort-key')).join(), heads.map(arrow).join()];
    });
    const due = `field_${f.due}`;
    const name = `field_${f.name}`;
    assert.deepEqual(await marks(), ['createdAt', 'down', '降序', '', '']);

    await page.click(`#tableWrap th[data-sort-key="${due}"]`);
    assert.deepEqual(await marks(), [due, 'up', '升序', due, 'up']);
    assert.deepEqual(await names(page), ['整理周报模板', '周会纪要', '写周报', '报销单'], 'empty date first, then by day');

    await page.click('#btnSort');
    await page.click('#sortMenu [data-toggle-order]');
    assert.deepEqual(await marks(), [due, 'down', '降序', due, 'down']);
    assert.deepEqual(await names(page), ['报销单', '写周报', '周会纪要', '整理周报模板']);

    await page.click(`#sortMenu [data-sort-key="${name}"]`);
    assert.deepEqual(await marks(), [name, 'up', '升序', name, 'up']);
    assert.deepEqual(await names(page), ['写周报', '周会纪要', '报销单', '整理周报模板'], 'by character code');
    assert.deepEqual(await openMenus(page), ['sortMenu']);

    await page.click(`#tableWrap th[data-sort-key="${name}"]`);
    assert.deepEqual(await openMenus(page), [], 'a click on the table closes the menu');
    assert.deepEqual(await marks(), [name, 'down', '降序', name, 'down']);
    assert.deepEqual(await names(page), ['整理周报模板', '报销单', '周会纪要', '写周报']);
    assert.deepEqual(await stored(page, ids.list), { sortBy: name, sortOrder: 'desc', filters: [], filterLogic: 'and' });

    await page.click('#btnSort');
    await page.click('#sortMenu [data-sort-key="createdAt"]');
    assert.deepEqual(await marks(), ['createdAt', 'up', '升序', '', '']);
    assert.deepEqual(await names(page), ['写周报', '周会纪要', '报销单', '整理周报模板']);
    assertNoErrors();
  });

  test('progress fields are not offered for filtering; a list of such fields shows the notice', async () => {
    const { api } = session.server;
    const listId = (await api('POST', '/api/lists', { name: '只有系统字段', groupName: null, order: 8, createdAt: Date.now() })).id;
    for (const [name, type, order] of [['进展', 'progress', 1], ['编号', 'auto-number', 2], ['创建时间', 'created-time', 3]]) {
      await api('POST', '/api/fields', { listId, name, type, options: [], order, visible: true });
    }
    const { page, assertNoErrors } = await openPage('只有系统字段', listId);
    await page.click('#btnFilter');
    assert.equal(await page.textContent('#filterMenu'), '暂无可筛选字段');
    assert.deepEqual(await page.$$eval('#filterMenu *', (els) => els.map((e) => e.className)), ['filter-empty']);

    await openList(page, ids.list, LIST);
    await page.click('#btnFilter');
    await page.click('#addFilter');
    assert.deepEqual(await page.$$eval('#filterMenu select[data-type="field"] option', (os) => os.map((o) => o.textContent)),
      ['事项名称', '状态', '截止日期', '提醒时间', '备注']);
    assertNoErrors();
  });

  test('stored settings of any shape: the menu and the table read them alike', async () => {
    const { api } = session.server;
    const listId = (await api('POST', '/api/lists', { name: '只有进展', groupName: null, order: 9, createdAt: Date.now() })).id;
    const log = (await api('POST', '/api/fields', { listId, name: '进展', type: 'progress', options: [], order: 1, visible: true })).id;
    await api('POST', '/api/items', { listId, data: { [log]: [{ text: '开工', at: 1 }] }, createdAt: 1, updatedAt: 1 });
    const { page, assertNoErrors } = await session.openPage();
    await page.waitForSelector(`#navList .nav-item[data-list-id="${ids.list}"]`);
    const store = (id, record) => page.evaluate(([key, text]) => localStorage.setItem(key, text),
      ['todo_settings_' + id, JSON.stringify(record)]);

    // Conditions that are not records, in a list with nothing to filter on.
    await store(listId, { sortBy: 'createdAt', sortOrder: 'desc', filters: [null, 7, 'x'], filterLogic: 'and' });
    await openList(page, listId, '只有进展');
    assert.equal(await page.locator('#tableWrap tbody tr[data-item-id]').count(), 1);

    // A field id stored as text names the same field in the menu and the table.
    await store(ids.list, { sortBy: 'createdAt', sortOrder: 'desc', filters: [{ fieldId: String(f.state), operator: 'equals', value: '进行中' }], filterLogic: 'and' });
    await openList(page, ids.list, LIST);
    assert.deepEqual(await names(page), ['写周报']);
    await page.click('#btnFilter');
    assert.deepEqual(await rowTexts(page), [['状态', '等于', '进行中']]);
    assertNoErrors();
  });

  test('the new-item button: the field manager for a list without fields, the panel otherwise', async () => {
    const { page, assertNoErrors } = await openPage(BARE, ids.bare);
    await page.click('#btnNewItem');
    await page.waitForSelector('#toastContainer .toast-error');
    assert.equal(await page.textContent('#toastContainer .toast-error'), '请先添加字段');
    await page.waitForSelector('#modalOverlay.open .modal');
    assert.equal(await page.isVisible('#detailPanel.open'), false);

    await page.reload();
    await openList(page, ids.list, LIST);
    await page.click('#btnNewItem');
    await page.waitForSelector('#detailPanel.open');
    assert.equal(await page.isVisible('#modalOverlay.open'), false);
    assertNoErrors();
  });

  test('screenshots of the table with each menu open', async () => {
    const { page, assertNoErrors } = await openPage();
    await page.evaluate(() => localStorage.clear());
    fs.mkdirSync(OUT, { recursive: true });
    await page.click('#btnFilter');
    await page.click('#addFilter');
    await page.fill('#filterMenu input[data-type="value"]', '周');
    await page.click('#addFilter');
    await row(page, 1).locator('select[data-type="field"]').selectOption(String(f.state));
    await row(page, 1).locator('select[data-type="value"]').selectOption('进行中');
    await page.click('#addFilter');
    await row(page, 2).locator('select[data-type="field"]').selectOption(String(f.time));
    await row(page, 2).locator('select[data-part="period"]').selectOption('下午');
    await page.click('#addFilter');
    await row(page, 3).locator('select[data-type="field"]').selectOption(String(f.due));
    await row(page, 3).locator('input[type="date"]').fill('2025-03-04');
    // 包含 周, 进行中, before 21:00 and due before March 4th: only one item meets all four.
    assert.deepEqual(await names(page), ['写周报']);
    await page.screenshot({ path: path.join(OUT, 'toolbar-filter-menu.png') });
    await page.click('#btnSort');
    await page.click(`#sortMenu [data-sort-key="field_${f.state}"]`);
    await page.screenshot({ path: path.join(OUT, 'toolbar-sort-menu.png') });
    assertNoErrors();
  });
});
