// The undo stack (web/js/undo.js) over the real data layer and a fetch
// double: what each undo sends, in which order, newest first; what a refusal
// leaves; the toast's own button; Ctrl+Z and where it does not reach.
const { test, describe } = require('node:test');
const assert = require('node:assert/strict');
const { loadPage } = require('../helpers/dom');
const { fetchDouble, deferred } = require('../helpers/fetch-double');

function setup(routes = {}) {
  const window = loadPage(['icons', 'db', 'undo']);
  const double = fetchDouble({
    'POST /api/revert': { ok: true },
    'GET /api/views/counts': { upcoming: 0, overdue: 0, today: 0 },
    ...routes
  });
  window.fetch = double.fetch;
  const reloads = [];
  window.App.app = { refreshAll: async () => { reloads.push('refreshAll'); } };
  const toasts = () => Array.from(window.document.querySelectorAll('#toastContainer .toast'),
    (t) => [t.className, (t.querySelector('.toast-text') || t).textContent]);
  const writes = () => double.requests.filter((r) => r.method !== 'GET');
  return { window, undo: window.App.undo, requests: double.requests, writes, reloads, toasts };
}

const op = (id, previous = { id, listId: 1, data: { 2: 'before' } }) =>
  ({ collection: 'items', id, expected: { id, listId: 1, data: { 2: 'after' } }, previous });

const plain = (v) => JSON.parse(JSON.stringify(v));

describe('the stack', () => {
  test('undoes the newest change first, each once, and says so', async () => {
    const { undo, writes, reloads, toasts } = setup();
    undo.done('一', { ops: [op(1)] });
    undo.done('二', { ops: [op(2)] });
    undo.done('三', { ops: [op(3)] });
    assert.equal(undo.size(), 3);
    assert.equal(await undo.undoLatest(), true);
    assert.equal(await undo.undoLatest(), true);
    assert.deepEqual(writes().map((r) => r.body.ops[0].id), [3, 2]);
    assert.deepEqual(writes()[0].body, { ops: [plain(op(3))] }, 'the ops go to the server as given');
    assert.equal(undo.size(), 1);
    assert.deepEqual(reloads, ['refreshAll', 'refreshAll']);
    assert.equal(toasts().filter(([, text]) => text === '已撤销').length, 2);
  });

  test('keeps at least the last 20 changes, dropping the oldest beyond its size', async () => {
    const { undo, writes } = setup();
    for (let i = 1; i <= 45; i++) undo.done(`改动${i}`, { ops: [op(i)] });
    const kept = undo.size();
    assert.ok(kept >= 20 && kept < 45, `kept ${kept}`);
    while (undo.size() > 0) await undo.undoLatest();
    const ids = writes().map((r) => r.body.ops[0].id);
    assert.deepEqual(ids, Array.from({ length: kept }, (_, i) => 45 - i));
  });

  test('a change with nothing to undo is a plain toast and no entry', () => {
    const { undo, toasts } = setup();
    for (const change of [null, undefined, {}, { ops: [] }]) undo.done('已保存', change);
    assert.equal(undo.size(), 0);
    assert.deepEqual(toasts(), Array(4).fill(['toast toast-success', '已保存']));
  });

  test('an empty stack answers with a word and sends nothing', async () => {
    const { undo, writes, toasts } = setup();
    assert.equal(await undo.undoLatest(), false);
    assert.deepEqual(writes(), []);
    assert.deepEqual(toasts(), [['toast toast-info', '没有可以撤销的操作']]);
  });
});

