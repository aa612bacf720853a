// The quick-add line in Chromium against the real server: marks and the
// summary while typing, Backspace and a click giving a part back, Enter
// adding to the current list, to a #list and from a system view with the
// values read, the refusals, keyboard only, hostile texts, and axe in the
// light and the dark theme. Stored documents are read back through the
// REST routes.
const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { useSession, expectToast } = require('../helpers/e2e');
const { blockingViolations } = require('../helpers/axe');

const OUT = path.join(__dirname, '..', '..', 'out');
const FULL = '周报';
const HOME = '家里';
const WORK = '工作 杂项';

const STATUS = [
  { label: '未开始', color: 'gray', isDefault: true, isEnd: false },
  { label: '已完成', color: 'green', isDefault: false, isEnd: true }
];
const PRIORITY = ['0-紧急', '1-重要', '2-一般', '3-低'].map((label) => ({ label, color: 'gray' }));
const RULES = ['每天', '工作日', '每周', '每月', '每年'].map((label) => ({ label, color: 'gray' }));

const F = {};
const H = {};

const session = useSession(async ({ api, ids }) => {
  fs.mkdirSync(OUT, { recursive: true });
  const list = async (name, order) => (await api('POST', '/api/lists', { name, groupName: null, order, createdAt: 1 })).id;
  const field = async (listId, name, type, extra = {}) =>
    String((await api('POST', '/api/fields', { listId, name, type, options: [], visible: true, ...extra })).id);
  ids[FULL] = await list(FULL, 5);
  F.name = await field(ids[FULL], '名称', 'text', { order: 1 });
  F.status = await field(ids[FULL], '状态', 'single-select', { order: 2, options: STATUS, systemKey: 'status' });
  F.due = await field(ids[FULL], '截止日期', 'date', { order: 3, systemKey: 'dueDate' });
  F.time = await field(ids[FULL], '时间', 'datetime', { order: 4 });
  F.repeat = await field(ids[FULL], '重复', 'single-select', { order: 5, options: RULES, systemKey: 'repeat' });
  F.priority = await field(ids[FULL], '优先级', 'single-select', { order: 6, options: PRIORITY, systemKey: 'priority' });
  // A list with a name and a due date only: rules, times and priorities
  // stay in the name there.
  ids[HOME] = await list(HOME, 6);
  H.name = await field(ids[HOME], '名称', 'text', { order: 1 });
  H.due = await field(ids[HOME], '截止日期', 'date', { order: 2 });
  ids[WORK] = await list(WORK, 7);
  await field(ids[WORK], '名称', 'text', { order: 1 });
});
const { api, ids } = session;

const items = (listId) => api('GET', `/api/items?listId=${listId}`);
// Local midnight `days` from today, as the page counts days.
const pageDay = (page, days) => page.evaluate((n) => {
  const d = new Date();
  return new Date(d.getFullYear(), d.getMonth(), d.getDate() + n).getTime();
}, days);
const marks = (page) => page.$$eval('#quickAdd .quick-add-marks mark', (els) => els.map((e) => [e.className.replace('quick-add-mark ', ''), e.textContent]));
const summary = (page) => page.textContent('#quickAddSummary');
const activeId = (page) => page.evaluate(() => document.activeElement && document.activeElement.id);

// Types a line into the box, focused by N, and waits for its marks.
async function typeLine(page, text, markCount) {
  if ((await activeId(page)) !== 'quickAddInput') await page.keyboard.press('n');
  await page.keyboard.type(text);
  await page.waitForFunction((n) => document.querySelectorAll('#quickAdd .quick-add-marks mark').length === n, markCount);
}

// Adds what the box holds with Enter; resolves with the item that arrived.
async function enterAdds(page, listId, name) {
  const before = (await items(listId)).length;
  await expectToast(page, `已添加「${name}」`, () => page.keyboard.press('Enter'));
  const after = await items(listId);
  assert.equal(after.length, before + 1);
  return after.find((i) => !i.nextId && i.id === Math.max(...after.map((x) => x.id)));
}

