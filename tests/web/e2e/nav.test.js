// The sidebar in Chromium against the real server. Every block below starts
// its own server on a fresh todo.db (holding only the seeded sample list) and
// sets up what it needs through the REST routes; the tests of a block run in
// order and each starts from the data the one before it left.
const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { waitForList } = require('../helpers/browser');
const { useSession, expectToast } = require('../helpers/e2e');

const OUT = path.join(__dirname, '..', '..', 'out');
const SEEDED = '示例列表';
const HOUR = 3600000;
const DAY = 86400000;

// The sidebar as data: one entry per section, its key (group name,
// "__system__" or the ungrouped caption) and the labels of its entries. The
// recycle bin's entry, always last, has tests of its own.
function readSidebar() {
  return Array.from(document.querySelectorAll('#navList > .nav-group:not(.nav-trash-group)')).map((g) => {
    const header = g.querySelector(':scope > .nav-group-header');
    return {
      section: header ? header.dataset.group : g.querySelector('.nav-section-title').textContent,
      entries: Array.from(g.querySelectorAll('.nav-item .nav-label')).map((l) => l.textContent)
    };
  });
}

async function waitForSidebar(page, expected) {
  try {
    await page.waitForFunction(`JSON.stringify((${readSidebar})()) === ${JSON.stringify(JSON.stringify(expected))}`,
      null, { timeout: 10000 });
  } catch (err) {
    assert.deepEqual(await page.evaluate(readSidebar), expected);
    throw err;
  }
}

async function waitForTitle(page, text) {
  await page.waitForFunction((t) => document.getElementById('currentListName').textContent === t, text);
}

const toastTexts = (page) => page.$$eval('#toastContainer .toast', (els) => els.map((e) => [e.className, e.textContent]));
const modalOpen = (page) => page.evaluate(() => document.getElementById('modalOverlay').classList.contains('open'));
const selectOptions = (page, sel) => page.$$eval(`${sel} option`, (os) => os.map((o) => [o.value, o.textContent]));
const entry = (id) => `#navList .nav-item[data-list-id="${id}"]`;

// Hovering reveals the action buttons; a click on one stays off its entry.
async function clickAction(page, selector) {
  const button = page.locator(selector);
  await button.locator('xpath=ancestor::*[contains(@class,"nav-item") or contains(@class,"nav-group-header")][1]').hover();
  await button.click();
}

async function confirmDialog(page) {
  return page.evaluate(() => ({
    text: document.querySelector('.confirm-text').textContent,
    sub: document.querySelector('.confirm-subtext').textContent,
    ok: document.getElementById('confirmOk').textContent,
    okClass: document.getElementById('confirmOk').className
  }));
}

// The confirmation's icon: drawn in another colour than the danger colour,
// and whether it is the bin.
const confirmIcon = (page) => page.$eval('.confirm-icon', (el) => {
  const probe = document.body.appendChild(document.createElement('span'));
  probe.style.color = 'var(--c-danger)';
  const danger = getComputedStyle(probe).color;
  probe.remove();
  return { plain: getComputedStyle(el).color !== danger, bin: !!el.querySelector('path[d="M3.5 6.5h17"]') };
});

// Whether the no-list state shows at any moment from now on.
async function watchNoList(page) {
  await page.evaluate(() => {
    window.noListSeen = false;
    new MutationObserver(() => {
      if (document.querySelector('#tableWrap .no-list-state')) window.noListSeen = true;
    }).observe(document.getElementById('tableWrap'), { childList: true, subtree: true });
  });
  return () => page.evaluate(() => window.noListSeen);
}

// Records the REST requests of a page as they start and finish.
function recordApi(page) {
  const events = [];
  const isApi = (r) => new URL(r.url()).pathname.startsWith('/api/');
  const name = (r) => r.method() + ' ' + new URL(r.url()).pathname + new URL(r.url()).search;
  page.on('request', (r) => { if (isApi(r)) events.push(['start', name(r)]); });
  page.on('requestfinished', (r) => { if (isApi(r)) events.push(['end', name(r)]); });
  return events;
}

// One server and browser for a block of tests, on a fresh database. `setup`
// adds documents through the REST routes; `add` stores a list and keeps its
// id under its name, as it keeps the seeded list's.
function useSidebarSession(setup) {
  return useSession(async (s) => {
    [{ id: s.ids[SEEDED] }] = await s.api('GET', '/api/lists');
    await setup(s);
  }, (s) => {
    // A page of its own, once it shows the named list.
    s.openAt = async (name) => {
      const opened = await s.session.openPage();
      await waitForList(opened.page, name);
      return opened;
    };
    s.add = async (name, groupName, order, extra = {}) => {
      s.ids[name] = (await s.api('POST', '/api/lists', { name, groupName, order, createdAt: 1, ...extra })).id;
    };
  });
}

