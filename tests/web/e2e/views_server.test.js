// The system views as the server gathers them, in Chromium against the real
// server: on random data, the page's rows from the view routes equal its
// rows from every list, field and item; the sidebar's counts follow the
// page's writes; a view named in the address opens.
const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { useSession } = require('../helpers/e2e');

const OUT = path.join(__dirname, '..', '..', 'out');
const MIN = 60000;
const DAY = 24 * 60 * MIN;
const VIEWS = ['upcoming', 'overdue', 'today'];

// Deterministic, so a failure can be run again.
function lcg(seed) {
  let s = seed >>> 0;
  return () => {
    s = (Math.imul(s, 1664525) + 1013904223) >>> 0;
    return s / 4294967296;
  };
}

// Local midnights as this process sees them (the page's clock is the same
// machine's).
function localDay(offset) {
  const n = new Date();
  return new Date(n.getFullYear(), n.getMonth(), n.getDate() + offset).getTime();
}

// The views hold only while the day does not change under the test: start
// at least five minutes away from midnight (a bounded wait).
async function awayFromMidnight() {
  for (let i = 0; i < 70; i++) {
    const now = Date.now();
    if (now - localDay(0) >= 5 * MIN && localDay(1) - now >= 5 * MIN) return;
    await new Promise((r) => setTimeout(r, 10000));
  }
  throw new Error('the clock stayed near midnight');
}

