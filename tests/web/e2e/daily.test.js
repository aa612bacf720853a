// The daily loop in Chromium against the real server: the tick box in a
// list, a system view and the search; a list hiding its finished rows; undo
// of every kind of change from the toast and by Ctrl+Z, written back byte
// for byte and refused when the document changed since; the recycle bin by
// keyboard; axe over the new states in both themes.
const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const { useSession, expectToast } = require('../helpers/e2e');
const { blockingViolations } = require('../helpers/axe');

const STATUS = [
  { label: '未开始', color: 'gray', isDefault: true, isEnd: false },
  { label: '进行中', color: 'blue', isDefault: false, isEnd: false },
  { label: '已完成', color: 'green', isDefault: false, isEnd: true }
];
const REPEAT = [{ label: '每天', color: 'gray' }, { label: '每周', color: 'gray' }];

// A list with the task fields; `names` become items, all 未开始 and due at
// noon today. Ids by name in s.ids (lists), s.f (fields), s.items.
async function taskList(s, name, names, { status = STATUS, groupName = null, order = 1 } = {}) {
  const api = s.api;
  const list = await api('POST', '/api/lists', { name, groupName, order, createdAt: 1 });
  s.ids[name] = list.id;
  const field = async (fname, type, options = [], extra = {}) =>
    String((await api('POST', '/api/fields', { listId: list.id, name: fname, type, options, order: 1, visible: true, ...extra })).id);
  const f = {
    name: await field('事项名称', 'text'),
    due: await field('截止日期', 'date', [], { systemKey: 'dueDate' }),
    status: await field('状态', 'single-select', status, { systemKey: 'status' }),
    repeat: await field('重复', 'single-select', REPEAT, { systemKey: 'repeat' })
  };
  s.f[name] = f;
  const noon = new Date();
  noon.setHours(12, 0, 0, 0);
  for (const [i, n] of names.entries()) {
    const doc = await api('POST', '/api/items', {
      listId: list.id, data: { [f.name]: n, [f.due]: noon.getTime(), [f.status]: '未开始' }, createdAt: 10 + i, updatedAt: 10 + i
    });
    s.items[n] = doc.id;
  }
  return list.id;
}

const s = useSession(async (s) => {
  s.f = {};
  s.items = {};
  // The sample list is left as it is; the tests open their own lists.
  await taskList(s, '日常', ['买菜', '写周报', '交电费', '读书']);
  await taskList(s, '无结束', ['随手记'], { status: [{ label: '想法', color: 'gray' }, { label: '草稿', color: 'blue' }] });
  await taskList(s, '撤销', ['甲', '乙', '丙', '丁', '戊', '己'], { groupName: '分组一', order: 1 });
  await taskList(s, '目标', [], { groupName: '分组一', order: 2 });
  await taskList(s, '回收', ['旧事项']);
}, (s) => {
  // The stored text of a route, exactly as GET answers it.
  s.raw = async (route) => (await fetch(s.session.server.url.replace(/\/$/, '') + route)).text();
  s.item = (name) => s.api('GET', `/api/items/${s.items[name]}`);
  s.row = (name) => `#tableWrap tbody tr[data-item-id="${s.items[name]}"]`;
  s.tick = (name) => `${s.row(name)} .tick-box`;
});

const label = (page, sel) => page.$eval(sel, (el) => el.getAttribute('aria-label'));

async function undoByToast(page, message) {
  const toast = page.locator('#toastContainer .toast-undo', { has: page.locator('.toast-text', { hasText: message }) }).last();
  await expectToast(page, '已撤销', () => toast.locator('.toast-undo-btn').click());
}

async function undoByKey(page) {
  await page.evaluate(() => { if (document.activeElement instanceof HTMLElement) document.activeElement.blur(); });
  await expectToast(page, '已撤销', () => page.keyboard.press('Control+z'));
}

