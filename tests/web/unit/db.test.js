const { test, describe } = require('node:test');
const assert = require('node:assert/strict');
const { loadPage } = require('../helpers/dom');
const { fetchDouble } = require('../helpers/fetch-double');

const plain = (v) => JSON.parse(JSON.stringify(v));

function setup(routes) {
  const window = loadPage(['db']);
  const double = fetchDouble(routes);
  window.fetch = double.fetch;
  return { db: window.App.db, requests: double.requests };
}

describe('every operation sends its route, method and body', () => {
  const list = { id: 3, name: '工作', groupName: null, order: 1, createdAt: 5 };
  const field = { id: 8, listId: 3, name: '状态', type: 'single-select', options: [], order: 4, visible: true };
  const item = { id: 21, listId: 3, data: { 8: '进行中' }, createdAt: 5, updatedAt: 6 };
  const group = { id: 2, name: '个人', createdAt: 5 };
  const ack = { ok: true };
  const TRASH_ENTRY = { id: 4, kind: 'item', name: '买菜', listId: 3, listName: '工作', deletedAt: 9, counts: { items: 1, fields: 0 } };
  const RESTORED = { entry: TRASH_ENTRY, restored: [{ kind: 'item', id: 21 }], listRestored: false };
  const REVERT_OP = { collection: 'items', id: 21, expected: item, previous: null };
  // [call, method, url, body sent, reply, resolved value]
  const cases = [
    [(db) => db.getAllLists(), 'GET', '/api/lists', undefined, [list], [list]],
    [(db) => db.getAllArchivedLists(), 'GET', '/api/lists?archived=1', undefined, [], []],
    [(db) => db.updateList(list), 'PUT', '/api/lists/3', list, list, list],
    [(db) => db.deleteList(3), 'DELETE', '/api/lists/3', undefined, ack, ack],
    [(db) => db.batchUpdateLists([list]), 'POST', '/api/lists/batch', [list], ack, ack],
    [(db) => db.getFieldsByListId(3), 'GET', '/api/fields?listId=3', undefined, [field], [field]],
    [(db) => db.getAllFields(), 'GET', '/api/fields/all', undefined, [field], [field]],
    [(db) => db.getFieldById(8), 'GET', '/api/fields/8', undefined, field, field],
    [(db) => db.updateField(field), 'PUT', '/api/fields/8', field, field, field],
    [(db) => db.deleteField(8), 'DELETE', '/api/fields/8', undefined, ack, ack],
    [(db) => db.deleteFieldsByListId(3), 'DELETE', '/api/fields/by-list?listId=3', undefined, ack, ack],
    [(db) => db.batchUpdateFields([field]), 'POST', '/api/fields/batch', [field], ack, ack],
    [(db) => db.getItemsByListId(3), 'GET', '/api/items?listId=3', undefined, [item], [item]],
    [(db) => db.getAllItems(), 'GET', '/api/items/all', undefined, [item], [item]],
    [(db) => db.getItemById(21), 'GET', '/api/items/21', undefined, item, item],
    [(db) => db.updateItem(item), 'PUT', '/api/items/21', item, item, item],
    [(db) => db.deleteItem(21), 'DELETE', '/api/items/21', undefined, ack, ack],
    [(db) => db.deleteItemsByListId(3), 'DELETE', '/api/items/by-list?listId=3', undefined, ack, ack],
    [(db) => db.getAllGroups(), 'GET', '/api/groups', undefined, [group], [group]],
    [(db) => db.updateGroup(group), 'PUT', '/api/groups/2', group, group, group],
    [(db) => db.deleteGroup(2), 'DELETE', '/api/groups/2', undefined, ack, ack],
    [(db) => db.addList({ name: 'n' }), 'POST', '/api/lists', { name: 'n' }, { name: 'n', id: 9 }, 9],
    [(db) => db.addField({ name: 'f' }), 'POST', '/api/fields', { name: 'f' }, { name: 'f', id: 10 }, 10],
    [(db) => db.addItem({ data: {} }), 'POST', '/api/items', { data: {} }, { data: {}, id: 11 }, 11],
    [(db) => db.addGroup({ name: 'g' }), 'POST', '/api/groups', { name: 'g' }, { name: 'g', id: 12 }, 12],
    // The recycle bin and the undo's write-back.
    [(db) => db.getTrash(), 'GET', '/api/trash', undefined, [TRASH_ENTRY], [TRASH_ENTRY]],
    [(db) => db.moveToTrash('list', 3), 'POST', '/api/trash', { kind: 'list', id: 3 }, TRASH_ENTRY, TRASH_ENTRY],
    [(db) => db.restoreTrash(4), 'POST', '/api/trash/4/restore', {}, RESTORED, RESTORED],
    [(db) => db.purgeTrash(4), 'DELETE', '/api/trash/4', undefined, ack, ack],
    [(db) => db.emptyTrash(), 'DELETE', '/api/trash', undefined, ack, ack],
    [(db) => db.revert([REVERT_OP]), 'POST', '/api/revert', { ops: [REVERT_OP] }, ack, ack]
  ];
  for (const [call, method, url, body, reply, want] of cases) {
    test(`${method} ${url}`, async () => {
      const { db, requests } = setup({ [`${method} ${url}`]: reply });
      const got = await call(db);
      assert.deepEqual(plain(got), want);
      assert.equal(requests.length, 1);
      const [req] = requests;
      assert.equal(req.method, method);
      assert.equal(req.url, url);
      assert.deepEqual(req.body, body);
      // The server reads every body as JSON, so every request says so.
      assert.equal(req.headers['Content-Type'], 'application/json');
    });
  }
});

