// The field manager and the field types in Chromium against the real server.
// Every block starts its own server on a fresh database and sets up its list
// through the REST routes; the tests of a block run in order and each starts
// from what the one before it stored. What the manager writes is checked in
// the store, through the API.
const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { useSession, expectToast } = require('../helpers/e2e');

const OUT = path.join(__dirname, '..', '..', 'out');
const HOUR = 3600000;
const DAY = 24 * HOUR;

const STATUS_TEMPLATE = [
  { label: '未开始', color: 'gray', isDefault: true, isEnd: false },
  { label: '进行中', color: 'blue', isDefault: false, isEnd: false },
  { label: '已完成', color: 'green', isDefault: false, isEnd: true }
];

// One server and browser for a block; `setup` stores what the block needs.
function useFieldSession(setup) {
  return useSession(setup, (s) => {
    s.fields = async (listId) => (await s.api('GET', `/api/fields?listId=${listId}`)).sort((a, b) => a.id - b.id);
    s.items = async (listId) => (await s.api('GET', `/api/items?listId=${listId}`)).sort((a, b) => a.id - b.id);
    s.addList = async (name) => {
      s.ids[name] = (await s.api('POST', '/api/lists', { name, groupName: null, order: 9, createdAt: 1 })).id;
      return s.ids[name];
    };
    s.addField = async (listId, name, type, extra = {}) =>
      (await s.api('POST', '/api/fields', { listId, name, type, options: [], order: 1, visible: true, ...extra })).id;
  });
}

async function openManager(page) {
  await page.click('#btnFieldMgr');
  await page.waitForSelector('.modal[data-fm-view="list"]');
}

const view = (page) => page.evaluate(() => {
  const m = document.querySelector('#modalOverlay.open .modal');
  return m ? m.getAttribute('data-fm-view') : null;
});

const waitForView = (page, name) => page.waitForSelector(`#modalOverlay.open .modal[data-fm-view="${name}"]`);

// The field list as the manager draws it: [name, badges, eye tooltip].
const managerRows = (page) => page.$$eval('.field-list-item', (rows) => rows.map((r) => [
  r.querySelector('.field-name').textContent,
  Array.from(r.querySelectorAll('.field-type-badge')).map((b) => b.textContent).join(' '),
  r.querySelector('[data-action="toggle-visible"]').title
]));

// Option rows of the open form: [text, colour, default box, end box, remove button usable].
const optionRows = (page) => page.$$eval('#optionsList .option-row', (rows) => rows.map((r) => {
  const box = (cls) => { const b = r.querySelector(cls); return b ? (b.checked ? 'on' : 'off') + (b.disabled ? '/locked' : '') : null; };
  return [r.querySelector('.option-input').value, r.dataset.color, box('.opt-default'), box('.opt-end'),
    !r.querySelector('.remove-option').disabled];
}));

const row = (page, fieldId) => `.field-list-item[data-field-id="${fieldId}"]`;

// A field document without the parts the store or the test chose.
const shape = (f) => {
  const out = { ...f };
  delete out.id;
  return out;
};