describe('the tick box', () => {
  test('ticks and unticks in a list, by click and by keyboard; a list without an end state has none', async () => {
    const { page, assertNoErrors } = await s.openList('日常');
    const st = s.f['日常'].status;
    assert.equal(await label(page, s.tick('买菜')), '完成「买菜」');
    // Inside the first cell: the columns stay the fields'.
    assert.equal(await page.$eval(s.tick('买菜'), (b) => b.closest('td') === b.closest('tr').firstElementChild), true);
    await expectToast(page, '已完成', () => page.click(s.tick('买菜')));
    assert.equal((await s.item('买菜')).data[st], '已完成');
    await page.waitForFunction((sel) => document.querySelector(sel).classList.contains('row-done') ||
      document.querySelector(sel + ' .tick-box.checked') !== null, s.row('买菜'));
    assert.equal(await label(page, s.tick('买菜')), '标记为未完成「买菜」');

    // Space on the row cursor unticks, X ticks.
    await page.focus(s.row('买菜'));
    await expectToast(page, '已标记为未完成', () => page.keyboard.press('Space'));
    assert.equal((await s.item('买菜')).data[st], '未开始', 'back to the default option');
    await page.focus(s.row('写周报'));
    await expectToast(page, '已完成', () => page.keyboard.press('x'));
    assert.equal((await s.item('写周报')).data[st], '已完成');
    assert.equal(await page.evaluate(() => document.activeElement.closest('tr').dataset.itemId), String(s.items['写周报']),
      'the focus stays on the row');

    await page.click(`#navList .nav-item[data-list-id="${s.ids['无结束']}"]`);
    await page.waitForFunction(() => document.getElementById('currentListName').textContent === '无结束');
    assert.equal(await page.$$eval('#tableWrap .tick-box', (els) => els.length), 0);
    assert.equal(await page.$('#btnHideDone'), null, 'nor the toggle');
    assertNoErrors();
  });

  test('ticks in a system view and in the search results', async () => {
    const { page, assertNoErrors } = await s.openList('日常');
    const st = s.f['日常'].status;
    await page.click('#navList .nav-system-item[data-virtual="today"]');
    await page.waitForSelector(s.tick('交电费'));
    assert.equal(await label(page, s.tick('交电费')), '完成「交电费」');
    await expectToast(page, '已完成', () => page.click(s.tick('交电费')));
    assert.equal((await s.item('交电费')).data[st], '已完成');
    // Completed today: still in 今天工作, now ticked.
    await page.waitForFunction((sel) => document.querySelector(sel) !== null, s.tick('交电费') + '.checked');

    await page.fill('#searchInput', '读书');
    await page.waitForSelector(`.search-result[data-item-id="${s.items['读书']}"] [data-tick]`);
    await expectToast(page, '已完成', () => page.click(`.search-result[data-item-id="${s.items['读书']}"] [data-tick]`));
    assert.equal((await s.item('读书')).data[st], '已完成');
    await page.waitForSelector(`.search-result[data-item-id="${s.items['读书']}"] .tick-box.checked`);
    assertNoErrors();
  });
});

describe('hiding finished rows', () => {
  test('the toggle hides them, the note counts them and brings them back, the list remembers it', async () => {
    const { page, assertNoErrors } = await s.openList('日常');
    const list = s.ids['日常'];
    const done = await page.evaluate(() => App.state.currentItems.filter((i) => Object.values(i.data).includes('已完成')).length);
    assert.ok(done >= 1);
    const rows = () => page.$$eval('#tableWrap tbody tr[data-item-id]', (trs) => trs.length);
    const all = await rows();
    await page.click('#btnHideDone');
    await page.waitForSelector('.hidden-done-note');
    assert.equal(await page.textContent('.hidden-done-note'), `已隐藏 ${done} 项已完成`);
    assert.equal(await rows(), all - done);
    assert.equal(await page.getAttribute('#btnHideDone', 'aria-pressed'), 'true');
    assert.equal(await page.evaluate(() => App.table.shownItems().length), all - done, 'the CSV exports the rows shown');
    assert.equal(await page.evaluate((id) => localStorage.getItem('todo_hide_done_' + id), list), '1');
    assert.equal(await page.evaluate((id) => localStorage.getItem('todo_settings_' + id), list), null,
      'the settings record is not touched');

    // Kept across a reload of the page.
    await page.reload();
    await page.click(`#navList .nav-item[data-list-id="${list}"]`);
    await page.waitForSelector('.hidden-done-note');
    assert.equal(await rows(), all - done);

    // A tick takes the row away at once, and the note counts it.
    const open = await page.$eval('#tableWrap tbody tr[data-item-id]', (tr) => tr.dataset.itemId);
    await expectToast(page, '已完成', () => page.click(`#tableWrap tbody tr[data-item-id="${open}"] .tick-box`));
    await page.waitForFunction((n) => document.querySelector('.hidden-done-note').textContent === `已隐藏 ${n} 项已完成`, done + 1);
    assert.equal(await rows(), all - done - 1);

    await page.click('.hidden-done-note');
    await page.waitForFunction((n) => document.querySelectorAll('#tableWrap tbody tr[data-item-id]').length === n, all);
    assert.equal(await page.$('.hidden-done-note'), null);
    assert.equal(await page.evaluate((id) => localStorage.getItem('todo_hide_done_' + id), list), null);
    assertNoErrors();
  });
});

