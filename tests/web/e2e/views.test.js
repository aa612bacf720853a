// The system views in Chromium against the real server: items are stored
// around the page's own "now" through the REST routes, then each view is
// opened from the sidebar and its rows compared in order.
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startSession, waitForList } = require('../helpers/browser');

const OUT = path.join(__dirname, '..', '..', 'out');
const SEEDED = '示例列表';
const MIN = 60000;
const HOUR = 60 * MIN;
const DAY = 24 * HOUR;

// Local midnights and "now" as the page sees them.
function pageClock(page) {
  return page.evaluate(() => {
    const now = new Date();
    const at = (days) => new Date(now.getFullYear(), now.getMonth(), now.getDate() + days).getTime();
    return { now: now.getTime(), today: at(0), tomorrow: at(1), dayAfter: at(2) };
  });
}

// The views hold only while the day does not change under the test: start
// at least five minutes away from midnight (a bounded wait).
async function awayFromMidnight(page) {
  for (let i = 0; i < 70; i++) {
    const c = await pageClock(page);
    if (c.now - c.today >= 5 * MIN && c.tomorrow - c.now >= 5 * MIN) return c;
    await new Promise((r) => setTimeout(r, 10000));
  }
  throw new Error('the clock stayed near midnight');
}

async function openView(page, key, title) {
  await page.click(`#navList .nav-system-item[data-virtual="${key}"]`);
  await page.waitForFunction(([k, t]) => App.state.virtualView === k &&
    document.getElementById('currentListName').textContent === t &&
    document.querySelector('#tableWrap table, #tableWrap .empty-state') !== null, [key, title]);
}

// The rows drawn in the table, as [list, name, date, status] texts.
function drawnRows(page) {
  return page.$$eval('#tableWrap tbody tr[data-item-id]', (trs) => trs.map((tr) =>
    Array.from(tr.children).slice(0, 4).map((td) => td.textContent.trim())));
}

