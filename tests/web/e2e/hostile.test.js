// The page under hostile data: every user text of the store (group, list,
// field and option names, item values, progress remarks) holds markup that
// would run script if it reached the page as HTML, and quotes that would
// break out of an attribute. Each view of the page must show it as text;
// the test fails on any script that runs: a flag the payloads set, a dialog
// they open, an element or event attribute they would add.
const { describe, test, before, after, beforeEach } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { parse } = require('csv-parse/sync');
const { startSession } = require('../helpers/browser');

const MIN = 60000;
const HOUR = 3600000;
const DAY = 86400000;

// Markup, attribute breakouts of both quote kinds, an entity that must stay
// as typed, and a bare ampersand.
const H = '<script>window.__hostile=1</script><img src=x onerror="window.__hostile=2;alert(2)">' +
  '<svg onload="window.__hostile=3"></svg>" onmouseover="window.__hostile=4" data-pwn="' +
  "' onfocus='window.__hostile=5' data-pwn='&amp; & <u class=\"pwn\">u</u>";

// What a payload would leave behind if it were parsed as markup.
function injected() {
  const found = document.querySelectorAll(
    'img[src="x"], svg[onload], .pwn, [onerror], [onload], [onmouseover], [onfocus], [data-pwn]');
  return {
    flag: window.__hostile === undefined ? null : window.__hostile,
    elements: Array.from(found).map((e) => e.outerHTML.slice(0, 120)),
    scripts: document.scripts.length
  };
}