describe('adding, showing, templates and editing', { timeout: 300000 }, () => {
  const s = useFieldSession(async (t) => {
    const listId = await t.addList('字段实验');
    await t.api('POST', '/api/items', { listId, data: {}, createdAt: 1, updatedAt: 1 });
  });

  test('the add form: types, seeded options, colours, every refusal and what is stored', async () => {
    const { page, assertNoErrors } = await s.openList('字段实验');
    const listId = s.ids['字段实验'];
    await openManager(page);
    assert.equal(await page.textContent('.modal-header h3'), '字段管理');
    assert.deepEqual(await page.$$eval('.modal .empty-state div', (ds) => ds.map((d) => d.textContent)), ['暂无字段', '添加字段来定义事项结构']);

    await page.click('#addFieldBtn');
    assert.equal(await view(page), 'add');
    assert.equal(await page.textContent('.modal-header h3'), '添加字段');
    assert.deepEqual(await page.$$eval('.modal .form-label', (ls) => ls.map((l) => l.textContent)),
      ['字段名称', '字段类型', '选项列表（点击圆点改颜色）']);
    assert.equal(await page.getAttribute('#fieldName', 'placeholder'), '如：标题、状态、截止日期');
    assert.ok(await page.evaluate(() => document.activeElement.id === 'fieldName'));
    assert.deepEqual(await page.$$eval('#fieldType option', (os) => os.map((o) => [o.value, o.textContent])), [
      ['text', '普通文本'], ['single-select', '单选'], ['multi-select', '多选'], ['date', '日期'], ['datetime', '时间'],
      ['progress', '进展（多次追加）'], ['checklist', '清单']]);
    assert.equal(await page.inputValue('#fieldType'), 'text');
    assert.ok(await page.isHidden('#optionsGroup'));
    assert.deepEqual(await page.$$eval('.modal-footer button', (bs) => bs.map((b) => [b.id, b.textContent, b.className])),
      [['addFieldCancel', '取消', 'btn'], ['addFieldOk', '添加', 'btn btn-primary']]);

    await expectToast(page, '请输入字段名称', () => page.click('#addFieldOk'));
    await page.fill('#fieldName', '   ');
    await expectToast(page, '请输入字段名称', () => page.click('#addFieldOk'));

    // A choice type seeds two grey rows; another type hides them, and they
    // come back as they were typed.
    await page.selectOption('#fieldType', 'single-select');
    assert.ok(await page.isVisible('#optionsGroup'));
    assert.deepEqual(await optionRows(page), [['选项1', 'gray', null, null, true], ['选项2', 'gray', null, null, true]]);
    assert.deepEqual(await page.$$eval('.option-row:first-child .color-dot', (ds) => ds.map((d) => [d.dataset.color, d.title])), [
      ['red', '红'], ['orange', '橙'], ['yellow', '黄'], ['green', '绿'], ['teal', '青'], ['blue', '蓝'], ['purple', '紫'],
      ['pink', '粉'], ['gray', '灰'], ['dark', '黑']]);
    await page.fill('.option-row:nth-child(1) .option-input', '高');
    await page.selectOption('#fieldType', 'date');
    assert.ok(await page.isHidden('#optionsGroup'));
    await page.selectOption('#fieldType', 'multi-select');
    assert.deepEqual(await optionRows(page), [['高', 'gray', null, null, true], ['选项2', 'gray', null, null, true]]);

    await page.click('#addOptionBtn');
    assert.equal(await page.getAttribute('.option-row:nth-child(3) .option-input', 'placeholder'), '选项名称');
    await page.click('.option-row:nth-child(1) .color-dot[data-color="red"]');
    await page.click('.option-row:nth-child(3) .color-dot[data-color="purple"]');
    await page.click('.option-row:nth-child(3) .color-dot[data-color="blue"]');
    assert.deepEqual(await page.$$eval('.option-row', (rs) => rs.map((r) =>
      Array.from(r.querySelectorAll('.color-dot.active')).map((d) => d.dataset.color).join())), ['red', 'gray', 'blue']);

    // Rows with blank names are dropped; none left is refused.
    for (const n of [1, 2, 3]) await page.fill(`.option-row:nth-child(${n}) .option-input`, '  ');
    await page.fill('#fieldName', '紧急程度');
    await expectToast(page, '请至少添加一个选项', () => page.click('#addFieldOk'));
    assert.deepEqual(await s.fields(listId), []);

    await page.fill('.option-row:nth-child(1) .option-input', ' 高 ');
    await page.fill('.option-row:nth-child(3) .option-input', '低');
    await page.click('.option-row:nth-child(2) .remove-option');
    assert.equal((await optionRows(page)).length, 2);
    await page.fill('#fieldName', '  紧急程度 ');
    await expectToast(page, '字段添加成功', () => page.press('#fieldName', 'Enter'));
    await waitForView(page, 'list');
    const [urgent] = await s.fields(listId);
    assert.deepEqual(shape(urgent), {
      listId, name: '紧急程度', type: 'multi-select', order: 1, visible: true,
      options: [{ label: '高', color: 'red' }, { label: '低', color: 'blue' }]
    });
    assert.deepEqual(await managerRows(page), [['紧急程度', '多选 2个选项', '隐藏列']]);

    // A text field gets no options, whatever the hidden group holds.
    await page.click('#addFieldBtn');
    await page.selectOption('#fieldType', 'single-select');
    await page.selectOption('#fieldType', 'text');
    await page.fill('#fieldName', '备注');
    await expectToast(page, '字段添加成功', () => page.click('#addFieldOk'));
    await waitForView(page, 'list');
    const note = (await s.fields(listId))[1];
    assert.deepEqual(shape(note), { listId, name: '备注', type: 'text', options: [], order: 2, visible: true });

    // Cancel goes back to the list and stores nothing.
    await page.click('#addFieldBtn');
    await page.fill('#fieldName', '不要');
    await page.click('#addFieldCancel');
    assert.equal(await view(page), 'list');
    assert.equal((await s.fields(listId)).length, 2);
    assertNoErrors();
  });

  test('new fields start visible while fewer than six are; the eye has no upper limit but keeps one visible', async () => {
    const listId = s.ids['字段实验'];
    for (const n of [3, 4, 5]) await s.addField(listId, '字段' + n, 'text', { order: n });
    const { page, assertNoErrors } = await s.openList('字段实验');
    await openManager(page);

    await page.click('#addFieldBtn');
    await page.fill('#fieldName', '第六');
    await page.selectOption('#fieldType', 'progress');
    await expectToast(page, '字段添加成功', () => page.click('#addFieldOk'));
    await waitForView(page, 'list');
    await page.click('#addSysFieldBtn');
    await expectToast(page, '系统字段"编号"添加成功', () => page.click('.sys-field-card[data-sys-key="number"]'));
    await waitForView(page, 'list');
    const stored = await s.fields(listId);
    assert.deepEqual(stored.slice(-2).map((f) => [f.name, f.type, f.order, f.visible, f.systemKey]),
      [['第六', 'progress', 6, true, undefined], ['编号', 'auto-number', 7, false, 'number']]);
    const number = stored[stored.length - 1];

    // A seventh column is allowed.
    await page.click(`${row(page, number.id)} [data-action="toggle-visible"]`);
    await page.waitForSelector(`${row(page, number.id)} [title="隐藏列"]`);
    assert.equal((await s.fields(listId)).filter((f) => f.visible).length, 7);
    assert.deepEqual(shape((await s.fields(listId)).pop()), { ...shape(number), visible: true }, 'the whole document went back');

    // Hide all but the first; the last one refuses.
    for (const f of stored.slice(1)) {
      await page.click(`${row(page, f.id)} [data-action="toggle-visible"]`);
      await page.waitForSelector(`${row(page, f.id)} [title="显示列"]`);
    }
    const first = stored[0];
    await expectToast(page, '至少保留一个可见字段', () => page.click(`${row(page, first.id)} [data-action="toggle-visible"]`));
    assert.deepEqual((await s.fields(listId)).map((f) => f.visible), [true, false, false, false, false, false, false]);
    assert.equal(await page.getAttribute(`${row(page, first.id)} [data-action="toggle-visible"]`, 'title'), '隐藏列');

    // The table is left alone until "关闭", which reloads the fields and
    // redraws it with them.
    const heads = () => page.$$eval('#tableWrap thead th', (ths) => ths.map((th) => th.textContent));
    assert.deepEqual(await heads(), ['紧急程度', '备注', '字段3', '字段4', '字段5', '操作']);
    await page.click('#fieldManagerClose');
    await page.waitForFunction(() => document.querySelectorAll('#tableWrap thead th').length === 2);
    assert.equal(await page.evaluate(() => document.getElementById('modalOverlay').classList.contains('open')), false);
    assert.deepEqual(await heads(), ['紧急程度', '操作']);
    assertNoErrors();
  });

  test('the template picker: eight cards, "已存在" by system key only, options copied whole', async () => {
    const listId = s.ids['字段实验'];
    await s.addField(listId, '状态', 'single-select', { order: 20, visible: false, options: ['甲'] });
    const { page, assertNoErrors } = await s.openList('字段实验');
    await openManager(page);
    await page.click('#addSysFieldBtn');
    assert.equal(await view(page), 'templates');
    assert.equal(await page.textContent('.modal-header h3'), '从系统字段模板添加');
    assert.equal(await page.$eval('.modal', (m) => getComputedStyle(m).maxWidth), '520px');
    const cards = await page.$$eval('.sys-field-card', (cs) => cs.map((c) => [c.dataset.sysKey,
      c.querySelector('.sys-field-name').textContent, c.querySelector('.sys-field-type').textContent,
      c.querySelector('.sys-field-desc').textContent, c.querySelector('.sys-field-hint') ? c.querySelector('.sys-field-hint').textContent : '',
      getComputedStyle(c).opacity]));
    assert.deepEqual(cards, [
      ['number', '编号', '序号（系统）', '全局唯一自增编号，系统自动生成，事项删除后此编号不会再被使用', '已存在', '0.4'],
      ['dueDate', '截止日期', '日期', '事项的截止日期', '', '1'],
      ['createdAt', '创建时间', '创建时间（系统）', '事项创建时的时间（日期 + 时间），系统自动记录，不可修改', '', '1'],
      ['status', '状态', '单选', '事项完成状态，"已完成"为结束状态，不可删除', '', '1'],
      ['progress', '进展', '进展', '多条进展时间线，支持追加记录', '', '1'],
      ['priority', '优先级', '单选', '紧急程度：0-紧急 / 1-重要 / 2-一般 / 3-低', '', '1'],
      ['repeat', '重复', '单选', '事项完成后按规则自动生成下一次，截止日期顺延', '', '1'],
      ['checklist', '子任务', '清单', '把事项拆成可以逐个勾选的小步骤', '', '1']
    ]);
    // A card already present takes no clicks, even one sent to it directly.
    const before = (await s.fields(listId)).length;
    await page.dispatchEvent('.sys-field-card[data-sys-key="number"]', 'click');
    assert.equal(await view(page), 'templates');

    await expectToast(page, '系统字段"状态"添加成功', () => page.click('.sys-field-card[data-sys-key="status"]'));
    await waitForView(page, 'list');
    const stored = await s.fields(listId);
    assert.equal(stored.length, before + 1);
    assert.deepEqual(shape(stored.pop()), {
      listId, name: '状态', type: 'single-select', options: STATUS_TEMPLATE, order: 21, visible: true, systemKey: 'status'
    });
    await page.click('#addSysFieldBtn');
    await expectToast(page, '系统字段"优先级"添加成功', () => page.click('.sys-field-card[data-sys-key="priority"]'));
    await waitForView(page, 'list');
    assert.deepEqual((await s.fields(listId)).pop().options,
      [{ label: '0-紧急', color: 'red' }, { label: '1-重要', color: 'orange' }, { label: '2-一般', color: 'blue' }, { label: '3-低', color: 'gray' }]);

    await page.click('#addSysFieldBtn');
    assert.deepEqual(await page.$$eval('.sys-field-card', (cs) => cs.filter((c) => c.querySelector('.sys-field-hint')).map((c) => c.dataset.sysKey)),
      ['number', 'status', 'priority']);
    await page.click('#sysFieldCancel');
    assert.equal(await view(page), 'list');
    assertNoErrors();
  });

  test('the edit form: type locked, end state kept, options rewritten, item values kept or carried over as asked', async () => {
    const listId = s.ids['字段实验'];
    const status = (await s.fields(listId)).find((f) => f.systemKey === 'status');
    const item = await s.api('POST', '/api/items', { listId, data: { [status.id]: '已完成' }, createdAt: 2, updatedAt: 2 });
    const busy = await s.api('POST', '/api/items', { listId, data: { [status.id]: '进行中' }, createdAt: 3, updatedAt: 3 });
    const { page, assertNoErrors } = await s.openList('字段实验');
    await openManager(page);
    await page.click(`${row(page, status.id)} [data-action="edit-field"]`);
    assert.equal(await view(page), 'edit');
    assert.equal(await page.textContent('.modal-header h3'), '编辑字段');
    assert.equal(await page.inputValue('#fieldName'), '状态');
    assert.deepEqual(await page.evaluate(() => {
      const i = document.getElementById('fieldName');
      return [document.activeElement === i, i.selectionStart, i.selectionEnd];
    }), [true, 0, 2]);
    assert.equal(await page.textContent('.field-sys-note'), '系统字段 · 状态');
    assert.ok(await page.isDisabled('#fieldType'));
    assert.equal(await page.$eval('#fieldType', (s) => s.options[s.selectedIndex].textContent), '单选');
    assert.deepEqual(await page.$$eval('.modal .form-hint', (hs) => hs.map((h) => h.textContent)),
      ['字段类型创建后不可修改', '结束状态只能修改名称，不可删除']);
    assert.deepEqual(await optionRows(page), [
      ['未开始', 'gray', 'on', 'off/locked', true], ['进行中', 'blue', 'off', 'off/locked', true], ['已完成', 'green', 'off', 'on/locked', false]]);
    assert.deepEqual(await page.$$eval('.option-row:nth-child(3) label', (ls) => ls.map((l) => [l.textContent, l.title])),
      [['默认', '此字段的默认值'], ['结束状态', '结束状态不可取消']]);
    assert.equal(await page.$eval('.option-row:nth-child(3) .remove-option', (b) => getComputedStyle(b).cursor), 'not-allowed');

    // The end state cannot be removed, even by a click sent straight to it;
    // its box is locked; its name can change.
    await page.dispatchEvent('.option-row:nth-child(3) .remove-option', 'click');
    assert.equal((await optionRows(page)).length, 3);
    await page.fill('.option-row:nth-child(3) .option-input', '完成了');
    await page.check('.option-row:nth-child(2) .opt-default');
    await page.click('.option-row:nth-child(2) .color-dot[data-color="orange"]');
    await page.click('#addOptionBtn');
    await page.fill('.option-row:nth-child(4) .option-input', '搁置');
    await page.check('.option-row:nth-child(4) .opt-default');
    assert.deepEqual((await optionRows(page))[3], ['搁置', 'gray', 'on', 'off/locked', true], 'a new row can never be an end state');
    await page.click('.option-row:nth-child(1) .remove-option');

    await page.fill('#fieldName', ' ');
    await expectToast(page, '请输入字段名称', () => page.click('#editFieldOk'));
    assert.equal((await s.fields(listId)).find((f) => f.id === status.id).name, '状态');
    await page.fill('#fieldName', '任务状态');
    // An item holds the renamed end state: asked first, and kept as it is.
    await page.press('#fieldName', 'Enter');
    assert.deepEqual(await page.$$eval('.rename-values-text', (ps) => ps.map((p) => p.textContent)),
      ['有 1 个事项使用「已完成」，是否一并改为「完成了」？']);
    await expectToast(page, '保存成功', () => page.click('#renameValuesKeep'));
    await waitForView(page, 'list');
    const saved = (await s.fields(listId)).find((f) => f.id === status.id);
    assert.deepEqual(saved, {
      ...status, name: '任务状态', options: [
        { label: '进行中', color: 'orange', isDefault: true, isEnd: false },
        { label: '完成了', color: 'green', isDefault: false, isEnd: true },
        { label: '搁置', color: 'gray', isDefault: true, isEnd: false }]
    });
    assert.deepEqual((await s.api('GET', `/api/items/${item.id}`)).data, { [status.id]: '已完成' }, 'values are not rewritten');

    // "一并更新" carries a rename over to the items holding the old label,
    // their modification time untouched.
    await page.click(`${row(page, status.id)} [data-action="edit-field"]`);
    await page.fill('.option-row:nth-child(1) .option-input', '处理中');
    await page.click('#editFieldOk');
    assert.deepEqual(await page.$$eval('.rename-values-text', (ps) => ps.map((p) => p.textContent)),
      ['有 1 个事项使用「进行中」，是否一并改为「处理中」？']);
    await expectToast(page, '已更新 1 个事项', () => page.click('#renameValuesUpdate'));
    await waitForView(page, 'list');
    assert.deepEqual(await s.api('GET', `/api/items/${busy.id}`), { ...busy, data: { [status.id]: '处理中' } });
    assert.deepEqual((await s.api('GET', `/api/items/${item.id}`)).data, { [status.id]: '已完成' });

    // A choice field keeps at least one named option; cancel stores nothing.
    const urgent = (await s.fields(listId)).find((f) => f.name === '紧急程度');
    await page.click(`${row(page, urgent.id)} [data-action="edit-field"]`);
    assert.equal(await page.isVisible('.opt-default'), false, 'no status boxes on other fields');
    for (const n of [1, 2]) await page.fill(`.option-row:nth-child(${n}) .option-input`, '');
    await expectToast(page, '请至少保留一个选项', () => page.click('#editFieldOk'));
    await page.click('#editFieldCancel');
    assert.deepEqual((await s.fields(listId)).find((f) => f.id === urgent.id), urgent);

    // A system type is shown by its label, and only its name is edited.
    const number = (await s.fields(listId)).find((f) => f.systemKey === 'number');
    await page.click(`${row(page, number.id)} [data-action="edit-field"]`);
    assert.equal(await page.$eval('#fieldType', (s) => s.options[s.selectedIndex].textContent), '序号（系统）');
    assert.equal(await page.$('#optionsGroup'), null);
    await page.fill('#fieldName', '编号二');
    await expectToast(page, '保存成功', () => page.click('#editFieldOk'));
    await waitForView(page, 'list');
    assert.deepEqual((await s.fields(listId)).find((f) => f.id === number.id), { ...number, name: '编号二' });

    // The renamed option's old label shows in the default tag style.
    await page.click('#fieldManagerClose');
    await page.waitForFunction(() => Array.from(document.querySelectorAll('#tableWrap thead th')).some((th) => th.textContent === '任务状态'));
    const heads = await page.$$eval('#tableWrap thead th', (ths) => ths.map((th) => th.textContent));
    const tag = await page.$eval(`#tableWrap tr[data-item-id="${item.id}"]`, (tr, i) =>
      [tr.children[i].textContent, tr.children[i].querySelector('.cell-tag').className], heads.indexOf('任务状态'));
    assert.deepEqual(tag, ['已完成', 'cell-tag']);
    assertNoErrors();
  });
});