describe('system views', { timeout: 300000 }, () => {
  let session;
  let page;
  let assertNoErrors;
  let clock;
  const ids = {};
  const fmt = (ts) => {
    const d = new Date(ts);
    const p = (n) => String(n).padStart(2, '0');
    return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}`;
  };

  before(async () => {
    session = await startSession();
    const api = session.server.api;
    ({ page, assertNoErrors } = await session.openPage());
    await waitForList(page, SEEDED);
    clock = await awayFromMidnight(page);
    const { today, tomorrow, dayAfter, now } = clock;
    const within = (share) => today + Math.floor((now - today) * share);

    // The sample list's own items would join the views: leave it empty.
    const [seeded] = await api('GET', '/api/lists');
    await api('DELETE', `/api/items/by-list?listId=${seeded.id}`);

    const list = async (name, extra = {}) => (await api('POST', '/api/lists', { name, groupName: null, order: 9, createdAt: 1, ...extra })).id;
    const field = async (listId, name, type, options = []) =>
      String((await api('POST', '/api/fields', { listId, name, type, options, order: 1, visible: true })).id);
    const put = async (key, listId, data, updatedAt = 1) => {
      ids[key] = (await api('POST', '/api/items', { listId, data, createdAt: 1, updatedAt })).id;
    };
    const status = [{ label: '未开始', color: 'gray' }, { label: '进行中', color: 'blue' }, { label: '已完成', color: 'green' }];

    // 工作: the usual fields; the status field is the one named 状态.
    const work = await list('工作');
    const w = {
      title: await field(work, '标题', 'text'),
      due: await field(work, '截止日期', 'date'),
      status: await field(work, '状态', 'single-select', status),
      notes: await field(work, '备注', 'text'),
      progress: await field(work, '进展', 'progress')
    };
    const wi = (title, due, st, extra = {}) => ({ [w.title]: title, [w.due]: due, [w.status]: st, ...extra });
    await put('overdue2d', work, wi('两天前', today - 2 * DAY + 10 * HOUR, '进行中', { [w.notes]: '催一下' }));
    await put('overdueDone', work, wi('已超期但完成', today - DAY, '已完成'));
    await put('todayMidnight', work, wi('今天零点', today, '未开始',
      { [w.progress]: [{ text: '开了头', at: today - DAY }, { text: '<b>快好了</b>', at: now - 5 * MIN }] }));
    await put('tomorrowLate', work, wi('明天深夜', tomorrow + 23 * HOUR + 59 * MIN, ''));
    await put('dayAfter', work, wi('后天零点', dayAfter, '未开始'));
    await put('doneToday', work, wi('今天完成的', today + 9 * HOUR, '已完成'), within(0.5));
    await put('doneYesterday', work, wi('昨天就完成了', today + 8 * HOUR, '已完成'), today - 1);
    await put('lastMinute', work, wi('昨晚最后一分钟', today - MIN, '进行中'));

    // 生活: its first choice field is 优先级, so Task Status decides completion.
    const life = await list('生活');
    const l = {
      prio: await field(life, '优先级', 'single-select', [{ label: '已完成' }]),
      status: await field(life, 'Task Status', 'single-select', [{ label: 'In progress' }, { label: 'Done' }, { label: 'Cancelled' }]),
      name: await field(life, '名称', 'text'),
      date: await field(life, '日期', 'date')
    };
    await put('lifeToday', life, { [l.prio]: '已完成', [l.status]: 'In progress', [l.name]: '买菜', [l.date]: today + 12 * HOUR });
    await put('lifeDone', life, { [l.status]: 'Done', [l.name]: '交电费', [l.date]: today + 13 * HOUR }, within(0.2));
    await put('lifeCancelled', life, { [l.status]: 'Cancelled', [l.name]: '退订', [l.date]: today - 5 * DAY });

    // An archived list: never listed, whatever its dates.
    const old = await list('归档的', { archived: true });
    const o = { name: await field(old, '名称', 'text'), due: await field(old, '截止', 'date') };
    await put('archivedToday', old, { [o.name]: '归档今天', [o.due]: today + HOUR });
    await put('archivedOverdue', old, { [o.name]: '归档超期', [o.due]: today - DAY });

    // No date field: only what is completed today shows, in 今天工作.
    const plain = await list('杂事');
    const p = { name: await field(plain, '名称', 'text'), status: await field(plain, '状态', 'single-select', status) };
    await put('plainDone', plain, { [p.name]: '无日期完成', [p.status]: '已完成' }, within(0.9));
    await put('plainOpen', plain, { [p.name]: '无日期进行中', [p.status]: '进行中' }, within(0.9));

    // The sidebar learns of the new lists on a reload.
    await page.reload();
    await waitForList(page, SEEDED);
    fs.mkdirSync(OUT, { recursive: true });
  });
  after(async () => { if (session) await session.close(); });

  const rowIds = () => page.evaluate(() => App.state.virtualItems.map((r) => r.id));
  const named = (keys) => keys.map((k) => ids[k]);

  test('即将到期: open items due today or tomorrow, earliest first', async () => {
    await openView(page, 'upcoming', '即将到期');
    assert.deepEqual(await rowIds(), named(['todayMidnight', 'lifeToday', 'tomorrowLate']));
    assert.equal(await page.textContent('#toolbar .virtual-rule-banner-toolbar'),
      '显示所有未完成、截止日期在今天或明天的事项（已归档列表不纳入）');
    assert.deepEqual(await page.$$eval('#tableWrap thead th', (ths) => ths.map((th) => th.textContent.trim())),
      ['来源列表', '事项名称', '截止日期', '状态', '备注', '进展', '操作']);
    assert.deepEqual(await drawnRows(page), [
      ['工作', '今天零点', fmt(clock.today), '未开始'],
      ['生活', '买菜', fmt(clock.today), 'In progress'],
      ['工作', '明天深夜', fmt(clock.tomorrow), '—']
    ]);
    // The progress column shows the latest entry's text, escaped.
    assert.equal(await page.textContent(`#tableWrap tr[data-item-id="${ids.todayMidnight}"] .cell-progress-text`), '<b>快好了</b>');
    assert.equal(await page.$$eval('#navList .nav-system-item.active', (es) => es.map((e) => e.dataset.virtual).join()), 'upcoming');
    await page.screenshot({ path: path.join(OUT, 'web-view-upcoming.png') });
    assertNoErrors();
  });

  test('已超期: open items due before today, earliest first', async () => {
    await openView(page, 'overdue', '已超期');
    assert.deepEqual(await rowIds(), named(['lifeCancelled', 'overdue2d', 'lastMinute']));
    assert.deepEqual((await drawnRows(page)).map((r) => r.slice(0, 2)), [['生活', '退订'], ['工作', '两天前'], ['工作', '昨晚最后一分钟']]);
    assert.equal(await page.textContent(`#tableWrap tr[data-item-id="${ids.overdue2d}"] td:nth-child(5)`), '催一下');
    await page.screenshot({ path: path.join(OUT, 'web-view-overdue.png') });
    assertNoErrors();
  });

  test('今天工作: due today first, then completed today, latest first', async () => {
    await openView(page, 'today', '今天工作');
    assert.deepEqual(await rowIds(),
      named(['todayMidnight', 'doneYesterday', 'lifeToday', 'plainDone', 'doneToday', 'lifeDone']));
    assert.deepEqual(await page.evaluate(() => App.state.virtualItems.map((r) => r._todayCompleted)),
      [false, false, false, true, true, true]);
    const rows = await drawnRows(page);
    assert.deepEqual(rows[3], ['杂事', '无日期完成', '—', '已完成']);
    await page.screenshot({ path: path.join(OUT, 'web-view-today.png') });
    assertNoErrors();
  });

  test('a list shown again clears the view; reactivating a list brings its items in', async () => {
    await page.click(`#navList .nav-item[data-list-id="${(await session.server.api('GET', '/api/lists'))[0].id}"]`);
    await waitForList(page, SEEDED);
    assert.deepEqual(await page.evaluate(() => [App.state.virtualView, App.state.virtualItems.length]), [null, 0]);

    const archived = (await session.server.api('GET', '/api/lists?archived=1')).find((x) => x.name === '归档的');
    await session.server.api('PUT', `/api/lists/${archived.id}`, { ...archived, archived: false });
    await openView(page, 'overdue', '已超期');
    assert.deepEqual(await rowIds(), named(['lifeCancelled', 'overdue2d', 'archivedOverdue', 'lastMinute']));
    assertNoErrors();
  });
});
