// The search box against the real server: results of several lists drawn
// as the user types, the words marked (also across full-width text), the
// line where a word matched outside the name, the keyboard flow with no
// mouse event at all (Ctrl+K or "/", type, ↓, Enter opens the item with its
// own list's fields, Esc back to the list or the view shown before), an
// answer to an older query dropped, and the results following a save or a
// delete made in the panel opened from them.
const fs = require('node:fs');
const path = require('node:path');
const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const { waitForList } = require('../helpers/browser');
const { useSession, expectToast } = require('../helpers/e2e');

const OUT = path.join(__dirname, '..', '..', 'out');
const SEEDED = '示例列表';
const CLIENTS = '客户项目';

// What the result view shows: the title, each row's name, list, due date,
// status and line with marks written ⟦like this⟧, the chosen row, and where
// the focus is.
function resultView(page) {
  return page.evaluate(() => {
    const marked = (el) => {
      if (!el) return '';
      let out = '';
      for (const n of el.childNodes) {
        out += n.nodeType === 1 && n.tagName === 'MARK' ? `⟦${n.textContent}⟧` : n.textContent;
      }
      return out;
    };
    const input = document.getElementById('searchInput');
    return {
      title: document.getElementById('currentListName').textContent,
      rows: Array.from(document.querySelectorAll('#searchResults [role="option"]'), (r) => ({
        name: marked(r.querySelector('.search-name')),
        list: r.querySelector('.search-list').textContent,
        due: r.querySelector('.search-date').textContent,
        status: r.querySelector('.search-status').textContent,
        line: marked(r.querySelector('.search-snippet'))
      })),
      chosen: input.getAttribute('aria-activedescendant'),
      selected: Array.from(document.querySelectorAll('#searchResults [aria-selected="true"]'), (r) => r.id),
      empty: (document.querySelector('#tableWrap .empty-title') || { textContent: '' }).textContent,
      focus: document.activeElement ? document.activeElement.id : ''
    };
  });
}

const titled = (page, title) =>
  page.waitForFunction((t) => document.getElementById('currentListName').textContent === t, title);

const isFocused = (page, selector) => page.waitForFunction(
  (s) => !!document.activeElement && document.activeElement.matches(s), selector);

// Presses Tab until the focused element matches `selector`; bounded.
async function tabTo(page, selector, { max = 80, back = false } = {}) {
  for (let i = 0; i < max; i++) {
    if (await page.evaluate((s) => !!document.activeElement && document.activeElement.matches(s), selector)) return;
    await page.keyboard.press(back ? 'Shift+Tab' : 'Tab');
  }
  throw new Error(`Tab never reached ${selector}`);
}

