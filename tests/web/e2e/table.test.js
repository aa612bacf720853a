// The item table in Chromium against the real server: lists and items are
// stored through the REST routes, then driven from the page as a user would
// (clicks on cells, chips, heads and row buttons) and read back from the
// server.
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { startSession, waitForList } = require('../helpers/browser');

const OUT = path.join(__dirname, '..', '..', 'out');
const SEEDED = '示例列表';
const LIST = '表格';
const BIG = '五千条';
const BIG_COUNT = 5000;

const STATUS = [{ label: '未开始', color: 'gray' }, { label: '进行中', color: 'blue' }, { label: '已完成', color: 'green' }];
const TAGS = [{ label: '前端', color: 'purple' }, { label: '后端', color: 'teal' }, { label: '测试', color: 'orange' }];
// The weekday example, in storage order, and the orders it sorts into.
const DAYS = ['礼拜天', '月曜日', '周一', 'sat', '', '星期三 上午', '四', 'Tue', '周五', '8'];
const DAYS_ASC = ['周一', 'Tue', '星期三 上午', '四', '周五', 'sat', '礼拜天', '月曜日', '', '8'];
const DAYS_DESC = ['月曜日', '', '8', '礼拜天', 'sat', '周五', '四', '星期三 上午', 'Tue', '周一'];
// An empty value shows as a dash in its cell.
const shown = (values) => values.map((v) => (v === '' ? '—' : v));