describe('one change', () => {
  test('writes back, then restores its bin entry, then runs its own step', async () => {
    const order = [];
    const { undo, writes } = setup({
      'POST /api/revert': () => { order.push('revert'); return { ok: true }; },
      'POST /api/trash/7/restore': () => { order.push('restore'); return { entry: { id: 7 }, restored: [], listRestored: false }; }
    });
    undo.done('分组已删除', { ops: [op(4)], trashEntryId: 7, run: async () => { order.push('run'); } });
    assert.equal(await undo.undoLatest(), true);
    assert.deepEqual(order, ['revert', 'restore', 'run']);
    assert.deepEqual(writes().map((r) => `${r.method} ${r.url}`), ['POST /api/revert', 'POST /api/trash/7/restore']);
  });

  test('a restore that brought the item\'s list back says so', async () => {
    const { undo, toasts } = setup({
      'POST /api/trash/9/restore': { entry: { id: 9 }, restored: [{ kind: 'item', id: 5 }, { kind: 'list', id: 1 }], listRestored: true }
    });
    undo.done('事项已删除', { trashEntryId: 9 });
    await undo.undoLatest();
    assert.ok(toasts().some(([cls, text]) => cls === 'toast toast-success' && text === '已撤销，所在列表也已恢复'));
  });

  // [what the server answers, the toast's start]
  const refusals = [
    [{ status: 409, body: '{"error":"document changed since","id":4}' }, '无法撤销：内容在此之后已被修改（document changed since）'],
    [{ status: 500, body: 'disk I/O error\n' }, '操作失败：500 disk I/O error']
  ];
  for (const [reply, words] of refusals) {
    test(`a refusal (${reply.status}) stops there, changes nothing more and leaves the stack`, async () => {
      let ran = false;
      const { undo, writes, toasts } = setup({ 'POST /api/revert': reply });
      undo.done('更早的', { ops: [op(1)] });
      undo.done('已修改', { ops: [op(4)], trashEntryId: 3, run: async () => { ran = true; } });
      assert.equal(await undo.undoLatest(), false);
      assert.deepEqual(writes().map((r) => r.url), ['/api/revert'], 'no restore after the refused revert');
      assert.equal(ran, false);
      assert.equal(undo.size(), 1, 'the refused change is gone, the older one stays');
      const errors = toasts().filter(([cls]) => cls === 'toast toast-error').map(([, t]) => t);
      assert.equal(errors.length, 1);
      assert.ok(errors[0].startsWith(words), errors[0]);
    });
  }

  test('an entry no longer in the bin is refused by name', async () => {
    const { undo, toasts } = setup({ 'POST /api/trash/3/restore': { status: 404, body: '{"error":"no such entry"}' } });
    undo.done('事项已删除', { trashEntryId: 3 });
    assert.equal(await undo.undoLatest(), false);
    assert.ok(toasts().some(([, t]) => t === '无法撤销：回收站中已没有这一项'));
  });

  test('a second undo while one is on its way does nothing', async () => {
    const held = deferred();
    const { undo, writes } = setup({ 'POST /api/revert': () => held.promise });
    undo.done('一', { ops: [op(1)] });
    undo.done('二', { ops: [op(2)] });
    const first = undo.undoLatest();
    assert.equal(await undo.undoLatest(), false);
    held.resolve({ ok: true });
    assert.equal(await first, true);
    assert.deepEqual(writes().map((r) => r.body.ops[0].id), [2]);
    assert.equal(undo.size(), 1);
  });
});

describe('the toast and the keys', () => {
  test('the toast\'s "撤销" undoes its own change, not the newest', async () => {
    const { window, undo, writes } = setup();
    undo.done('一', { ops: [op(1)] });
    undo.done('二', { ops: [op(2)] });
    const buttons = window.document.querySelectorAll('#toastContainer .toast-undo .toast-undo-btn');
    assert.deepEqual(Array.from(buttons, (b) => b.textContent), ['撤销', '撤销']);
    buttons[0].click();
    await new Promise((r) => setTimeout(r, 20));
    assert.deepEqual(writes().map((r) => r.body.ops[0].id), [1]);
    assert.equal(undo.size(), 1);
  });

  test('Ctrl+Z undoes outside text fields and dialogs only', async () => {
    const { window, undo, writes } = setup();
    undo.init();
    const doc = window.document;
    const press = (target, opts = { ctrlKey: true }) =>
      target.dispatchEvent(new window.KeyboardEvent('keydown', { key: 'z', bubbles: true, cancelable: true, ...opts }));
    const input = doc.getElementById('searchInput');
    undo.done('一', { ops: [op(1)] });
    press(input);
    press(doc.body, { ctrlKey: true, shiftKey: true });
    press(doc.body, { key: 'z' });
    doc.getElementById('modalOverlay').classList.add('open');
    press(doc.body);
    doc.getElementById('modalOverlay').classList.remove('open');
    await new Promise((r) => setTimeout(r, 20));
    assert.deepEqual(writes(), [], 'nothing undone yet');
    press(doc.body);
    await new Promise((r) => setTimeout(r, 20));
    assert.deepEqual(writes().map((r) => r.body.ops[0].id), [1]);
    assert.ok(press(doc.body, { metaKey: true }) === false, 'Cmd+Z is taken too');
  });
});