describe('new list', { timeout: 240000 }, () => {
  const { api, openAt } = useSidebarSession(async ({ api: store, add }) => {
    await store('POST', '/api/groups', { name: '空分组', createdAt: 1 });
    for (const order of [0, 1, 2]) await add('项目' + order, '项目', order);
  });

  test('the dialog offers the groups and refuses an empty name', async () => {
    const { page, assertNoErrors } = await openAt(SEEDED);
    await page.click('#btnNewList');
    assert.equal(await page.textContent('.modal-header h3'), '新建列表');
    assert.deepEqual(await page.$$eval('.modal .form-label', (ls) => ls.map((l) => l.textContent)), ['列表名称', '归属分组']);
    assert.equal(await page.getAttribute('#newListName', 'placeholder'), '请输入列表名称');
    assert.ok(await page.evaluate(() => document.activeElement.id === 'newListName'));
    assert.deepEqual(await selectOptions(page, '#newListGroup'), [['', '未分组'], ['空分组', '空分组'], ['项目', '项目']]);
    assert.deepEqual(await page.$$eval('.modal-footer button', (bs) => bs.map((b) => [b.id, b.textContent, b.className])),
      [['newListCancel', '取消', 'btn'], ['newListOk', '创建', 'btn btn-primary']]);

    // The Enter that ends an input-method composition only commits the text.
    await page.evaluate(() => document.getElementById('newListName').dispatchEvent(
      new KeyboardEvent('keydown', { key: 'Enter', isComposing: true, bubbles: true })));
    await page.fill('#newListName', '   ');
    await expectToast(page, '请输入列表名称', () => page.click('#newListOk'));
    assert.deepEqual(await toastTexts(page), [['toast toast-error', '请输入列表名称']], 'one toast, from the click');
    assert.ok(await modalOpen(page), 'the dialog stays open');
    await page.click('#newListCancel');
    assert.equal(await modalOpen(page), false);
    assert.equal((await api('GET', '/api/lists')).length, 4, 'nothing was written');
    assertNoErrors();
  });

  test('a new list is written with its order, five fields and three sample items, one request at a time', async () => {
    const { page, assertNoErrors } = await openAt(SEEDED);
    // [typed name, group, how it is confirmed, stored name, expected order]
    const cases = [
      ['  周计划  ', '项目', 'dblclick', '周计划', 3],
      ['读书', '', 'enter', '读书', 2],
      ['新分组的第一个', '空分组', 'dblclick', '新分组的第一个', 1]
    ];
    for (const [typed, group, how, stored, order] of cases) {
      const before = await api('GET', '/api/lists');
      const events = recordApi(page);
      await page.click('#btnNewList');
      await page.fill('#newListName', typed);
      await page.selectOption('#newListGroup', group);
      const t0 = Date.now();
      // A double click on "创建" must still make one list.
      await expectToast(page, '列表创建成功',
        () => (how === 'dblclick' ? page.dblclick('#newListOk') : page.press('#newListName', 'Enter')));
      await waitForTitle(page, stored);
      const t1 = Date.now();

      const lists = await api('GET', '/api/lists');
      const added = lists.filter((l) => !before.some((b) => b.id === l.id));
      assert.equal(added.length, 1, `${stored}: exactly one list`);
      const list = added[0];
      assert.deepEqual(Object.keys(list).sort(), ['createdAt', 'groupName', 'id', 'name', 'order']);
      assert.deepEqual([list.name, list.groupName, list.order], [stored, group || null, order]);
      assert.ok(list.createdAt >= t0 && list.createdAt <= t1);
      assert.equal(await modalOpen(page), false);
      assert.deepEqual(await page.$$eval('#navList .nav-item.active', (es) => es.map((e) => e.dataset.listId)), [String(list.id)]);
      assert.equal(await page.evaluate(() => App.state.currentListId), list.id);

      const fields = await api('GET', `/api/fields?listId=${list.id}`);
      assert.deepEqual(fields.map(({ id, ...f }) => f), [
        { listId: list.id, name: '序号', type: 'auto-number', systemKey: 'number', options: [], order: 1, visible: true },
        { listId: list.id, name: '事项名称', type: 'text', options: [], order: 2, visible: true },
        { listId: list.id, name: '截止日期', type: 'date', systemKey: 'dueDate', options: [], order: 3, visible: true },
        { listId: list.id, name: '状态', type: 'single-select', systemKey: 'status', order: 4, visible: true, options: [
          { label: '未开始', color: 'gray', isDefault: true, isEnd: false },
          { label: '进行中', color: 'blue', isDefault: false, isEnd: false },
          { label: '已完成', color: 'green', isDefault: false, isEnd: true }
        ] },
        { listId: list.id, name: '进展', type: 'progress', systemKey: 'progress', options: [], order: 5, visible: true }
      ]);
      const [, name, due, status, progress] = fields.map((f) => String(f.id));
      const items = await api('GET', `/api/items?listId=${list.id}`);
      assert.equal(items.length, 3);
      const now = items[0].createdAt;
      assert.ok(now >= t0 && now <= t1);
      assert.deepEqual(items.map(({ id, ...i }) => i), [
        { listId: list.id, createdAt: now, updatedAt: now, data: {
          [name]: '完成需求文档', [due]: now + 2 * DAY, [status]: '进行中',
          [progress]: [{ text: '已与产品确认需求范围', at: now - 6 * HOUR }, { text: '输出初版需求文档，待评审', at: now - HOUR }]
        } },
        { listId: list.id, createdAt: now - 1000, updatedAt: now - 1000, data: {
          [name]: '设计原型评审', [due]: now + 5 * DAY, [status]: '未开始', [progress]: []
        } },
        { listId: list.id, createdAt: now - 2000, updatedAt: now - 2000, data: {
          [name]: '搭建项目骨架', [due]: now - DAY, [status]: '已完成',
          [progress]: [{ text: '前端页面框架搭建完成', at: now - 3 * DAY }, { text: '后端接口联调通过', at: now - 2 * DAY }]
        } }
      ]);

      // Each write waits for the reply to the one before it.
      const writes = events.filter(([, r]) => r.startsWith('POST'));
      assert.deepEqual(writes.map(([k, r]) => k + ' ' + r), [
        'POST /api/lists', 'POST /api/fields', 'POST /api/fields', 'POST /api/fields', 'POST /api/fields',
        'POST /api/fields', 'POST /api/items', 'POST /api/items', 'POST /api/items'
      ].flatMap((r) => ['start ' + r, 'end ' + r]));
    }
    await waitForSidebar(page, [
      { section: '__system__', entries: ['即将到期', '已超期', '今天工作'] },
      { section: '项目', entries: ['项目0', '项目1', '项目2', '周计划'] },
      { section: '空分组', entries: ['新分组的第一个'] },
      { section: '未分组', entries: [SEEDED, '读书'] }
    ]);
    assertNoErrors();
  });

  test('the content area\'s new-list button opens the same dialog', async () => {
    const { page, assertNoErrors } = await openAt(SEEDED);
    await page.evaluate(() => App.table.renderNoList());
    await page.click('#btnEmptyNewList');
    assert.equal(await page.textContent('.modal-header h3'), '新建列表');
    assertNoErrors();
  });

  test('a list still being written when its dialog was cancelled does not close the next dialog', async () => {
    const { page, assertNoErrors } = await openAt(SEEDED);
    let release;
    const held = new Promise((resolve) => { release = resolve; });
    await page.route('**/api/lists', async (route) => {
      if (route.request().method() === 'POST') await held;
      await route.continue();
    });
    await page.click('#btnNewList');
    await page.fill('#newListName', '慢');
    const posted = page.waitForRequest((r) => r.url().endsWith('/api/lists') && r.method() === 'POST');
    await page.click('#newListOk');
    await posted;
    await page.click('#newListCancel');
    await page.click('#btnNewGroup');
    await expectToast(page, '列表创建成功', async () => release());
    await waitForTitle(page, '慢');
    assert.ok(await modalOpen(page), 'the group dialog is still open');
    assert.equal(await page.textContent('.modal-header h3'), '新建分组');
    assertNoErrors();
  });
});

// A created list and the server's sample list, reduced to what must agree:
// fields without ids, items with values under field names and every instant
// as an offset from the first item's creation.
function sampleShape(list, fields, items) {
  assert.ok(fields.every((f) => f.listId === list.id) && items.every((i) => i.listId === list.id));
  const names = Object.fromEntries(fields.map((f) => [String(f.id), f.name]));
  const now = items[0].createdAt;
  const value = (v) => (Array.isArray(v) ? v.map((p) => ({ ...p, at: p.at - now })) : typeof v === 'number' ? v - now : v);
  return {
    fields: fields.map(({ id, listId, ...f }) => f),
    items: items.map((i) => ({
      keys: Object.keys(i).sort(),
      createdAt: i.createdAt - now,
      updatedAt: i.updatedAt - now,
      data: Object.fromEntries(Object.entries(i.data).map(([k, v]) => [names[k], value(v)]))
    }))
  };
}

describe('the sample list', { timeout: 240000 }, () => {
  const { api, ids, openAt } = useSidebarSession(async () => {});

  test('a list created in the page has the fields and items the server seeds, ids and instants aside', async () => {
    const { page, assertNoErrors } = await openAt(SEEDED);
    await page.click('#btnNewList');
    await page.fill('#newListName', '对照');
    await expectToast(page, '列表创建成功', () => page.click('#newListOk'));
    await waitForTitle(page, '对照');
    const lists = await api('GET', '/api/lists');
    const [seeded, created] = [ids[SEEDED], lists.find((l) => l.name === '对照').id].map((id) => lists.find((l) => l.id === id));
    const shape = async (list) => sampleShape(list, await api('GET', `/api/fields?listId=${list.id}`),
      await api('GET', `/api/items?listId=${list.id}`));
    const [expected, actual] = [await shape(seeded), await shape(created)];
    assert.deepEqual([expected.fields.length, expected.items.length], [5, 3]);
    assert.deepEqual(actual, expected);
    assertNoErrors();
  });
});

