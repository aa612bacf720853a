// @ts-check
// The controller: start-up, reloading the shared collections, what the
// content area and the title show (a list, a system view, the archived
// view's placeholder or the no-list state), per-list settings, resizer.
/**
 * A list's sort and filter settings: the four state keys, and the record
 * stored for each list under todo_settings_ and its id.
 * @typedef {object} ListSettings
 * @property {string} sortBy
 * @property {string} sortOrder
 * @property {FilterCondition[]} filters
 * @property {string} filterLogic
 */

/**
 * One filter condition. Stored settings are taken as they are, so a reader
 * may find any value here.
 * @typedef {object} FilterCondition
 * @property {number} [fieldId]
 * @property {string} [operator]
 * @property {unknown} [value]
 */

/**
 * One row of a system view, gathered across the active lists.
 * @typedef {object} VirtualItem
 * @property {number} id
 * @property {number} listId
 * @property {string} listName
 * @property {unknown} name the name field's value, or "(未命名)"
 * @property {string} dateFieldName
 * @property {unknown} dateVal
 * @property {string} dateText
 * @property {string} statusFieldName
 * @property {unknown} statusVal
 * @property {unknown} notesVal
 * @property {FieldDoc | null} progressField
 * @property {unknown} progressVal
 * @property {number} updatedAt
 * @property {unknown} _dateVal
 * @property {ItemDoc} _raw
 * @property {boolean} [_todayCompleted]
 * @property {string} [repeatRule] a recurring item's rule, shown beside its due date
 */

/**
 * @typedef {object} AppModule
 * @property {() => Promise<void>} init
 * @property {() => Promise<void>} refreshLists
 * @property {() => Promise<void>} refreshArchivedLists
 * @property {() => Promise<void>} refreshGroups
 * @property {(listId: number) => Promise<void>} switchList
 * @property {(type: string) => Promise<void>} switchVirtualView
 * @property {() => Promise<void>} refreshVirtualView
 * @property {() => Promise<void>} refreshFields
 * @property {() => Promise<void>} refreshItems
 * @property {() => Promise<void>} refreshTable
 * @property {() => void} updateCurrentListName
 * @property {() => void} saveListSettings
 * @property {() => void} startViewCounts
 * @property {() => Promise<void>} refreshViewCounts
 * @property {() => void} viewCountsStale
 * @property {(fields: FieldDoc[]) => FieldDoc | null} findStatusField the views' status field of a list
 * @property {(val: unknown) => boolean} isCompletedValue the views' completed test
 * @property {(fields: FieldDoc[]) => ListRoles} listRoles
 * @property {(query: string, gather: () => Promise<ItemDoc[] | null>, draw: (docs: ItemDoc[]) => void) => Promise<boolean>} showSearch
 * @property {() => Promise<void>} leaveSearch
 * @property {() => Promise<void>} refreshAll everything shown, from the server again (after an undo)
 * @property {() => number | null} targetListId the list a new item goes to
 * @property {(on: boolean) => void} setHideDone hides or shows the current list's finished rows, and remembers it
 * @property {() => Promise<void>} showTrash the recycle bin in the content area
 * @property {() => boolean} showingTrash
 * @property {() => Promise<void>} refreshTrashCount
 * @property {(listId: number) => FieldDoc | null} viewStatusField the view status field of a list of the view shown
 */

/**
 * The fields that play a part in the system views' rows, of one list.
 * @typedef {object} ListRoles
 * @property {FieldDoc[]} dateFields
 * @property {FieldDoc | null} nameField
 * @property {FieldDoc | null} statusField
 * @property {FieldDoc | null} notesField
 * @property {FieldDoc | null} progressField
 */