describe('deleting and reordering', { timeout: 300000 }, () => {
  const s = useFieldSession(async (t) => {
    const listId = await t.addList('整理');
    // Orders with gaps and a tie, as imports and older clients leave them.
    t.ids.f = [];
    for (const [name, order] of [['甲', 3], ['乙', 7], ['丙', 7], ['丁', 20]]) {
      t.ids.f.push(await t.addField(listId, name, 'text', { order }));
    }
    const [a, b, c, d] = t.ids.f;
    for (const [n, data] of [[1, { [a]: 'a1', [b]: 'b1', [c]: 'c1', [d]: 'd1' }], [2, { [a]: 'a2', [b]: null }], [3, undefined]]) {
      const doc = { listId, createdAt: n, updatedAt: n, extra: 'kept' };
      if (data) doc.data = data;
      await t.api('POST', '/api/items', doc);
    }
  });

  // Mouse-driven along a path of rows, so a drag can leave its row and
  // come back.
  async function drag(page, ...path) {
    const centre = async (id) => {
      const box = await page.locator(row(page, id)).boundingBox();
      return [box.x + 60, box.y + box.height / 2];
    };
    await page.mouse.move(...(await centre(path[0])));
    await page.mouse.down();
    for (const id of path.slice(1)) await page.mouse.move(...(await centre(id)), { steps: 5 });
    await page.mouse.up();
  }

  const names = (page) => page.$$eval('.field-list-item .field-name', (ns) => ns.map((n) => n.textContent));

  test('a drop puts the field above its target and renumbers every field from 0 in one batch', async () => {
    const listId = s.ids['整理'];
    const { page, assertNoErrors } = await s.openList('整理');
    const batches = [];
    page.on('request', (r) => { if (r.url().endsWith('/api/fields/batch')) batches.push(r.postDataJSON()); });
    await openManager(page);
    assert.deepEqual(await names(page), ['甲', '乙', '丙', '丁']);

    const stored = async () => (await s.fields(listId)).sort((x, y) => x.order - y.order).map((f) => [f.name, f.order]);
    const steps = [
      // [dragged, target, order after]
      ['丁', '甲', ['丁', '甲', '乙', '丙']],
      ['丁', '丙', ['甲', '乙', '丁', '丙']],
      ['乙', '甲', ['乙', '甲', '丁', '丙']],
      ['乙', '丙', ['甲', '丁', '乙', '丙']]
    ];
    const byName = Object.fromEntries((await s.fields(listId)).map((f) => [f.name, f.id]));
    for (const [from, to, after] of steps) {
      batches.length = 0;
      const written = page.waitForResponse((r) => r.url().endsWith('/api/fields/batch'));
      await drag(page, byName[from], byName[to]);
      await written;
      await page.waitForFunction((n) => JSON.stringify(Array.from(document.querySelectorAll('.field-list-item .field-name'))
        .map((e) => e.textContent)) === n, JSON.stringify(after));
      assert.deepEqual(await stored(), after.map((n, i) => [n, i]), `${from} onto ${to}`);
      assert.deepEqual(batches.map((b) => b.map((f) => f.name)), [after], 'one batch with every field');
    }
    // Whole documents went back.
    assert.deepEqual((await s.fields(listId)).map((f) => [f.type, f.visible, f.listId]), Array(4).fill(['text', true, listId]));

    // A drop on the dragged row itself writes nothing; nothing stays marked.
    batches.length = 0;
    await drag(page, byName['甲'], byName['丁'], byName['甲']);
    assert.deepEqual(await page.$$eval('.field-list-item.dragging, .field-list-item.drag-over', (es) => es.length), 0);
    assert.deepEqual(batches, []);
    assert.deepEqual(await names(page), ['甲', '丁', '乙', '丙']);
    assertNoErrors();
  });

  test('deleting a field: cancel keeps everything; confirm removes it and its values from every item', async () => {
    const listId = s.ids['整理'];
    const [, b] = s.ids.f;
    const itemsBefore = await s.items(listId);
    const { page, assertNoErrors } = await s.openList('整理');
    const puts = [];
    page.on('request', (r) => { if (r.method() === 'PUT' && r.url().includes('/api/items/')) puts.push(r.postDataJSON()); });
    await openManager(page);
    await page.click(`${row(page, b)} [data-action="delete-field"]`);
    assert.deepEqual(await page.evaluate(() => [
      document.querySelector('.confirm-text').textContent, document.querySelector('.confirm-subtext').textContent,
      document.getElementById('confirmOk').textContent]), ['删除字段', '将删除字段"乙"及所有事项中该字段的数据', '确定删除']);
    assert.equal(await page.$('.field-list-item'), null, 'the confirmation takes the manager\'s place');

    await page.click('#confirmCancel');
    assert.equal(await view(page), null, 'cancel closes the dialog layer');
    assert.equal((await s.fields(listId)).length, 4);
    assert.deepEqual(await s.items(listId), itemsBefore);
    assert.deepEqual(puts, []);

    await openManager(page);
    await page.click(`${row(page, b)} [data-action="delete-field"]`);
    await expectToast(page, '字段已删除', () => page.click('#confirmOk'));
    await waitForView(page, 'list');
    assert.deepEqual(await names(page), ['甲', '丁', '丙']);
    assert.deepEqual((await s.fields(listId)).map((f) => f.name), ['甲', '丙', '丁']);
    // The values leave the items with the field, in the recycle bin's one
    // write: no item is written by the page.
    const itemsAfter = await s.items(listId);
    const expected = itemsBefore.map((it) => {
      const copy = JSON.parse(JSON.stringify(it));
      if (copy.data) delete copy.data[b];
      return copy;
    });
    assert.deepEqual(itemsAfter, expected);
    assert.deepEqual(puts, []);
    const [entry] = await s.api('GET', '/api/trash');
    assert.deepEqual([entry.kind, entry.name, entry.docId], ['field', '乙', b]);
    assertNoErrors();
  });
});