// A write the server refuses (held back by the test and answered with 500)
// leaves the sidebar and the state as the store has them, and says so.
describe('a refused write', { timeout: 300000 }, () => {
  const { api, ids, openAt } = useSidebarSession(async ({ add }) => {
    await add('甲', '组', 0);
    await add('乙', '组', 1);
    await add('旧', '组', 2, { archived: true });
  });

  const REFUSAL = '操作失败：500 disk full';
  // The browser logs each refused request; nothing else may be logged.
  const unexpected = (errors) => errors.filter((e) => !/status of 500/.test(e));

  // [case, refused request, what the user does, the view it starts in]
  const cases = [
    ['rename', () => ['PUT', `/api/lists/${ids['甲']}`], async (page) => {
      await clickAction(page, `[data-action="rename-list"][data-list-id="${ids['甲']}"]`);
      await page.fill('#renameListInput', '改名');
      await page.selectOption('#renameListGroup', '');
      await page.click('#renameListOk');
    }, 'active'],
    ['archive the current list', () => ['PUT', `/api/lists/${ids[SEEDED]}`], async (page) => {
      await clickAction(page, `[data-action="archive-list"][data-list-id="${ids[SEEDED]}"]`);
      await page.click('#confirmOk');
    }, 'active'],
    ['reactivate', () => ['PUT', `/api/lists/${ids['旧']}`], async (page) => {
      await clickAction(page, `[data-action="unarchive-list"][data-list-id="${ids['旧']}"]`);
      await page.click('#confirmOk');
    }, 'archived'],
    ['drag', () => ['POST', '/api/lists/batch'], async (page) => {
      const point = async (id) => {
        const box = await page.locator(entry(id)).boundingBox();
        return [box.x + 30, box.y + box.height / 2];
      };
      await page.mouse.move(...(await point(ids['乙'])));
      await page.mouse.down();
      await page.mouse.move(...(await point(ids['甲'])), { steps: 4 });
      await page.mouse.up();
    }, 'active']
  ];

  for (const [name, refused, act, view] of cases) {
    test(name, async () => {
      const { page, errors } = await openAt(SEEDED);
      if (view === 'archived') {
        await page.click('#btnArchiveToggle');
        await page.waitForSelector(entry(ids['旧']));
      }
      const [method, route] = refused();
      let refusals = 0;
      await page.route((url) => url.pathname + url.search === route, (r) => {
        if (r.request().method() !== method) return r.continue();
        refusals++;
        return r.fulfill({ status: 500, contentType: 'text/plain', body: 'disk full\n' });
      });
      const before = {
        sidebar: await page.evaluate(readSidebar),
        title: await page.textContent('#currentListName'),
        current: await page.evaluate(() => App.state.currentListId)
      };
      await expectToast(page, REFUSAL, () => act(page));
      assert.equal(refusals, 1, 'the refused request was made once');
      assert.ok((await toastTexts(page)).some(([cls, text]) => cls === 'toast toast-error' && text === REFUSAL));
      // Let a stray redraw or request land before looking.
      await page.evaluate(() => new Promise((r) => setTimeout(r, 300)));
      assert.deepEqual(await page.evaluate(() => JSON.parse(JSON.stringify({
        lists: App.state.lists, archivedLists: App.state.archivedLists
      }))), { lists: await api('GET', '/api/lists'), archivedLists: await api('GET', '/api/lists?archived=1') });
      assert.deepEqual({
        sidebar: await page.evaluate(readSidebar),
        title: await page.textContent('#currentListName'),
        current: await page.evaluate(() => App.state.currentListId)
      }, before);
      assert.deepEqual(await api('GET', '/api/lists?archived=1').then((ls) => ls.map((l) => l.name)), ['旧'], 'the store is untouched');
      if (name === 'rename') {
        assert.ok(await modalOpen(page), 'the dialog stays open');
        assert.equal(await page.$eval('#renameListInput', (el) => el.value), '改名');
      }
      if (name === 'drag') {
        fs.mkdirSync(OUT, { recursive: true });
        await page.screenshot({ path: path.join(OUT, 'web-sidebar-refused-drag.png') });
      }
      assert.deepEqual(unexpected(errors), []);
    });
  }

  test('a new list refused at its second field shows what was stored: the list, in its place', async () => {
    const { page, errors } = await openAt(SEEDED);
    let fieldPosts = 0;
    await page.route((url) => url.pathname === '/api/fields', (r) => {
      if (r.request().method() !== 'POST' || ++fieldPosts !== 2) return r.continue();
      return r.fulfill({ status: 500, contentType: 'text/plain', body: 'disk full\n' });
    });
    await page.click('#btnNewList');
    await page.fill('#newListName', '半成品');
    await expectToast(page, REFUSAL, () => page.click('#newListOk'));
    await waitForSidebar(page, [
      { section: '__system__', entries: ['即将到期', '已超期', '今天工作'] },
      { section: '组', entries: ['甲', '乙'] },
      { section: '未分组', entries: [SEEDED, '半成品'] }
    ]);
    const stored = await api('GET', '/api/lists');
    const half = stored.find((l) => l.name === '半成品');
    assert.equal(fieldPosts, 2, 'no request after the refused one');
    assert.deepEqual((await api('GET', `/api/fields?listId=${half.id}`)).map((f) => f.name), ['序号']);
    assert.deepEqual(await page.evaluate(() => JSON.parse(JSON.stringify(App.state.lists))), stored);
    assert.equal(await page.evaluate(() => App.state.currentListId), ids[SEEDED], 'still on the list shown before');
    assert.ok(await modalOpen(page), 'the dialog stays open');
    assert.ok(!(await toastTexts(page)).some(([, text]) => text === '列表创建成功'));
    assert.deepEqual(unexpected(errors), []);
  });
});

describe('a list or view that fails to load', { timeout: 300000 }, () => {
  const { api, ids, openAt } = useSidebarSession(async ({ api: store, add, ids: known }) => {
    await add('乙', null, 1);
    const f = await store('POST', '/api/fields', { listId: known['乙'], name: '乙的名称', type: 'text', options: [], order: 1, visible: true });
    await store('POST', '/api/items', { listId: known['乙'], data: { [f.id]: '乙的事项' }, createdAt: 1, updatedAt: 1 });
  });
  const REFUSAL = '操作失败：500 database is locked';
  const unexpected = (errors) => errors.filter((e) => !/status of 500/.test(e));

  // What the page shows and holds, as far as a failed switch could spoil it.
  const shown = (page) => page.evaluate(() => {
    const st = App.state;
    return {
      title: document.getElementById('currentListName').textContent,
      active: Array.from(document.querySelectorAll('#navList .nav-item.active')).map((e) => e.dataset.listId || e.dataset.virtual),
      toolbar: document.getElementById('toolbar').innerHTML,
      table: document.getElementById('tableWrap').innerHTML,
      state: JSON.parse(JSON.stringify({
        currentListId: st.currentListId, virtualView: st.virtualView, virtualItems: st.virtualItems,
        fields: st.currentFields.map((f) => f.listId), items: st.currentItems.map((i) => i.listId),
        sortBy: st.sortBy, sortOrder: st.sortOrder, filters: st.filters, filterLogic: st.filterLogic
      }))
    };
  });

  // [case, the refused request (path and query), what is clicked]
  const cases = [
    ['the items of a list', () => `/api/items?listId=${ids['乙']}`, () => entry(ids['乙'])],
    ['the fields of a list', () => `/api/fields?listId=${ids['乙']}`, () => entry(ids['乙'])],
    ['a system view', () => /^\/api\/views\/today\?days=\d+,\d+,\d+$/, () => '#navList [data-virtual="today"]']
  ];
  for (const [name, refused, target] of cases) {
    test(name + ': the page keeps what it showed and says why', async () => {
      const { page, errors } = await openAt(SEEDED);
      // Settings of their own for both lists: none of 乙's may reach the state.
      await page.evaluate((id) => localStorage.setItem('todo_settings_' + id,
        JSON.stringify({ sortBy: 'createdAt', sortOrder: 'asc', filters: [{ fieldId: 1, operator: 'contains', value: 'x' }], filterLogic: 'or' })),
      ids['乙']);
      await page.click('#tableWrap th >> nth=1');
      await page.waitForFunction(() => App.state.sortOrder === 'asc');
      const before = await shown(page);
      assert.equal(before.state.currentListId, ids[SEEDED]);

      const refusing = refused();
      await page.route((url) => (typeof refusing === 'string' ? url.pathname + url.search === refusing : refusing.test(url.pathname + url.search)),
        (r) => r.fulfill({ status: 500, contentType: 'text/plain', body: 'database is locked\n' }));
      await expectToast(page, REFUSAL, () => page.click(target()));
      await page.evaluate(() => new Promise((r) => setTimeout(r, 300)));
      assert.deepEqual(await shown(page), before);
      assert.ok((await toastTexts(page)).some(([cls, text]) => cls === 'toast toast-error' && text === REFUSAL));

      // A row still opens with its own list's fields, and saving it writes
      // its values under them.
      const [stored] = await api('GET', `/api/items?listId=${ids[SEEDED]}`);
      const nameField = (await api('GET', `/api/fields?listId=${ids[SEEDED]}`)).find((f) => f.name === '事项名称');
      await page.click(`#tableWrap tbody tr[data-item-id="${stored.id}"] td >> nth=1`);
      await page.waitForSelector('#detailPanel.open');
      assert.equal(await page.inputValue(`#detailPanel [data-field-id="${nameField.id}"]`), stored.data[nameField.id]);
      await expectToast(page, '事项保存成功', () => page.click('#detailSave'));
      const saved = (await api('GET', `/api/items?listId=${ids[SEEDED]}`)).find((i) => i.id === stored.id);
      assert.deepEqual(Object.keys(saved.data).sort(), Object.keys(stored.data).sort());
      assert.equal(saved.data[nameField.id], stored.data[nameField.id]);
      assert.deepEqual(unexpected(errors), []);
    });
  }
});

