// The page by keyboard alone: no mouse event reaches it (the page counts
// them and the test ends on zero). Lists are switched, an item opened,
// edited and saved, the table sorted by the menu and filtered, an item
// moved to another list, a choice cell edited, and every dialog opened and
// closed, with the focus checked after each step.
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startSession, waitForList } = require('../helpers/browser');

const SEEDED = '示例列表';
const OTHER = '键盘列表';

// What has the focus, as a short description the assertions compare.
function focused(page) {
  return page.evaluate(() => {
    const el = document.activeElement;
    if (!el || el === document.body) return 'body';
    const row = el.closest('tr[data-item-id]');
    return {
      id: el.id || '',
      tag: el.tagName.toLowerCase(),
      cls: el.className && typeof el.className === 'string' ? el.className : '',
      row: row ? Number(row.dataset.itemId) : null,
      action: el.getAttribute('data-action') || '',
      text: (el.textContent || '').trim().slice(0, 30),
      inPanel: !!el.closest('#detailPanel'),
      inDialog: !!el.closest('#modalOverlay'),
      inMenu: el.closest('.dropdown-menu') ? el.closest('.dropdown-menu').id : '',
      inPopover: !!el.closest('.popover')
    };
  });
}

// Presses Tab until the focused element matches `selector`; a bounded walk
// that fails when the natural order never reaches it.
async function tabTo(page, selector, { max = 80, back = false } = {}) {
  const walked = [];
  for (let i = 0; i < max; i++) {
    if (await page.evaluate((s) => !!document.activeElement && document.activeElement.matches(s), selector)) return i;
    await page.keyboard.press(back ? 'Shift+Tab' : 'Tab');
    const f = await focused(page);
    walked.push(f === 'body' ? f : `${f.tag}#${f.id}.${f.cls}[${f.row || f.action}]`);
  }
  throw new Error(`Tab never reached ${selector}; walked ${walked.join(' > ')}`);
}

const isFocused = (page, selector) => page.waitForFunction(
  (s) => !!document.activeElement && document.activeElement.matches(s), selector);