describe('every type in the table', { timeout: 300000 }, () => {
  const local = (...parts) => new Date(...parts).getTime();
  const s = useFieldSession(async (t) => {
    const listId = await t.addList('全部类型');
    const add = (name, type, order, extra) => t.addField(listId, name, type, { order, ...extra });
    const f = t.ids.types = {
      number: await add('编号', 'auto-number', 1, { systemKey: 'number' }),
      text: await add('事项名称', 'text', 2),
      single: await add('状态', 'single-select', 3, { systemKey: 'status', options: STATUS_TEMPLATE }),
      multi: await add('标签', 'multi-select', 4, { options: [{ label: '前端', color: 'purple' }, '后端', { name: '测试', color: 'teal' }] }),
      priority: await add('优先级', 'priority', 5, { options: [{ label: '0-紧急', color: 'red' }, { label: '2-一般', color: 'blue' }] }),
      date: await add('截止日期', 'date', 6, { systemKey: 'dueDate' }),
      time: await add('提醒时间', 'datetime', 7),
      progress: await add('进展', 'progress', 8, { systemKey: 'progress' }),
      created: await add('创建时间', 'created-time', 9, { systemKey: 'createdAt' }),
      other: await add('评分', 'rating', 10)
    };
    const now = Date.now();
    const good = {
      [f.text]: '完成需求文档', [f.single]: '进行中', [f.multi]: ['后端', '前端'], [f.priority]: '0-紧急',
      [f.date]: local(2024, 2, 7), [f.time]: '14:30',
      [f.progress]: [{ text: '已与产品确认需求范围', at: now - 3 * DAY }, { text: '输出初版需求文档，待评审', at: now - 2 * HOUR }],
      [f.other]: '五星'
    };
    // Shapes the client never writes, as an import or another version might.
    const odd = {
      [f.text]: 12345, [f.single]: '已删除的选项', [f.multi]: '前端', [f.priority]: ['2-一般'],
      [f.date]: '下周', [f.time]: local(2024, 0, 2, 9, 5), [f.progress]: { text: '不是数组' }, [f.other]: { a: 1 }
    };
    t.ids.items = {};
    for (const [key, data, createdAt] of [['good', good, local(2024, 2, 1, 8, 0)], ['odd', odd, local(2024, 2, 2, 18, 45)], ['empty', {}, undefined]]) {
      const doc = { listId, data, updatedAt: 1 };
      if (createdAt) doc.createdAt = createdAt;
      t.ids.items[key] = (await t.api('POST', '/api/items', doc)).id;
    }
  });

  test('each cell, on values of every shape, and screenshots of the table and the manager', async () => {
    const { page, assertNoErrors } = await s.openList('全部类型', { viewport: { width: 1700, height: 800 } });
    const { items } = s.ids;
    const table = await page.evaluate(() => {
      const heads = Array.from(document.querySelectorAll('#tableWrap thead th')).map((th) => th.textContent);
      const rows = {};
      document.querySelectorAll('#tableWrap tbody tr').forEach((tr) => {
        rows[tr.dataset.itemId] = Object.fromEntries(heads.slice(0, -1).map((h, i) => {
          const td = tr.children[i];
          const colours = Array.from(td.querySelectorAll('.cell-tag')).map((e) => e.className.replace('cell-tag', '').trim() || '-');
          return [h, td.textContent + (colours.length ? ' ' + colours.join(',') : '')];
        }));
      });
      return { heads, rows };
    });
    assert.deepEqual(table.heads, ['编号', '事项名称', '状态', '标签', '优先级', '截止日期', '提醒时间', '进展', '创建时间', '评分', '操作']);
    assert.deepEqual(table.rows[items.good], {
      编号: '#' + items.good, 事项名称: '完成需求文档', 状态: '进行中 fg-blue', 标签: '后端前端 bg-gray,bg-purple',
      优先级: '0-紧急 bg-red', 截止日期: '2024-03-07', 提醒时间: '下午 2:30', 进展: '输出初版需求文档，待评审2小时前',
      创建时间: '2024-03-01 08:00', 评分: '五星'
    });
    assert.deepEqual(table.rows[items.odd], {
      编号: '#' + items.odd, 事项名称: '12345', 状态: '已删除的选项 -', 标签: '点击选择', 优先级: '2-一般 bg-blue',
      截止日期: '下周', 提醒时间: '上午 9:05', 进展: '—', 创建时间: '2024-03-02 18:45', 评分: '{"a":1}'
    });
    assert.deepEqual(table.rows[items.empty], {
      编号: '#' + items.empty, 事项名称: '—', 状态: '点击选择', 标签: '点击选择', 优先级: '点击选择', 截止日期: '—',
      提醒时间: '—', 进展: '—', 创建时间: '—', 评分: '—'
    });
    // The option colours are in force.
    assert.deepEqual(await page.$eval(`tr[data-item-id="${items.good}"] .cell-tag.bg-red`, (e) => {
      const st = getComputedStyle(e);
      return [st.backgroundColor, st.color, st.borderColor];
    }), ['rgb(254, 242, 242)', 'rgb(185, 28, 28)', 'rgb(254, 202, 202)']);
    assert.equal(await page.$eval(`tr[data-item-id="${items.good}"] .cell-tag.fg-blue`, (e) => getComputedStyle(e).color), 'rgb(37, 99, 235)');

    fs.mkdirSync(OUT, { recursive: true });
    await page.locator('#tableWrap').screenshot({ path: path.join(OUT, 'web-fields-table.png') });

    await openManager(page);
    await page.locator('#modalOverlay .modal').screenshot({ path: path.join(OUT, 'web-fields-manager.png') });
    await page.click(`${row(page, s.ids.types.single)} [data-action="edit-field"]`);
    await page.locator('#modalOverlay .modal').screenshot({ path: path.join(OUT, 'web-fields-edit.png') });
    await page.click('#editFieldCancel');
    await page.click('#addSysFieldBtn');
    await page.locator('#modalOverlay .modal').screenshot({ path: path.join(OUT, 'web-fields-templates.png') });
    await page.click('#sysFieldCancel');
    await page.click('#fieldManagerClose');

    // Every control in the panel, for a look.
    await page.click(`#tableWrap tr[data-item-id="${items.good}"] td:nth-child(2)`);
    await page.waitForSelector('#detailPanel.open .progress-field');
    await page.waitForTimeout(400);
    await page.locator('#detailPanel').screenshot({ path: path.join(OUT, 'web-fields-detail.png') });
    assertNoErrors();
  });
});

