// @ts-check
// The client's only access to stored data: one REST request per operation.
// No cache; every write sends the whole document.
//
// The documents' shapes, as the store keeps them. Readers take any shape the
// store may hold (an import or an older client may have written it), so these
// say what this client writes, not what every reader must find.

/**
 * A list (collection `lists`).
 * @typedef {object} ListDoc
 * @property {number} [id] given by the store
 * @property {string} name
 * @property {string | null} [groupName] null, absent and "" all mean ungrouped
 * @property {number} [order] place inside its group
 * @property {boolean} [archived]
 * @property {number} [createdAt] epoch ms
 */

/**
 * A group (collection `groups`): a name lists can be filed under.
 * @typedef {object} GroupDoc
 * @property {number} [id]
 * @property {string} name
 * @property {number} [createdAt]
 */

/**
 * An option as stored: a record naming its text `label` (or, in older
 * documents, `name`), or a bare string; read through App.fields.normalizeOptions.
 * @typedef {{label?: string, name?: string, color?: string, isDefault?: boolean, isEnd?: boolean} | string | number} StoredOption
 */

/**
 * An option as App.fields.normalizeOptions gives it.
 * @typedef {object} OptionRecord
 * @property {string} label
 * @property {string} color a palette key
 * @property {boolean} isDefault
 * @property {boolean} isEnd
 */

/**
 * A field of a list (collection `fields`).
 * @typedef {object} FieldDoc
 * @property {number} [id]
 * @property {number} listId
 * @property {string} name
 * @property {string} type one of the keys of App.fields.TYPE_LABELS
 * @property {StoredOption[]} [options]
 * @property {number} [order]
 * @property {boolean} [visible] a table column when true
 * @property {string} [systemKey] the template it came from
 */

/**
 * One entry of a progress field's log.
 * @typedef {object} ProgressEntry
 * @property {string} text
 * @property {number} at epoch ms
 */

/**
 * An item (collection `items`); its values live in `data` under the field
 * ids written as decimal strings.
 * @typedef {object} ItemDoc
 * @property {number} [id]
 * @property {number} listId
 * @property {Record<string, any>} [data]
 * @property {number} [createdAt]
 * @property {number} [updatedAt]
 * @property {number} [nextId] a completed recurring item: the occurrence it made
 * @property {number} [repeatDay] the day of the month a recurring chain follows
 */

/**
 * The data layer. Every operation resolves with the server's JSON answer,
 * or rejects with an Error whose message is "STATUS body".
 * @typedef {object} DbModule
 * @property {() => Promise<void>} openDB
 * @property {() => Promise<ListDoc[]>} getAllLists
 * @property {() => Promise<ListDoc[]>} getAllArchivedLists
 * @property {(list: ListDoc) => Promise<number>} addList
 * @property {(list: ListDoc) => Promise<ListDoc>} updateList
 * @property {(id: number) => Promise<unknown>} deleteList
 * @property {(lists: ListDoc[]) => Promise<unknown>} batchUpdateLists
 * @property {(listId: number) => Promise<FieldDoc[]>} getFieldsByListId
 * @property {() => Promise<FieldDoc[]>} getAllFields
 * @property {(id: number) => Promise<FieldDoc>} getFieldById
 * @property {(field: FieldDoc) => Promise<number>} addField
 * @property {(field: FieldDoc) => Promise<FieldDoc>} updateField
 * @property {(id: number) => Promise<unknown>} deleteField
 * @property {(listId: number) => Promise<unknown>} deleteFieldsByListId
 * @property {(fields: FieldDoc[]) => Promise<unknown>} batchUpdateFields
 * @property {(listId: number) => Promise<ItemDoc[]>} getItemsByListId
 * @property {() => Promise<ItemDoc[]>} getAllItems
 * @property {(id: number) => Promise<ItemDoc>} getItemById
 * @property {(item: ItemDoc) => Promise<number>} addItem
 * @property {(item: ItemDoc) => Promise<ItemDoc>} updateItem
 * @property {(id: number) => Promise<unknown>} deleteItem
 * @property {(listId: number) => Promise<unknown>} deleteItemsByListId
 * @property {() => Promise<{upcoming: number, overdue: number, today: number}>} getViewCounts
 * @property {(type: string, days: {today: number, tomorrow: number, dayAfter: number}) => Promise<{lists: ListDoc[], fields: FieldDoc[], items: ItemDoc[]}>} getViewDocuments
 *   what the page needs to gather a view on the days it names (its local midnights)
 * @property {(query: string, limit: number) => Promise<ItemDoc[]>} searchItems items of active lists holding every word, best first
 * @property {() => Promise<GroupDoc[]>} getAllGroups
 * @property {(group: GroupDoc) => Promise<number>} addGroup
 * @property {(group: GroupDoc) => Promise<GroupDoc>} updateGroup
 * @property {(id: number) => Promise<unknown>} deleteGroup
 * @property {() => Promise<TrashEntry[]>} getTrash the recycle bin, newest first
 * @property {(kind: string, id: number) => Promise<TrashEntry>} moveToTrash deletes a document (with what depends on it) into the bin
 * @property {(entryId: number | string) => Promise<{entry: TrashEntry, restored: {kind: string, id: number}[], listRestored: boolean}>} restoreTrash
 * @property {(entryId: number | string) => Promise<unknown>} purgeTrash deletes one entry for good
 * @property {() => Promise<unknown>} emptyTrash
 * @property {(ops: RevertOp[]) => Promise<unknown>} revert writes documents back, all or none (409 when one changed since)
 */