describe('item table', { timeout: 900000 }, () => {
  let session;
  let api;
  const ids = {};
  const f = {};

  before(async () => {
    session = await startSession();
    api = session.server.api;
    const list = async (name, order) => (await api('POST', '/api/lists', { name, groupName: null, order, createdAt: 1 })).id;
    ids.list = await list(LIST, 5);
    ids.big = await list(BIG, 6);
    const field = async (listId, name, type, order, options = []) =>
      String((await api('POST', '/api/fields', { listId, name, type, options, order, visible: true })).id);
    f.name = await field(ids.list, '名称', 'text', 1);
    f.status = await field(ids.list, '状态', 'single-select', 2, STATUS);
    f.tags = await field(ids.list, '标签', 'multi-select', 3, TAGS);
    f.day = await field(ids.list, '星期', 'text', 4);
    ids.items = [];
    for (let i = 0; i < DAYS.length; i++) {
      const data = { [f.name]: `事项${i}`, [f.status]: STATUS[i % 3].label, [f.day]: DAYS[i] };
      if (i === 1) data[f.tags] = ['测试', '旧标签'];
      ids.items.push((await api('POST', '/api/items', { listId: ids.list, data, createdAt: 1000 + i, updatedAt: 1000 + i })).id);
    }
    f.bigName = await field(ids.big, '名称', 'text', 1);
    f.bigStatus = await field(ids.big, '状态', 'single-select', 2, STATUS);
    let next = 0;
    const worker = async () => {
      while (next < BIG_COUNT) {
        const i = next++;
        await api('POST', '/api/items', { listId: ids.big, createdAt: 1000 + i, updatedAt: 1000 + i,
          data: { [f.bigName]: `第${i}条`, [f.bigStatus]: STATUS[i % 3].label } });
      }
    };
    await Promise.all(Array.from({ length: 2 }, worker));
  });
  after(() => session && session.close());

  async function openList(name, listId, opts) {
    const opened = await session.openPage(opts);
    await waitForList(opened.page, SEEDED);
    await opened.page.click(`#navList .nav-item[data-list-id="${listId}"]`);
    await waitForList(opened.page, name);
    return opened;
  }

  // Texts of one column of the drawn rows.
  const column = (page, fieldId) => page.$$eval('#tableWrap tbody tr[data-item-id]', (trs, id) => trs.map((tr) => {
    const span = tr.querySelector(`.cell-inline-edit[data-field-id="${id}"]`);
    const head = Array.from(document.querySelectorAll('#tableWrap thead th')).findIndex((th) => th.dataset.sortKey === 'field_' + id);
    return (span ? span : tr.children[head]).textContent;
  }), fieldId);
  const popoverOpen = (page) => page.$eval('.popover', (p) => !p.classList.contains('popover-hidden'));
  const cellSpan = (itemId, fieldId) => `#tableWrap tr[data-item-id="${itemId}"] .cell-inline-edit[data-field-id="${fieldId}"]`;
  const stored = (id) => api('GET', `/api/items/${id}`);

  test('choice values edited in place are stored as whole items', async () => {
    const { page, assertNoErrors } = await openList(LIST, ids.list);
    const puts = [];
    page.on('request', (r) => { if (r.method() === 'PUT') puts.push(JSON.parse(r.postData())); });
    const id = ids.items[0];
    const before = await stored(id);

    // Single choice: one click stores the label; the popover shows the current value checked.
    await page.click(cellSpan(id, f.status));
    assert.equal(await popoverOpen(page), true);
    assert.equal(await page.textContent('.popover .popover-title'), '状态');
    assert.deepEqual(await page.$$eval('.popover .popover-option', (els) => els.map((e) => [e.textContent, e.className])), [
      ['未开始', 'popover-option bg-gray checked'], ['进行中', 'popover-option bg-blue'],
      ['已完成', 'popover-option bg-green'], ['— 清空 —', 'popover-option empty']
    ]);
    const t0 = Date.now();
    await page.click('.popover .popover-option[data-label="已完成"]');
    await page.waitForFunction(() => document.querySelector('.popover').classList.contains('popover-hidden'));
    const t1 = Date.now();
    const after1 = await stored(id);
    assert.deepEqual(after1.data, Object.assign({}, before.data, { [f.status]: '已完成' }));
    assert.equal(after1.createdAt, before.createdAt);
    assert.equal(after1.listId, ids.list);
    assert.ok(after1.updatedAt >= t0 && after1.updatedAt <= t1, 'updatedAt is the time of the edit');
    assert.equal(await page.textContent(cellSpan(id, f.status)), '已完成');

    // The clearing chip stores the empty string and the cell asks to choose.
    await page.click(cellSpan(id, f.status));
    await page.click('.popover .popover-option.empty');
    await page.waitForFunction(() => document.querySelector('.popover').classList.contains('popover-hidden'));
    assert.equal((await stored(id)).data[f.status], '');
    assert.equal(await page.textContent(cellSpan(id, f.status)), '点击选择');

    // Multi choice: toggles are written only by 确定, kept labels first, new
    // ones in the order clicked; a label no longer an option survives.
    const multi = ids.items[1];
    await page.click(cellSpan(multi, f.tags));
    assert.deepEqual(await page.$$eval('.popover .popover-option.checked', (els) => els.map((e) => e.textContent)), ['测试']);
    await page.click('.popover .popover-option[data-label="后端"]');
    await page.click('.popover .popover-option[data-label="测试"]');
    await page.click('.popover .popover-option[data-label="前端"]');
    assert.equal(puts.length, 2, 'toggling writes nothing');
    await page.click('.popover .popover-save');
    await page.waitForFunction(() => document.querySelector('.popover').classList.contains('popover-hidden'));
    assert.deepEqual((await stored(multi)).data[f.tags], ['旧标签', '后端', '前端']);
    assert.deepEqual(await page.$$eval(`${cellSpan(multi, f.tags)} .cell-tag`, (els) => els.map((e) => e.textContent)), ['旧标签', '后端', '前端']);

    // 取消, and a mouse-down outside, close without writing.
    await page.click(cellSpan(multi, f.tags));
    await page.click('.popover .popover-option[data-label="测试"]');
    await page.click('.popover .popover-cancel');
    assert.equal(await popoverOpen(page), false);
    await page.click(cellSpan(multi, f.tags));
    await page.click('.popover .popover-option[data-label="测试"]');
    await page.mouse.click(5, 790);
    assert.equal(await popoverOpen(page), false);
    assert.equal(puts.length, 3);
    assert.deepEqual((await stored(multi)).data[f.tags], ['旧标签', '后端', '前端']);

    // Another editable cell refills the open popover in place.
    await page.click(cellSpan(multi, f.tags));
    await page.click(cellSpan(multi, f.status));
    assert.equal(await page.textContent('.popover .popover-title'), '状态');

    // 清空 stores an empty array at once.
    await page.click(cellSpan(multi, f.tags));
    await page.click('.popover .popover-clear');
    await page.waitForFunction(() => document.querySelector('.popover').classList.contains('popover-hidden'));
    assert.deepEqual((await stored(multi)).data[f.tags], []);
    assert.equal(puts.length, 4);
    assert.deepEqual(Object.keys(puts[3]).sort(), ['createdAt', 'data', 'id', 'listId', 'updatedAt']);
    assertNoErrors();
  });

  test('the popover stays inside the window: below a cell, flipped above near the bottom, pulled left near the right edge', async () => {
    const { page, assertNoErrors } = await openList(LIST, ids.list, { viewport: { width: 900, height: 420 } });
    // Where the popover is and where the placement rule puts it for that span.
    // The mouse leaves first: a hovered row is lifted by a pixel.
    const placement = async (sel) => {
      await page.mouse.move(450, 5);
      await page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running'));
      return measure(sel);
    };
    const measure = (sel) => page.evaluate((s) => {
      const r = document.querySelector(s).getBoundingClientRect();
      const p = document.querySelector('.popover').getBoundingClientRect();
      return { span: { left: r.left, top: r.top, bottom: r.bottom }, pop: { left: p.left, top: p.top, right: p.right, bottom: p.bottom, w: p.width, h: p.height },
        vw: window.innerWidth, vh: window.innerHeight };
    }, sel);
    const near = (a, b) => Math.abs(a - b) < 0.51;

    // The last row shown sits near the bottom edge: the popover opens above it.
    const rows = await page.$$eval('#tableWrap tbody tr[data-item-id]', (trs) => trs
      .filter((tr) => tr.getBoundingClientRect().bottom < window.innerHeight).map((tr) => tr.dataset.itemId));
    const low = cellSpan(rows[rows.length - 1], f.status);
    await page.click(low);
    let m = await placement(low);
    assert.ok(m.span.bottom + 6 + m.pop.h > m.vh - 8, 'the cell is near the bottom');
    assert.ok(near(m.pop.bottom, m.span.top - 6), `flipped above: ${JSON.stringify(m)}`);
    assert.ok(near(m.pop.left, m.span.left));

    // A high cell: just below it, 6 px down.
    const high = cellSpan(rows[0], f.status);
    await page.click(high);
    m = await placement(high);
    assert.ok(near(m.pop.top, m.span.bottom + 6), JSON.stringify(m));

    // Narrow window: the tags column ends up at the right edge, just left
    // of the actions column pinned there.
    await page.mouse.click(5, 400);
    await page.setViewportSize({ width: 560, height: 420 });
    const right = cellSpan(rows[0], f.tags);
    await page.evaluate((sel) => {
      const w = document.getElementById('tableWrap');
      const span = document.querySelector(sel).getBoundingClientRect();
      const pinned = w.querySelector('tbody tr td:last-child').getBoundingClientRect();
      w.scrollLeft += span.right - (pinned.left - 4);
    }, right);
    await page.click(right);
    m = await placement(right);
    assert.ok(m.span.left + m.pop.w > m.vw - 8, 'the cell is near the right edge');
    assert.ok(near(m.pop.right, m.vw - 8), `pulled left: ${JSON.stringify(m)}`);
    await page.screenshot({ path: path.join(OUT, 'web-table-popover-edge.png') });

    assertNoErrors();
  });

  test('head clicks sort the column, the same click again flips it, the sort menu follows; weekdays sort Monday first', async () => {
    const { page, assertNoErrors } = await openList(LIST, ids.list);
    const settings = () => page.evaluate((id) => JSON.parse(localStorage.getItem('todo_settings_' + id)), ids.list);
    const menu = () => page.evaluate(() => {
      const current = Array.from(document.querySelectorAll('#sortMenu [data-sort-key]')).filter((e) => e.querySelector('.sort-mark svg'));
      return [current.map((e) => e.dataset.sortKey), document.querySelector('#sortMenu [data-toggle-order]').textContent.trim()];
    });
    const indicator = () => page.$$eval('#tableWrap thead th', (ths) => ths.filter((th) => th.querySelector('.sort-indicator')).map((th) => th.dataset.sortKey));

    // Default: newest first.
    assert.deepEqual(await column(page, f.day), shown(DAYS.slice().reverse()));
    await page.click(`#tableWrap thead th[data-sort-key="field_${f.day}"]`);
    assert.deepEqual(await column(page, f.day), shown(DAYS_ASC));
    assert.deepEqual(await indicator(), ['field_' + f.day]);
    assert.deepEqual(await menu(), [['field_' + f.day], '升序']);
    assert.deepEqual(await settings(), { sortBy: 'field_' + f.day, sortOrder: 'asc', filters: [], filterLogic: 'and' });

    await page.click(`#tableWrap thead th[data-sort-key="field_${f.day}"]`);
    assert.deepEqual(await column(page, f.day), shown(DAYS_DESC));
    assert.deepEqual(await menu(), [['field_' + f.day], '降序']);
    assert.equal((await settings()).sortOrder, 'desc');

    // Another column: ascending, by label text.
    await page.click(`#tableWrap thead th[data-sort-key="field_${f.name}"]`);
    assert.deepEqual(await column(page, f.name), DAYS.map((_, i) => `事项${i}`));
    assert.deepEqual(await menu(), [['field_' + f.name], '升序']);
    await page.locator('#tableWrap').screenshot({ path: path.join(OUT, 'web-table.png') });

    // Reloaded, the list comes back sorted as it was left.
    await page.reload();
    await waitForList(page, SEEDED);
    await page.click(`#navList .nav-item[data-list-id="${ids.list}"]`);
    await waitForList(page, LIST);
    assert.deepEqual(await indicator(), ['field_' + f.name]);
    assertNoErrors();
  });

  test('empty states: no visible field, nothing left by the filters, an empty list, no list selected', async () => {
    const { page, assertNoErrors } = await openList(LIST, ids.list);
    const empty = () => page.evaluate(() => {
      const t = document.querySelector('#tableWrap .empty-state');
      return t && [t.querySelector('.empty-title').textContent, t.querySelector('.empty-desc').textContent];
    });
    await page.evaluate((id) => {
      App.state.filters = [{ fieldId: Number(id), operator: 'equals', value: '没有这一条' }];
      App.table.render();
    }, f.name);
    assert.deepEqual(await empty(), ['暂无事项', '点击上方"新建事项"按钮添加']);

    const emptyList = (await api('POST', '/api/lists', { name: '空列表', groupName: null, order: 7, createdAt: 1 })).id;
    const hidden = (await api('POST', '/api/lists', { name: '全隐藏', groupName: null, order: 8, createdAt: 1 })).id;
    await api('POST', '/api/fields', { listId: emptyList, name: '名称', type: 'text', options: [], order: 1, visible: true });
    const fid = (await api('POST', '/api/fields', { listId: hidden, name: '名称', type: 'text', options: [], order: 1, visible: false })).id;
    await api('POST', '/api/items', { listId: hidden, data: { [fid]: '看不见' }, createdAt: 1, updatedAt: 1 });
    await page.evaluate(() => App.app.refreshLists());
    await page.evaluate((id) => App.app.switchList(id), emptyList);
    assert.deepEqual(await empty(), ['暂无事项', '点击上方"新建事项"按钮添加']);
    await page.evaluate((id) => App.app.switchList(id), hidden);
    assert.deepEqual(await empty(), ['暂无可见字段', '请点击工具栏的"字段管理"添加字段']);
    await page.evaluate(() => { App.state.currentListId = null; App.table.render(); });
    assert.deepEqual(await empty(), ['未选择列表', '请在左侧选择或创建一个列表']);
    assertNoErrors();
  });

  test('a row is deleted after confirmation only', async () => {
    const { page, assertNoErrors } = await openList(LIST, ids.list);
    const id = ids.items[9];
    const row = `#tableWrap tr[data-item-id="${id}"]`;
    await page.hover(row);
    await page.click(`${row} [data-action="delete-item"]`);
    assert.equal(await page.textContent('#modalOverlay .confirm-text'), '删除事项');
    assert.equal(await page.textContent('#modalOverlay .confirm-subtext'), '确定要删除这条事项吗？');
    await page.click('#confirmCancel');
    assert.ok(await page.$(row));
    await page.hover(row);
    await page.click(`${row} [data-action="delete-item"]`);
    await page.click('#confirmOk');
    await page.waitForSelector(row, { state: 'detached' });
    // The undo toast's own text stands beside its button.
    await page.waitForFunction(() => Array.from(document.querySelectorAll('.toast-success'))
      .some((t) => (t.querySelector('.toast-text') || t).textContent === '事项已删除'));
    const left = await api('GET', `/api/items?listId=${ids.list}`);
    assert.equal(left.some((i) => i.id === id), false);
    assert.equal(await page.evaluate((i) => App.state.currentItems.some((x) => x.id === i), id), false);
    // A row click and its edit button open the item in the panel.
    await page.click(`#tableWrap tr[data-item-id="${ids.items[2]}"] td:first-child`);
    await page.waitForFunction(() => document.getElementById('detailPanel').classList.contains('open'));
    assertNoErrors();
  });

  test('a refused inline edit or row deletion says "操作失败：" and leaves the row as stored', async () => {
    const id = ids.items[3];
    const row = `#tableWrap tr[data-item-id="${id}"]`;
    // [case, refused method and route, what the user does]; a deletion
    // goes into the recycle bin.
    const cases = [
      ['inline edit', 'PUT', `**/api/items/${id}`, async (page) => {
        await page.click(cellSpan(id, f.status));
        await page.click('.popover .popover-option[data-label="进行中"]');
      }],
      ['deletion', 'POST', '**/api/trash', async (page) => {
        await page.hover(row);
        await page.click(`${row} [data-action="delete-item"]`);
        await page.click('#confirmOk');
      }]
    ];
    for (const [name, method, url, act] of cases) {
      const { page, errors } = await openList(LIST, ids.list);
      const before = await stored(id);
      const cell = await page.textContent(cellSpan(id, f.status));
      await page.route(url, (r) => (r.request().method() === method
        ? r.fulfill({ status: 500, contentType: 'text/plain', body: 'database is locked\n' }) : r.continue()));
      await act(page);
      await page.waitForFunction(() => document.querySelector('#toastContainer .toast-error') !== null);
      assert.deepEqual(await page.$$eval('#toastContainer .toast', (ts) => ts.map((t) => [t.className, t.textContent])),
        [['toast toast-error', '操作失败：500 database is locked']], name);
      assert.deepEqual(await stored(id), before, name);
      assert.equal(await page.textContent(cellSpan(id, f.status)), cell, name);
      assert.equal(await page.evaluate((i) => App.state.currentItems.some((x) => x.id === i), id), true, name);
      assert.deepEqual(errors.filter((e) => !/status of 500/.test(e)), [], name);
    }
  });

  test(`a list of ${BIG_COUNT} items draws a window of rows and scrolls to its last one`, async () => {
    const { page, assertNoErrors } = await openList(BIG, ids.big);
    const drawn = () => page.$$eval('#tableWrap tbody tr[data-item-id]', (trs) => trs.map((tr) => tr.dataset.itemId));
    const first = await drawn();
    assert.ok(first.length > 5 && first.length < 200, `${first.length} rows drawn`);
    assert.equal(await page.evaluate(() => App.state.currentItems.length), BIG_COUNT);
    // Newest first; the items were stored out of creation order.
    const order = await page.evaluate(() => App.state.currentItems.slice()
      .sort((a, b) => b.createdAt - a.createdAt).map((i) => String(i.id)));
    assert.deepEqual(first, order.slice(0, first.length));
    await page.evaluate(() => { const w = document.getElementById('tableWrap'); w.scrollTop = w.scrollHeight; });
    const lastId = order[order.length - 1];
    const last = `#tableWrap tr[data-item-id="${lastId}"]`;
    await page.waitForFunction((sel) => {
      const row = document.querySelector(sel);
      if (!row) return false;
      const r = row.getBoundingClientRect();
      const w = document.getElementById('tableWrap').getBoundingClientRect();
      return r.top >= w.top && r.bottom <= w.bottom + 1;
    }, last);
    assert.equal(await page.textContent(`${last} td:first-child`), '第0条');
    // The rows drawn there are the last ones, in order, with nothing skipped.
    const tail = await drawn();
    assert.deepEqual(tail, order.slice(-tail.length));
    // Editing a cell down there works like anywhere else.
    await page.click(`${last} .cell-inline-edit`);
    await page.click('.popover .popover-option[data-label="已完成"]');
    await page.waitForFunction(() => document.querySelector('.popover').classList.contains('popover-hidden'));
    assert.equal((await stored(lastId)).data[f.bigStatus], '已完成');
    // Halfway down, the rows shown are those of that place in the order.
    await page.evaluate(() => { const w = document.getElementById('tableWrap'); w.scrollTop = w.scrollHeight / 2; });
    const middle = await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => {
      const w = document.getElementById('tableWrap').getBoundingClientRect();
      const at = document.elementFromPoint(w.left + 60, w.top + w.height / 2).closest('tr');
      resolve(at && at.dataset.itemId);
    })));
    const index = order.indexOf(middle);
    assert.ok(Math.abs(index - BIG_COUNT / 2) < 40, `row ${index} in the middle`);
    await page.locator('#tableWrap').screenshot({ path: path.join(OUT, 'web-table-5000.png') });
    assertNoErrors();
  });
});