describe('groups', { timeout: 240000 }, () => {
  const { api, ids, openAt } = useSidebarSession(async ({ add }) => {
    // Section order follows the first appearance in id order, not the alphabet.
    await add('家务', '家庭', 1);
    await add('旧账', '家庭', 2, { archived: true });
    await add('采购', '家庭', 0);
    await add('周报', '工作', 5);
  });

  test('a new group needs a name that no group document and no active list carries', async () => {
    const { page, assertNoErrors } = await openAt(SEEDED);
    await page.click('#btnNewGroup');
    assert.equal(await page.textContent('.modal-header h3'), '新建分组');
    assert.equal(await page.getAttribute('#newGroupName', 'placeholder'), '请输入分组名称');
    assert.equal(await page.textContent('.modal .form-hint'), '创建后可将列表归入此分组进行归类');
    assert.ok(await page.evaluate(() => document.activeElement.id === 'newGroupName'));

    for (const [typed, message] of [['  ', '请输入分组名称'], ['工作', '分组已存在'], [' 家庭 ', '分组已存在']]) {
      await page.fill('#newGroupName', typed);
      await expectToast(page, message, () => page.click('#newGroupOk'));
      assert.ok(await modalOpen(page), `"${typed}" leaves the dialog open`);
    }
    assert.deepEqual(await api('GET', '/api/groups'), []);

    const t0 = Date.now();
    await page.fill('#newGroupName', ' 学习 ');
    await expectToast(page, '分组已创建，可在列表设置中归入此分组', () => page.dblclick('#newGroupOk'));
    const groups = await api('GET', '/api/groups');
    assert.deepEqual(groups.map((g) => g.name), ['学习'], 'one group, trimmed');
    assert.ok(groups[0].createdAt >= t0 && groups[0].createdAt <= Date.now());
    assert.equal(await modalOpen(page), false);
    // No list names it yet: its section comes after those of the lists,
    // empty, with its rename and delete buttons ...
    await waitForSidebar(page, [
      { section: '__system__', entries: ['即将到期', '已超期', '今天工作'] },
      { section: '家庭', entries: ['采购', '家务'] },
      { section: '工作', entries: ['周报'] },
      { section: '学习', entries: [] },
      { section: '未分组', entries: [SEEDED] }
    ]);
    assert.deepEqual(await page.$$eval('#navList .nav-group-header[data-group="学习"] .nav-group-actions button',
      (bs) => bs.map((b) => b.dataset.action)), ['rename-group', 'delete-group']);
    assert.equal(await page.textContent('#navList .nav-group:has([data-group="学习"]) .nav-group-empty'), '暂无列表');
    // ... but it is a choice, ahead of the names lists carry, and taken.
    await page.click('#btnNewGroup');
    await page.fill('#newGroupName', '学习');
    await expectToast(page, '分组已存在', () => page.press('#newGroupName', 'Enter'));
    await page.click('#newGroupCancel');
    await page.click('#btnNewList');
    assert.deepEqual((await selectOptions(page, '#newListGroup')).map(([v]) => v), ['', '学习', '家庭', '工作']);
    await page.click('#newListCancel');
    assertNoErrors();
  });

  test('renaming a list can move it into a group; the group gets a section', async () => {
    const { page, assertNoErrors } = await openAt(SEEDED);
    await clickAction(page, `[data-action="rename-list"][data-list-id="${ids[SEEDED]}"]`);
    assert.equal(await page.textContent('.modal-header h3'), '重命名列表');
    const input = await page.evaluate(() => {
      const el = document.getElementById('renameListInput');
      return { value: el.value, focused: document.activeElement === el, selected: el.value.slice(el.selectionStart, el.selectionEnd) };
    });
    assert.deepEqual(input, { value: SEEDED, focused: true, selected: SEEDED });
    assert.equal(await page.$eval('#renameListGroup', (s) => s.value), '');
    assert.equal(await page.textContent('#renameListOk'), '保存');

    await page.fill('#renameListInput', '');
    await expectToast(page, '请输入列表名称', () => page.click('#renameListOk'));
    assert.ok(await modalOpen(page));

    await page.fill('#renameListInput', ' 课程 ');
    await page.selectOption('#renameListGroup', '学习');
    await expectToast(page, '保存成功', () => page.press('#renameListInput', 'Enter'));
    await waitForTitle(page, '课程');
    const stored = (await api('GET', '/api/lists')).find((l) => l.id === ids[SEEDED]);
    assert.deepEqual([stored.name, stored.groupName, stored.order], ['课程', '学习', 1], 'order unchanged');
    await waitForSidebar(page, [
      { section: '__system__', entries: ['即将到期', '已超期', '今天工作'] },
      { section: '学习', entries: ['课程'] },
      { section: '家庭', entries: ['采购', '家务'] },
      { section: '工作', entries: ['周报'] }
    ]);

    // The list's own group is preselected.
    await clickAction(page, `[data-action="rename-list"][data-list-id="${ids['周报']}"]`);
    assert.equal(await page.$eval('#renameListGroup', (s) => s.value), '工作');
    await page.click('#renameListCancel');
    fs.mkdirSync(OUT, { recursive: true });
    await page.locator(`${entry(ids['家务'])}`).hover();
    await page.locator('#sidebar').screenshot({ path: path.join(OUT, 'web-sidebar-groups.png') });
    assertNoErrors();
  });

  test('renaming a group onto another merges them, archived lists included', async () => {
    const { page, assertNoErrors } = await openAt('课程');
    await api('POST', '/api/groups', { name: '家庭', createdAt: 2 });
    await page.evaluate(() => App.app.refreshGroups());
    await clickAction(page, '[data-action="rename-group"][data-group="家庭"]');
    assert.equal(await page.textContent('.modal-header h3'), '重命名分组');
    assert.equal(await page.$eval('#renameGroupInput', (el) => el.value.slice(el.selectionStart, el.selectionEnd)), '家庭');
    await page.fill('#renameGroupInput', '');
    await expectToast(page, '请输入分组名称', () => page.click('#renameGroupOk'));
    await page.fill('#renameGroupInput', ' 工作 ');
    await expectToast(page, '重命名成功', () => page.dblclick('#renameGroupOk'));
    await waitForSidebar(page, [
      { section: '__system__', entries: ['即将到期', '已超期', '今天工作'] },
      { section: '学习', entries: ['课程'] },
      { section: '工作', entries: ['采购', '家务', '周报'] }
    ]);
    const archived = await api('GET', '/api/lists?archived=1');
    assert.deepEqual(archived.map((l) => [l.name, l.groupName, l.order]), [['旧账', '工作', 2]]);
    assert.deepEqual((await api('GET', '/api/groups')).map((g) => g.name), ['学习', '工作']);
    assertNoErrors();
  });

  test('deleting a group moves its lists, archived ones too, to 未分组 and frees the name', async () => {
    const { page, assertNoErrors } = await openAt('课程');
    await clickAction(page, '[data-action="delete-group"][data-group="工作"]');
    assert.deepEqual(await confirmDialog(page),
      { text: '删除分组', sub: '分组"工作"下的列表将移至"未分组"', ok: '确定删除', okClass: 'btn btn-danger' });
    await expectToast(page, '分组已删除', () => page.click('#confirmOk'));
    await waitForSidebar(page, [
      { section: '__system__', entries: ['即将到期', '已超期', '今天工作'] },
      { section: '学习', entries: ['课程'] },
      { section: '未分组', entries: ['采购', '家务', '周报'] }
    ]);
    const all = (await api('GET', '/api/lists')).concat(await api('GET', '/api/lists?archived=1'));
    assert.deepEqual(all.filter((l) => l.name !== '课程').map((l) => [l.name, l.groupName, l.order]).sort(),
      [['周报', null, 5], ['家务', null, 1], ['旧账', null, 2], ['采购', null, 0]]);
    assert.deepEqual((await api('GET', '/api/groups')).map((g) => g.name), ['学习']);

    await page.click('#btnNewGroup');
    await page.fill('#newGroupName', '工作');
    await expectToast(page, '分组已创建，可在列表设置中归入此分组', () => page.click('#newGroupOk'));
    assert.deepEqual((await api('GET', '/api/groups')).map((g) => g.name), ['学习', '工作']);
    assertNoErrors();
  });
});

