// The rough edges a new user met, each checked in the page: the filter and
// sort buttons show what is in force, an empty result caused by a filter
// says so and clears, due dates are red when overdue and in the warning
// colour today (in lists and in the system views), finished rows step
// back, cut names show whole in a tooltip, the template button draws an
// icon, the tab shows the tray's icon, and a changed panel asks before it
// closes.
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startSession, waitForList } = require('../helpers/browser');

const SEEDED = '示例列表';
const LONG = '一个名字非常非常长的列表，长到侧栏里只能显示开头几个字而已';
const DAY = 86400000;

describe('rough edges', { timeout: 300000 }, () => {
  let session;
  let seededId;
  let longId;
  let f;
  const ids = {};

  before(async () => {
    session = await startSession();
    const { api } = session.server;
    [{ id: seededId }] = await api('GET', '/api/lists');
    const fields = await api('GET', `/api/fields?listId=${seededId}`);
    f = {
      name: fields.find((x) => x.type === 'text'),
      due: fields.find((x) => x.systemKey === 'dueDate'),
      status: fields.find((x) => x.systemKey === 'status')
    };
    const now = Date.now();
    const at = (days) => { const d = new Date(now + days * DAY); d.setHours(12, 0, 0, 0); return d.getTime(); };
    const add = async (key, name, due, status) => {
      ids[key] = (await api('POST', '/api/items', {
        listId: seededId, createdAt: now, updatedAt: now,
        data: { [f.name.id]: name, [f.due.id]: due, [f.status.id]: status }
      })).id;
    };
    await add('late', '过期未完成', at(-3), '进行中');
    await add('lateDone', '过期已完成', at(-3), '已完成');
    await add('today', '今天到期', at(0), '未开始');
    await add('future', '以后再说', at(9), '未开始');
    longId = (await api('POST', '/api/lists', { name: LONG, groupName: null, order: 9, createdAt: now })).id;
  });

  after(async () => {
    if (session) await session.close();
  });

  const row = (key) => `#tableWrap tbody tr[data-item-id="${ids[key]}"]`;
  const dateLook = (page, key) => page.$eval(`${row(key)} .cell-date`, (el) => ({
    overdue: el.classList.contains('date-overdue'),
    today: el.classList.contains('date-today'),
    color: getComputedStyle(el).color
  }));
  const varColor = (page, name) => page.evaluate((n) => {
    const probe = document.createElement('span');
    probe.style.color = `var(${n})`;
    document.body.appendChild(probe);
    const c = getComputedStyle(probe).color;
    probe.remove();
    return c;
  }, name);

  test('due dates, finished rows and tooltips in the list table', async () => {
    const { page, assertNoErrors } = await session.openPage();
    await waitForList(page, SEEDED);
    const danger = await varColor(page, '--c-danger-text');
    const warning = await varColor(page, '--c-warning-text');
    assert.deepEqual(await dateLook(page, 'late'), { overdue: true, today: false, color: danger });
    assert.deepEqual(await dateLook(page, 'today'), { overdue: false, today: true, color: warning });
    const future = await dateLook(page, 'future');
    assert.deepEqual([future.overdue, future.today], [false, false]);
    // A finished item is not overdue, and its row steps back.
    assert.deepEqual([(await dateLook(page, 'lateDone')).overdue, (await dateLook(page, 'lateDone')).today], [false, false]);
    assert.equal(await page.$eval(row('lateDone'), (tr) => tr.classList.contains('row-done')), true);
    assert.equal(await page.$eval(row('late'), (tr) => tr.classList.contains('row-done')), false);
    const secondary = await varColor(page, '--c-text-secondary');
    assert.equal(await page.$eval(`${row('lateDone')} td:nth-child(2) .cell-text`, (el) => getComputedStyle(el).color), secondary);

    // Names cut with an ellipsis carry their whole text as a tooltip.
    assert.equal(await page.getAttribute(`#navList .nav-item[data-list-id="${longId}"] .nav-link`, 'title'), LONG);
    const cut = await page.$eval(`#navList .nav-item[data-list-id="${longId}"] .nav-label`, (el) => el.scrollWidth > el.clientWidth);
    assert.ok(cut, 'the long name is cut in the sidebar');
    assert.equal(await page.getAttribute(`${row('late')} td:nth-child(2) .cell-text`, 'title'), '过期未完成');
    assertNoErrors();
  });

  test('the system views colour today\'s and overdue dates too', async () => {
    const { page, assertNoErrors } = await session.openPage();
    await waitForList(page, SEEDED);
    const warning = await varColor(page, '--c-warning-text');
    await page.click('#navList [data-virtual="upcoming"] .nav-link');
    // A view's rows carry their list's id; the list's rows do not.
    await page.waitForFunction(() => App.state.virtualView === 'upcoming' && document.querySelector('#tableWrap tbody tr[data-list-id]'));
    assert.equal(await page.$eval(`${row('today')} .cell-date`, (el) => getComputedStyle(el).color), warning);
    await page.click('#navList [data-virtual="overdue"] .nav-link');
    await page.waitForFunction(() => App.state.virtualView === 'overdue' && document.querySelector('#tableWrap tbody tr[data-list-id]') &&
      document.getElementById('currentListName').textContent === '已超期');
    assert.ok(await page.$eval(`${row('late')} .cell-date`, (el) => el.classList.contains('date-overdue')));
    assertNoErrors();
  });

  test('filter and sort buttons show what is in force; an empty result by filter clears', async () => {
    const { page, assertNoErrors } = await session.openPage();
    await waitForList(page, SEEDED);
    const button = (id) => page.$eval(id, (b) => ({ active: b.classList.contains('btn-active'), text: b.textContent.trim() }));
    assert.deepEqual(await button('#btnFilter'), { active: false, text: '筛选' });
    assert.deepEqual(await button('#btnSort'), { active: false, text: '排序' });

    await page.click('#btnFilter');
    await page.click('#addFilter');
    await page.fill('#filterMenu .filter-row [data-type="value"]', '不会有这样的事项');
    await page.click('#btnFilter');
    // Shown as a count; read as "筛选1个条件".
    assert.deepEqual(await button('#btnFilter'), { active: true, text: '筛选1个条件' });
    assert.equal(await page.textContent('#btnFilter .btn-badge'), '1');
    // The fixed empty state stays, and says the filter hides the items.
    assert.equal(await page.textContent('#tableWrap .empty-title'), '暂无事项');
    const count = await page.evaluate(() => App.state.currentItems.length);
    assert.equal(await page.textContent('#tableWrap .empty-filter-note'), `筛选条件隐藏了全部 ${count} 条事项`);
    await page.click('#tableWrap [data-action="clear-filters"]');
    await page.waitForFunction((n) => document.querySelectorAll('#tableWrap tbody tr[data-item-id]').length === n, count);
    assert.deepEqual(await page.evaluate(() => App.state.filters), []);
    assert.deepEqual(await button('#btnFilter'), { active: false, text: '筛选' });
    // Stored: a reload keeps the cleared filters.
    assert.deepEqual(await page.evaluate((id) => JSON.parse(localStorage.getItem(`todo_settings_${id}`)).filters, seededId), []);

    await page.click('#btnSort');
    await page.click(`#sortMenu .dropdown-item[data-sort-key="field_${f.due.id}"]`);
    const sort = await button('#btnSort');
    assert.equal(sort.active, true);
    assert.match(sort.text, /^排序/);
    assert.match(sort.text, /截止日期/);
    assertNoErrors();
  });

  test('template button icon, the tab icon', async () => {
    const { page, assertNoErrors } = await session.openPage();
    await waitForList(page, SEEDED);
    await page.click('#btnFieldMgr');
    await page.waitForSelector('#addSysFieldBtn');
    const look = await page.$eval('#addSysFieldBtn', (b) => ({ svg: !!b.querySelector('svg'), text: b.textContent.trim() }));
    assert.deepEqual(look, { svg: true, text: '从系统字段模板添加' });
    const href = await page.$eval('link[rel="icon"]', (l) => l.href);
    const icon = await page.evaluate(async (u) => {
      const r = await fetch(u);
      const b = new Uint8Array(await r.arrayBuffer());
      return { status: r.status, type: r.headers.get('content-type'), head: Array.from(b.slice(0, 6)) };
    }, href);
    assert.deepEqual(icon, { status: 200, type: 'image/x-icon', head: [0, 0, 1, 0, 3, 0] });
    assertNoErrors();
  });

  test('a changed panel asks before it closes; an unchanged one closes at once', async () => {
    const { page, assertNoErrors } = await session.openPage();
    await waitForList(page, SEEDED);
    const closed = () => page.waitForFunction(() => !document.getElementById('detailPanel').classList.contains('open'));
    await page.click(`${row('future')} .cell-text`);
    await page.waitForSelector('#detailPanel.open');
    await page.click('#detailCancel');
    await closed();
    assert.equal(await page.evaluate(() => document.getElementById('modalOverlay').classList.contains('open')), false);

    for (const how of ['#detailClose', '#detailCancel', 'backdrop', 'Escape']) {
      await page.click(`${row('future')} .cell-text`);
      await page.waitForSelector('#detailPanel.open');
      await page.fill(`#detailPanel [data-field-id="${f.name.id}"]`, '改了但没保存');
      const tryClose = async () => {
        if (how === 'backdrop') await page.mouse.click(20, 400);
        else if (how === 'Escape') await page.keyboard.press('Escape');
        else await page.click(how);
      };
      await tryClose();
      await page.waitForSelector('#modalOverlay.open .confirm-text');
      assert.equal(await page.textContent('#modalOverlay .confirm-text'), '放弃未保存的修改？', how);
      // Cancel: back in the panel with the text kept.
      await page.click('#confirmCancel');
      assert.equal(await page.evaluate(() => document.getElementById('detailPanel').classList.contains('open')), true);
      assert.equal(await page.inputValue(`#detailPanel [data-field-id="${f.name.id}"]`), '改了但没保存');
      await tryClose();
      await page.click('#modalOverlay #confirmOk');
      await closed();
    }
    assert.equal((await session.server.api('GET', `/api/items/${ids.future}`)).data[f.name.id], '以后再说');
    assertNoErrors();
  });
});
