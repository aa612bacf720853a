// The client's only access to stored data: one REST request per operation.
// No cache; every write sends the whole document.
App.db = (function () {
  function request(url, options) {
    const opts = Object.assign({}, options);
    opts.headers = Object.assign({}, opts.headers, { 'Content-Type': 'application/json' });
    return fetch(url, opts).then(function (res) {
      if (!res.ok) {
        return res.text().then(function (text) {
          throw new Error(res.status + ' ' + text);
        });
      }
      return res.json();
    });
  }

  function get(url) {
    return request(url, { method: 'GET' });
  }

  function send(method, url, value) {
    return request(url, { method: method, body: JSON.stringify(value) });
  }

  function remove(url) {
    return request(url, { method: 'DELETE' });
  }

  // The caller's own object gets the new id too: callers keep using it.
  function add(url, doc) {
    return send('POST', url, doc).then(function (reply) {
      if (doc.id === undefined || doc.id === null) doc.id = reply.id;
      return reply.id;
    });
  }

  return {
    openDB: function () { return Promise.resolve(); },

    getAllLists: function () { return get('/api/lists'); },
    getAllArchivedLists: function () { return get('/api/lists?archived=1'); },
    addList: function (list) { return add('/api/lists', list); },
    updateList: function (list) { return send('PUT', '/api/lists/' + list.id, list); },
    deleteList: function (id) { return remove('/api/lists/' + id); },
    batchUpdateLists: function (lists) { return send('POST', '/api/lists/batch', lists); },

    getFieldsByListId: function (listId) { return get('/api/fields?listId=' + listId); },
    getAllFields: function () { return get('/api/fields/all'); },
    getFieldById: function (id) { return get('/api/fields/' + id); },
    addField: function (field) { return add('/api/fields', field); },
    updateField: function (field) { return send('PUT', '/api/fields/' + field.id, field); },
    deleteField: function (id) { return remove('/api/fields/' + id); },
    deleteFieldsByListId: function (listId) { return remove('/api/fields/by-list?listId=' + listId); },
    batchUpdateFields: function (fields) { return send('POST', '/api/fields/batch', fields); },

    getItemsByListId: function (listId) { return get('/api/items?listId=' + listId); },
    getAllItems: function () { return get('/api/items/all'); },
    getItemById: function (id) { return get('/api/items/' + id); },
    addItem: function (item) { return add('/api/items', item); },
    updateItem: function (item) { return send('PUT', '/api/items/' + item.id, item); },
    deleteItem: function (id) { return remove('/api/items/' + id); },
    deleteItemsByListId: function (listId) { return remove('/api/items/by-list?listId=' + listId); },

    getAllGroups: function () { return get('/api/groups'); },
    addGroup: function (group) { return add('/api/groups', group); },
    updateGroup: function (group) { return send('PUT', '/api/groups/' + group.id, group); },
    deleteGroup: function (id) { return remove('/api/groups/' + id); }
  };
})();