/**
 * One entry of the recycle bin.
 * @typedef {object} TrashEntry
 * @property {number} id
 * @property {'item' | 'list' | 'field' | 'group'} kind
 * @property {string} name
 * @property {number | null} [listId]
 * @property {string} [listName]
 * @property {number} deletedAt epoch ms
 * @property {{items?: number, fields?: number}} [counts]
 */

App.db = (() => {
  /**
   * @param {string} url
   * @param {RequestInit} options
   * @returns {Promise<any>}
   */
  async function request(url, options) {
    const opts = { ...options, headers: { ...(options && options.headers), 'Content-Type': 'application/json' } };
    const res = await fetch(url, opts);
    if (!res.ok) {
      const text = await res.text();
      throw new Error(`${res.status} ${text}`);
    }
    return res.json();
  }

  /** @param {string} url */
  const get = (url) => request(url, { method: 'GET' });
  // A write can change what the system views hold: their counts are asked
  // for again once it is answered (App.app decides whether they are shown).
  /**
   * @param {string} url
   * @param {RequestInit} options
   */
  async function write(url, options) {
    try {
      return await request(url, options);
    } finally {
      if (App.app && App.app.viewCountsStale) App.app.viewCountsStale();
    }
  }
  /**
   * @param {string} method
   * @param {string} url
   * @param {unknown} value
   */
  const send = (method, url, value) => write(url, { method, body: JSON.stringify(value) });
  /** @param {string} url */
  const remove = (url) => write(url, { method: 'DELETE' });

  // Resolves with the id the store gave the new document. A document passed
  // without an id also gets it written into it, as the data layer's contract
  // has it; the page's own callers use the resolved id.
  /**
   * @param {string} url
   * @param {{id?: number | null}} doc
   * @returns {Promise<number>}
   */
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

    // The system views as the server gathers them: {upcoming, overdue, today}
    // counts, and a view's documents {lists, fields, items}, the items being
    // the view's (and those within a day of its window) and the lists and
    // fields theirs.
    getViewCounts: () => get('/api/views/counts'),
    getViewDocuments: (type, days) =>
      get(`/api/views/${encodeURIComponent(type)}?days=${days.today},${days.tomorrow},${days.dayAfter}`),

    searchItems: (query, limit) => get(`/api/search?q=${encodeURIComponent(query)}&limit=${limit}`),

    getAllGroups: () => get('/api/groups'),
    addGroup: (group) => add('/api/groups', group),
    updateGroup: (group) => send('PUT', `/api/groups/${group.id}`, group),
    deleteGroup: (id) => remove(`/api/groups/${id}`),

    // The recycle bin and the undo of the page's changes.
    getTrash: () => get('/api/trash'),
    moveToTrash: (kind, id) => send('POST', '/api/trash', { kind, id }),
    restoreTrash: (entryId) => send('POST', `/api/trash/${encodeURIComponent(entryId)}/restore`, {}),
    purgeTrash: (entryId) => remove(`/api/trash/${encodeURIComponent(entryId)}`),
    emptyTrash: () => remove('/api/trash'),
    revert: (ops) => send('POST', '/api/revert', { ops })
  };
})();