describe('undo', () => {
  // Each kind of change: [name, what it is done by, its toast, how it is
  // undone, the routes whose stored text must come back byte for byte].
  const CASES = [
    ['inline edit', async (page) => {
      await page.click(`${s.row('甲')} .cell-inline-edit[data-field-id="${s.f['撤销'].status}"]`);
      await page.click('.popover .popover-option[data-label="进行中"]');
    }, '已修改「状态」', 'toast'],
    ['tick', (page) => page.click(s.tick('乙')), '已完成', 'key'],
    ['panel save', async (page) => {
      await page.click(`${s.row('丙')} td:nth-child(2)`);
      await page.waitForSelector('#detailPanel.open');
      await page.fill(`#detailPanel input[data-field-id="${s.f['撤销'].name}"]`, '丙（改）');
      await page.click('#detailSave');
    }, '事项保存成功', 'key'],
    ['move', async (page) => {
      await page.hover(s.row('丁'));
      await page.click(`${s.row('丁')} [data-action="move-item"]`);
      await page.click(`.move-list-card[data-list-id="${s.ids['目标']}"]`);
    }, '已移动到「目标」', 'toast'],
    ['delete item', async (page) => {
      await page.focus(s.row('戊'));
      await page.keyboard.press('Delete');
      await page.click('#confirmOk');
    }, '事项已删除', 'key'],
    ['delete field', async (page) => {
      await page.click('#btnFieldMgr');
      await page.click(`[data-action="delete-field"][data-field-id="${s.f['撤销'].repeat}"]`);
      await page.click('#confirmOk');
    }, '字段已删除', 'toast', (page) => page.click('#fieldManagerClose')],
    ['rename list', async (page) => {
      await page.click(`#navList .nav-item[data-list-id="${s.ids['撤销']}"] [data-action="rename-list"]`);
      await page.fill('#renameListInput', '撤销（改名）');
      await page.click('#renameListOk');
    }, '保存成功', 'key'],
    ['archive list', async (page) => {
      await page.click(`#navList .nav-item[data-list-id="${s.ids['目标']}"] [data-action="archive-list"]`, { force: true });
      await page.click('#confirmOk');
    }, '已归档', 'toast'],
    ['delete group', async (page) => {
      await page.click('#navList [data-action="delete-group"][data-group="分组一"]');
      await page.click('#confirmOk');
    }, '分组已删除', 'key'],
    ['delete list', async (page) => {
      await page.click(`#navList .nav-item[data-list-id="${s.ids['撤销']}"] [data-action="delete-list"]`);
      await page.click('#confirmOk');
    }, '列表已删除', 'toast']
  ];
  const ROUTES = () => ['/api/lists', '/api/lists?archived=1', '/api/fields/all', '/api/items/all', '/api/groups'];
  const snapshot = async () => Promise.all(ROUTES().map((r) => s.raw(r)));

  for (const [name, act, message, how, close] of CASES) {
    test(`${name}: undone ${how === 'key' ? 'by Ctrl+Z' : 'from its toast'}, the store as it was`, async () => {
      await s.api('POST', '/api/groups', { name: '分组一', createdAt: 1 }).catch(() => {});
      const { page, assertNoErrors } = await s.openList('撤销');
      const before = await snapshot();
      await expectToast(page, message, () => act(page));
      if (close) await close(page);
      await page.waitForFunction(() => !document.getElementById('modalOverlay').classList.contains('open') &&
        !document.getElementById('detailPanel').classList.contains('open'));
      assert.notDeepEqual(await snapshot(), before, 'the change was stored');
      if (how === 'key') await undoByKey(page);
      else await undoByToast(page, message);
      assert.deepEqual(await snapshot(), before);
      assertNoErrors();
    });
  }

  test('undoing a completion that made a next occurrence takes the occurrence into the bin', async () => {
    const { page, assertNoErrors } = await s.openList('撤销');
    const f = s.f['撤销'];
    const id = s.items['己'];
    const doc = await s.item('己');
    await s.api('PUT', `/api/items/${id}`, { ...doc, data: { ...doc.data, [f.repeat]: '每天' } });
    await page.reload();
    await page.click(`#navList .nav-item[data-list-id="${s.ids['撤销']}"]`);
    await page.waitForSelector(s.tick('己'));
    const before = await snapshot();
    const binBefore = (await s.api('GET', '/api/trash')).length;
    await expectToast(page, '已完成', () => page.click(s.tick('己')));
    await page.waitForFunction(() => App.state.currentItems.some((i) => i.nextId));
    const next = (await s.item('己')).nextId;
    assert.ok(next, 'a next occurrence was made');
    await undoByKey(page);
    assert.deepEqual(await snapshot(), before);
    const bin = await s.api('GET', '/api/trash');
    assert.equal(bin.length, binBefore + 1);
    assert.equal(bin[0].kind, 'item');
    assertNoErrors();
  });

  test('refuses, changing nothing, when the document changed since', async () => {
    const { page, errors } = await s.openList('日常');
    const st = s.f['日常'].status;
    const id = s.items['买菜'];
    await expectToast(page, /** tick */ (await page.$eval(s.tick('买菜'), (b) => b.classList.contains('checked'))) ? '已标记为未完成' : '已完成',
      () => page.click(s.tick('买菜')));
    // Another tab writes the item meanwhile.
    const doc = await s.item('买菜');
    await s.api('PUT', `/api/items/${id}`, { ...doc, data: { ...doc.data, [st]: '进行中' } });
    const after = await s.raw('/api/items/all');
    const refused = page.waitForFunction(() => Array.from(document.querySelectorAll('#toastContainer .toast-error'))
      .some((t) => t.textContent.startsWith('无法撤销')));
    await page.evaluate(() => document.activeElement && document.activeElement.blur());
    await page.keyboard.press('Control+z');
    await refused;
    assert.equal(await s.raw('/api/items/all'), after, 'the newer write stays');
    // The browser logs the refused request itself; nothing else went wrong.
    assert.deepEqual(errors.filter((e) => !e.includes('409 (Conflict)')), []);
    assert.equal(errors.length, 1);
  });

  test('Ctrl+Z in a text field is the field\'s own', async () => {
    const { page, assertNoErrors } = await s.openList('日常');
    await expectToast(page, '已完成', async () => {
      const open = await page.$eval('#tableWrap tbody tr[data-item-id] .tick-box:not(.checked)', (b) => b.closest('tr').dataset.itemId);
      await page.click(`#tableWrap tbody tr[data-item-id="${open}"] .tick-box`);
    });
    const stored = await s.raw('/api/items/all');
    await page.focus('#searchInput');
    await page.keyboard.type('ab');
    await page.keyboard.press('Control+z');
    await page.waitForTimeout(300);
    assert.equal(await s.raw('/api/items/all'), stored);
    assertNoErrors();
  });
});