// A second group change in the same page must find the archived lists that
// the first one moved, though the page has not reloaded them since; and the
// lists it writes back must be the store's, not the page's older copies.
describe('group changes reach every list the store holds', { timeout: 240000 }, () => {
  // [case, the second change, the group 丙 must end in]
  const cases = [
    ['rename twice', async (page, group) => {
      await clickAction(page, `[data-action="rename-group"][data-group="${group}"]`);
      await page.fill('#renameGroupInput', group.replace('B', 'C'));
      await expectToast(page, '重命名成功', () => page.click('#renameGroupOk'));
    }, (p) => p + 'C'],
    ['rename, then delete', async (page, group) => {
      await clickAction(page, `[data-action="delete-group"][data-group="${group}"]`);
      await expectToast(page, '分组已删除', () => page.click('#confirmOk'));
    }, () => null]
  ];
  const { api, ids, openAt } = useSidebarSession(async ({ add }) => {
    for (const [i] of cases.entries()) {
      const p = '例' + i;
      await add(p + '甲', p + 'A', 0);
      await add(p + '乙', p + 'B', 1);
      await add(p + '丙', p + 'A', 2, { archived: true });
      await add(p + '丁', p + 'B', 3);
    }
  });

  for (const [i, [name, second, finalGroup]] of cases.entries()) {
    test(name, async () => {
      const p = '例' + i;
      const { page, assertNoErrors } = await openAt(SEEDED);
      await clickAction(page, `[data-action="rename-group"][data-group="${p}A"]`);
      await page.fill('#renameGroupInput', p + 'B');
      await expectToast(page, '重命名成功', () => page.click('#renameGroupOk'));
      // Changed behind the page's back: the group change must not undo it.
      const archived = (await api('GET', '/api/lists?archived=1')).find((l) => l.id === ids[p + '丙']);
      assert.equal(archived.groupName, p + 'B');
      await api('PUT', `/api/lists/${archived.id}`, { ...archived, name: p + '丙改' });

      await second(page, p + 'B');
      const all = (await api('GET', '/api/lists')).concat(await api('GET', '/api/lists?archived=1'));
      assert.deepEqual(all.filter((l) => l.name.startsWith(p)).map((l) => [l.name, l.groupName, l.order]).sort(), [
        [p + '丁', finalGroup(p), 3], [p + '丙改', finalGroup(p), 2], [p + '乙', finalGroup(p), 1], [p + '甲', finalGroup(p), 0]
      ].sort());
      assertNoErrors();
    });
  }
});

describe('the archived view entered from a system view', { timeout: 240000 }, () => {
  const { ids, openAt } = useSidebarSession(async ({ add }) => {
    await add('旧', null, 1, { archived: true });
  });

  test('reactivating a list keeps the archived view\'s placeholder; leaving the view shows the system view again', async () => {
    const { page, assertNoErrors } = await openAt(SEEDED);
    await page.click('#navList [data-virtual="upcoming"]');
    await waitForTitle(page, '即将到期');
    await page.click('#btnArchiveToggle');
    await waitForTitle(page, '已归档的列表');
    const content = () => page.evaluate(() => ({
      title: document.getElementById('currentListName').textContent,
      toolbar: document.getElementById('toolbar').innerHTML,
      empty: Array.from(document.querySelectorAll('#tableWrap .empty-state div')).map((d) => d.textContent),
      rows: document.querySelectorAll('#tableWrap tbody tr').length
    }));
    const placeholder = await content();
    assert.deepEqual(placeholder, { title: '已归档的列表', toolbar: '', empty: ['已归档的列表', '点击列表右侧的"激活"按钮可将其恢复'], rows: 0 });

    await clickAction(page, `[data-action="unarchive-list"][data-list-id="${ids['旧']}"]`);
    await expectToast(page, '已激活', () => page.click('#confirmOk'));
    await page.waitForFunction(() => App.state.archivedLists.length === 0);
    await page.evaluate(() => new Promise((r) => setTimeout(r, 300)));
    assert.deepEqual(await content(), placeholder);

    await page.click('#btnArchiveToggle');
    await waitForTitle(page, '即将到期');
    assert.equal(await page.textContent('#toolbar .virtual-rule-banner-toolbar'), '显示所有未完成、截止日期在今天或明天的事项（已归档列表不纳入）');
    assertNoErrors();
  });
});