describe('system views gathered by the server', { timeout: 300000 }, () => {
  const s = useSession(async (s) => {
    await awayFromMidnight();
    for (const l of await s.api('GET', '/api/lists')) {
      await s.api('DELETE', `/api/items/by-list?listId=${l.id}`);
      await s.api('DELETE', `/api/fields/by-list?listId=${l.id}`);
      await s.api('DELETE', `/api/lists/${l.id}`);
    }
    const rnd = lcg(20240515);
    const pick = (xs) => xs[Math.floor(rnd() * xs.length)];
    // Lists whose fields play their roles in different ways.
    const shapes = [
      [['事项名称', 'text'], ['截止日期', 'date'], ['状态', 'single-select'], ['备注', 'text'], ['进展', 'progress']],
      [['开始', 'date'], ['优先级', 'single-select'], ['名称', 'text'], ['截止', 'date'], ['Task Status', 'single-select']],
      [['标题', 'text'], ['日期', 'date'], ['类别', 'single-select']],
      [['名称', 'text'], ['备注', 'text']]
    ];
    const lists = [];
    for (let i = 0; i < 5; i++) {
      const { id } = await s.api('POST', '/api/lists', { name: `清单 ${i}`, order: i });
      const fields = [];
      for (const [name, type] of shapes[i % shapes.length]) {
        fields.push(await s.api('POST', '/api/fields', { listId: id, name, type, options: [], order: fields.length, visible: true }));
      }
      lists.push({ id, fields });
    }
    const statuses = ['已完成', '进行中', '未开始', 'Done', 'Reopened', ['已完成', '待定'], '', null];
    const moments = () => {
      const day = Math.floor(rnd() * 7) - 3;
      const within = pick([0, DAY - 1, Math.floor(rnd() * DAY)]);
      return localDay(day) + within;
    };
    const values = { date: () => pick([moments, moments, moments, () => '', () => null, () => '2024-05-15', () => 0])() };
    for (let n = 0; n < 300; n++) {
      const list = pick(lists);
      const data = {};
      for (const f of list.fields) {
        if (rnd() < 0.15) continue;
        if (f.type === 'date') data[f.id] = values.date();
        else if (f.type === 'single-select') data[f.id] = pick(statuses);
        else if (f.type === 'text') data[f.id] = `事项 ${n}`;
        else if (f.type === 'progress') data[f.id] = [{ text: '进展', at: moments() }];
      }
      const touched = pick([moments(), localDay(0) + 60000, localDay(-1), 0, undefined]);
      await s.api('POST', '/api/items', { listId: list.id, data, createdAt: localDay(-10), updatedAt: touched });
    }
    // An archived list keeps its items out of every view.
    await s.api('PUT', `/api/lists/${lists[4].id}`, { name: '清单 4', order: 4, archived: true });
  });

  test('the rows from the view routes equal the rows from every list, field and item', async () => {
    const { page, assertNoErrors } = await s.session.openPage();
    await page.waitForSelector('#navList .nav-system-item');
    const out = await page.evaluate(async (views) => {
      const rows = () => App.state.virtualItems.map((r) => JSON.stringify(r));
      const result = { counts: await App.db.getViewCounts(), views: {} };
      const viaRoute = App.db.getViewDocuments;
      const now = new Date();
      const midnight = (k) => new Date(now.getFullYear(), now.getMonth(), now.getDate() + k).getTime();
      const days = { today: midnight(0), tomorrow: midnight(1), dayAfter: midnight(2) };
      for (const type of views) {
        await App.app.switchVirtualView(type);
        const served = rows();
        const sent = (await viaRoute(type, days)).items.length;
        // The same pass over everything the store holds.
        App.db.getViewDocuments = async () => ({
          lists: await App.db.getAllLists(),
          fields: await App.db.getAllFields(),
          items: await App.db.getAllItems()
        });
        await App.app.switchVirtualView(type);
        App.db.getViewDocuments = viaRoute;
        result.views[type] = { served, full: rows(), sent, stored: (await App.db.getAllItems()).length };
      }
      return result;
    }, VIEWS);
    for (const type of VIEWS) {
      const v = out.views[type];
      assert.ok(v.full.length > 0, `${type} holds rows`);
      assert.deepEqual(v.served, v.full, type);
      assert.equal(out.counts[type], v.full.length, `${type} count`);
      assert.ok(v.sent < v.stored, `${type}: the route sent ${v.sent} of ${v.stored} items`);
    }
    assertNoErrors();
  });

  test('the sidebar shows the counts and follows the page\'s writes', async () => {
    const { page, assertNoErrors } = await s.session.openPage();
    const counts = await s.api('GET', '/api/views/counts');
    const shown = () => page.evaluate(() => Object.fromEntries(
      Array.from(document.querySelectorAll('#navList .nav-count'), (el) => [el.dataset.count, el.textContent])));
    await page.waitForFunction((c) => (document.querySelector('.nav-count[data-count="overdue"]') || {}).textContent === String(c),
      counts.overdue);
    assert.deepEqual(await shown(), { upcoming: String(counts.upcoming), overdue: String(counts.overdue), today: String(counts.today) });
    // Found and read in one turn of the page: the sidebar may be drawn again
    // between two (the counts arrive after the lists), leaving found ones
    // detached and without a style.
    const colours = await page.evaluate(() =>
      Array.from(document.querySelectorAll('#navList .nav-count'), (el) => getComputedStyle(el).color));
    assert.notEqual(colours[1], colours[0], 'the overdue count has its own colour');

    // One overdue item completed through the page's data layer: one fewer.
    await page.evaluate(async () => {
      await App.app.switchVirtualView('overdue');
      const row = App.state.virtualItems[0];
      const item = row._raw;
      const lists = await App.db.getAllFields();
      const status = lists.find((f) => f.listId === item.listId && f.type === 'single-select' && /状态|status/i.test(f.name)) ||
        lists.find((f) => f.listId === item.listId && f.type === 'single-select');
      await App.db.updateItem({ ...item, data: { ...item.data, [status.id]: '已完成' }, updatedAt: Date.now() - 86400000 * 5 });
    });
    await page.waitForFunction((n) => (document.querySelector('.nav-count[data-count="overdue"]') || {}).textContent === String(n),
      counts.overdue - 1);
    fs.mkdirSync(OUT, { recursive: true });
    await page.screenshot({ path: path.join(OUT, 'web-views-counts.png') });
    assertNoErrors();
  });

  test('a view named in the address opens at load and when the address changes', async () => {
    const { page, assertNoErrors } = await s.session.openPage();
    const url = s.session.server.url;
    const titles = { today: '今天工作', overdue: '已超期', upcoming: '即将到期' };
    const showing = (type) => page.waitForFunction(([k, t]) => App.state.virtualView === k &&
      document.getElementById('currentListName').textContent === t &&
      document.querySelector(`#navList .nav-system-item.active[data-virtual="${k}"]`) !== null &&
      document.querySelector('#tableWrap table, #tableWrap .empty-state') !== null, [type, titles[type]]);
    await page.goto('about:blank');
    await page.goto(url + '#view=today');
    await showing('today');
    await page.evaluate(() => { window.location.hash = '#view=overdue'; });
    await showing('overdue');
    // Any other name leaves the page on its first list.
    await page.goto('about:blank');
    await page.goto(url + '#view=later');
    await page.waitForFunction(() => App.state.currentListId !== null);
    assert.equal(await page.evaluate(() => App.state.virtualView), null);
    assertNoErrors();
  });
});