describe('quick add', { timeout: 300000 }, () => {
  test('marks and the summary while typing; Enter stores every value read and keeps the line for the next item', async () => {
    const { page, assertNoErrors } = await session.openList(FULL);
    assert.equal(await page.getAttribute('#quickAddInput', 'placeholder'), '添加事项，例如：明天下午3点 写周报');
    await page.keyboard.press('n');
    assert.equal(await activeId(page), 'quickAddInput');
    await typeLine(page, '明天下午3点 写周报 每周 !高', 4);
    assert.deepEqual(await marks(page), [['quick-add-date', '明天'], ['quick-add-time', '下午3点'],
      ['quick-add-repeat', '每周'], ['quick-add-priority', '!高']]);
    const tomorrow = await pageDay(page, 1);
    const day = await page.evaluate((t) => {
      const d = new Date(t);
      return `${d.getMonth() + 1}月${d.getDate()}日 ${'日一二三四五六'.split('').map((c) => '周' + c)[d.getDay()]}`;
    }, tomorrow);
    const year = await page.evaluate((t) => new Date(t).getFullYear() === new Date().getFullYear(), tomorrow);
    assert.ok((await summary(page)).endsWith(`${day} 15:00 · 每周 · 优先级 高`), await summary(page));
    assert.ok(year ? (await summary(page)).startsWith('截止 ') : true);

    const item = await enterAdds(page, ids[FULL], '写周报');
    assert.deepEqual(item.data, {
      [F.name]: '写周报', [F.status]: '未开始', [F.due]: tomorrow, [F.time]: '15:00', [F.repeat]: '每周', [F.priority]: '0-紧急'
    });
    assert.equal(await page.inputValue('#quickAddInput'), '');
    assert.equal(await activeId(page), 'quickAddInput');
    assert.equal(await summary(page), '');
    await page.waitForSelector(`#tableWrap tr[data-item-id="${item.id}"]`);

    // The next one goes straight in; a time that has passed is tomorrow's.
    await typeLine(page, '买牛奶 !3', 1);
    const milk = await enterAdds(page, ids[FULL], '买牛奶');
    assert.deepEqual(milk.data, { [F.name]: '买牛奶', [F.status]: '未开始', [F.priority]: '3-低' });
    assertNoErrors();
  });

  test('Backspace right after a part, or a click on its mark, gives it back to the name', async () => {
    const { page, assertNoErrors } = await session.openList(FULL);
    await typeLine(page, '开会 明天', 1);
    await page.keyboard.press('Backspace');
    await page.waitForFunction(() => document.querySelectorAll('#quickAdd mark').length === 0);
    assert.equal(await page.inputValue('#quickAddInput'), '开会 明天');
    // The second Backspace deletes as always.
    await page.keyboard.press('Backspace');
    assert.equal(await page.inputValue('#quickAddInput'), '开会 明');
    await page.keyboard.type('天');
    assert.deepEqual(await marks(page), [], 'given back for this item');
    const meeting = await enterAdds(page, ids[FULL], '开会 明天');
    assert.deepEqual(meeting.data, { [F.name]: '开会 明天', [F.status]: '未开始' });

    // Given back only for the item typed then: the next line reads 明天 again.
    await typeLine(page, '后天 看电影 !!!', 2);
    const box = await page.$eval('#quickAdd mark.quick-add-date', (el) => {
      const r = el.getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    });
    await page.mouse.click(box.x, box.y);
    await page.waitForFunction(() => document.querySelectorAll('#quickAdd mark').length === 1);
    assert.deepEqual(await marks(page), [['quick-add-priority', '!!!']]);
    const film = await enterAdds(page, ids[FULL], '后天 看电影');
    assert.equal(film.data[F.due], undefined);
    assert.equal(film.data[F.priority], '0-紧急');
    assertNoErrors();
  });

  test('what a list cannot hold stays in the name; #list picks another list; refusals add nothing', async () => {
    const { page, assertNoErrors } = await session.openList(HOME);
    await typeLine(page, '打扫 每周 !高 下午3点 明天', 1);
    assert.deepEqual(await marks(page), [['quick-add-date', '明天']]);
    const chores = await enterAdds(page, ids[HOME], '打扫 每周 !高 下午3点');
    assert.deepEqual(chores.data, { [H.name]: '打扫 每周 !高 下午3点', [H.due]: await pageDay(page, 1) });

    // A list named with a space, from another list; the table shown stays.
    await typeLine(page, `#${WORK} 买票 明天`, 1);
    assert.equal(await summary(page), `列表 ${WORK}`);
    const ticket = await enterAdds(page, ids[WORK], '买票 明天');
    assert.equal(ticket.listId, ids[WORK]);
    assert.equal(await page.textContent('#currentListName'), HOME);

    const homeCount = (await items(ids[HOME])).length;
    for (const [text, toast] of [['#没有这个 买票', '没有名为「没有这个」的列表'], ['明天', '请输入事项名称'], ['每周五 !1', '请输入事项名称']]) {
      await page.fill('#quickAddInput', '');
      await page.keyboard.type(text);
      if (text.startsWith('#')) await page.waitForFunction(() => document.getElementById('quickAddSummary').textContent === '没有名为「没有这个」的列表');
      await expectToast(page, toast, () => page.keyboard.press('Enter'));
      assert.equal(await page.inputValue('#quickAddInput'), text, 'the line stays to be corrected');
    }
    // Blank: nothing at all.
    await page.fill('#quickAddInput', '   ');
    await page.keyboard.press('Enter');
    assert.equal((await items(ids[HOME])).length, homeCount);
    assert.equal((await items(ids[WORK])).length, 1);

    // Esc clears the line, then leaves it.
    await page.fill('#quickAddInput', '随便写写');
    await page.keyboard.press('Escape');
    assert.equal(await page.inputValue('#quickAddInput'), '');
    assert.equal(await activeId(page), 'quickAddInput');
    await page.keyboard.press('Escape');
    assert.notEqual(await activeId(page), 'quickAddInput');
    assertNoErrors();
  });

  test('from a system view: the item goes to the list opened last and shows in the view; Shift+N opens the panel', async () => {
    const { page, assertNoErrors } = await session.openList(FULL);
    await page.click(`#navList .nav-item[data-list-id="${ids[HOME]}"]`);
    await page.waitForFunction((n) => document.getElementById('currentListName').textContent === n, HOME);
    await page.click('#navList [data-virtual="today"] .nav-link');
    await page.waitForFunction(() => App.state.virtualView === 'today');
    await page.keyboard.press('n');
    assert.equal(await activeId(page), 'quickAddInput');
    await page.keyboard.type('今天 交水费');
    await page.waitForFunction(() => document.querySelectorAll('#quickAdd mark').length === 1);
    const target = await page.evaluate(() => App.quickAdd.targetListId());
    const targetName = await page.evaluate((id) => App.state.lists.find((l) => l.id === id).name, target);
    assert.equal(await summary(page), `截止 ${await page.evaluate(() => {
      const d = new Date();
      return `${d.getMonth() + 1}月${d.getDate()}日 周${'日一二三四五六'[d.getDay()]}`;
    })} · 列表 ${targetName}`);
    const bill = await enterAdds(page, target, '交水费');
    await page.waitForSelector(`#tableWrap tr[data-item-id="${bill.id}"]`);
    assert.equal(await activeId(page), 'quickAddInput');
    // Shift+N, once the line is left, still opens the panel's new item.
    await page.click(`#navList .nav-item[data-list-id="${ids[HOME]}"]`);
    await page.waitForSelector('#btnNewItem');
    await page.keyboard.press('n');
    await page.keyboard.press('Escape');
    assert.notEqual(await activeId(page), 'quickAddInput');
    await page.keyboard.press('Shift+N');
    await page.waitForSelector('#detailPanel.open');
    assert.equal(await page.textContent('#detailPanel .detail-title'), '新建事项');
    assertNoErrors();
  });

  test('hostile texts are names, drawn as text', async () => {
    const { page, assertNoErrors } = await session.openList(HOME);
    const hostile = [
      '<img src=x onerror="window.__pwned=1"> 明天',
      '"><script>window.__pwned=1</script>',
      '🎉'.repeat(300) + ' 👨‍👩‍👧 ✅',
      '长'.repeat(2000)
    ];
    for (const text of hostile) {
      await page.fill('#quickAddInput', text);
      await page.focus('#quickAddInput');
      const name = text.replace(/\s*明天$/, '');
      const added = await enterAdds(page, ids[HOME], name);
      assert.equal(added.data[H.name], name);
    }
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.equal(await page.$$eval('#quickAdd img, #quickAdd script, #tableWrap img', (els) => els.length), 0);
    assertNoErrors();
  });

  test('axe: no blocking finding with marks and a summary, light and dark; screenshots', async () => {
    const { page, assertNoErrors } = await session.openList(FULL);
    await typeLine(page, `明天下午3点 写周报 每周 !高 #${FULL}`, 5);
    for (const scheme of ['light', 'dark']) {
      await page.emulateMedia({ colorScheme: scheme });
      assert.deepEqual(await blockingViolations(page), [], scheme);
      await page.screenshot({ path: path.join(OUT, `web-quickadd-${scheme}.png`), clip: { x: 0, y: 0, width: 1280, height: 260 } });
    }
    await page.fill('#quickAddInput', '#没有这个 x');
    await page.waitForSelector('#quickAddSummary.quick-add-error');
    assert.deepEqual(await blockingViolations(page), [], 'dark, the error line');
    assertNoErrors();
  });
});