describe('the toolbar after the manager', { timeout: 300000 }, () => {
  const s = useFieldSession(async (t) => {
    const listId = await t.addList('菜单');
    t.ids.f = [];
    for (const [name, order] of [['甲', 1], ['乙', 2]]) t.ids.f.push(await t.addField(listId, name, 'text', { order }));
    await t.api('POST', '/api/items', { listId, data: { [t.ids.f[0]]: '一' }, createdAt: 1, updatedAt: 1 });
  });

  test('the sort and filter menus offer the fields the manager left, without a list switch', async () => {
    const { page, assertNoErrors } = await s.openList('菜单');
    await openManager(page);
    await page.click('#addFieldBtn');
    await page.fill('#fieldName', '丙');
    await expectToast(page, '字段添加成功', () => page.click('#addFieldOk'));
    await waitForView(page, 'list');
    await page.click(`${row(page, s.ids.f[1])} [data-action="delete-field"]`);
    await expectToast(page, '字段已删除', () => page.click('#confirmOk'));
    await waitForView(page, 'list');
    await page.click('#fieldManagerClose');
    await page.waitForFunction(() => !document.getElementById('modalOverlay').classList.contains('open'));
    await page.waitForFunction(() => document.querySelectorAll('#tableWrap th').length === 3);

    await page.click('#btnSort');
    assert.deepEqual(await page.$$eval('#sortMenu .sort-label', (ls) => ls.map((l) => l.textContent)), ['创建时间', '甲', '丙']);
    await page.click('#btnFilter');
    await page.click('#addFilter');
    assert.deepEqual(await page.$$eval('#filterMenu select[data-type="field"] option', (os) => os.map((o) => o.textContent)),
      ['甲', '丙']);
    assertNoErrors();
  });
});
