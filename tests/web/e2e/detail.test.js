// The detail panel in Chromium against the real server: items are created,
// edited and deleted through the panel and the stored documents read back
// through the REST routes. One server for the file; each test sets up the
// items it needs and leaves the list's table in a known state.
const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { waitForList } = require('../helpers/browser');
const { useSession, expectToast } = require('../helpers/e2e');

const OUT = path.join(__dirname, '..', '..', 'out');
const LIST = '面板实验';
const OTHER = '别处的列表';

const STATUS = [
  { label: '未开始', color: 'gray', isDefault: true, isEnd: false },
  { label: '进行中', color: 'blue', isDefault: false, isEnd: false },
  { label: '已完成', color: 'green', isDefault: false, isEnd: true }
];
const TAGS = [{ label: '甲', color: 'red' }, { label: '乙', color: 'blue' }, { label: '丙', color: 'green' }];

const F = {};

// The list's fields, stored out of display order on purpose: the panel sorts
// by `order` and shows hidden fields too.
const FIELDS = [
  ['note', '隐藏备注', 'text', { order: 9, visible: false }],
  ['name', '名称', 'text', { order: 1 }],
  ['status', '状态', 'single-select', { order: 2, options: STATUS, systemKey: 'status' }],
  ['tags', '标签', 'multi-select', { order: 3, options: TAGS }],
  ['due', '截止', 'date', { order: 4 }],
  ['time', '时间', 'datetime', { order: 5 }],
  ['progress', '进展', 'progress', { order: 6, systemKey: 'progress' }],
  ['number', '编号', 'auto-number', { order: 7, systemKey: 'number' }],
  ['created', '创建时间', 'created-time', { order: 8, systemKey: 'createdAt' }]
];

const session = useSession(async ({ api, ids }) => {
  fs.mkdirSync(OUT, { recursive: true });
  ids[LIST] = (await api('POST', '/api/lists', { name: LIST, groupName: null, order: 5, createdAt: 1 })).id;
  for (const [key, name, type, extra] of FIELDS) {
    F[key] = (await api('POST', '/api/fields', { listId: ids[LIST], name, type, options: [], visible: true, ...extra })).id;
  }
});
const { api, ids } = session;

const items = (listId) => api('GET', `/api/items?listId=${listId}`);
const stored = (id) => api('GET', `/api/items/${id}`);
const addItem = async (data, extra = {}) =>
  (await api('POST', '/api/items', { listId: ids[LIST], data, createdAt: 1000, updatedAt: 1000, ...extra })).id;

// A page showing the test list, its table drawn from what is stored now.
const openList = () => session.openList(LIST);

const isOpen = (page) => page.evaluate(() =>
  document.getElementById('detailPanel').classList.contains('open') &&
  document.getElementById('detailOverlay').classList.contains('open'));
const waitClosed = (page) => page.waitForFunction(() => !document.getElementById('detailPanel').classList.contains('open'));
const control = (key) => `#detailPanel [data-field-id="${F[key]}"]`;
const localDay = (page, y, m, d) => page.evaluate(([a, b, c]) => new Date(a, b, c).getTime(), [y, m, d]);

// Holds every request matching `route` and `method` until `release` is
// called; counts them.
async function holdRequests(page, route, method) {
  const held = [];
  let open = false;
  const handler = (r) => {
    if (r.request().method() !== method) return r.continue();
    if (open) return r.continue();
    return new Promise((resolve) => held.push(() => resolve(r.continue())));
  };
  await page.route(route, handler);
  return {
    count: () => held.length,
    release: async () => { open = true; held.splice(0).forEach((go) => go()); await page.unroute(route, handler); }
  };
}

