// The controller: start-up, reloading the shared collections, switching the
// content area between a list and a system view, per-list settings, resizer.
App.app = (function () {
  const SETTINGS_PREFIX = 'todo_settings_';
  const SIDEBAR_MIN = 180;
  const SIDEBAR_MAX = 400;
  const VIEW_TITLES = { upcoming: '即将到期', overdue: '已超期', today: '今天工作' };

  // Bumped by every switch of the content area. A switch that finds it moved
  // on while waiting for the server stops, so the last choice is what shows.
  let selection = 0;

  async function init() {
    await App.db.openDB();
    await refreshGroups();
    await refreshArchivedLists();
    App.nav.init();
    App.table.init();
    App.toolbar.init();
    App.detail.init();
    setupResizer();
    await refreshLists();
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

  async function refreshTable() {
    const mine = selection;
    await refreshFields();
    await refreshItems();
    if (mine !== selection) return;
    App.toolbar.render();
    App.table.render();
  }

  async function switchList(listId) {
    const mine = ++selection;
    const s = App.state;
    s.currentListId = listId;
    s.virtualView = null;
    s.virtualItems = [];
    loadListSettings();
    await refreshFields();
    if (mine !== selection) return;
    await refreshItems();
    if (mine !== selection) return;
    App.nav.render();
    updateCurrentListName();
    App.toolbar.render();
    App.table.render();
  }

  // Shows a system view with its title, rule and an empty table; gathering
  // the view's rows across all lists is still to come.
  async function switchVirtualView(type) {
    ++selection;
    const s = App.state;
    s.virtualView = type;
    s.currentListId = null;
    s.currentFields = [];
    s.currentItems = [];
    s.virtualItems = [];
    App.nav.render();
    document.getElementById('currentListName').textContent = VIEW_TITLES[type] || '';
    App.toolbar.showVirtualRule(type);
    App.table.renderVirtual(type);
  }

  async function refreshVirtualView() {
    const s = App.state;
    if (!s.virtualView) return;
    App.table.renderVirtual(s.virtualView);
  }

  function updateCurrentListName() {
    const s = App.state;
    const list = s.lists.find((l) => l.id === s.currentListId);
    document.getElementById('currentListName').textContent = list ? list.name : '';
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

  // Every key is replaced, so nothing of the previous list's settings stays.
  // Filters other than an array fall back too: the table iterates them.
  function loadListSettings() {
    const s = App.state;
    if (s.currentListId == null) return;
    let stored = null;
    try {
      stored = JSON.parse(localStorage.getItem(settingsKey(s.currentListId)));
    } catch (err) {
      stored = null;
    }
    const rec = stored || {};
    s.sortBy = rec.sortBy || 'createdAt';
    s.sortOrder = rec.sortOrder || 'desc';
    s.filters = Array.isArray(rec.filters) ? rec.filters : [];
    s.filterLogic = rec.filterLogic || 'and';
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
    saveListSettings
  };
})();

document.addEventListener('DOMContentLoaded', () => App.app.init());