describe('the page under hostile data', { timeout: 600000 }, () => {
  let session;
  let page;
  let assertNoErrors;
  const dialogs = [];
  let scriptCount;
  const ids = {};

  // Nothing ran and nothing was injected, after `step`.
  async function expectInert(step) {
    const state = await page.evaluate(injected);
    assert.deepEqual({ flag: state.flag, elements: state.elements, scripts: state.scripts, dialogs },
      { flag: null, elements: [], scripts: scriptCount, dialogs: [] }, `after ${step}`);
  }

  // Every element matching `selector` whose text holds the hostile text shows
  // it exactly as stored; at least one must.
  async function expectShownAsText(selector, step) {
    const texts = await page.$$eval(selector, (els) => els.map((e) => e.textContent));
    assert.ok(texts.some((t) => t.includes(H)), `${step}: the text is not shown as text in ${selector}: ` +
      JSON.stringify(texts.slice(0, 5)));
  }

  async function closeModal() {
    await page.evaluate(() => App.utils.closeModal());
  }

  before(async () => {
    session = await startSession();
    const api = session.server.api;
    ({ page, assertNoErrors } = await session.openPage({
      beforeLoad: async (p) => {
        p.on('dialog', (d) => {
          dialogs.push(d.type() + ': ' + d.message());
          d.dismiss().catch(() => {});
        });
      }
    }));
    await page.waitForFunction(() => document.querySelector('#navList .nav-item') !== null);
    const { today, now } = await page.evaluate(() => {
      const d = new Date();
      return { today: new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime(), now: d.getTime() };
    });

    await api('POST', '/api/groups', { name: H, createdAt: 1 });
    const list = async (name, extra) =>
      (await api('POST', '/api/lists', { name, groupName: H, order: 0, createdAt: 1, ...extra })).id;
    ids.list = await list(H, {});
    ids.other = await list(H + ' 2', { groupName: null });
    ids.archived = await list(H + ' 3', { archived: true });
    const options = [{ label: H, color: 'red' }, { label: H + ' 2', color: 'blue' }];
    const field = async (listId, name, type, extra = {}) =>
      String((await api('POST', '/api/fields', { listId, name, type, options: [], order: 1, visible: true, ...extra })).id);
    const f = {
      title: await field(ids.list, H, 'text'),
      status: await field(ids.list, H + ' 状态', 'single-select', { options: [...options, { label: '已完成', color: 'green' }], order: 2 }),
      tags: await field(ids.list, H + ' tags', 'multi-select', { options, order: 3 }),
      prio: await field(ids.list, H + ' prio', 'priority', { options, order: 4, systemKey: 'priority' }),
      due: await field(ids.list, H + ' due', 'date', { order: 5 }),
      time: await field(ids.list, H + ' time', 'datetime', { order: 6 }),
      notes: await field(ids.list, H + ' 备注', 'text', { order: 7 }),
      progress: await field(ids.list, H + ' progress', 'progress', { order: 8 }),
      repeat: await field(ids.list, H + ' 重复', 'single-select',
        { options: [...options, { label: '每周', color: 'gray' }], order: 9, systemKey: 'repeat' }),
      steps: await field(ids.list, H + ' 子任务', 'checklist', { order: 10 })
    };
    ids.fields = f;
    const item = (due, extra = {}) => ({
      listId: ids.list,
      createdAt: 1,
      updatedAt: now,
      data: {
        [f.title]: H, [f.status]: H, [f.tags]: [H, H + ' 2'], [f.prio]: H, [f.due]: due, [f.time]: '09:30',
        [f.notes]: H, [f.progress]: [{ text: H, at: now - 5 * MIN }],
        [f.steps]: [{ id: 'h', text: H, done: false }, H], ...extra
      }
    });
    ids.today = (await api('POST', '/api/items', item(today + 10 * HOUR, { [f.repeat]: '每周' }))).id;
    ids.overdue = (await api('POST', '/api/items', item(today - 2 * DAY, { [f.repeat]: H }))).id;
    await page.reload();
    await page.waitForFunction((h) => Array.from(document.querySelectorAll('#navList .nav-item'))
      .some((e) => e.textContent.includes(h)), H);
    scriptCount = await page.evaluate(() => document.scripts.length);
  });

  after(async () => {
    if (session) await session.close();
  });

  // Each test starts with no dialog or panel open, whatever the one before
  // it left.
  beforeEach(async () => {
    await page.evaluate(() => {
      App.utils.closeModal();
      App.detail.close();
    });
  });

  test('sidebar: group and list names', async () => {
    await expectShownAsText('#navList .nav-group-header', 'sidebar group');
    await expectShownAsText('#navList .nav-item', 'sidebar list');
    // Hover brings up the entries' actions, whose titles and data attributes
    // carry the names too.
    await page.hover(`#navList .nav-item[data-list-id="${ids.list}"]`);
    await page.hover('#navList .nav-group-header');
    await expectInert('the sidebar');
  });

  test('table, toolbar and detail panel of the list', async () => {
    await page.click(`#navList .nav-item[data-list-id="${ids.list}"]`);
    await page.waitForFunction((h) => document.getElementById('currentListName').textContent === h &&
      document.querySelector('#tableWrap tbody tr') !== null, H);
    await expectShownAsText('#tableWrap th', 'table head');
    await expectShownAsText('#tableWrap td', 'table cells');
    await page.hover('#tableWrap tbody tr');
    await expectInert('the table');
    await page.click('#tableWrap tbody tr .cell-checklist');
    await page.waitForSelector('.checklist-popover:not(.popover-hidden)');
    await expectShownAsText('.checklist-popover .checklist-pop-text', 'checklist popover');
    await expectInert('the checklist popover');
    await page.keyboard.press('Escape');

    await page.click('#tableWrap tbody tr td');
    await page.waitForFunction(() => document.getElementById('detailPanel').classList.contains('open'));
    await expectShownAsText('#detailPanel label, #detailPanel .detail-field-label', 'detail labels');
    // Values in inputs are attributes or properties: they must read back whole.
    const values = await page.$$eval('#detailPanel input, #detailPanel textarea, #detailPanel select',
      (els) => els.map((e) => e.value));
    assert.ok(values.includes(H), 'the text field shows the value whole: ' + JSON.stringify(values));
    assert.deepEqual(await page.$$eval('#detailPanel .checklist-text', (els) => els.map((e) => e.value)), [H, H]);
    await expectInert('the detail panel');
    await page.keyboard.press('Escape');
    await page.evaluate(() => App.detail.close());
  });

  test('toolbar menus: filter conditions and sort keys', async () => {
    await page.click('#btnFilter');
    await page.waitForFunction(() => document.getElementById('filterMenu').classList.contains('open'));
    await page.click('#addFilter');
    await page.waitForFunction(() => document.querySelector('#filterMenu select') !== null);
    // Field names as the options of the condition's field choice.
    await expectShownAsText('#filterMenu option', 'filter field choice');
    await expectInert('the filter menu');
    // A condition on the single-choice field lists its option labels.
    await page.selectOption('#filterMenu select >> nth=0', ids.fields.status);
    await expectShownAsText('#filterMenu option', 'filter value choice');
    await expectInert('a filter on a choice field');
    await page.click('#btnSort');
    await page.waitForFunction(() => document.getElementById('sortMenu').classList.contains('open'));
    await expectShownAsText('#sortMenu .dropdown-item', 'sort keys');
    await expectInert('the sort menu');
    await page.click('#btnSort');
  });

  test('detail panel saves the texts back unchanged', async () => {
    await page.click(`#tableWrap tbody tr[data-item-id="${ids.today}"] td`);
    await page.waitForFunction(() => document.getElementById('detailPanel').classList.contains('open'));
    await page.click('#detailSave');
    await page.waitForFunction(() => !document.getElementById('detailPanel').classList.contains('open'));
    await expectInert('a save from the detail panel');
    const item = await session.server.api('GET', `/api/items/${ids.today}`);
    assert.equal(item.data[ids.fields.title], H);
    assert.equal(item.data[ids.fields.notes], H);
    assert.deepEqual(item.data[ids.fields.tags], [H, H + ' 2']);
    assert.equal(item.data[ids.fields.progress][0].text, H);
    assert.deepEqual(item.data[ids.fields.steps], [{ id: 'h', text: H, done: false }, H]);
  });

  test('CSV of the list: every text whole, a file name any system takes', async () => {
    const [dl] = await Promise.all([page.waitForEvent('download'), page.click('#btnExportCsv')]);
    const name = dl.suggestedFilename();
    assert.match(name, /-\d{8}\.csv$/);
    // eslint-disable-next-line no-control-regex
    assert.doesNotMatch(name, /[<>:"/\\|?*\u0000-\u001f]/, name);
    const text = fs.readFileSync(await dl.path(), 'utf8');
    assert.equal(text[0], '\uFEFF');
    const [header, ...records] = parse(text.slice(1), { record_delimiter: '\r\n', relax_column_count: false });
    const f = ids.fields;
    const names = await page.evaluate(() => App.fields.getVisibleFields().map((x) => [String(x.id), x.name]));
    assert.deepEqual(header, names.map(([, n]) => n));
    const at = (id) => names.findIndex(([fid]) => fid === id);
    const rows = await page.$$eval('#tableWrap tbody tr[data-item-id]', (trs) => trs.length);
    assert.equal(records.length, rows);
    for (const r of records) {
      assert.deepEqual([r[at(f.title)], r[at(f.notes)], r[at(f.status)], r[at(f.prio)], r[at(f.tags)], r[at(f.progress)]],
        [H, H, H, H, `${H}, ${H} 2`, H]);
    }
    await expectInert('the CSV export');
  });

  test('move dialog: the item name and the target lists', async () => {
    const row = `#tableWrap tbody tr[data-item-id="${ids.today}"]`;
    await page.hover(row);
    await page.click(`${row} [data-action="move-item"]`);
    await page.waitForFunction(() => document.querySelector('#modalOverlay .move-list-card') !== null);
    await expectShownAsText('#modalOverlay .move-hint', 'move dialog hint');
    await expectShownAsText('#modalOverlay .move-list-name', 'move target list');
    await page.hover('#modalOverlay .move-list-card');
    await expectInert('the move dialog');
    await closeModal();
  });

  test('field manager', async () => {
    await page.click('#btnFieldMgr');
    await page.waitForFunction(() => document.querySelector('#modalOverlay .modal') !== null);
    await expectShownAsText('#modalOverlay .modal', 'field manager');
    await expectInert('the field manager');
    await closeModal();
  });

  test('rename dialog, confirmation and toast', async () => {
    const rename = `#navList .nav-item[data-list-id="${ids.other}"] [data-action="rename-list"]`;
    await page.hover(`#navList .nav-item[data-list-id="${ids.other}"]`);
    await page.click(rename);
    await page.waitForFunction(() => document.querySelector('#modalOverlay input') !== null);
    assert.equal(await page.$eval('#modalOverlay input', (e) => e.value), H + ' 2');
    await expectInert('the rename dialog');
    await closeModal();

    // The delete confirmation names the list; it is cancelled.
    const hostile = `#navList .nav-item[data-list-id="${ids.list}"]`;
    await page.hover(hostile);
    await page.click(`${hostile} [data-action="delete-list"]`);
    await page.waitForFunction(() => document.querySelector('.confirm-subtext') !== null);
    await expectShownAsText('#modalOverlay .confirm-subtext', 'delete confirmation');
    await expectInert('the delete confirmation');
    await page.click('#confirmCancel');

    await page.hover(`#navList .nav-item[data-list-id="${ids.other}"]`);
    await page.click(`#navList .nav-item[data-list-id="${ids.other}"] [data-action="archive-list"]`);
    await page.waitForFunction(() => document.querySelector('.confirm-text') !== null);
    await expectInert('the archive confirmation');
    await page.click('#confirmOk');
    await page.waitForFunction(() => document.querySelector('#toastContainer .toast') !== null);
    await expectInert('the archive');
  });

  test('archived lists', async () => {
    await page.click('#btnArchiveToggle');
    await page.waitForFunction((h) => Array.from(document.querySelectorAll('#navList .nav-item'))
      .some((e) => e.textContent.includes(h + ' 3')), H);
    await expectShownAsText('#navList .nav-item', 'archived lists');
    await expectInert('the archived lists');
    // A click on an archived list names it in a toast.
    await page.click(`#navList .nav-item[data-list-id="${ids.archived}"] .nav-label`);
    await page.waitForFunction((h) => Array.from(document.querySelectorAll('#toastContainer .toast'))
      .some((t) => t.textContent.includes(h)), H);
    await expectShownAsText('#toastContainer .toast', 'toast');
    await expectInert('the toast');
    await page.click('#btnArchiveToggle');
    await page.waitForFunction(() => document.querySelector('#navList .nav-system-item') !== null);
  });

  test('system views', async () => {
    for (const key of ['upcoming', 'overdue', 'today']) {
      await page.click(`#navList .nav-system-item[data-virtual="${key}"]`);
      await page.waitForFunction((k) => App.state.virtualView === k &&
        document.querySelector('#tableWrap tbody tr') !== null, key);
      await expectShownAsText('#tableWrap td', `system view ${key}`);
      await expectInert(`the system view ${key}`);
    }
    await page.click('#tableWrap tbody tr td');
    await page.waitForFunction(() => document.getElementById('detailPanel').classList.contains('open'));
    await expectInert('the detail panel of a system view row');
    await page.evaluate(() => App.detail.close());
  });

  test('search: the query, names, lists and the matched line', async () => {
    // An item whose name is plain, so the hostile text shows in the line of
    // its notes.
    await session.server.api('POST', '/api/items', { listId: ids.list, createdAt: 1, updatedAt: 1,
      data: { [ids.fields.title]: '普通名称', [ids.fields.notes]: 'pwn ' + H } });
    // The box holds at most 200 characters; the query is the hostile text's
    // start, markup and quotes included.
    const query = H.slice(0, 120);
    await page.fill('#searchInput', query);
    await page.waitForFunction((q) => document.getElementById('currentListName').textContent === '搜索：' + q, query);
    // The items named by the hostile text (earlier tests may have added
    // some), and the plain one.
    await page.waitForFunction(() => Array.from(document.querySelectorAll('#searchResults .search-name'))
      .some((e) => e.textContent === '普通名称'));
    assert.ok(await page.$$eval('#searchResults [role="option"]', (r) => r.length) >= 3);
    await expectShownAsText('#searchResults .search-name', 'search result names');
    await expectShownAsText('#searchResults .search-list', 'search result lists');
    // The line is a stretch of the stored text, cut to fit.
    const lines = await page.$$eval('#searchResults .search-snippet', (els) => els.map((e) =>
      e.textContent.replace(/^.*? 备注：/, '').replace(/^…|…$/g, '')));
    assert.equal(lines.length, 1, JSON.stringify(lines));
    assert.ok(('pwn ' + H).includes(lines[0]) && lines[0].length > 20, JSON.stringify(lines));
    assert.ok(await page.$$eval('#searchResults .search-mark', (m) => m.length) > 0, 'the words are marked');
    await page.hover('#searchResults [role="option"]');
    await expectInert('the search results');
    // Nothing found: the hostile query shows as text in the empty state.
    const none = '<img src=x onerror="window.__hostile=9"> 不会有';
    await page.fill('#searchInput', none);
    await page.waitForFunction(() => document.querySelector('#tableWrap .empty-title') !== null &&
      document.getElementById('currentListName').textContent.includes('不会有'));
    assert.equal(await page.textContent('#currentListName'), '搜索：' + none);
    assert.equal(await page.textContent('#tableWrap .empty-desc'), `没有事项包含「${none}」`);
    await expectInert('the empty search');
    await page.fill('#searchInput', '');
    await page.waitForFunction(() => !document.querySelector('#searchResults'));
  });

  // Runs after the views: it completes the item due today.
  test('a recurring item: the mark\'s tooltip, the toast, the next occurrence', async () => {
    await page.click(`#navList .nav-item[data-list-id="${ids.list}"]`);
    const row = (id) => `#tableWrap tbody tr[data-item-id="${id}"]`;
    await page.waitForSelector(row(ids.today));
    const marks = (id) => page.$$eval(`${row(id)} .repeat-mark`, (els) => els.map((e) => [e.title, e.getAttribute('aria-label')]));
    assert.deepEqual(await marks(ids.today), [['每周', '重复：每周']]);
    assert.deepEqual(await marks(ids.overdue), [], 'a hostile value is no rule');
    await page.hover(`${row(ids.today)} .repeat-mark`);
    await expectInert('the repeat mark');

    await page.click(`${row(ids.today)} td`);
    await page.waitForFunction(() => document.getElementById('detailPanel').classList.contains('open'));
    await page.selectOption(`#detailPanel select[data-field-id="${ids.fields.status}"]`, '已完成');
    const before = (await session.server.api('GET', `/api/items?listId=${ids.list}`)).length;
    await page.click('#detailSave');
    const shown = await page.waitForFunction(() => Array.from(document.querySelectorAll('#toastContainer .toast'))
      .map((t) => t.textContent).find((t) => t.startsWith('已生成下一次')));
    assert.match(await shown.jsonValue(), /^已生成下一次：\d\d-\d\d$/);
    // The toast comes with the new item; its link is written next.
    await page.waitForFunction((id) => App.state.currentItems.some((i) => i.id === id && i.nextId), ids.today);
    const { nextId } = await session.server.api('GET', `/api/items/${ids.today}`);
    await page.waitForSelector(row(nextId));
    await expectShownAsText(`${row(nextId)} td`, 'the next occurrence');
    await expectInert('the next occurrence');
    const all = await session.server.api('GET', `/api/items?listId=${ids.list}`);
    assert.equal(all.length, before + 1);
    const next = all.find((i) => i.id === nextId);
    assert.equal(next.data[ids.fields.title], H);
    assert.deepEqual(next.data[ids.fields.tags], [H, H + ' 2']);
    assert.deepEqual(next.data[ids.fields.progress], []);
  });

  test('no errors in the page', () => {
    assertNoErrors();
  });
});