describe('archive, reactivate and delete', { timeout: 240000 }, () => {
  const { api, ids, openAt } = useSidebarSession(async ({ add }) => {
    for (const [name, order] of [['甲', 0], ['乙', 1], ['丙', 2]]) await add(name, '组', order);
  });

  test('archiving the current list, from its rename dialog or its own button, opens the list next to it', async () => {
    const { page, assertNoErrors } = await openAt(SEEDED);
    // The entry's "重命名/归档" dialog offers archiving, which asks first.
    await clickAction(page, `[data-action="rename-list"][data-list-id="${ids[SEEDED]}"]`);
    assert.equal(await page.textContent('#renameListArchive'), '归档列表');
    await page.click('#renameListArchive');
    assert.deepEqual(await confirmDialog(page), {
      text: '归档列表', sub: '归档后，此列表将隐藏到归档视图中。可随时从归档视图激活恢复。', ok: '确定归档', okClass: 'btn btn-primary'
    });
    assert.deepEqual(await confirmIcon(page), { plain: true, bin: false });
    const noListSeen = await watchNoList(page);
    await expectToast(page, '已归档', () => page.click('#confirmOk'));
    await waitForSidebar(page, [
      { section: '__system__', entries: ['即将到期', '已超期', '今天工作'] },
      { section: '组', entries: ['甲', '乙', '丙'] }
    ]);
    const stored = await api('GET', '/api/lists?archived=1');
    assert.deepEqual(stored.map((l) => [l.id, l.archived]), [[ids[SEEDED], true]]);
    // The last entry of the sidebar was archived: the one above it opens.
    await waitForList(page, '丙');
    await page.waitForFunction(() => App.state.archivedLists.length === 1);
    assert.deepEqual(await page.evaluate(() => ({
      toolbar: !!document.getElementById('btnNewItem'),
      archived: App.state.archivedLists.map((l) => l.name)
    })), { toolbar: true, archived: [SEEDED] });
    assert.equal(await noListSeen(), false, 'the no-list state never showed');

    // Archiving one in the middle opens the one below it.
    await page.click(`${entry(ids['甲'])} .nav-label`);
    await waitForList(page, '甲');
    await clickAction(page, `[data-action="archive-list"][data-list-id="${ids['甲']}"]`);
    await expectToast(page, '已归档', () => page.click('#confirmOk'));
    await waitForList(page, '乙');
    assert.equal(await page.evaluate(() => App.state.currentListId), ids['乙']);
    await api('PUT', `/api/lists/${ids['甲']}`, { name: '甲', groupName: '组', order: 0, createdAt: 1 });
    assertNoErrors();
  });

  test('the archived view lists archived lists only, and reactivating returns one to its place', async () => {
    const { page, assertNoErrors } = await openAt('甲');
    await clickAction(page, `[data-action="archive-list"][data-list-id="${ids['乙']}"]`);
    await expectToast(page, '已归档', () => page.click('#confirmOk'));

    await page.click('#btnArchiveToggle');
    await waitForTitle(page, '已归档的列表');
    await waitForSidebar(page, [
      { section: '组', entries: ['乙'] },
      { section: '未分组', entries: [SEEDED] }
    ]);
    assert.deepEqual(await page.evaluate(() => ({
      colour: document.getElementById('btnArchiveToggle').style.color,
      toolbar: document.getElementById('toolbar').innerHTML,
      empty: [document.querySelector('#tableWrap .empty-title').textContent, document.querySelector('#tableWrap .empty-desc').textContent],
      buttons: Array.from(document.querySelectorAll('#navList .nav-actions button')).map((b) => [b.dataset.action, b.title]),
      current: App.state.currentListId
    })), {
      colour: 'var(--c-primary)',
      toolbar: '',
      empty: ['已归档的列表', '点击列表右侧的"激活"按钮可将其恢复'],
      buttons: [['unarchive-list', '激活（取消归档）'], ['unarchive-list', '激活（取消归档）']],
      current: ids['甲']
    });

    // A click on an archived entry only explains itself.
    await expectToast(page, '列表"乙"已归档，请点击右侧"激活"按钮恢复', () => page.click(`${entry(ids['乙'])} .nav-label`));
    assert.equal(await page.evaluate(() => App.state.currentListId), ids['甲']);
    assert.ok((await toastTexts(page)).some(([cls]) => cls === 'toast toast-info'));

    await clickAction(page, `[data-action="unarchive-list"][data-list-id="${ids['乙']}"]`);
    assert.deepEqual(await confirmDialog(page),
      { text: '激活列表', sub: '此列表将从归档视图恢复到主列表。', ok: '确定激活', okClass: 'btn btn-primary' });
    assert.deepEqual(await confirmIcon(page), { plain: true, bin: false });
    await expectToast(page, '已激活', () => page.click('#confirmOk'));
    await waitForSidebar(page, [{ section: '未分组', entries: [SEEDED] }]);
    assert.equal((await api('GET', '/api/lists')).find((l) => l.id === ids['乙']).archived, false);

    // Leaving brings back the list that is still current, with its toolbar and table.
    await page.click('#btnArchiveToggle');
    await waitForList(page, '甲');
    await page.waitForSelector('#btnNewItem');
    await waitForSidebar(page, [
      { section: '__system__', entries: ['即将到期', '已超期', '今天工作'] },
      { section: '组', entries: ['甲', '乙', '丙'] }
    ]);
    assert.deepEqual(await page.evaluate(() => ({
      colour: document.getElementById('btnArchiveToggle').style.color,
      newItem: !!document.getElementById('btnNewItem'),
      placeholder: !!document.querySelector('#tableWrap .empty-title') &&
        document.querySelector('#tableWrap .empty-title').textContent === '已归档的列表'
    })), { colour: '', newItem: true, placeholder: false });

    // Reactivating the last archived list leaves the archived view empty.
    await page.click('#btnArchiveToggle');
    await clickAction(page, `[data-action="unarchive-list"][data-list-id="${ids[SEEDED]}"]`);
    await expectToast(page, '已激活', () => page.click('#confirmOk'));
    await page.waitForSelector('#navList .nav-empty');
    assert.equal(await page.textContent('#navList .nav-empty'), '暂无归档的列表');
    assertNoErrors();
  });

  test('leaving the archived view brings back a system view that was shown', async () => {
    const { page, assertNoErrors } = await openAt(SEEDED);
    await page.click('.nav-system-item[data-virtual="overdue"]');
    await waitForTitle(page, '已超期');
    await page.click('#btnArchiveToggle');
    await waitForTitle(page, '已归档的列表');
    await page.click('#btnArchiveToggle');
    await waitForTitle(page, '已超期');
    assert.deepEqual(await page.evaluate(() => ({
      view: App.state.virtualView,
      rule: !!document.querySelector('#toolbar .virtual-rule-banner-toolbar'),
      active: Array.from(document.querySelectorAll('#navList .nav-item.active')).map((e) => e.dataset.virtual)
    })), { view: 'overdue', rule: true, active: ['overdue'] });
    assertNoErrors();
  });

  test('archiving while a system view is shown refreshes the view and keeps it', async () => {
    const { page, assertNoErrors } = await openAt(SEEDED);
    await page.click('.nav-system-item[data-virtual="today"]');
    await waitForTitle(page, '今天工作');
    await page.evaluate(() => {
      window.viewRefreshes = 0;
      const original = App.app.refreshVirtualView;
      App.app.refreshVirtualView = function () { window.viewRefreshes++; return original.apply(this, arguments); };
    });
    await clickAction(page, `[data-action="archive-list"][data-list-id="${ids['丙']}"]`);
    await expectToast(page, '已归档', () => page.click('#confirmOk'));
    await page.waitForFunction(() => window.viewRefreshes === 1);
    assert.deepEqual(await page.evaluate(() => [App.state.virtualView, document.getElementById('currentListName').textContent]),
      ['today', '今天工作']);
    await api('PUT', `/api/lists/${ids['丙']}`, { name: '丙', groupName: '组', order: 2, createdAt: 1, archived: false });
    assertNoErrors();
  });

  test('deleting a list removes it with its fields and items and lands on the lowest id', async () => {
    const { page, assertNoErrors } = await openAt(SEEDED);
    // A list with a field and an item of its own, shown through a system view.
    const fieldId = (await api('POST', '/api/fields', { listId: ids['乙'], name: 'x', type: 'text', options: [], order: 1, visible: true })).id;
    await api('POST', '/api/items', { listId: ids['乙'], data: { [fieldId]: 'y' }, createdAt: 1, updatedAt: 1 });
    await page.click('.nav-system-item[data-virtual="upcoming"]');
    await waitForTitle(page, '即将到期');

    const events = recordApi(page);
    await clickAction(page, `[data-action="delete-list"][data-list-id="${ids['乙']}"]`);
    assert.deepEqual(await confirmDialog(page), {
      text: '删除列表', sub: '将删除列表"乙"及其所有字段和事项，此操作不可撤销', ok: '确定删除', okClass: 'btn btn-danger'
    });
    assert.deepEqual(await confirmIcon(page), { plain: false, bin: true }, 'deleting keeps the red bin');
    await expectToast(page, '列表已删除', () => page.click('#confirmOk'));
    await waitForList(page, SEEDED);
    // One move into the recycle bin takes the list with its fields and items.
    assert.deepEqual(events.filter(([, r]) => r.startsWith('DELETE') || r.startsWith('POST /api/trash'))
      .map(([k, r]) => k + ' ' + r), ['start POST /api/trash', 'end POST /api/trash']);
    const [entry] = await api('GET', '/api/trash');
    assert.deepEqual([entry.kind, entry.docId, entry.counts.fields, entry.counts.items], ['list', ids['乙'], 1, 1]);
    assert.ok(!(await api('GET', '/api/lists')).some((l) => l.id === ids['乙']));
    assert.deepEqual(await api('GET', `/api/fields?listId=${ids['乙']}`), []);
    assert.deepEqual(await api('GET', `/api/items?listId=${ids['乙']}`), []);
    assert.deepEqual(await page.evaluate(() => [App.state.currentListId, App.state.virtualView, App.state.virtualItems.length]),
      [ids[SEEDED], null, 0]);
    assertNoErrors();
  });

  test('deleting the last list leaves the empty sidebar, no system section and no title', async () => {
    const { page, assertNoErrors } = await openAt(SEEDED);
    for (const id of [ids['甲'], ids['丙'], ids[SEEDED]]) {
      await clickAction(page, `[data-action="delete-list"][data-list-id="${id}"]`);
      await page.click('#confirmOk');
      await page.waitForFunction((gone) => !document.querySelector(`#navList .nav-item[data-list-id="${gone}"]`), id);
    }
    await page.waitForFunction(() => !!document.querySelector('#navList .nav-empty'));
    assert.deepEqual(await page.evaluate(() => ({
      sidebar: document.getElementById('navList').innerText.trim().split('\n'),
      system: !!document.querySelector('.nav-system-group'),
      title: document.getElementById('currentListName').textContent,
      toolbar: document.getElementById('toolbar').innerHTML,
      noList: !!document.querySelector('#tableWrap .no-list-state'),
      current: App.state.currentListId
    })), { sidebar: ['暂无列表', '点击上方按钮创建', '回收站', '4'], system: false, title: '', toolbar: '', noList: true,
      current: null });
    assertNoErrors();
  });
});

