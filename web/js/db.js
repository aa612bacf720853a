// The client's only access to stored data: one REST request per operation.
// No cache; every write sends the whole document.
App.db = (() => {
  async function request(url, options) {
    const opts = { ...options, headers: { ...(options && options.headers), 'Content-Type': 'application/json' } };
    const res = await fetch(url, opts);
    if (!res.ok) {
      const text = await res.text();
      throw new Error(`${res.status} ${text}`);
    }
    return res.json();
  }

  const get = (url) => request(url, { method: 'GET' });
  const send = (method, url, value) => request(url, { method, body: JSON.stringify(value) });
  const remove = (url) => request(url, { method: 'DELETE' });

  // Resolves with the id the store gave the new document. A document passed
  // without an id also gets it written into it, as the data layer's contract
  // has it; the page's own callers use the resolved id.
  async function add(url, doc) {
    const reply = await send('POST', url, doc);
    if (doc.id === undefined || doc.id === null) doc.id = reply.id;
    return reply.id;
  }

  return {
    openDB: () => Promise.resolve(),

    getAllLists: () => get('/api/lists'),
    getAllArchivedLists: () => get('/api/lists?archived=1'),
    addList: (list) => add('/api/lists', list),
    updateList: (list) => send('PUT', `/api/lists/${list.id}`, list),
    deleteList: (id) => remove(`/api/lists/${id}`),
    batchUpdateLists: (lists) => send('POST', '/api/lists/batch', lists),

    getFieldsByListId: (listId) => get(`/api/fields?listId=${listId}`),
    getAllFields: () => get('/api/fields/all'),
    getFieldById: (id) => get(`/api/fields/${id}`),
    addField: (field) => add('/api/fields', field),
    updateField: (field) => send('PUT', `/api/fields/${field.id}`, field),
    deleteField: (id) => remove(`/api/fields/${id}`),
    deleteFieldsByListId: (listId) => remove(`/api/fields/by-list?listId=${listId}`),
    batchUpdateFields: (fields) => send('POST', '/api/fields/batch', fields),

    getItemsByListId: (listId) => get(`/api/items?listId=${listId}`),
    getAllItems: () => get('/api/items/all'),
    getItemById: (id) => get(`/api/items/${id}`),
    addItem: (item) => add('/api/items', item),
    updateItem: (item) => send('PUT', `/api/items/${item.id}`, item),
    deleteItem: (id) => remove(`/api/items/${id}`),
    deleteItemsByListId: (listId) => remove(`/api/items/by-list?listId=${listId}`),

    getAllGroups: () => get('/api/groups'),
    addGroup: (group) => add('/api/groups', group),
    updateGroup: (group) => send('PUT', `/api/groups/${group.id}`, group),
    deleteGroup: (id) => remove(`/api/groups/${id}`)
  };
})();