test('openDB resolves without a request', async () => {
  const { db, requests } = setup({});
  assert.equal(await db.openDB(), undefined);
  assert.equal(requests.length, 0);
});

test('a document is sent with exactly the keys it holds', async () => {
  const { db, requests } = setup({ 'PUT /api/items/4': (req) => req.body });
  const item = { id: 4, listId: 1, data: { 7: ['a', 'b'], 9: null }, createdAt: 1, updatedAt: 2, extra: { x: 1 } };
  await db.updateItem(item);
  assert.deepEqual(requests[0].body, item);
});

describe('add* and the caller\'s object', () => {
  const cases = [
    ['addItem, no id', (db, o) => db.addItem(o), '/api/items', {}, 17],
    ['addList, id null', (db, o) => db.addList(o), '/api/lists', { id: null }, 17],
    ['addGroup, id already set', (db, o) => db.addGroup(o), '/api/groups', { id: 5 }, 5],
    ['addField, id 0 is kept', (db, o) => db.addField(o), '/api/fields', { id: 0 }, 0]
  ];
  for (const [name, call, url, start, idAfter] of cases) {
    test(name, async () => {
      const { db } = setup({ [`POST ${url}`]: (req) => Object.assign({}, req.body, { id: 17 }) });
      const doc = Object.assign({ name: 'x' }, start);
      assert.equal(await call(db, doc), 17, 'resolves with the id the server assigned');
      assert.equal(doc.id, idAfter);
    });
  }
});

describe('failures reject with "STATUS body"', () => {
  const cases = [
    ['400 from a create', (db) => db.addItem({}), 'POST /api/items', 400, 'unexpected end of JSON input\n'],
    ['500 from a read', (db) => db.getFieldById(999), 'GET /api/fields/999', 500, 'sql: no rows in result set\n'],
    ['404 from a method without a route', (db) => db.getItemById(1), 'GET /api/items/1', 404, '404 page not found\n'],
    ['413 from a body over the limit', (db) => db.updateItem({ id: 1 }), 'PUT /api/items/1', 413,
      'request body too large: the limit is 16 MB\n'],
    ['an empty body', (db) => db.deleteGroup(1), 'DELETE /api/groups/1', 503, '']
  ];
  for (const [name, call, route, status, body] of cases) {
    test(name, async () => {
      const { db } = setup({ [route]: { status, body } });
      await assert.rejects(call(db), (err) => {
        assert.equal(err.message, `${status} ${body}`);
        return true;
      });
    });
  }

  test('a failed add leaves the caller\'s object without an id', async () => {
    const { db } = setup({ 'POST /api/lists': { status: 500, body: 'disk full\n' } });
    const list = { name: 'n' };
    await assert.rejects(db.addList(list), /^Error: 500 disk full/);
    assert.equal('id' in list, false);
  });

  test('a network failure rejects with the fetch error itself', async () => {
    const window = loadPage(['db']);
    const boom = new TypeError('Failed to fetch');
    window.fetch = () => Promise.reject(boom);
    await assert.rejects(window.App.db.getAllLists(), (err) => err === boom);
  });
});