describe('the recycle bin', () => {
  test('by keyboard: open it from the sidebar, restore an entry, empty it behind a confirm', async () => {
    const { page, assertNoErrors } = await s.openList('回收');
    await page.focus(s.row('旧事项'));
    await expectToast(page, '事项已删除', async () => {
      await page.keyboard.press('Delete');
      await page.waitForSelector('#confirmOk');
      await page.keyboard.press('Tab');
      assert.equal(await page.evaluate(() => document.activeElement.id), 'confirmOk');
      await page.keyboard.press('Enter');
    });
    await page.waitForFunction(() => Number(document.querySelector('.nav-trash-count').textContent) > 0);
    await page.focus('#navList .nav-trash-item .nav-link');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.getElementById('currentListName').textContent === '回收站');
    const first = '#tableWrap tbody tr[data-trash-id]';
    assert.equal(await page.$eval(`${first} td`, (td) => td.textContent), '旧事项');
    await page.focus(`${first} [data-trash-action="restore"]`);
    await expectToast(page, '已恢复', () => page.keyboard.press('Enter'));
    assert.equal((await s.item('旧事项')).data[s.f['回收'].name], '旧事项');

    // Something to empty, then the confirm, by keys.
    const doomed = (await s.api('POST', '/api/items', { listId: s.ids['回收'], data: {}, createdAt: 1, updatedAt: 1 })).id;
    await s.api('POST', '/api/trash', { kind: 'item', id: doomed });
    await page.click('#navList .nav-trash-item .nav-link');
    await page.waitForSelector('[data-trash-action="empty"]');
    await page.focus('[data-trash-action="empty"]');
    await page.keyboard.press('Enter');
    await page.waitForSelector('#confirmOk');
    await page.focus('#confirmOk');
    await expectToast(page, '回收站已清空', () => page.keyboard.press('Enter'));
    assert.deepEqual(await s.api('GET', '/api/trash'), []);
    await page.waitForSelector('.trash-view .empty-state');
    assertNoErrors();
  });
});