App.app = (() => {
  const SETTINGS_PREFIX = 'todo_settings_';
  // Beside each list's settings record: "1" while the list hides its
  // finished rows. A key of its own, so the settings record keeps its shape.
  const HIDE_DONE_PREFIX = 'todo_hide_done_';
  const SIDEBAR_MIN = 180;
  const SIDEBAR_MAX = 400;
  const VIEW_TITLES = { upcoming: '即将到期', overdue: '已超期', today: '今天工作' };

  // The content area's one state.
  // - shows: what it shows: 'list', 'view' (a system view), 'none' (the
  //   no-list state), 'archived' (the archived view's placeholder) or
  //   'search' (the search box's results) or 'trash' (the recycle bin);
  // - archive: whether it has followed the sidebar into the archived view.
  //   It enters the placeholder once, when the view is turned on; a list or
  //   system view chosen meanwhile replaces the placeholder and stays;
  // - turn: counts the switches. A switch that finds the turn moved on while
  //   waiting for the server stops, so the last choice is what shows.
  /** @type {{shows: 'list' | 'view' | 'none' | 'archived' | 'search' | 'trash', archive: boolean, turn: number}} */
  const area = { shows: 'none', archive: false, turn: 0 };

  // Starts a switch of the content area; its turn tells whether it is still
  // the latest.
  const beginSwitch = () => ++area.turn;

  // Sets what the area shows. The search box empties once its results give
  // way to anything else.
  function nowShows(kind) {
    if (area.shows === 'search' && kind !== 'search' && App.search) App.search.reset();
    area.shows = kind;
    // The quick-add line stands above a list's table and a view's.
    App.quickAdd.show(kind === 'list' || kind === 'view');
  }

  async function init() {
    await App.db.openDB();
    await refreshGroups();
    await refreshArchivedLists();
    App.nav.init();
    App.table.init();
    App.checklist.init();
    App.toolbar.init();
    App.detail.init();
    App.keys.init();
    App.search.init();
    App.undo.init();
    App.trash.init();
    App.quickAdd.init();
    setupResizer();
    await refreshLists();
    window.addEventListener('hashchange', () => openViewInAddress());
    if (await openViewInAddress()) return;
    if (App.state.lists.length > 0) {
      await switchList(App.state.lists[0].id);
    } else {
      App.toolbar.hide();
      App.table.renderNoList();
    }
  }

  async function refreshLists() {
    const s = App.state;
    s.lists = await App.db.getAllLists();
    if (s.showArchivedView) s.archivedLists = await App.db.getAllArchivedLists();
    App.nav.render();
    await syncContent();
  }

  // Brings the content area in line with the lists just loaded: the archived
  // view's placeholder while that view is on, what the state still selects
  // when it ends, and nothing current once the current list is gone
  // (archived or deleted) or no active list is left.
  async function syncContent() {
    const s = App.state;
    if (s.showArchivedView) {
      if (area.archive) return;
      area.archive = true;
      beginSwitch();
      nowShows('archived');
      App.toolbar.hide();
      App.table.renderEmpty('已归档的列表', '点击列表右侧的"激活"按钮可将其恢复');
      updateCurrentListName();
      return;
    }
    const current = s.currentListId !== null && s.lists.some((l) => l.id === s.currentListId);
    area.archive = false;
    if (area.shows === 'archived') {
      if (current) await switchList(s.currentListId);
      else if (s.virtualView && s.lists.length) await switchVirtualView(s.virtualView);
      else showNoList();
      return;
    }
    if ((s.currentListId !== null && !current) || (s.virtualView && !s.lists.length)) showNoList();
  }

  // Neither a list nor a view is held any more.
  function forgetShown() {
    const s = App.state;
    s.currentListId = null;
    s.currentFields = [];
    s.currentItems = [];
    s.virtualView = null;
    s.virtualItems = [];
  }

  function showNoList() {
    beginSwitch();
    forgetShown();
    nowShows('none');
    App.toolbar.hide();
    App.table.renderNoList();
    updateCurrentListName();
  }

  async function refreshArchivedLists() {
    const s = App.state;
    s.archivedLists = await App.db.getAllArchivedLists();
    if (s.showArchivedView) App.nav.render();
  }

  // The one load whose failure is absorbed: without groups the list dialogs
  // still offer the groups that lists name.
  async function refreshGroups() {
    try {
      App.state.groups = await App.db.getAllGroups();
    } catch (err) {
      App.state.groups = [];
    }
  }

  // Loads one collection of the current list into the state. A reply that
  // arrives after the current list changed is dropped, so the state never
  // holds fields or items of a list that is no longer shown.
  async function loadCurrentList(stateKey, load) {
    const listId = App.state.currentListId;
    if (listId == null) {
      App.state[stateKey] = [];
      return;
    }
    const docs = await load(listId);
    if (App.state.currentListId === listId) App.state[stateKey] = docs;
  }

  function refreshFields() {
    return loadCurrentList('currentFields', (id) => App.db.getFieldsByListId(id));
  }

  function refreshItems() {
    return loadCurrentList('currentItems', (id) => App.db.getItemsByListId(id));
  }

  // Fields and items are taken together or not at all: the state must never
  // hold one list's fields beside older items, or a save from the panel would
  // write the new fields over the values the items hold.
  async function refreshTable() {
    const mine = area.turn;
    const s = App.state;
    const listId = s.currentListId;
    let fields = [];
    let items = [];
    if (listId != null) {
      fields = await App.db.getFieldsByListId(listId);
      items = await App.db.getItemsByListId(listId);
    }
    if (mine !== area.turn || s.currentListId !== listId) return;
    s.currentFields = fields;
    s.currentItems = items;
    App.toolbar.render();
    App.table.render();
  }

  // Nothing changes until both collections have arrived, so a failed request
  // leaves the page, its state and its settings as they were.
  async function switchList(listId) {
    const mine = beginSwitch();
    const s = App.state;
    const fields = await App.db.getFieldsByListId(listId);
    if (mine !== area.turn) return;
    const items = await App.db.getItemsByListId(listId);
    if (mine !== area.turn) return;
    s.currentListId = listId;
    s.lastListId = listId;
    s.virtualView = null;
    s.virtualItems = [];
    s.currentFields = fields;
    s.currentItems = items;
    loadListSettings();
    nowShows('list');
    App.nav.render();
    updateCurrentListName();
    App.toolbar.render();
    App.table.render();
  }

  // ---------- System views ----------
  // A view is gathered afresh from every active list on each showing; nothing
  // is kept between showings.

  // Negative words are tried first, so 未完成 and 待完成 are not done.
  const NOT_DONE_TOKENS = ['未', '不', '待', 'not', 'un', 'todo', 'to do', 'progress', 'doing', 'pending',
    'open', 'active', 'suspend', 'cancel'];
  const DONE_TOKENS = ['已完成', '已办结', '已关闭', '已结束', '完成', 'done', 'completed', 'complete', 'finished',
    'closed', 'resolved'];
  const NOTES_WORDS = ['备注', 'note', 'remark'];
  const STATUS_WORDS = ['状态', 'status'];
  const UNNAMED = '(未命名)';

  const isEmptyValue = (v) => App.ui.isBlank(v);

  function nameContains(field, words) {
    const name = String(field.name == null ? '' : field.name).toLowerCase();
    return words.some((w) => name.includes(w));
  }

  function isCompletedValue(val) {
    if (isEmptyValue(val)) return false;
    const text = (Array.isArray(val) ? val.join(' ') : String(val)).trim().toLowerCase();
    if (text === '') return false;
    if (NOT_DONE_TOKENS.some((t) => text.includes(t))) return false;
    return DONE_TOKENS.some((t) => text.includes(t));
  }

  // By type and name only; the field manager's own status test (systemKey)
  // may pick another field of the same list.
  function findStatusField(fields) {
    let first = null;
    for (const f of fields) {
      if (f.type !== 'single-select') continue;
      if (nameContains(f, STATUS_WORDS)) return f;
      if (!first) first = f;
    }
    return first;
  }

  // The roles a list's fields play in the views, found once per list rather
  // than once per item.
  function listRoles(fields) {
    const nameField = App.fieldTypes.nameField(fields);
    return {
      dateFields: fields.filter((f) => f.type === 'date'),
      nameField,
      statusField: findStatusField(fields),
      notesField: fields.find((f) => f.type === 'text' && f !== nameField && nameContains(f, NOTES_WORDS)) || null,
      progressField: fields.find((f) => f.type === 'progress') || null,
      repeatField: App.recur.repeatField(fields)
    };
  }

  // Local midnights. Whole days are counted on the calendar, not as 24 hours,
  // so the windows stay right on the days the clock is moved.
  function dayStarts(now) {
    const y = now.getFullYear();
    const m = now.getMonth();
    const d = now.getDate();
    return {
      today: new Date(y, m, d).getTime(),
      tomorrow: new Date(y, m, d + 1).getTime(),
      dayAfter: new Date(y, m, d + 2).getTime()
    };
  }

  // Only epoch milliseconds fall inside a window; a stored value of any other
  // kind never does.
  function inWindow(t, from, to) {
    return typeof t === 'number' && t >= from && t < to;
  }

  function lastTouched(item) {
    return item.updatedAt || item.createdAt || 0;
  }

  function buildVirtualItem(item, list, dueField, dueVal) {
    const data = item.data || {};
    const r = list.roles;
    const nameVal = r.nameField ? data[r.nameField.id] : undefined;
    const notesVal = r.notesField ? data[r.notesField.id] : undefined;
    const hasDue = dueField !== null;
    const rule = hasDue && r.repeatField ? App.recur.parseRule(data[r.repeatField.id]) : null;
    const rec = {
      id: item.id,
      listId: item.listId,
      listName: list.name,
      name: isEmptyValue(nameVal) ? UNNAMED : nameVal,
      dateFieldName: hasDue ? dueField.name : '',
      dateVal: hasDue ? dueVal : null,
      dateText: hasDue && typeof dueVal === 'number' ? App.utils.formatDate(dueVal) : '',
      statusFieldName: r.statusField ? r.statusField.name : '',
      statusVal: r.statusField ? data[r.statusField.id] : '',
      notesVal: isEmptyValue(notesVal) ? '' : notesVal,
      progressField: r.progressField,
      progressVal: r.progressField ? data[r.progressField.id] : null,
      updatedAt: lastTouched(item),
      _dateVal: hasDue ? dueVal : null,
      _raw: item
    };
    return rule ? { ...rec, repeatRule: rule.label } : rec;
  }

  // The view status field of each list of the view gathered last, for the
  // rows' tick boxes.
  /** @type {Map<number, FieldDoc | null>} */
  let viewStatus = new Map();

  // Resolves with the view's rows, in the order they are shown. One pass over
  // the items with every per-list lookup done beforehand through maps.
  // The server sends the view's items on the page's own days, with their
  // lists and fields, so the pass below runs over far fewer items than the
  // store holds and still decides every row itself, on the same days.
  async function loadVirtualItems(type) {
    const hasView = Object.prototype.hasOwnProperty.call(VIEW_TITLES, type);
    const day = dayStarts(new Date());
    const { lists, fields, items } = hasView
      ? await App.db.getViewDocuments(type, day)
      : { lists: [], fields: [], items: [] };

    const fieldsByList = App.fieldTypes.byList(fields);
    const listsById = new Map();
    const statusFields = new Map();
    for (const l of lists) {
      const roles = listRoles(fieldsByList.get(l.id) || []);
      listsById.set(l.id, { name: l.name, roles });
      statusFields.set(l.id, roles.statusField);
    }
    viewStatus = statusFields;

    const isToday = type === 'today';
    const skipDone = type === 'upcoming' || type === 'overdue';
    // Status values repeat a handful of labels across thousands of items.
    const doneCache = new Map();
    const completed = (val) => {
      if (isEmptyValue(val)) return false;
      const key = Array.isArray(val) ? 'a:' + val.join(' ') : 's:' + String(val);
      let done = doneCache.get(key);
      if (done === undefined) doneCache.set(key, done = isCompletedValue(val));
      return done;
    };

    const open = [];
    const doneToday = [];
    for (const item of items) {
      const list = listsById.get(item.listId);
      if (!list) continue;
      const r = list.roles;
      const data = item.data;
      const done = r.statusField !== null && data ? completed(data[r.statusField.id]) : false;
      if (skipDone && done) continue;

      let dueField = null;
      let dueVal = null;
      if (data) {
        for (const f of r.dateFields) {
          const v = data[f.id];
          if (!isEmptyValue(v)) {
            dueField = f;
            dueVal = v;
            break;
          }
        }
      }
      if (skipDone && dueField === null) continue;

      let keep;
      let completedToday = false;
      if (type === 'upcoming') keep = inWindow(dueVal, day.today, day.dayAfter);
      else if (type === 'overdue') keep = typeof dueVal === 'number' && dueVal < day.today;
      else if (isToday) {
        completedToday = done && inWindow(lastTouched(item), day.today, day.tomorrow);
        keep = completedToday || inWindow(dueVal, day.today, day.tomorrow);
      } else keep = false;
      if (!keep) continue;

      const rec = buildVirtualItem(item, list, dueField, dueVal);
      if (isToday) {
        rec._todayCompleted = completedToday;
        (completedToday ? doneToday : open).push(rec);
      } else {
        open.push(rec);
      }
    }

    // Array sort is stable: equal keys keep the server's order (ascending id).
    open.sort((a, b) => a._dateVal - b._dateVal);
    doneToday.sort((a, b) => b.updatedAt - a.updatedAt);
    return doneToday.length ? open.concat(doneToday) : open;
  }

  // Like a list, a view changes nothing until its rows are gathered.
  async function switchVirtualView(type) {
    const mine = beginSwitch();
    const s = App.state;
    const rows = await loadVirtualItems(type);
    if (mine !== area.turn) return;
    s.virtualView = type;
    s.currentListId = null;
    s.currentFields = [];
    s.currentItems = [];
    s.virtualItems = rows;
    nowShows('view');
    App.nav.render();
    updateCurrentListName();
    App.toolbar.showVirtualRule(type);
    App.table.renderVirtual(type);
  }

  // The archived view's placeholder stays while it is shown, though a view
  // was the last thing shown before it; leaving it gathers the view afresh.
  async function refreshVirtualView() {
    const mine = area.turn;
    const s = App.state;
    const type = s.virtualView;
    if (!type || area.shows === 'archived') return;
    const rows = await loadVirtualItems(type);
    // Another list or view was chosen while this one was gathered.
    if (mine !== area.turn || s.virtualView !== type) return;
    s.virtualItems = rows;
    App.table.renderVirtual(type);
  }

  // ---------- The search box's results ----------
  // A switch like a list's: `gather` asks the server and resolves with the
  // items `draw` shows, or with null when a later keystroke made it stale;
  // nothing changes before the answer. What the area showed before the
  // first answer comes back when the search ends.
  const search = { title: '', from: { listId: null, view: null } };

  async function showSearch(query, gather, draw) {
    const mine = beginSwitch();
    const docs = await gather();
    if (docs === null || mine !== area.turn) return false;
    const s = App.state;
    const entering = area.shows !== 'search';
    if (entering) {
      search.from = { listId: s.currentListId, view: s.virtualView };
      forgetShown();
    }
    nowShows('search');
    search.title = `搜索：${query}`;
    if (entering) {
      App.nav.render();
      App.toolbar.hide();
    }
    updateCurrentListName();
    draw(docs);
    return true;
  }

  // Back to the list or view the results replaced, else to what the
  // sidebar's state gives; nothing while the results are not shown.
  async function leaveSearch() {
    if (area.shows !== 'search') return;
    const s = App.state;
    const from = search.from;
    if (from.listId !== null && s.lists.some((l) => l.id === from.listId)) await switchList(from.listId);
    else if (from.view && s.lists.length) await switchVirtualView(from.view);
    else if (s.showArchivedView) {
      area.archive = false;
      await syncContent();
    } else if (s.lists.length) await switchList(s.lists[0].id);
    else showNoList();
  }

  // ---------- The system views' counts in the sidebar ----------
  // Asked for at start, after every write the page makes, and when the local
  // day changes; one request at a time, and one more when writes came in
  // meanwhile. Off until startViewCounts, so the page's parts can be driven
  // alone.
  const counts = { live: false, asking: false, again: false, day: null, timer: null };

  async function refreshViewCounts() {
    if (counts.asking) {
      counts.again = true;
      return;
    }
    counts.asking = true;
    try {
      do {
        counts.again = false;
        try {
          App.state.viewCounts = await App.db.getViewCounts();
          App.nav.renderViewCounts();
        } catch (err) {
          // The counts are a hint beside the views: the last ones stay.
        }
      } while (counts.again);
    } finally {
      counts.asking = false;
    }
  }

  function viewCountsStale() {
    if (counts.live) refreshViewCounts();
  }

  // Counts again at each local midnight. The wait is taken in steps of at
  // most an hour, so a computer that slept past midnight counts soon after
  // it wakes.
  function watchDayChange() {
    const now = new Date();
    const today = dayStarts(now).today;
    if (counts.day !== null && counts.day !== today) refreshViewCounts();
    counts.day = today;
    const wait = Math.min(dayStarts(now).tomorrow - now.getTime() + 1000, 3600000);
    counts.timer = setTimeout(watchDayChange, wait);
  }

  function startViewCounts() {
    if (counts.live) return;
    counts.live = true;
    refreshViewCounts();
    watchDayChange();
  }

  // ---------- A view named in the address ----------
  // "#view=today" (or upcoming, overdue): the tray's reminder and bookmarks
  // open the page on that view.
  function viewInAddress() {
    const m = /^#view=([a-z]+)$/.exec(window.location.hash);
    return m && Object.prototype.hasOwnProperty.call(VIEW_TITLES, m[1]) ? m[1] : null;
  }

  async function openViewInAddress() {
    const type = viewInAddress();
    if (!type || !App.state.lists.length) return false;
    await switchVirtualView(type);
    return true;
  }

  // The one writer of the title: the archived view's, the current list's
  // name, or the system view's title; empty when nothing is shown.
  function updateCurrentListName() {
    const s = App.state;
    const list = s.lists.find((l) => l.id === s.currentListId);
    let title = '';
    if (area.shows === 'archived') title = '已归档的列表';
    else if (area.shows === 'search') title = search.title;
    else if (area.shows === 'trash') title = '回收站';
    else if (list) title = list.name;
    else if (s.virtualView && Object.prototype.hasOwnProperty.call(VIEW_TITLES, s.virtualView)) title = VIEW_TITLES[s.virtualView];
    document.getElementById('currentListName').textContent = title;
  }

  function settingsKey(listId) {
    return SETTINGS_PREFIX + listId;
  }

  function saveListSettings() {
    const s = App.state;
    if (s.currentListId == null) return;
    const record = { sortBy: s.sortBy, sortOrder: s.sortOrder, filters: s.filters, filterLogic: s.filterLogic };
    localStorage.setItem(settingsKey(s.currentListId), JSON.stringify(record));
  }

  const isRecord = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

  // A stored condition as the toolbar and the table both read it: a record
  // (anything else becomes an empty one, which holds for every item), with a
  // field id written as decimal text taken as the number it names.
  function readCondition(stored) {
    if (!isRecord(stored)) return {};
    const cond = { ...stored };
    if (typeof cond.fieldId === 'string' && /^\d{1,15}$/.test(cond.fieldId)) cond.fieldId = Number(cond.fieldId);
    return cond;
  }

  // The one reading of a stored record, tolerant of whatever local storage
  // holds. Every key is replaced, so nothing of the previous list's settings
  // stays; a key that is not a non-empty text falls back to its default.
  function loadListSettings() {
    const s = App.state;
    if (s.currentListId == null) return;
    let stored = null;
    try {
      stored = JSON.parse(localStorage.getItem(settingsKey(s.currentListId)));
    } catch (err) {
      stored = null;
    }
    const rec = isRecord(stored) ? stored : {};
    const text = (v, fallback) => (typeof v === 'string' && v !== '' ? v : fallback);
    s.sortBy = text(rec.sortBy, 'createdAt');
    s.sortOrder = text(rec.sortOrder, 'desc');
    s.filters = Array.isArray(rec.filters) ? rec.filters.map(readCondition) : [];
    s.filterLogic = text(rec.filterLogic, 'and');
    s.hideDone = readHideDone(s.currentListId);
  }

  function readHideDone(listId) {
    try {
      return localStorage.getItem(HIDE_DONE_PREFIX + listId) === '1';
    } catch (err) {
      return false;
    }
  }

  // A refused store keeps the rows as they were shown.
  function setHideDone(on) {
    const s = App.state;
    if (s.currentListId == null) return;
    try {
      if (on) localStorage.setItem(HIDE_DONE_PREFIX + s.currentListId, '1');
      else localStorage.removeItem(HIDE_DONE_PREFIX + s.currentListId);
    } catch (err) {
      App.ui.reportFailure(err);
      return;
    }
    s.hideDone = on;
  }

  // Where a new item goes: the list shown, else (a system view, the search,
  // the bin) the list last used while it is still active, else the first.
  function targetListId() {
    const s = App.state;
    const active = (id) => id !== null && id !== undefined && s.lists.some((l) => l.id === id);
    if (active(s.currentListId)) return s.currentListId;
    if (active(s.lastListId)) return s.lastListId;
    return s.lists.length ? s.lists[0].id : null;
  }

  // ---------- The recycle bin in the content area ----------

  async function showTrash() {
    const mine = beginSwitch();
    const entries = await App.db.getTrash();
    if (mine !== area.turn) return;
    forgetShown();
    nowShows('trash');
    App.state.trashCount = entries.length;
    App.nav.render();
    App.toolbar.hide();
    updateCurrentListName();
    App.trash.draw(entries);
  }

  async function refreshTrashCount() {
    try {
      App.state.trashCount = (await App.db.getTrash()).length;
    } catch (err) {
      // A hint beside the entry, like the views' counts.
      return;
    }
    if (App.nav.renderTrashCount) App.nav.renderTrashCount();
  }

  // After an undo: groups, lists and what the area shows, from the server.
  async function refreshAll() {
    await refreshGroups();
    await refreshArchivedLists();
    await refreshLists();
    const s = App.state;
    if (area.shows === 'list' && s.currentListId !== null) await refreshTable();
    else if (area.shows === 'view') await refreshVirtualView();
    else if (area.shows === 'search') await App.search.refresh();
    else if (area.shows === 'trash') await showTrash();
    else if (area.shows === 'none' && s.lists.length && !s.showArchivedView) await switchList(s.lists[0].id);
    await refreshTrashCount();
  }

  function setupResizer() {
    const resizer = document.getElementById('resizer');
    const sidebar = document.getElementById('sidebar');
    resizer.addEventListener('mousedown', (e) => {
      e.preventDefault();
      const startX = e.clientX;
      const startWidth = sidebar.getBoundingClientRect().width;
      resizer.classList.add('dragging');
      document.body.style.cursor = 'col-resize';
      document.body.style.userSelect = 'none';

      function onMove(ev) {
        const width = Math.min(SIDEBAR_MAX, Math.max(SIDEBAR_MIN, startWidth + ev.clientX - startX));
        sidebar.style.width = width + 'px';
      }
      function onUp() {
        resizer.classList.remove('dragging');
        document.body.style.cursor = '';
        document.body.style.userSelect = '';
        document.removeEventListener('mousemove', onMove);
        document.removeEventListener('mouseup', onUp);
      }
      document.addEventListener('mousemove', onMove);
      document.addEventListener('mouseup', onUp);
    });
  }

  return {
    init,
    refreshLists,
    refreshArchivedLists,
    refreshGroups,
    switchList,
    switchVirtualView,
    refreshVirtualView,
    refreshFields,
    refreshItems,
    refreshTable,
    updateCurrentListName,
    saveListSettings,
    startViewCounts,
    refreshViewCounts,
    viewCountsStale,
    listRoles,
    showSearch,
    leaveSearch,
    refreshAll,
    targetListId,
    setHideDone,
    showTrash,
    showingTrash: () => area.shows === 'trash',
    refreshTrashCount,
    viewStatusField: (listId) => viewStatus.get(listId) || null,
    // For the next occurrence of a recurring item (App.recur), which
    // completes an item by the views' own test.
    findStatusField,
    isCompletedValue
  };
})();

document.addEventListener('DOMContentLoaded', () => {
  App.app.init();
  App.app.startViewCounts();
  App.app.refreshTrashCount();
});