describe('drag and drop', { timeout: 240000 }, () => {
  // Active lists as name -> [group (null when ungrouped), order].
  const orders = async () => {
    const lists = await api('GET', '/api/lists');
    return Object.fromEntries(lists.map((l) => [l.name, [l.groupName || null, l.order]]));
  };
  const sections = async (page) => Object.fromEntries((await page.evaluate(readSidebar)).map((s) => [s.section, s.entries]));

  // A point on an entry, dx px from its left edge (on its label by default).
  async function centre(page, name, dx = 30) {
    const box = await page.locator(entry(ids[name])).boundingBox();
    return [box.x + dx, box.y + box.height / 2];
  }

  // Mouse-driven, so the drag can pass over other entries before it drops.
  async function drag(page, path) {
    await page.mouse.move(...(await centre(page, path[0])));
    await page.mouse.down();
    for (const name of path.slice(1)) await page.mouse.move(...(await centre(page, name)), { steps: 4 });
    await page.mouse.up();
  }

  const { api, ids, openAt } = useSidebarSession(async ({ add }) => {
    await add('A0', 'A', 0);
    await add('A1', 'A', 1);
    await add('A2', 'A', 2);
    await add('B0', 'B', 0);
    await add('B1', 'B', 1);
    await add('空串', '', 4);
    await add('无键', undefined, 3);
    await add('归档甲', 'A', 7, { archived: true });
    await add('归档乙', 'A', 8, { archived: true });
  });

  test('a drop reorders the target group from 0 in one batch and leaves the left group alone', async () => {
    const { page, assertNoErrors } = await openAt(SEEDED);
    const batches = [];
    page.on('request', (r) => { if (r.url().endsWith('/api/lists/batch')) batches.push(r.postDataJSON()); });

    // [dragged, target, sections after the drop, stored [group, order] of the lists written]
    const steps = [
      ['A2', 'A0', { A: ['A2', 'A0', 'A1'] }, { A2: ['A', 0], A0: ['A', 1], A1: ['A', 2] }],
      ['A2', 'A1', { A: ['A0', 'A2', 'A1'] }, { A0: ['A', 0], A2: ['A', 1], A1: ['A', 2] }],
      ['A0', 'B1', { A: ['A2', 'A1'], B: ['B0', 'A0', 'B1'] }, { B0: ['B', 0], A0: ['B', 1], B1: ['B', 2] }],
      ['B1', '无键', { B: ['B0', 'A0'], 未分组: [SEEDED, 'B1', '无键', '空串'] },
        { [SEEDED]: [null, 0], B1: [null, 1], 无键: [null, 2], 空串: [null, 3] }]
    ];
    const expected = await orders();
    for (const [from, to, shown, written] of steps) {
      batches.length = 0;
      const reloaded = page.waitForResponse((r) => r.url().endsWith('/api/lists') && r.request().method() === 'GET');
      await drag(page, [from, to]);
      await reloaded;
      Object.assign(expected, written);
      assert.deepEqual(await orders(), expected, `${from} onto ${to}`);
      assert.deepEqual(batches.map((b) => b.map((l) => l.name)), [Object.keys(written)], 'one batch, in the new order');
      await page.waitForFunction(`(${readSidebar})().some((s) => s.section === ${JSON.stringify(Object.keys(shown)[0])} && ` +
        `JSON.stringify(s.entries) === ${JSON.stringify(JSON.stringify(Object.values(shown)[0]))})`);
      const now = await sections(page);
      for (const [section, names] of Object.entries(shown)) assert.deepEqual(now[section], names, `${from} onto ${to}: ${section}`);
    }
    // Whole documents went back: keys the drop does not touch survive.
    const b1 = (await api('GET', '/api/lists')).find((l) => l.id === ids.B1);
    assert.deepEqual([b1.createdAt, b1.groupName], [1, null]);
    assert.deepEqual((await api('GET', '/api/lists?archived=1')).map((l) => [l.name, l.order]), [['归档甲', 7], ['归档乙', 8]]);
    assertNoErrors();
  });

  test('while dragging the entry is faded and the one under it marked; nothing is left marked after', async () => {
    const { page, assertNoErrors } = await openAt(SEEDED);
    const marks = () => page.evaluate(() => ({
      dragging: Array.from(document.querySelectorAll('#navList .dragging .nav-label')).map((e) => e.textContent),
      over: Array.from(document.querySelectorAll('#navList .drag-over .nav-label')).map((e) => e.textContent)
    }));
    // The browser sends dragover on the move after the one that entered.
    const over = async (name, dx = 30) => {
      const [x, y] = await centre(page, name, dx);
      await page.mouse.move(x, y, { steps: 4 });
      await page.mouse.move(x + 1, y);
    };
    await page.mouse.move(...(await centre(page, 'A1')));
    await page.mouse.down();
    await over('A2');
    assert.deepEqual(await marks(), { dragging: ['A1'], over: ['A2'] });
    // From the label onto the entry's own padding: still over the same entry.
    await page.mouse.move(...(await centre(page, 'A2', 3)));
    assert.deepEqual(await marks(), { dragging: ['A1'], over: ['A2'] }, 'no flicker inside an entry');
    await over('B0');
    assert.deepEqual(await marks(), { dragging: ['A1'], over: ['B0'] }, 'leaving an entry unmarks it');
    // Back over itself: no mark, and the drop there changes nothing.
    await over('A1');
    assert.deepEqual(await marks(), { dragging: ['A1'], over: [] });
    await page.mouse.up();
    assert.deepEqual(await marks(), { dragging: [], over: [] });
    assertNoErrors();
  });

  test('drops on the dragged entry, a header, a system entry or in the archived view write nothing', async () => {
    const { page, assertNoErrors } = await openAt(SEEDED);
    const before = await orders();
    const writes = [];
    page.on('request', (r) => { if (r.method() !== 'GET' && r.url().includes('/api/')) writes.push(r.url()); });
    const header = await page.locator('#navList .nav-group-header[data-group="B"]').boundingBox();
    const system = await page.locator('.nav-system-item[data-virtual="today"]').boundingBox();

    await drag(page, ['A1', 'A2', 'A1']);
    for (const box of [header, system]) {
      await page.mouse.move(...(await centre(page, 'A1')));
      await page.mouse.down();
      await page.mouse.move(box.x + 30, box.y + box.height / 2, { steps: 4 });
      await page.mouse.up();
    }
    await page.click('#btnArchiveToggle');
    await page.waitForSelector(entry(ids['归档乙']));
    await drag(page, ['归档乙', '归档甲']);
    // Give a stray request time to start before counting.
    await page.evaluate(() => new Promise((r) => setTimeout(r, 300)));
    assert.deepEqual(writes, []);
    assert.deepEqual(await orders(), before);
    assertNoErrors();
  });
});

