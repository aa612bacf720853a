// Moving items between lists in Chromium against the real server: the dialog
// opened from a table row and from a system view row, and the stored item
// read back from the REST routes after each move.
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startSession, waitForList } = require('../helpers/browser');

const OUT = path.join(__dirname, '..', '..', 'out');
const SEEDED = '示例列表';
const HINT_END = '」移动到目标列表。目标列表中没有对应字段或选项的数据将不会保留。';

describe('moving items between lists', { timeout: 300000 }, () => {
  let session;
  let api;
  let page;
  let assertNoErrors;
  let seeded;
  let seededFields;
  const byName = (fields, name) => fields.find((f) => f.name === name);

  before(async () => {
    session = await startSession();
    api = session.server.api;
    ({ page, assertNoErrors } = await session.openPage());
    await waitForList(page, SEEDED);
    [seeded] = await api('GET', '/api/lists');
    seededFields = await api('GET', `/api/fields?listId=${seeded.id}`);
    fs.mkdirSync(OUT, { recursive: true });
  });
  after(async () => { if (session) await session.close(); });

  async function itemNamed(listId, name) {
    const items = await api('GET', `/api/items?listId=${listId}`);
    return items.find((i) => i.data[byName(seededFields, '事项名称').id] === name);
  }

  // Clicks a row's move button the way a user does: the actions show on hover.
  async function openDialog(itemId) {
    const row = `#tableWrap tr[data-item-id="${itemId}"]`;
    await page.hover(row);
    await page.click(`${row} [data-action="move-item"]`);
    await page.waitForSelector('#modalOverlay.open .modal');
  }

  const cards = () => page.$$eval('#modalOverlay .move-list-card', (cs) => cs.map((c) => [
    c.querySelector('.move-list-name').textContent, c.querySelector('.move-list-group').textContent]));

  test('with one list the dialog offers no target, and cancelling changes nothing', async () => {
    const item = await itemNamed(seeded.id, '完成需求文档');
    await openDialog(item.id);
    assert.equal(await page.textContent('#modalOverlay .modal-header h3'), '移动事项');
    assert.equal(await page.textContent('#modalOverlay .form-hint'), '将「完成需求文档' + HINT_END);
    assert.equal(await page.textContent('#modalOverlay .empty-title'), '没有其他列表');
    assert.equal(await page.textContent('#modalOverlay .empty-desc'), '请先在左侧新建一个列表');
    assert.deepEqual(await cards(), []);
    await page.screenshot({ path: path.join(OUT, 'web-move-one-list.png') });
    await page.click('#moveItemCancel');
    await page.waitForSelector('#modalOverlay.open', { state: 'detached' });
    assert.deepEqual(await api('GET', `/api/items/${item.id}`), item);
    assertNoErrors();
  });

  test('with several lists: the item lands in the chosen list with its values re-keyed and its times kept', async () => {
    const list = async (name, groupName) => (await api('POST', '/api/lists', { name, groupName, order: 5, createdAt: 1 })).id;
    const field = async (listId, name, type, extra = {}) =>
      (await api('POST', '/api/fields', Object.assign({ listId, name, type, options: [], order: 1, visible: true }, extra))).id;
    // 工作 names its fields differently; its status field lacks 进行中.
    const work = await list('工作', '公司');
    const w = {
      number: await field(work, '编号', 'auto-number', { systemKey: 'number' }),
      title: await field(work, '标题', 'text'),
      stage: await field(work, '阶段', 'single-select', { systemKey: 'status', options: [{ label: '未开始', color: 'gray' }, { label: '已完成', color: 'green' }] }),
      due: await field(work, '到期', 'date'),
      log: await field(work, '日志', 'progress', { systemKey: 'progress' })
    };
    await list('家务', null);
    await page.reload();
    await waitForList(page, SEEDED);

    const f = (name) => String(byName(seededFields, name).id);
    // 进行中 has no place in 工作; 未开始 has.
    for (const [name, stored] of [['完成需求文档', '进行中'], ['设计原型评审', '未开始']]) {
      const item = await itemNamed(seeded.id, name);
      assert.equal(item.data[f('状态')], stored);
      await openDialog(item.id);
      assert.equal(await page.textContent('#modalOverlay .form-hint'), `将「${name}${HINT_END}`);
      assert.deepEqual(await cards(), [['工作', '公司'], ['家务', '未分组']]);
      if (stored === '进行中') await page.screenshot({ path: path.join(OUT, 'web-move-dialog.png') });
      await page.click(`#modalOverlay .move-list-card[data-list-id="${work}"]`);
      await page.waitForSelector('#toastContainer .toast-success:has-text("已移动到「工作」")');
      await page.waitForSelector(`#tableWrap tr[data-item-id="${item.id}"]`, { state: 'detached' });
      assert.equal(await page.$('#modalOverlay.open'), null);

      const moved = await api('GET', `/api/items/${item.id}`);
      const want = {
        [w.title]: name,
        [w.due]: item.data[f('截止日期')],
        [w.log]: item.data[f('进展')]
      };
      if (stored === '未开始') want[w.stage] = '未开始';
      // An empty progress log is no value and takes no field.
      if (item.data[f('进展')].length === 0) delete want[w.log];
      assert.deepEqual(moved, Object.assign({}, item, { listId: work, data: want }));
    }
    assertNoErrors();

    // In its new list the number column still shows the item's own id.
    const first = (await api('GET', `/api/items?listId=${work}`))[0];
    await page.click(`#navList .nav-item[data-list-id="${work}"]`);
    await waitForList(page, '工作');
    assert.match(await page.textContent(`#tableWrap tr[data-item-id="${first.id}"]`), new RegExp(`#${first.id}\\b`));
    assertNoErrors();
  });

  test('from a system view: the item is read from the store and the view gathered again', async () => {
    const now = await page.evaluate(() => Date.now());
    const f = (name) => String(byName(seededFields, name).id);
    const { id } = await api('POST', '/api/items', {
      listId: seeded.id,
      data: { [f('事项名称')]: '今天要交', [f('截止日期')]: now, [f('状态')]: '未开始', [f('进展')]: [] },
      createdAt: now - 1000,
      updatedAt: now - 500
    });
    const home = (await api('GET', '/api/lists')).find((l) => l.name === '家务');
    await page.click('#navList .nav-system-item[data-virtual="today"]');
    await page.waitForSelector(`#tableWrap tr[data-item-id="${id}"]`);
    assert.equal(await page.evaluate(() => App.state.currentItems.length), 0);

    await openDialog(id);
    assert.equal(await page.textContent('#modalOverlay .form-hint'), '将「今天要交' + HINT_END);
    assert.deepEqual(await cards(), [['工作', '公司'], ['家务', '未分组']]);
    await page.click(`#modalOverlay .move-list-card[data-list-id="${home.id}"]`);
    await page.waitForSelector('#toastContainer .toast-success:has-text("已移动到「家务」")');
    // 家务 has no fields: nothing of the item's values survives, so it no
    // longer has a due date and leaves the view.
    await page.waitForSelector(`#tableWrap tr[data-item-id="${id}"]`, { state: 'detached' });
    assert.equal(await page.evaluate(() => App.state.virtualView), 'today');
    const moved = await api('GET', `/api/items/${id}`);
    assert.deepEqual(moved, { id, listId: home.id, data: {}, createdAt: now - 1000, updatedAt: now - 500 });
    assertNoErrors();
  });
});