describe('the detail panel', { timeout: 300000 }, () => {
  test('a new item: the three blocks, defaults, chips and date picker; double Ctrl+Enter stores one complete item', async () => {
    const { page, assertNoErrors } = await openList();
    const before = (await items(ids[LIST])).length;

    // The hotkey does nothing while the panel is closed.
    await page.keyboard.press('Control+Enter');
    await page.click('#btnNewItem');
    await page.waitForSelector('#detailPanel.open');
    assert.equal(await page.textContent('#detailPanel .detail-title'), '新建事项');
    assert.equal(await page.getAttribute('#detailClose', 'title'), '关闭');
    assert.deepEqual(await page.$$eval('#detailPanel .detail-field-label', (ls) => ls.map((l) => l.textContent)),
      ['名称', '状态 [系统]', '标签', '截止', '时间', '进展 [系统]', '编号 [系统]', '创建时间 [系统]', '隐藏备注']);
    assert.deepEqual(await page.$$eval('#detailPanel .detail-footer button', (bs) => bs.map((b) => [b.id, b.textContent, b.title])),
      [['detailCancel', '取消', ''], ['detailSave', '保存', '快捷键: Ctrl/Cmd + Enter']]);
    assert.equal(await page.inputValue(control('status')), '未开始', 'the default option is preselected');
    assert.equal(await page.textContent(`#detailPanel .detail-field:nth-child(7) .detail-readonly-value`), '#');
    assert.equal(await page.textContent(`#detailPanel .detail-field:nth-child(8) .detail-readonly-value`), '保存后自动记录');

    // Chips toggle; the date input asks for the browser's picker on click.
    const chip = `${control('tags')} .tag-chip[data-value="乙"]`;
    // Not chosen: a dashed outline with no fill, fully opaque so it can be
    // read; chosen: the option's solid fill.
    const look = () => page.$eval(chip, (c) => {
      const cs = getComputedStyle(c);
      return [c.classList.contains('unselected'), cs.opacity, cs.borderTopStyle, cs.backgroundColor === 'rgba(0, 0, 0, 0)'];
    });
    assert.deepEqual(await look(), [true, '1', 'dashed', true]);
    await page.click(chip);
    assert.deepEqual(await look(), [false, '1', 'solid', false]);
    await page.click(`${control('tags')} .tag-chip[data-value="丙"]`);
    await page.click(`${control('tags')} .tag-chip[data-value="丙"]`);
    await page.evaluate(() => {
      window.pickerCalls = [];
      HTMLInputElement.prototype.showPicker = function () { window.pickerCalls.push(this.dataset.fieldId); };
    });
    await page.click(control('due'));
    assert.deepEqual(await page.evaluate(() => window.pickerCalls), [String(F.due)]);

    await page.fill(control('name'), '  新的事项  ');
    await page.fill(control('due'), '2026-03-07');
    await page.fill(`${control('progress')}[data-role="new-entry"]`, '  开了个头  ');

    // The store answers only after both presses: the second must not post again.
    const posts = await holdRequests(page, '**/api/items', 'POST');
    const started = Date.now();
    await page.keyboard.press('Control+Enter');
    await page.keyboard.press('Control+Enter');
    await page.waitForTimeout(200);
    assert.equal(posts.count(), 1, 'one request for two presses');
    await expectToast(page, '事项创建成功', () => posts.release());
    await waitClosed(page);

    const after = await items(ids[LIST]);
    assert.equal(after.length, before + 1);
    const doc = after[after.length - 1];
    assert.equal(doc.listId, ids[LIST]);
    assert.ok(doc.createdAt >= started && doc.createdAt === doc.updatedAt, 'both times are the moment of saving');
    assert.deepEqual(Object.keys(doc.data).sort(), ['name', 'status', 'tags', 'due', 'time', 'progress', 'note'].map((k) => String(F[k])).sort(),
      'every field but the derived ones has a key');
    const p = doc.data[F.progress];
    assert.deepEqual([doc.data[F.name], doc.data[F.status], doc.data[F.tags], doc.data[F.due], doc.data[F.time], doc.data[F.note]],
      ['  新的事项  ', '未开始', ['乙'], await localDay(page, 2026, 2, 7), null, '']);
    assert.deepEqual(p.map((e) => e.text), ['开了个头']);
    assert.ok(p[0].at >= started);
    // The state holds the very document, with the id the store gave it, and the table shows it.
    assert.deepEqual(await page.evaluate(() => App.state.currentItems.map((i) => i.id)), after.map((i) => i.id));
    await page.waitForSelector(`#tableWrap tr[data-item-id="${doc.id}"]`);

    // Reopened, it shows its number and creation time.
    await page.click(`#tableWrap tr[data-item-id="${doc.id}"] td:first-child`);
    await page.waitForSelector('#detailPanel.open');
    assert.equal(await page.textContent('#detailPanel .detail-title'), '编辑事项');
    assert.equal(await page.textContent('#detailPanel .detail-field:nth-child(7) .detail-readonly-value'), `#${doc.id}`);
    assert.equal(await page.textContent('#detailPanel .detail-field:nth-child(8) .detail-readonly-value'),
      await page.evaluate((t) => App.utils.formatDateTime(t), doc.createdAt));
    await page.click('#detailCancel');
    await waitClosed(page);
    await page.keyboard.press('Control+Enter');
    await page.waitForTimeout(200);
    assert.equal((await items(ids[LIST])).length, before + 1, 'the hotkey does nothing once the panel is closed');
    assertNoErrors();
  });

  test('editing: every field written, updatedAt set, createdAt kept, stale keys dropped, values no longer options kept; cancel and refusal keep the store', async () => {
    const edited = await addItem({ [F.name]: '旧名称', [F.status]: '不存在的状态', [F.tags]: ['甲', '已删的'], [F.time]: '7:5', 9999: 'stale' });
    const bare = await addItem(undefined);
    const { page, errors, assertNoErrors } = await openList();

    // Cancel discards what was typed.
    await page.evaluate((id) => App.detail.open(id), edited);
    await page.waitForSelector('#detailPanel.open');
    assert.ok(await page.isVisible('#detailDelete'));
    // A value no longer among the options is shown, marked, as the chosen choice.
    assert.equal(await page.inputValue(control('status')), '不存在的状态');
    assert.equal(await page.textContent(`${control('status')} option:checked`), '不存在的状态（已不是选项）');
    assert.equal(await page.textContent(`${control('tags')} .tag-chip[data-value="已删的"]:not(.unselected)`), '已删的（已不是选项）');
    assert.equal(await page.textContent(`${control('time')} .time-trigger-value`), '07:05');
    await page.fill(control('name'), '不要保存');
    // A changed panel asks before it lets the typing go.
    await page.click('#detailCancel');
    assert.equal(await page.textContent('#modalOverlay.open .confirm-text'), '放弃未保存的修改？');
    await page.click('#confirmOk');
    await waitClosed(page);
    assert.equal((await stored(edited)).data[F.name], '旧名称');

    // A refused save keeps the panel open with the input, and the state as stored.
    await page.click(`#tableWrap tr[data-item-id="${edited}"] td:first-child`);
    await page.waitForSelector('#detailPanel.open');
    assert.equal(await page.inputValue(control('name')), '旧名称', 'the next opening shows the stored value');
    await page.fill(control('name'), '新名称');
    await page.click(`${control('tags')} .tag-chip[data-value="丙"]`);
    const refuse = (r) => (r.request().method() === 'PUT'
      ? r.fulfill({ status: 500, contentType: 'text/plain', body: 'disk full\n' }) : r.continue());
    await page.route('**/api/items/*', refuse);
    await expectToast(page, '操作失败：500 disk full', () => page.click('#detailSave'));
    assert.ok(await isOpen(page));
    assert.equal(await page.inputValue(control('name')), '新名称');
    assert.deepEqual(await page.evaluate((x) => {
      const doc = App.state.currentItems.find((i) => i.id === x);
      return [doc.data[Object.keys(doc.data).find((k) => doc.data[k] === '旧名称')], doc.updatedAt, '9999' in doc.data];
    }, edited), ['旧名称', 1000, true], 'the state keeps the stored document');
    await page.unroute('**/api/items/*', refuse);
    // The browser logs the refused request; that one line is expected.
    const refused = errors.findIndex((e) => e.includes('status of 500'));
    assert.ok(refused >= 0);
    errors.splice(refused, 1);

    // Saving again, now accepted.
    const started = Date.now();
    await expectToast(page, '事项保存成功', () => page.click('#detailSave'));
    await waitClosed(page);
    const doc = await stored(edited);
    assert.equal(doc.createdAt, 1000);
    assert.ok(doc.updatedAt >= started);
    assert.deepEqual(doc.data, {
      [F.name]: '新名称', [F.status]: '不存在的状态', [F.tags]: ['甲', '丙', '已删的'], [F.due]: null, [F.time]: '07:05',
      [F.progress]: [], [F.note]: ''
    });
    assert.equal(await page.textContent(`#tableWrap tr[data-item-id="${edited}"] td:first-child`), '新名称', 'the table is redrawn');
    assert.deepEqual(await page.evaluate((id) => App.state.currentItems.find((i) => i.id === id).data, edited), doc.data);

    // An item without data shows the defaults and gets a complete record.
    await page.evaluate((id) => App.detail.open(id), bare);
    await page.waitForSelector('#detailPanel.open');
    assert.equal(await page.inputValue(control('status')), '未开始');
    await expectToast(page, '事项保存成功', () => page.click('#detailSave'));
    assert.deepEqual((await stored(bare)).data, {
      [F.name]: '', [F.status]: '未开始', [F.tags]: [], [F.due]: null, [F.time]: null, [F.progress]: [], [F.note]: ''
    });

    // open() with an id that is not among the current items does nothing.
    await waitClosed(page);
    await page.evaluate(() => App.detail.open(-1));
    assert.equal(await isOpen(page), false);
    assertNoErrors();
  });

  test('deleting: the confirmation, Ctrl+Enter held back while it shows, cancel keeps, confirm removes', async () => {
    const id = await addItem({ [F.name]: '要删的' });
    const { page, assertNoErrors } = await openList();
    await page.click(`#tableWrap tr[data-item-id="${id}"] td:first-child`);
    await page.waitForSelector('#detailPanel.open');
    await page.click('#detailDelete');
    await page.waitForSelector('#modalOverlay.open');
    assert.deepEqual(await page.$$eval('#modalOverlay .confirm-dialog div', (ds) => ds.map((d) => d.textContent).filter(Boolean)),
      ['删除事项', '确定要删除这条事项吗？']);
    assert.equal(await page.textContent('#confirmOk'), '确定删除');

    let writes = 0;
    page.on('request', (r) => { if (r.method() !== 'GET') writes++; });
    await page.keyboard.press('Control+Enter');
    await page.waitForTimeout(200);
    assert.equal(writes, 0, 'no save while the confirmation shows');
    await page.click('#confirmCancel');
    assert.ok(await isOpen(page), 'cancelling returns to the panel');
    assert.equal((await stored(id)).data[F.name], '要删的');

    await page.click('#detailDelete');
    await expectToast(page, '事项已删除', () => page.click('#confirmOk'));
    await waitClosed(page);
    assert.equal((await items(ids[LIST])).some((i) => i.id === id), false);
    assert.equal(await page.$(`#tableWrap tr[data-item-id="${id}"]`), null);
    assert.equal(await page.evaluate((x) => App.state.currentItems.some((i) => i.id === x), id), false);
    assertNoErrors();
  });

  test('progress: entries removed in the panel only until saved; Ctrl+Enter in the text area appends the typed entry', async () => {
    const entries = [{ text: '一', at: 1700000000000 }, { text: '二 <b>', at: 1700000060000 }, { text: '三', at: 1700000120000 }];
    const id = await addItem({ [F.name]: '有进展', [F.progress]: entries });
    const { page, assertNoErrors } = await openList();
    const timeline = () => page.$$eval(`${control('progress')} .progress-entry`, (es) => es.map((e) =>
      [e.dataset.idx, e.querySelector('.progress-entry-text').textContent, e.querySelector('.progress-entry-del').dataset.idx]));
    const textarea = `${control('progress')}[data-role="new-entry"]`;

    await page.evaluate((x) => App.detail.open(x), id);
    await page.waitForSelector('#detailPanel.open');
    assert.deepEqual(await timeline(), [['2', '三', '2'], ['1', '二 <b>', '1'], ['0', '一', '0']]);
    await page.fill(textarea, '草稿');
    await page.click(`${control('progress')} .progress-entry[data-idx="1"] .progress-entry-del`);
    assert.deepEqual(await timeline(), [['1', '三', '1'], ['0', '一', '0']]);
    assert.equal(await page.inputValue(textarea), '', 'the typed text is discarded');
    assert.ok(await isOpen(page), 'the click stays in the panel');
    // The rebuilt entry: its time and delete button, drawn exactly as the
    // field type draws a fresh control of the remaining entries.
    assert.deepEqual(await page.$eval(`${control('progress')} .progress-entry`, (e) => [
      e.querySelector('.progress-entry-time').textContent,
      e.querySelector('.progress-entry-del').title]),
    [await page.evaluate((t) => App.utils.formatDateTime(t), entries[2].at), '删除此条']);
    assert.equal(await page.$eval(`${control('progress')}.progress-field`, (e) => e.outerHTML),
      await page.evaluate(([id, kept]) => {
        const box = document.createElement('div');
        box.innerHTML = App.fields.renderFieldInput(App.state.currentFields.find((f) => f.id === id), kept);
        return box.firstElementChild.outerHTML;
      }, [F.progress, [entries[0], entries[2]]]));
    await page.click('#detailCancel');
    await page.click('#modalOverlay.open #confirmOk');
    await waitClosed(page);
    assert.deepEqual((await stored(id)).data[F.progress], entries, 'cancelling leaves the stored entries');

    await page.evaluate((x) => App.detail.open(x), id);
    await page.waitForSelector('#detailPanel.open');
    await page.click(`${control('progress')} .progress-entry[data-idx="0"] .progress-entry-del`);
    await page.click(`${control('progress')} .progress-entry[data-idx="0"] .progress-entry-del`);
    await page.fill(textarea, ' 四 ');
    const started = Date.now();
    await expectToast(page, '事项保存成功', () => page.press(textarea, 'Control+Enter'));
    const saved = (await stored(id)).data[F.progress];
    assert.deepEqual(saved.map((e) => e.text), ['三', '四']);
    assert.equal(saved[0].at, entries[2].at);
    assert.ok(saved[1].at >= started);
    assertNoErrors();
  });

  test('the time grid: structure, preselection, auto-close, outside click, clearing and placement', async () => {
    const id = await addItem({ [F.name]: '有时间', [F.time]: '09:30' });
    const { page, assertNoErrors } = await openList();
    const trigger = `${control('time')}[data-role="time-trigger"]`;
    const shown = () => page.$eval(`${control('time')}.time-picker-wrap`, (w) => [
      w.querySelector('[data-role="time-value"]').value,
      w.querySelector('.time-trigger-value').textContent,
      w.querySelector('.time-trigger-value').classList.contains('placeholder')]);
    const grid = () => page.evaluate(() => {
      const panels = document.querySelectorAll('.time-grid-panel');
      if (panels.length === 0) return null;
      const p = panels[0];
      return {
        count: panels.length,
        inBody: p.parentElement === document.body,
        summary: p.querySelector('[data-role="summary"]').textContent,
        selected: Array.from(p.querySelectorAll('.time-cell.selected')).map((c) => `${c.dataset.part}:${c.dataset.value}`)
      };
    });
    const cell = (part, value) => `.time-grid-panel .time-cell[data-part="${part}"][data-value="${value}"]`;

    await page.evaluate((x) => App.detail.open(x), id);
    await page.waitForSelector('#detailPanel.open');
    await page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running'));
    await page.click(trigger);
    assert.deepEqual(await grid(), { count: 1, inBody: true, summary: '09:30', selected: ['hour:09', 'minute:30'] });
    assert.deepEqual(await page.evaluate(() => {
      const p = document.querySelector('.time-grid-panel');
      const texts = (sel) => Array.from(p.querySelectorAll(sel)).map((e) => e.textContent);
      return {
        blocks: Array.from(p.children).map((c) => c.className),
        titles: texts('.time-panel-col-title'),
        hours: texts('.time-grid-hours .time-cell').join(' '),
        minutes: texts('.time-grid-minutes .time-cell').length,
        lastMinute: p.querySelector('.time-grid-minutes .time-cell:last-child').dataset.value,
        close: p.querySelector('[data-role="close"]').title,
        clear: p.querySelector('.time-panel-footer .time-panel-clear').textContent
      };
    }), {
      blocks: ['time-panel-header', 'time-panel-body', 'time-panel-footer'],
      titles: ['小时', '分钟'],
      hours: Array.from({ length: 24 }, (_, i) => String(i).padStart(2, '0')).join(' '),
      minutes: 60,
      lastMinute: '59',
      close: '关闭',
      clear: '清除'
    });

    // Below the control, 6 px down, kept 8 px inside the window's right edge.
    const place = () => page.evaluate((sel) => {
      const c = document.querySelector(sel).closest('.time-picker-wrap').getBoundingClientRect();
      const p = document.querySelector('.time-grid-panel').getBoundingClientRect();
      return { cTop: c.top, cBottom: c.bottom, top: p.top, bottom: p.bottom, left: p.left, right: p.right, width: p.width,
        height: p.height, winW: innerWidth, winH: innerHeight };
    }, trigger);
    let at = await place();
    assert.equal(at.width, 500);
    assert.equal(Math.round(at.top), Math.round(at.cBottom + 6));
    assert.equal(Math.round(at.right), at.winW - 8);
    await page.screenshot({ path: path.join(OUT, 'web-detail-time-grid.png') });

    // One click on a minute keeps the hour and closes the grid.
    await page.click(cell('minute', '45'));
    assert.equal(await grid(), null);
    assert.deepEqual(await shown(), ['09:45', '09:45', false]);

    // The trigger toggles; a click elsewhere, in the capture phase, closes.
    await page.click(trigger);
    assert.notEqual(await grid(), null, 'the opening click does not close it');
    await page.click(trigger);
    assert.equal(await grid(), null);
    await page.click(trigger);
    await page.click(control('name'));
    assert.equal(await grid(), null);
    assert.ok(await isOpen(page), 'the click outside does not close the panel');
    await page.click(trigger);
    await page.click(`${control('time')}[data-role="time-clear"]`);
    assert.equal(await grid(), null, 'the control\'s clear button closes the grid');
    assert.deepEqual(await shown(), ['', '点击选择时间', true]);

    // Empty: an hour alone only selects; the minute completes and closes.
    await page.click(trigger);
    assert.deepEqual(await grid(), { count: 1, inBody: true, summary: '—:—', selected: [] });
    await page.click(cell('hour', '14'));
    assert.deepEqual(await grid(), { count: 1, inBody: true, summary: '14:—', selected: ['hour:14'] });
    await page.click(cell('hour', '15'));
    assert.deepEqual(await grid(), { count: 1, inBody: true, summary: '15:—', selected: ['hour:15'] });
    await page.click(cell('minute', '05'));
    assert.equal(await grid(), null);
    assert.deepEqual(await shown(), ['15:05', '15:05', false]);
    await expectToast(page, '事项保存成功', () => page.click('#detailSave'));
    assert.equal((await stored(id)).data[F.time], '15:05');

    // The grid's own clear; the grid closes with the panel. Saved empty: null.
    await page.evaluate((x) => App.detail.open(x), id);
    await page.waitForSelector('#detailPanel.open');
    await page.click(trigger);
    await page.click('.time-grid-panel .time-panel-clear');
    assert.equal(await grid(), null);
    assert.deepEqual(await shown(), ['', '点击选择时间', true]);
    await page.click(trigger);
    await page.evaluate(() => App.detail.close());
    assert.equal(await grid(), null);
    await page.evaluate((x) => App.detail.open(x), id);
    await page.waitForSelector('#detailPanel.open');
    await page.click(`${control('time')}[data-role="time-clear"]`);
    await expectToast(page, '事项保存成功', () => page.click('#detailSave'));
    assert.equal((await stored(id)).data[F.time], null);

    // A short window: no room below, so the grid opens above the control.
    await page.setViewportSize({ width: 1280, height: 560 });
    await page.evaluate((x) => App.detail.open(x), id);
    await page.waitForSelector('#detailPanel.open');
    await page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running'));
    await page.click(trigger);
    at = await place();
    assert.ok(at.cBottom + 6 + at.height > at.winH - 8, 'the case needs the room below to be short');
    assert.equal(Math.round(at.top), Math.round(at.cTop - at.height - 6));
    await page.evaluate(() => App.detail.close());

    // A narrow window: never left of 8 px.
    await page.setViewportSize({ width: 400, height: 900 });
    await page.evaluate((x) => App.detail.open(x), id);
    await page.waitForSelector('#detailPanel.open');
    await page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running'));
    await page.click(trigger);
    at = await place();
    assert.ok(at.left >= 8 && at.right <= at.winW - 8, `placed ${at.left}..${at.right} in ${at.winW}`);
    assertNoErrors();
  });

  test('an item of a system view opens with its own list\'s fields; saving and deleting rebuild the view', async () => {
    const listId = (await api('POST', '/api/lists', { name: OTHER, groupName: null, order: 6, createdAt: 2 })).id;
    const f = {};
    for (const [key, name, type, extra] of [['name', '事项', 'text', { order: 1 }],
      ['status', '状态', 'single-select', { order: 2, options: STATUS }], ['due', '截止日期', 'date', { order: 3 }]]) {
      f[key] = (await api('POST', '/api/fields', { listId, name, type, options: [], visible: true, ...extra })).id;
    }
    const { page, assertNoErrors } = await openList();
    const due = await page.evaluate(() => { const d = new Date(); return new Date(d.getFullYear(), d.getMonth(), d.getDate() - 3).getTime(); });
    const post = async (name) => (await api('POST', '/api/items',
      { listId, data: { [f.name]: name, [f.status]: '进行中', [f.due]: due }, createdAt: 5, updatedAt: 5 })).id;
    const late = await post('超期一');
    const later = await post('超期二');

    await page.click('#navList .nav-system-item[data-virtual="overdue"]');
    await page.waitForSelector(`#tableWrap tr[data-item-id="${late}"]`);
    await page.click(`#tableWrap tr[data-item-id="${late}"] td:first-child`);
    await page.waitForSelector('#detailPanel.open');
    assert.equal(await page.textContent('#detailPanel .detail-title'), '编辑事项');
    assert.deepEqual(await page.$$eval('#detailPanel .detail-field-label', (ls) => ls.map((l) => l.textContent)), ['事项', '状态', '截止日期']);
    assert.equal(await page.inputValue(`#detailPanel [data-field-id="${f.name}"]`), '超期一');

    await page.selectOption(`#detailPanel [data-field-id="${f.status}"]`, '已完成');
    await expectToast(page, '事项保存成功', () => page.click('#detailSave'));
    await waitClosed(page);
    await page.waitForFunction((x) => !document.querySelector(`#tableWrap tr[data-item-id="${x}"]`), late);
    const doc = await stored(late);
    assert.deepEqual([doc.listId, doc.createdAt, doc.data[f.status], doc.data[f.name]], [listId, 5, '已完成', '超期一']);
    assert.equal(await page.evaluate(() => App.state.virtualView), 'overdue');
    assert.ok(await page.evaluate((x) => App.state.virtualItems.some((v) => v.id === x), later));

    await page.evaluate(([x, l]) => App.detail.openVirtual(x, l), [later, listId]);
    await page.waitForSelector('#detailPanel.open #detailDelete');
    await page.click('#detailDelete');
    await expectToast(page, '事项已删除', () => page.click('#confirmOk'));
    await page.waitForFunction((x) => !App.state.virtualItems.some((v) => v.id === x), later);
    assert.equal((await items(listId)).some((i) => i.id === later), false);

    // The view's fields are forgotten: a list's new item shows that list's fields.
    await page.click(`#navList .nav-item[data-list-id="${ids[LIST]}"]`);
    await waitForList(page, LIST);
    await page.click('#btnNewItem');
    await page.waitForSelector('#detailPanel.open');
    assert.equal(await page.textContent('#detailPanel .detail-field-label'), '名称');
    assertNoErrors();
  });

  test('an item of a system view that cannot be read opens nothing and says nothing', async () => {
    const { page, errors } = await openList();
    const gone = await addItem({ [F.name]: '马上删除' });
    await api('DELETE', `/api/items/${gone}`);
    const refused = await addItem({ [F.name]: '读不到' });
    await page.route(`**/api/items/${refused}`, (r) => r.fulfill({ status: 500, contentType: 'text/plain', body: 'disk I/O error\n' }));
    for (const id of [gone, refused]) {
      const answered = page.waitForResponse((r) => r.url().endsWith(`/api/items/${id}`));
      await page.evaluate(([x, l]) => App.detail.openVirtual(x, l), [id, ids[LIST]]);
      await answered;
      await page.evaluate(() => new Promise((r) => setTimeout(r, 300)));
      assert.equal(await isOpen(page), false, String(id));
      assert.equal(await page.$$eval('#toastContainer .toast', (ts) => ts.length), 0, String(id));
    }
    assert.deepEqual(errors.filter((e) => !/status of (404|500)/.test(e)), []);
  });
});