describe('the page by keyboard only', { timeout: 1200000 }, () => {
  let session;
  let seededId;
  let otherId;
  let fields;

  before(async () => {
    session = await startSession();
    const { api } = session.server;
    [{ id: seededId }] = await api('GET', '/api/lists');
    fields = await api('GET', `/api/fields?listId=${seededId}`);
    const other = await api('POST', '/api/lists', { name: OTHER, groupName: null, order: 5, createdAt: Date.now() });
    otherId = other.id;
    await api('POST', '/api/fields', { listId: otherId, name: '事项名称', type: 'text', options: [], order: 1, visible: true });
  });

  after(async () => {
    if (session) await session.close();
  });

  async function openKeyboardPage() {
    const opened = await session.openPage({
      beforeLoad: (p) => p.addInitScript(() => {
        window.mouseEvents = 0;
        for (const type of ['mousedown', 'mouseup', 'pointerdown']) {
          window.addEventListener(type, () => { window.mouseEvents += 1; }, true);
        }
      })
    });
    await waitForList(opened.page, SEEDED);
    return opened;
  }

  const nameField = () => fields.find((f) => f.type === 'text');
  const statusField = () => fields.find((f) => f.systemKey === 'status');

  test('switch lists, open, edit and save an item, sort by the menu, filter', async () => {
    const { page, assertNoErrors } = await openKeyboardPage();
    const { api } = session.server;

    // Switch to the other list and back, from the sidebar.
    await tabTo(page, `#navList .nav-item[data-list-id="${otherId}"] .nav-link`);
    await page.keyboard.press('Enter');
    await waitForList(page, OTHER);
    await isFocused(page, `#navList .nav-item[data-list-id="${otherId}"] .nav-link`);
    await tabTo(page, `#navList .nav-item[data-list-id="${seededId}"] .nav-link`, { back: true });
    await page.keyboard.press('Enter');
    await waitForList(page, SEEDED);

    // Into the table: the first row takes the focus; arrows move it.
    await tabTo(page, '#tableWrap tbody tr[data-item-id]');
    const rows = await page.$$eval('#tableWrap tbody tr[data-item-id]', (trs) => trs.map((tr) => Number(tr.dataset.itemId)));
    assert.equal((await focused(page)).row, rows[0]);
    await page.keyboard.press('ArrowDown');
    assert.equal((await focused(page)).row, rows[1]);
    await page.keyboard.press('ArrowUp');
    assert.equal((await focused(page)).row, rows[0]);

    // Enter opens it in the panel, focused on its first field.
    await page.keyboard.press('Enter');
    await page.waitForSelector('#detailPanel.open');
    await page.waitForFunction(() => document.activeElement && document.activeElement.closest('#detailPanel .detail-body'));
    // Tab stays inside the panel.
    for (let i = 0; i < 25; i++) {
      await page.keyboard.press('Tab');
      assert.ok((await focused(page)).inPanel, `Tab ${i + 1} left the panel`);
    }
    // Edit the name and save with Ctrl+Enter.
    await tabTo(page, `#detailPanel [data-field-id="${nameField().id}"]`);
    await page.keyboard.press('Control+A');
    await page.keyboard.type('键盘改的名字');
    await page.keyboard.press('Control+Enter');
    await page.waitForFunction(() => !document.getElementById('detailPanel').classList.contains('open'));
    const saved = await api('GET', `/api/items/${rows[0]}`);
    assert.equal(saved.data[nameField().id], '键盘改的名字');
    // The focus is back on the row that was opened.
    await page.waitForFunction((id) => document.activeElement && document.activeElement.matches(`tr[data-item-id="${id}"]`), rows[0]);

    // Sort by the menu: open it, walk to "事项名称", choose it, Esc.
    await tabTo(page, '#btnSort', { back: true });
    await page.keyboard.press('Enter');
    await page.waitForSelector('#sortMenu.open');
    await page.waitForFunction(() => document.activeElement && document.activeElement.closest('#sortMenu'));
    for (let i = 0; i < 10; i++) {
      if ((await focused(page)).text.includes('事项名称')) break;
      await page.keyboard.press('ArrowDown');
    }
    assert.ok((await focused(page)).text.includes('事项名称'));
    await page.keyboard.press('Enter');
    await page.waitForFunction((key) => App.state.sortBy === key && App.state.sortOrder === 'asc', `field_${nameField().id}`);
    assert.equal((await focused(page)).inMenu, 'sortMenu', 'the menu stays open with the focus in it');
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.querySelector('#sortMenu.open'));
    await isFocused(page, '#btnSort');
    assert.match(await page.textContent('#btnSort'), /事项名称/, 'the sort button names the sort field');
    const names = await page.$$eval('#tableWrap tbody tr[data-item-id] td:nth-child(2)', (tds) => tds.map((td) => td.textContent));
    assert.deepEqual(names, names.slice().sort());

    // Filter: the menu opens at its first control ("/" focuses the search
    // box, search.test.js).
    await tabTo(page, '#btnFilter', { back: true });
    await page.keyboard.press('Enter');
    await page.waitForSelector('#filterMenu.open');
    await isFocused(page, '#filterMenu #addFilter');
    await page.keyboard.press('Enter');
    await page.waitForSelector('#filterMenu .filter-row');
    await tabTo(page, '#filterMenu .filter-row [data-type="value"]');
    await page.keyboard.type('骨架');
    await page.waitForFunction(() => document.querySelectorAll('#tableWrap tbody tr[data-item-id]').length === 1);
    // Esc closes it, and the focus goes back to its button.
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.querySelector('#filterMenu.open'));
    await isFocused(page, '#btnFilter');
    assert.equal(await page.textContent('#btnFilter .btn-badge'), '1');

    assert.equal(await page.evaluate(() => window.mouseEvents), 0, 'no mouse event reached the page');
    assertNoErrors();
  });

  test('move an item, edit a choice cell, delete by key, and every dialog opens and closes', async () => {
    const { api } = session.server;
    const extra = await api('POST', '/api/items', {
      listId: seededId, createdAt: Date.now() + 10, updatedAt: Date.now() + 10,
      data: { [nameField().id]: '要移动的事项', [statusField().id]: '未开始' }
    });
    const { page, assertNoErrors } = await openKeyboardPage();

    // A choice cell: Space opens its listbox at the chosen option, arrows walk, Enter chooses.
    await tabTo(page, `#tableWrap tbody tr[data-item-id="${extra.id}"]`);
    await tabTo(page, `tr[data-item-id="${extra.id}"] .cell-inline-edit[data-field-id="${statusField().id}"]`);
    await page.keyboard.press('Space');
    await page.waitForSelector('.popover:not(.popover-hidden) [role="listbox"]');
    await page.waitForFunction(() => document.activeElement && document.activeElement.matches('.popover [role="option"][aria-selected="true"]'));
    assert.equal((await focused(page)).text, '未开始');
    await page.keyboard.press('ArrowRight');
    assert.equal((await focused(page)).text, '进行中');
    await page.keyboard.press('Enter');
    await page.waitForSelector('.popover.popover-hidden', { state: 'attached' });
    assert.equal((await api('GET', `/api/items/${extra.id}`)).data[statusField().id], '进行中');
    await isFocused(page, `tr[data-item-id="${extra.id}"] .cell-inline-edit[data-field-id="${statusField().id}"]`);
    // Esc closes a popover without a change.
    await page.keyboard.press('Enter');
    await page.waitForSelector('.popover:not(.popover-hidden)');
    await page.keyboard.press('Escape');
    await page.waitForSelector('.popover.popover-hidden', { state: 'attached' });
    await isFocused(page, `tr[data-item-id="${extra.id}"] .cell-inline-edit[data-field-id="${statusField().id}"]`);

    // Move: the row's move button, then the other list's card.
    await tabTo(page, `tr[data-item-id="${extra.id}"] [data-action="move-item"]`);
    await page.keyboard.press('Enter');
    await page.waitForSelector('#modalOverlay.open .move-list-card');
    await isFocused(page, `#modalOverlay .move-list-card[data-list-id="${otherId}"]`);
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => !document.getElementById('modalOverlay').classList.contains('open'));
    assert.equal((await api('GET', `/api/items/${extra.id}`)).listId, otherId);
    // The row is gone; the focus stays in the table.
    await page.waitForFunction(() => document.activeElement && document.activeElement.closest('#tableWrap'));

    // Delete asks first; Esc keeps the item and gives the focus back to its row.
    await tabTo(page, '#tableWrap tbody tr[data-item-id]');
    const rowId = (await focused(page)).row;
    await page.keyboard.press('Delete');
    await page.waitForSelector('#modalOverlay.open #confirmCancel');
    await isFocused(page, '#confirmCancel');
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.getElementById('modalOverlay').classList.contains('open'));
    await isFocused(page, `tr[data-item-id="${rowId}"]`);

    // Every dialog: opened by keyboard, focused inside, held, closed by Esc
    // with the focus back on what opened it.
    const dialogs = [
      { opener: '#btnNewList', inside: '#newListName' },
      { opener: '#btnNewGroup', inside: '#newGroupName' },
      { opener: `#navList .nav-item[data-list-id="${seededId}"] [data-action="rename-list"]`, inside: '#renameListInput' },
      { opener: `#navList .nav-item[data-list-id="${seededId}"] [data-action="archive-list"]`, inside: '#confirmCancel' },
      { opener: `#navList .nav-item[data-list-id="${seededId}"] [data-action="delete-list"]`, inside: '#confirmCancel' },
      { opener: '#btnFieldMgr', inside: '#modalOverlay .field-list-item [data-action="toggle-visible"]' }
    ];
    for (const d of dialogs) {
      await tabTo(page, d.opener, { max: 120 });
      await page.keyboard.press('Enter');
      await page.waitForSelector('#modalOverlay.open [role="dialog"], #modalOverlay.open [role="alertdialog"]');
      await isFocused(page, d.inside);
      for (let i = 0; i < 12; i++) {
        await page.keyboard.press('Tab');
        assert.ok((await focused(page)).inDialog, `Tab left the dialog of ${d.opener}`);
      }
      await page.keyboard.press('Escape');
      await page.waitForFunction(() => !document.getElementById('modalOverlay').classList.contains('open'));
      await isFocused(page, d.opener);
    }

    // The field manager's inner views: the add form and the template picker
    // go back to the field list on Esc, and the list closes on a second Esc.
    await tabTo(page, '#btnFieldMgr', { back: true });
    await page.keyboard.press('Enter');
    await page.waitForSelector('#modalOverlay.open #addFieldBtn');
    await tabTo(page, '#addFieldBtn');
    await page.keyboard.press('Enter');
    await isFocused(page, '#fieldName');
    await page.keyboard.press('Escape');
    await page.waitForSelector('#modalOverlay.open #addSysFieldBtn');
    await tabTo(page, '#addSysFieldBtn');
    await page.keyboard.press('Enter');
    await page.waitForSelector('#modalOverlay.open .sys-field-card');
    assert.ok((await focused(page)).inDialog);
    await page.keyboard.press('Escape');
    await page.waitForSelector('#modalOverlay.open #addSysFieldBtn');
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.getElementById('modalOverlay').classList.contains('open'));
    await isFocused(page, '#btnFieldMgr');

    // The shortcut help, and Shift+N for a new item in the panel (N goes to
    // the quick-add line).
    await page.keyboard.press('Shift+Slash');
    await page.waitForSelector('#modalOverlay.open .shortcut-list');
    await isFocused(page, '#keysHelpClose');
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.getElementById('modalOverlay').classList.contains('open'));
    await isFocused(page, '#btnFieldMgr');
    await page.keyboard.press('n');
    await isFocused(page, '#quickAddInput');
    // Esc on the empty line leaves it; back to where we were.
    await page.keyboard.press('Escape');
    await tabTo(page, '#btnFieldMgr', { back: true });
    await page.keyboard.press('Shift+N');
    await page.waitForSelector('#detailPanel.open');
    assert.equal(await page.textContent('#detailPanel .detail-title'), '新建事项');
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.getElementById('detailPanel').classList.contains('open'));
    await isFocused(page, '#btnFieldMgr');

    // The system views by keyboard; a view's row opens its item.
    await tabTo(page, '#navList [data-virtual="today"] .nav-link', { back: true, max: 120 });
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => App.state.virtualView === 'today');
    await isFocused(page, '#navList [data-virtual="today"] .nav-link');

    assert.equal(await page.evaluate(() => window.mouseEvents), 0, 'no mouse event reached the page');
    assertNoErrors();
  });

  test('deleting the last item by key leaves the focus on the empty table\'s "新建事项", which opens a new item', async () => {
    const { api } = session.server;
    const list = await api('POST', '/api/lists', { name: '只剩一条', groupName: null, order: 6, createdAt: Date.now() });
    const field = await api('POST', '/api/fields', { listId: list.id, name: '名称', type: 'text', options: [], order: 1, visible: true });
    const only = await api('POST', '/api/items', { listId: list.id, data: { [field.id]: '最后一条' }, createdAt: 1, updatedAt: 1 });
    const { page, assertNoErrors } = await openKeyboardPage();
    await tabTo(page, `#navList .nav-item[data-list-id="${list.id}"] .nav-link`);
    await page.keyboard.press('Enter');
    await waitForList(page, '只剩一条');

    await tabTo(page, `#tableWrap tbody tr[data-item-id="${only.id}"]`);
    await page.keyboard.press('Delete');
    await isFocused(page, '#confirmCancel');
    await page.keyboard.press('Tab');
    await isFocused(page, '#confirmOk');
    await page.keyboard.press('Enter');
    await page.waitForSelector('#tableWrap .empty-state');
    await isFocused(page, '#tableWrap .empty-state [data-action="new-item"]');
    assert.equal((await focused(page)).text, '新建事项');
    await page.keyboard.press('Enter');
    await page.waitForSelector('#detailPanel.open');
    assert.equal(await page.textContent('#detailPanel .detail-title'), '新建事项');
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.getElementById('detailPanel').classList.contains('open'));
    await isFocused(page, '#tableWrap .empty-state [data-action="new-item"]');
    assert.equal(await page.evaluate(() => window.mouseEvents), 0, 'no mouse event reached the page');
    assertNoErrors();
  });

  test('shortcuts stay quiet while typing or composing', async () => {
    const { page, assertNoErrors } = await openKeyboardPage();
    await tabTo(page, '#btnNewList');
    await page.keyboard.press('Enter');
    await isFocused(page, '#newListName');
    // N, / and ? typed into the name are text, not shortcuts.
    await page.keyboard.type('n/?');
    assert.equal(await page.inputValue('#newListName'), 'n/?');
    assert.equal(await page.evaluate(() => document.getElementById('detailPanel').classList.contains('open')), false);
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.getElementById('modalOverlay').classList.contains('open'));
    // A key pressed while an input method composes is not a shortcut either.
    await page.evaluate(() => {
      document.dispatchEvent(new KeyboardEvent('keydown', { key: 'n', isComposing: true, bubbles: true }));
      document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', isComposing: true, bubbles: true }));
    });
    assert.equal(await page.evaluate(() => document.getElementById('detailPanel').classList.contains('open')), false);
    assert.equal(await page.evaluate(() => window.mouseEvents), 0);
    assertNoErrors();
  });
});