describe('collapse and names as text', { timeout: 240000 }, () => {
  const NASTY_GROUP = '<b>组</b>&"\'';
  const NASTY_LIST = '<img src=x onerror="window.pwned=1">&amp;\'"';
  const { ids, openAt } = useSidebarSession(async ({ add }) => {
    await add(NASTY_LIST, NASTY_GROUP, 1);
    await add('其他', '普通', 1);
  });

  test('names holding markup characters show as text, in entries, attributes and dialogs', async () => {
    const { page, assertNoErrors } = await openAt(SEEDED);
    await waitForSidebar(page, [
      { section: '__system__', entries: ['即将到期', '已超期', '今天工作'] },
      { section: NASTY_GROUP, entries: [NASTY_LIST] },
      { section: '普通', entries: ['其他'] },
      { section: '未分组', entries: [SEEDED] }
    ]);
    assert.equal(await page.evaluate(() => document.querySelectorAll('#navList img, #navList b').length), 0);
    assert.equal(await page.textContent(`${entry(ids[NASTY_LIST])} .nav-label`), NASTY_LIST);
    assert.equal(await page.textContent('#navList .nav-group-name >> nth=1'), NASTY_GROUP);

    await page.click(entry(ids[NASTY_LIST]));
    await waitForTitle(page, NASTY_LIST);
    await clickAction(page, `[data-action="rename-list"][data-list-id="${ids[NASTY_LIST]}"]`);
    assert.equal(await page.$eval('#renameListInput', (el) => el.value), NASTY_LIST);
    assert.equal(await page.$eval('#renameListGroup', (s) => s.value), NASTY_GROUP);
    await page.click('#renameListCancel');
    await clickAction(page, '[data-action="rename-group"] >> nth=0');
    assert.equal(await page.$eval('#renameGroupInput', (el) => el.value), NASTY_GROUP);
    await page.click('#renameGroupCancel');
    await clickAction(page, `[data-action="delete-list"][data-list-id="${ids[NASTY_LIST]}"]`);
    assert.equal((await confirmDialog(page)).sub, `将删除列表"${NASTY_LIST}"及其所有字段和事项，此操作不可撤销`);
    await page.click('#confirmCancel');

    // Collapsing works on the escaped key too.
    await page.click(`#navList .nav-group-header >> nth=1`);
    assert.deepEqual(await page.evaluate(() => App.state.collapsedGroups), { [NASTY_GROUP]: true });
    assert.equal(await page.evaluate(() => window.pwned), undefined);
    assertNoErrors();
  });

  test('collapsed sections stay collapsed through re-renders until clicked again', async () => {
    const { page, assertNoErrors } = await openAt(SEEDED);
    const look = () => page.evaluate(() => Array.from(document.querySelectorAll('#navList .nav-group-header')).map((h) => ({
      key: h.dataset.group,
      chevron: h.querySelector('.chevron').classList.contains('collapsed'),
      items: h.nextElementSibling.classList.contains('collapsed'),
      visible: Array.from(h.nextElementSibling.querySelectorAll('.nav-item')).some((e) => e.offsetParent !== null)
    })));
    const state = (sys, plain) => [
      { key: '__system__', chevron: sys, items: sys, visible: !sys },
      { key: NASTY_GROUP, chevron: false, items: false, visible: true },
      { key: '普通', chevron: plain, items: plain, visible: !plain }
    ];

    await page.click('#navList .nav-group-header[data-group="__system__"]');
    await page.click('#navList .nav-group-header[data-group="普通"] .nav-group-name');
    assert.deepEqual(await look(), state(true, true));

    // A list switch, a list reload and a round trip through the archived view all redraw.
    await page.evaluate(() => App.app.switchList(App.state.lists[0].id));
    await page.evaluate(() => App.app.refreshLists());
    await page.click('#btnArchiveToggle');
    await page.click('#btnArchiveToggle');
    await waitForList(page, SEEDED);
    assert.deepEqual(await look(), state(true, true));

    // Header buttons do not toggle.
    await clickAction(page, '[data-action="rename-group"][data-group="普通"]');
    await page.click('#renameGroupCancel');
    assert.deepEqual(await look(), state(true, true));

    await page.click('#navList .nav-group-header[data-group="__system__"]');
    assert.deepEqual(await look(), state(false, true));
    // The ungrouped section has no header to collapse it.
    assert.equal(await page.$$eval('#navList .nav-section-title', (ts) => ts.map((t) => t.closest('.nav-group').querySelector('.nav-group-header')).filter(Boolean).length), 0);
    assertNoErrors();
  });
});

// Group names are the user's own texts, whatever they are, also those that
// name properties every object inherits.
describe('group names that objects inherit', { timeout: 240000 }, () => {
  const NAMES = ['__proto__', 'constructor', 'toString', 'hasOwnProperty'];
  const { ids, openAt } = useSidebarSession(async ({ add }) => {
    for (const [i, group] of NAMES.entries()) {
      await add(group + '甲', group, 2 * i);
      await add(group + '乙', group, 2 * i + 1);
    }
  });

  test('each has its section with its own lists, and collapses and opens like any other', async () => {
    const { page, assertNoErrors } = await openAt(SEEDED);
    await waitForSidebar(page, [{ section: '__system__', entries: ['即将到期', '已超期', '今天工作'] }]
      .concat(NAMES.map((g) => ({ section: g, entries: [g + '甲', g + '乙'] })))
      .concat([{ section: '未分组', entries: [SEEDED] }]));
    const collapsed = () => page.$$eval('#navList .nav-group-header', (hs) => hs
      .filter((h) => h.nextElementSibling.classList.contains('collapsed')).map((h) => h.dataset.group));
    for (const group of NAMES) {
      await page.click(`#navList .nav-group-header[data-group="${group}"] .nav-group-name`);
      assert.deepEqual(await collapsed(), [group], `${group} collapses`);
      assert.equal(await page.isVisible(entry(ids[group + '甲'])), false);
      await page.click(`#navList .nav-group-header[data-group="${group}"] .nav-group-name`);
      assert.deepEqual(await collapsed(), [], `${group} opens again`);
    }
    assertNoErrors();
  });
});