describe('searching from the sidebar', { timeout: 600000 }, () => {
  const s = useSession(async (s) => {
    const { api } = s;
    const [seeded] = await api('GET', '/api/lists');
    s.ids[SEEDED] = seeded.id;
    const seededFields = await api('GET', `/api/fields?listId=${seeded.id}`);
    const seededName = seededFields.find((f) => f.type === 'text');
    const seededStatus = seededFields.find((f) => f.systemKey === 'status');
    const seededDue = seededFields.find((f) => f.systemKey === 'dueDate');
    s.seededName = seededName;
    const list = await api('POST', '/api/lists', { name: CLIENTS, groupName: null, order: 5, createdAt: Date.now() });
    s.ids[CLIENTS] = list.id;
    const field = async (name, type, order, extra = {}) =>
      api('POST', '/api/fields', { listId: list.id, name, type, options: [], order, visible: true, ...extra });
    const f = {
      name: await field('名称', 'text', 1),
      notes: await field('备注', 'text', 2),
      tags: await field('标签', 'multi-select', 3, { options: [{ label: '重要客户', color: 'red' }, { label: '回访', color: 'blue' }] }),
      state: await field('阶段', 'single-select', 4, { options: [{ label: '跟进中', color: 'green' }] })
    };
    s.fields = f;
    const now = Date.now();
    const due = new Date(2030, 0, 15, 9, 0).getTime();
    s.items = {
      report: await api('POST', '/api/items', {
        listId: seeded.id, createdAt: now, updatedAt: now,
        data: { [seededName.id]: '季度报告初稿', [seededStatus.id]: '进行中', [seededDue.id]: due }
      }),
      call: await api('POST', '/api/items', {
        listId: list.id, createdAt: now + 1, updatedAt: now + 1,
        data: { [f.name.id]: '联系客户', [f.notes.id]: '先整理上个季度报告里的数据，再约时间', [f.tags.id]: ['重要客户'], [f.state.id]: '跟进中' }
      }),
      wide: await api('POST', '/api/items', {
        listId: list.id, createdAt: now + 2, updatedAt: now + 2,
        data: { [f.name.id]: 'ＡＢＣ１２３ 对账', [f.tags.id]: ['回访'] }
      })
    };
  });

  test('results of every list as you type, marked, with the line where the words are', async () => {
    const { page, assertNoErrors } = await s.openList(SEEDED);
    await page.focus('#searchInput');
    await page.keyboard.type('报告');
    await titled(page, '搜索：报告');
    let view = await resultView(page);
    // The item whose name holds the word first, then the more recently updated.
    assert.deepEqual(view.rows, [
      { name: '季度⟦报告⟧初稿', list: SEEDED, due: '2030-01-15', status: '进行中', line: '' },
      { name: '联系客户', list: CLIENTS, due: '—', status: '跟进中', line: '备注：先整理上个季度⟦报告⟧里的数据，再约时间' }
    ]);
    assert.equal(await page.textContent('#tableWrap .search-summary'), '找到 2 条事项');
    assert.equal(await page.getAttribute('#searchInput', 'aria-expanded'), 'true');
    assert.equal(await page.$('#toolbar #btnNewItem'), null, 'no list toolbar over the results');

    // Several words, one in an option label; a half-width query on full-width text.
    await page.fill('#searchInput', '');
    await page.keyboard.type('客户 重要');
    await titled(page, '搜索：客户 重要');
    view = await resultView(page);
    assert.deepEqual(view.rows.map((r) => [r.name, r.line]), [['联系⟦客户⟧', '标签：⟦重要客户⟧']]);
    await page.fill('#searchInput', 'c12');
    await titled(page, '搜索：c12');
    view = await resultView(page);
    assert.deepEqual(view.rows.map((r) => r.name), ['ＡＢ⟦Ｃ１２⟧３ 对账']);

    // Nothing found.
    await page.fill('#searchInput', '不存在的字词');
    await titled(page, '搜索：不存在的字词');
    view = await resultView(page);
    assert.deepEqual([view.rows, view.empty], [[], '没有找到匹配的事项']);
    assert.equal(await page.getAttribute('#searchInput', 'aria-expanded'), 'false');

    // Emptying the box brings the list back.
    await page.fill('#searchInput', '');
    await waitForList(page, SEEDED);
    assert.equal(await page.evaluate(() => App.state.currentListId), s.ids[SEEDED]);
    await page.screenshot({ path: path.join(OUT, 'web-search-after.png') });
    assertNoErrors();
  });

  test('keyboard only: Ctrl+K, type, ↓, Enter, Esc back to the list and the row; "/" from a view and back to its entry', async () => {
    const { page, assertNoErrors } = await s.session.openPage({
      beforeLoad: (p) => p.addInitScript(() => {
        window.mouseEvents = 0;
        for (const type of ['mousedown', 'mouseup', 'pointerdown']) {
          window.addEventListener(type, () => { window.mouseEvents += 1; }, true);
        }
      })
    });
    await waitForList(page, SEEDED);
    await tabTo(page, '#tableWrap tbody tr[data-item-id]');
    const startRow = `#tableWrap tbody tr[data-item-id="${await page.evaluate(() => document.activeElement.dataset.itemId)}"]`;

    await page.keyboard.press('Control+K');
    await isFocused(page, '#searchInput');
    await page.keyboard.type('报告');
    await titled(page, '搜索：报告');
    await page.waitForFunction(() => document.querySelectorAll('#searchResults [role="option"]').length === 2);
    let view = await resultView(page);
    assert.deepEqual([view.chosen, view.selected, view.focus], [null, [], 'searchInput']);
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    view = await resultView(page);
    assert.deepEqual([view.chosen, view.selected, view.focus], ['searchResult1', ['searchResult1'], 'searchInput']);
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('ArrowDown');
    assert.equal((await resultView(page)).chosen, 'searchResult1', 'the last row stays chosen');

    // Enter opens the chosen item with its own list's fields.
    await page.keyboard.press('Enter');
    await page.waitForSelector('#detailPanel.open .detail-body');
    const labels = await page.$$eval('#detailPanel .detail-field-label', (ls) => ls.map((l) => l.textContent));
    assert.deepEqual(labels, ['名称', '备注', '标签', '阶段']);
    assert.equal(await page.inputValue(`#detailPanel [data-field-id="${s.fields.name.id}"]`), '联系客户');
    // Esc closes the panel, the focus back in the box; Esc again ends the search.
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.getElementById('detailPanel').classList.contains('open'));
    await isFocused(page, '#searchInput');
    assert.equal((await resultView(page)).title, '搜索：报告');
    await page.keyboard.press('Escape');
    await waitForList(page, SEEDED);
    assert.equal(await page.inputValue('#searchInput'), '');
    assert.equal(await page.getAttribute('#searchInput', 'aria-expanded'), 'false');
    // The focus is back on the row it left for the search, redrawn since.
    await isFocused(page, startRow);

    // "/" typed in the box is text; in the panel's input too.
    await page.keyboard.press('Control+K');
    await isFocused(page, '#searchInput');
    await page.keyboard.type('a/b');
    assert.equal(await page.inputValue('#searchInput'), 'a/b');
    await isFocused(page, '#searchInput');
    await page.keyboard.press('Escape');
    await waitForList(page, SEEDED);
    await isFocused(page, startRow);

    // From a system view: "/" focuses the box, Enter opens the first result,
    // Esc twice brings the view back.
    await tabTo(page, '#navList [data-virtual="today"] .nav-link', { back: true });
    await page.keyboard.press('Enter');
    await titled(page, '今天工作');
    await page.keyboard.press('/');
    await isFocused(page, '#searchInput');
    assert.equal(await page.inputValue('#searchInput'), '', 'the "/" that focused the box is not typed into it');
    await page.keyboard.type('季度');
    await titled(page, '搜索：季度');
    await page.keyboard.press('Enter');
    await page.waitForSelector('#detailPanel.open .detail-body');
    const nameInput = `#detailPanel [data-field-id="${s.seededName.id}"]`;
    assert.equal(await page.inputValue(nameInput), '季度报告初稿');
    await tabTo(page, nameInput);
    await page.keyboard.press('End');
    await page.keyboard.type('/');
    assert.equal(await page.inputValue(nameInput), '季度报告初稿/');
    assert.equal(await page.evaluate(() => document.activeElement.closest('#detailPanel') !== null), true,
      '"/" inside the panel stays there');
    await page.keyboard.press('Escape');
    // The panel asks before dropping the "/" typed into it.
    await page.waitForSelector('#modalOverlay.open #confirmOk');
    await tabTo(page, '#confirmOk');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => !document.getElementById('detailPanel').classList.contains('open'));
    await isFocused(page, '#searchInput');
    await page.keyboard.press('Escape');
    await titled(page, '今天工作');
    assert.equal(await page.evaluate(() => App.state.virtualView), 'today');
    await isFocused(page, '#navList [data-virtual="today"] .nav-link');

    assert.equal(await page.evaluate(() => window.mouseEvents), 0, 'no mouse event reached the page');
    assertNoErrors();
  });

  test('an answer to an older query is dropped; a list chosen meanwhile wins', async () => {
    const { page, assertNoErrors } = await s.openList(SEEDED);
    // The first query's answer is held until the next one has been drawn.
    let release;
    const held = new Promise((resolve) => { release = resolve; });
    let holding = true;
    await page.route('**/api/search?*', async (route) => {
      const q = new URL(route.request().url()).searchParams.get('q');
      if (holding && q === '客户') {
        holding = false;
        await held;
      }
      await route.continue();
    });
    await page.fill('#searchInput', '客户');
    await page.fill('#searchInput', 'c12');
    await titled(page, '搜索：c12');
    release();
    // Let the held answer arrive; the view must stay on the latest query.
    await page.waitForTimeout(300);
    let view = await resultView(page);
    assert.deepEqual([view.title, view.rows.map((r) => r.name)], ['搜索：c12', ['ＡＢ⟦Ｃ１２⟧３ 对账']]);

    // A list clicked while an answer is on its way: the list shows, the box empties.
    let releaseAgain;
    const heldAgain = new Promise((resolve) => { releaseAgain = resolve; });
    await page.unroute('**/api/search?*');
    await page.route('**/api/search?*', async (route) => {
      await heldAgain;
      await route.continue();
    });
    await page.fill('#searchInput', '季度');
    await page.click(`#navList .nav-item[data-list-id="${s.ids[CLIENTS]}"]`);
    await waitForList(page, CLIENTS);
    releaseAgain();
    await page.waitForTimeout(300);
    view = await resultView(page);
    assert.equal(view.title, CLIENTS);
    assert.equal(await page.inputValue('#searchInput'), '');
    assert.ok(await page.$('#tableWrap table'), 'the list\'s table stays');
    assertNoErrors();
  });

  test('saving or deleting from the panel opened from the results redraws them', async () => {
    const { page, assertNoErrors } = await s.openList(SEEDED);
    await page.fill('#searchInput', '季度');
    await titled(page, '搜索：季度');
    await page.waitForFunction(() => document.querySelectorAll('#searchResults [role="option"]').length === 2);
    // Light and dark screenshots of the results, at 1280 px.
    fs.mkdirSync(OUT, { recursive: true });
    await page.keyboard.press('ArrowDown');
    await page.screenshot({ path: path.join(OUT, 'web-search-light.png') });
    await page.emulateMedia({ colorScheme: 'dark' });
    await page.screenshot({ path: path.join(OUT, 'web-search-dark.png') });
    await page.emulateMedia({ colorScheme: 'light' });

    // The notes no longer hold the word: the row leaves the results.
    await page.click('#searchResults [role="option"]:nth-child(2)');
    await page.waitForSelector('#detailPanel.open .detail-body');
    await page.fill(`#detailPanel [data-field-id="${s.fields.notes.id}"]`, '数据已整理');
    await expectToast(page, '事项保存成功', () => page.click('#detailSave'));
    await page.waitForFunction(() => document.querySelectorAll('#searchResults [role="option"]').length === 1);
    assert.equal((await resultView(page)).title, '搜索：季度');

    // Deleting the last one leaves none.
    await page.click('#searchResults [role="option"]');
    await page.waitForSelector('#detailPanel.open #detailDelete');
    await page.click('#detailDelete');
    await expectToast(page, '事项已删除', () => page.click('#confirmOk'));
    await page.waitForFunction(() => document.querySelector('#tableWrap .empty-title') !== null);
    const view = await resultView(page);
    assert.deepEqual([view.title, view.empty, view.rows], ['搜索：季度', '没有找到匹配的事项', []]);
    assertNoErrors();
  });
});