describe('work from a system view', () => {
  test('Shift+N adds to the last list used with the view\'s day; an overdue row moves to today, undoably', async () => {
    const { page, assertNoErrors } = await s.openList('日常');
    const f = s.f['日常'];
    await page.click('#navList .nav-system-item[data-virtual="today"]');
    await page.waitForFunction(() => App.state.virtualView === 'today');
    await page.evaluate(() => document.activeElement && document.activeElement.blur());
    // N is the quick-add line's; Shift+N the panel's.
    await page.keyboard.press('Shift+N');
    await page.waitForSelector('#detailPanel.open #detailListChoice');
    assert.equal(await page.$eval('#detailListChoice', (el) => el.value), String(s.ids['日常']));
    const today = await page.evaluate(() => App.utils.formatDate(Date.now()));
    assert.equal(await page.$eval(`#detailPanel input[data-field-id="${f.due}"]`, (el) => el.value), today);
    await page.fill(`#detailPanel input[data-field-id="${f.name}"]`, '从视图新建');
    await expectToast(page, '事项创建成功', () => page.click('#detailSave'));
    const made = (await s.api('GET', `/api/items?listId=${s.ids['日常']}`)).find((i) => i.data[f.name] === '从视图新建');
    assert.ok(made, 'stored in the chosen list');

    // Overdue: yesterday at 09:30.
    const y = await page.evaluate(() => { const d = new Date(); d.setDate(d.getDate() - 1); d.setHours(9, 30, 0, 0); return d.getTime(); });
    const late = await s.api('POST', '/api/items', { listId: s.ids['日常'], data: { [f.name]: '过期的', [f.due]: y, [f.status]: '未开始' }, createdAt: 1, updatedAt: 1 });
    const before = await s.raw(`/api/items/${late.id}`);
    await page.click('#navList .nav-system-item[data-virtual="overdue"]');
    const button = `#tableWrap tr[data-item-id="${late.id}"] [data-action="to-today"]`;
    await page.waitForSelector(button);
    await expectToast(page, '已移到今天', () => page.click(button));
    const moved = await s.api('GET', `/api/items/${late.id}`);
    const at = await page.evaluate((t) => { const d = new Date(t); return [App.utils.formatDate(t), d.getHours(), d.getMinutes()]; }, moved.data[f.due]);
    assert.deepEqual(at, [today, 9, 30], 'today, at its own time');
    await undoByToast(page, '已移到今天');
    assert.equal(await s.raw(`/api/items/${late.id}`), before);
    assertNoErrors();
  });

  test('a new item with a blank name asks once in a page', async () => {
    const { page, assertNoErrors } = await s.openList('日常');
    for (const round of [1, 2]) {
      await page.click('#btnNewItem');
      await page.waitForSelector('#detailPanel.open');
      await page.fill(`#detailPanel input[data-field-id="${s.f['日常'].name}"]`, '   ');
      if (round === 1) {
        await page.click('#detailSave');
        await page.waitForSelector('#confirmText');
        assert.equal(await page.textContent('#confirmText'), '名称为空，仍要保存吗？');
        await expectToast(page, '事项创建成功', () => page.click('#confirmOk'));
      } else {
        await expectToast(page, '事项创建成功', () => page.click('#detailSave'));
      }
    }
    assertNoErrors();
  });
});

describe('accessibility of the new states', () => {
  for (const scheme of ['light', 'dark']) {
    test(`ticks, the hidden note, the undo toast and the bin, ${scheme} theme`, async () => {
      const { page, assertNoErrors } = await s.openList('日常', { beforeLoad: (p) => p.emulateMedia({ colorScheme: scheme }) });
      const check = async (state) => {
        const found = await blockingViolations(page);
        assert.deepEqual(found, [], `${state} (${scheme}):\n${found.join('\n')}`);
      };
      if (!(await page.$('.hidden-done-note'))) await page.click('#btnHideDone');
      await page.waitForSelector('.hidden-done-note');
      const open = await page.$eval('#tableWrap tbody tr[data-item-id] .tick-box', (b) => b.closest('tr').dataset.itemId);
      await expectToast(page, '已完成', () => page.click(`#tableWrap tbody tr[data-item-id="${open}"] .tick-box`));
      await check('list with ticks, hidden note and undo toast');
      await page.click('.hidden-done-note');
      await page.click('#navList .nav-system-item[data-virtual="today"]');
      await page.waitForFunction(() => App.state.virtualView === 'today');
      await check('system view with ticks');
      await page.click('#navList .nav-trash-item .nav-link');
      await page.waitForFunction(() => document.getElementById('currentListName').textContent === '回收站');
      await check('recycle bin');
      assertNoErrors();
    });
  }
});
