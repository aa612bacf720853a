// @ts-check
// Sidebar: the system views, the lists in their group sections, the archived
// view, and every dialog that creates, renames, regroups, archives,
// reactivates, deletes or reorders lists and groups.
/**
 * @typedef {object} NavModule
 * @property {() => void} init
 * @property {() => void} render
 * @property {() => void} renderViewCounts
 * @property {() => void} renderTrashCount
 */

App.nav = (() => {
  const SYSTEM_KEY = '__system__';
  const HOUR = 3600000;
  const DAY = 86400000;

  const SYSTEM_VIEWS = [
    { key: 'upcoming', label: '即将到期', icon: 'clock', color: 'var(--c-warning)' },
    { key: 'overdue', label: '已超期', icon: 'alert', color: 'var(--c-danger)' },
    { key: 'today', label: '今天工作', icon: 'calendar', color: 'var(--c-success)' }
  ];

  // The fields every new list starts with; `role` names the field for the
  // sample items below and is not stored. A status field gets the status
  // template's options.
  const DEFAULT_FIELDS = [
    { role: 'number', name: '序号', type: 'auto-number', systemKey: 'number' },
    { role: 'name', name: '事项名称', type: 'text' },
    { role: 'due', name: '截止日期', type: 'date', systemKey: 'dueDate' },
    { role: 'status', name: '状态', type: 'single-select', systemKey: 'status' },
    { role: 'progress', name: '进展', type: 'progress', systemKey: 'progress' }
  ];

  // Offsets from the moment the items are written; due dates are exact
  // instants, not local midnights.
  const SAMPLE_ITEMS = [
    { age: 0, name: '完成需求文档', due: 2 * DAY, status: '进行中', progress: [
      { text: '已与产品确认需求范围', ago: 6 * HOUR },
      { text: '输出初版需求文档，待评审', ago: HOUR }
    ] },
    { age: 1000, name: '设计原型评审', due: 5 * DAY, status: '未开始', progress: [] },
    { age: 2000, name: '搭建项目骨架', due: -DAY, status: '已完成', progress: [
      { text: '前端页面框架搭建完成', ago: 3 * DAY },
      { text: '后端接口联调通过', ago: 2 * DAY }
    ] }
  ];

  let navList = null;
  let toggleButton = null;
  let archiveIconMarkup = '';
  // Reordering the list entries. A render forgets a drag: the entry it
  // names is gone, and with it the dragend that would have ended it.
  let entryDrag = null;

  // ---- helpers shared by every part of the sidebar ----

  const state = () => App.state;
  const esc = (value) => App.utils.escapeHtml(value);
  const toast = (msg, type) => App.utils.toast(msg, type);
  /**
   * @template {{order?: unknown}} T
   * @param {T[]} lists
   */
  const byOrder = (lists) => App.ui.byOrder(lists);

  // Null, absent and "" all mean ungrouped; they share one key.
  const groupOf = (list) => list.groupName || null;

  const findList = (collection, id) => collection.find((l) => l.id === id) || null;

  // Group document names first, then names carried only by active lists.
  function groupChoices() {
    const names = [];
    const add = (name) => {
      if (name && !names.includes(name)) names.push(name);
    };
    state().groups.forEach((g) => add(g.name));
    state().lists.forEach((l) => add(l.groupName));
    return names;
  }

  function groupOptions(selected) {
    return '<option value="">未分组</option>' + groupChoices().map((name) =>
      `<option value="${esc(name)}"${name === selected ? ' selected' : ''}>${esc(name)}</option>`).join('');
  }

  // ---- rendering ----

  function chevron(key) {
    const collapsed = state().collapsedGroups[key] === true;
    return `<span class="chevron${collapsed ? ' collapsed' : ''}">${App.icons.chevronDown(14)}</span>`;
  }

  const itemsClass = (key) => 'nav-group-items' + (state().collapsedGroups[key] === true ? ' collapsed' : '');

  // The header's chevron and name are one button that folds the section;
  // its action buttons stand beside it.
  function groupHeader(key, name, actions = '') {
    const open = state().collapsedGroups[key] !== true;
    return `<div class="nav-group-header" data-action="toggle-group" data-group="${esc(key)}">` +
      `<button type="button" class="nav-link" aria-expanded="${open}" title="${esc(name)}">${chevron(key)}` +
      `<span class="nav-group-name">${esc(name)}</span></button>${actions}</div>`;
  }

  // A system entry's count as the server gave it: shown when not zero.
  function viewCount(key) {
    const counts = state().viewCounts;
    const n = counts ? Number(counts[key]) : 0;
    return Number.isFinite(n) && n > 0 ? String(n) : '';
  }

  const countMarkup = (key) =>
    `<span class="nav-count${key === 'overdue' ? ' nav-count-danger' : ''}" data-count="${key}">${viewCount(key)}</span>`;

  function systemSection() {
    const entries = SYSTEM_VIEWS.map((v) => {
      const active = state().virtualView === v.key;
      return `<div class="nav-item nav-system-item${active ? ' active' : ''}" ` +
        `data-action="open-view" data-virtual="${v.key}">` +
        `<button type="button" class="nav-link"${active ? ' aria-current="page"' : ''}>` +
        `<span class="nav-icon" style="color:${v.color}">${App.icons[v.icon](14)}</span>` +
        `<span class="nav-label">${v.label}</span>${countMarkup(v.key)}</button></div>`;
    }).join('');
    return '<div class="nav-group nav-system-group">' +
      groupHeader(SYSTEM_KEY, '系统') +
      `<div class="${itemsClass(SYSTEM_KEY)}">${entries}</div></div>`;
  }

  // `reach`: whether Tab stops on it. An entry's buttons are reached on the
  // current list only (and in the archived view, where entries open
  // nothing), so that a long sidebar is not three hidden stops per list.
  function actionButton(action, attr, value, title, icon, reach = true) {
    return `<button type="button" class="icon-btn" data-action="${action}" ${attr}="${esc(value)}" ` +
      `title="${title}" aria-label="${title}"${reach ? '' : ' tabindex="-1"'}>${icon}</button>`;
  }

  function listEntry(list, archivedView) {
    const active = list.id === state().currentListId && !archivedView;
    const reach = active || archivedView;
    const buttons = archivedView
      ? actionButton('unarchive-list', 'data-list-id', list.id, '激活（取消归档）', App.icons.arrowUp(12))
      : actionButton('rename-list', 'data-list-id', list.id, '重命名/归档', App.icons.edit(12), reach) +
        actionButton('archive-list', 'data-list-id', list.id, '归档（隐藏）', archiveIconMarkup, reach) +
        actionButton('delete-list', 'data-list-id', list.id, '删除', App.icons.trash(12), reach);
    return `<div class="nav-item${list.id === state().currentListId ? ' active' : ''}" ` +
      `data-action="open-list" data-list-id="${esc(list.id)}" draggable="true">` +
      `<button type="button" class="nav-link" title="${esc(list.name)}"${active ? ' aria-current="page"' : ''}>` +
      `<span class="nav-icon">${App.icons.list(14)}</span>` +
      `<span class="nav-label">${esc(list.name)}</span></button>` +
      `<span class="nav-actions">${buttons}</span></div>`;
  }

  function groupSection(name, lists, archivedView) {
    return '<div class="nav-group">' +
      groupHeader(name, name,
        '<span class="nav-group-actions">' +
        actionButton('rename-group', 'data-group', name, '重命名分组', App.icons.edit(12)) +
        actionButton('delete-group', 'data-group', name, '删除分组', App.icons.trash(12)) +
        '</span>') +
      `<div class="${itemsClass(name)}">${lists.length ? lists.map((l) => listEntry(l, archivedView)).join('')
        : '<div class="nav-group-empty">暂无列表</div>'}</div></div>`;
  }

  function ungroupedSection(lists, archivedView) {
    return '<div class="nav-group"><div class="nav-section-title">未分组</div>' +
      `<div class="nav-group-items">${lists.map((l) => listEntry(l, archivedView)).join('')}</div></div>`;
  }

  function trashCount() {
    const n = Number(state().trashCount);
    return Number.isFinite(n) && n > 0 ? String(n) : '';
  }

  // The recycle bin's entry, last in the sidebar, even with no list left:
  // the last list deleted is what it brings back.
  function trashSection() {
    const active = App.app.showingTrash && App.app.showingTrash();
    return '<div class="nav-group nav-trash-group">' +
      `<div class="nav-item nav-system-item nav-trash-item${active ? ' active' : ''}" data-action="open-trash">` +
      `<button type="button" class="nav-link"${active ? ' aria-current="page"' : ''}>` +
      `<span class="nav-icon">${App.icons.trash(14)}</span><span class="nav-label">回收站</span>` +
      `<span class="nav-trash-count">${trashCount()}</span></button></div></div>`;
  }

  function sidebarMarkup(archivedView) {
    const shown = archivedView ? state().archivedLists : state().lists;
    if (!shown.length) {
      return archivedView
        ? '<div class="nav-empty">暂无归档的列表</div>'
        : '<div class="nav-empty">暂无列表<br>点击上方按钮创建</div>' + trashSection();
    }
    // A Map: group names are the user's texts, "__proto__" among them.
    // Sections come in the order their first list came.
    const buckets = new Map();
    const ungrouped = [];
    for (const list of shown) {
      const name = groupOf(list);
      if (name === null) {
        ungrouped.push(list);
        continue;
      }
      if (!buckets.has(name)) buckets.set(name, []);
      buckets.get(name).push(list);
    }
    // A group no active list names (new, or emptied) still shows, after the
    // others, so that it can be renamed or deleted.
    if (!archivedView) {
      for (const g of state().groups) if (g.name && !buckets.has(g.name)) buckets.set(g.name, []);
    }
    let html = archivedView ? '' : systemSection();
    for (const [name, lists] of buckets) html += groupSection(name, byOrder(lists), archivedView);
    if (ungrouped.length) html += ungroupedSection(byOrder(ungrouped), archivedView);
    return archivedView ? html : html + trashSection();
  }

  // Draws the sidebar from the state. The events are the container's, bound
  // once in init, so nothing is bound here.
  function render() {
    const archivedView = state().showArchivedView;
    if (entryDrag) entryDrag.forget();
    toggleButton.style.color = archivedView ? 'var(--c-primary)' : '';
    toggleButton.setAttribute('aria-pressed', String(archivedView));
    App.keys.keepFocus(navList, () => { navList.innerHTML = sidebarMarkup(archivedView); });
  }

  // Puts the counts of App.state.viewCounts into the system entries drawn,
  // leaving the rest of the sidebar as it is.
  function renderViewCounts() {
    if (!navList) return;
    for (const v of SYSTEM_VIEWS) {
      const span = navList.querySelector(`.nav-count[data-count="${v.key}"]`);
      if (span) span.textContent = viewCount(v.key);
    }
  }

  function renderTrashCount() {
    const span = navList && navList.querySelector('.nav-trash-count');
    if (span) span.textContent = trashCount();
  }

  // ---- clicks ----

  function onSidebarClick(e) {
    const el = App.ui.elementOf(e.target);
    const control = el && el.closest('[data-action]');
    if (!control || !navList.contains(control)) return;
    // The space around an entry's or a header's buttons is no click on them.
    if (control === el.closest('.nav-item, .nav-group-header') && el.closest('.nav-actions, .nav-group-actions')) return;
    const id = Number(control.getAttribute('data-list-id'));
    const group = control.getAttribute('data-group');
    switch (control.getAttribute('data-action')) {
      case 'toggle-group': return toggleCollapse(group);
      case 'open-view': {
        const type = control.getAttribute('data-virtual');
        return attempt(() => App.app.switchVirtualView(type));
      }
      case 'open-list': return onListClick(id);
      case 'open-trash': return attempt(() => App.app.showTrash());
      case 'rename-list': return openRenameList(id);
      case 'archive-list': return confirmArchived(id, true);
      case 'unarchive-list': return confirmArchived(id, false);
      case 'delete-list': return confirmDeleteList(id);
      case 'rename-group': return openRenameGroup(group);
      case 'delete-group': return confirmDeleteGroup(group);
    }
  }

  // collapsedGroups has no prototype, so no group name finds an inherited
  // member there.
  function toggleCollapse(key) {
    const collapsed = state().collapsedGroups;
    if (collapsed[key] === true) delete collapsed[key];
    else collapsed[key] = true;
    render();
  }

  function onListClick(id) {
    if (state().showArchivedView) {
      const list = findList(state().archivedLists, id);
      const name = list ? list.name : '';
      toast(`列表"${name}"已归档，请点击右侧"激活"按钮恢复`, 'info');
      return;
    }
    // A list that fails to load leaves the one shown before on the page.
    return attempt(() => App.app.switchList(id));
  }

  // ---- requests ----

  // After a refused request of an action that makes several, some of them
  // may have been stored: reload what the sidebar shows, so that it shows
  // what the store holds. A reload that fails too has nothing more to say.
  async function resync() {
    try {
      await App.app.refreshGroups();
      await App.app.refreshArchivedLists();
      await App.app.refreshLists();
    } catch (err) {
      // Already reported.
    }
  }

  // Runs an action of one request; the state was not touched before the
  // store agreed, so a refusal leaves nothing to undo.
  async function attempt(work) {
    try {
      await work();
    } catch (err) {
      App.ui.reportFailure(err);
    }
  }

  // Runs an action of several requests; a refusal stops it there.
  async function attemptAll(work) {
    try {
      await work();
    } catch (err) {
      App.ui.reportFailure(err);
      await resync();
    }
  }

  // ---- dialogs ----
  // Every form dialog is one box on the dialog layer, stamped as the
  // sidebar's; data-nav-dialog names the form, and the box carries what its
  // action needs. The layer's handlers are bound once, in init.

  function formGroup(label, control) {
    return `<div class="form-group"><label class="form-label">${label}</label>${control}</div>`;
  }

  function textInput(id, value, placeholder) {
    return `<input type="text" class="form-input" id="${id}"` +
      (placeholder ? ` placeholder="${placeholder}"` : '') +
      (value !== undefined ? ` value="${esc(value)}"` : '') + '>';
  }

  const groupSelect = (id, selected) => `<select class="form-input" id="${id}">${groupOptions(selected)}</select>`;

  // Opens a form dialog and focuses its text input; returns the box.
  function openDialog(kind, title, body, ids, okLabel, context = {}) {
    const box = App.ui.openDialog('nav',
      `<div class="modal-header"><h3>${title}</h3></div>` +
      `<div class="modal-body">${body}</div>` +
      '<div class="modal-footer">' +
      `<button type="button" class="btn" id="${ids.cancel}" data-action="close-dialog">取消</button>` +
      `<button type="button" class="btn btn-primary" id="${ids.ok}" data-action="submit-dialog">${okLabel}</button></div>`,
      { 'data-nav-dialog': kind, ...context });
    /** @type {HTMLInputElement} */ (box.querySelector(`#${ids.input}`)).focus();
    return box;
  }

  // The confirming button stays disabled while its action waits for the
  // server, so a double click cannot run the action twice. The action gets a
  // close function that leaves alone a dialog opened after this one was
  // cancelled while the server was still answering.
  function submitDialog(box, ok) {
    if (ok.disabled) return;
    const submit = SUBMIT[box.getAttribute('data-nav-dialog')];
    if (!submit) return;
    const close = () => {
      if (box.isConnected) App.utils.closeModal();
    };
    ok.disabled = true;
    Promise.resolve().then(() => submit(box, close)).finally(() => { ok.disabled = false; });
  }

  function onDialogClick(e, box) {
    const control = App.ui.elementOf(e.target).closest('[data-action]');
    if (!control || !box.contains(control)) return;
    const action = control.getAttribute('data-action');
    if (action === 'close-dialog') App.utils.closeModal();
    else if (action === 'submit-dialog') submitDialog(box, control);
    else if (action === 'archive-list') confirmArchived(Number(box.getAttribute('data-list-id')), true);
  }

  function onDialogKeyDown(e, box) {
    // Enter that ends an IME composition only commits the typed characters.
    if (e.key !== 'Enter' || e.isComposing || !e.target.matches('input[type="text"]')) return;
    box.querySelector('[data-action="submit-dialog"]').click();
  }

  const trimmedInput = (box, id) => box.querySelector(`#${id}`).value.trim();
  const chosenGroup = (box, id) => box.querySelector(`#${id}`).value || null;

  // ---- new list ----

  function openNewList() {
    openDialog('new-list', '新建列表',
      formGroup('列表名称', textInput('newListName', undefined, '请输入列表名称')) +
      formGroup('归属分组', groupSelect('newListGroup', null)),
      { input: 'newListName', cancel: 'newListCancel', ok: 'newListOk' }, '创建');
  }

  function submitNewList(box, close) {
    const name = trimmedInput(box, 'newListName');
    if (!name) {
      toast('请输入列表名称', 'error');
      return;
    }
    const groupName = chosenGroup(box, 'newListGroup');
    return attemptAll(() => createList(name, groupName, close));
  }

  function nextOrder(groupName) {
    let max = 0;
    for (const l of state().lists) {
      if (groupOf(l) === groupName && l.order > max) max = l.order;
    }
    return max + 1;
  }

  async function createList(name, groupName, closeDialog) {
    const list = { name, groupName, order: nextOrder(groupName), createdAt: Date.now() };
    const listId = await App.db.addList(list);
    const fieldIds = {};
    for (const [i, t] of DEFAULT_FIELDS.entries()) {
      const field = {
        listId, name: t.name, type: t.type, order: i + 1, visible: true,
        options: t.role === 'status' ? App.fieldTypes.statusOptions() : []
      };
      if (t.systemKey) field.systemKey = t.systemKey;
      fieldIds[t.role] = String(await App.db.addField(field));
    }
    const now = Date.now();
    for (const s of SAMPLE_ITEMS) {
      const data = {};
      data[fieldIds.name] = s.name;
      data[fieldIds.due] = now + s.due;
      data[fieldIds.status] = s.status;
      data[fieldIds.progress] = s.progress.map((p) => ({ text: p.text, at: now - p.ago }));
      await App.db.addItem({ listId, data, createdAt: now - s.age, updatedAt: now - s.age });
    }
    closeDialog();
    toast('列表创建成功', 'success');
    await App.app.refreshLists();
    await App.app.switchList(listId);
  }

  // ---- groups ----

  function openNewGroup() {
    openDialog('new-group', '新建分组',
      formGroup('分组名称', textInput('newGroupName', undefined, '请输入分组名称')) +
      '<div class="form-hint">创建后可将列表归入此分组进行归类</div>',
      { input: 'newGroupName', cancel: 'newGroupCancel', ok: 'newGroupOk' }, '创建');
  }

  function submitNewGroup(box, close) {
    const name = trimmedInput(box, 'newGroupName');
    if (!name) {
      toast('请输入分组名称', 'error');
      return;
    }
    if (groupChoices().includes(name)) {
      toast('分组已存在', 'error');
      return;
    }
    return attempt(async () => {
      await App.db.addGroup({ name, createdAt: Date.now() });
      await App.app.refreshGroups();
      render();
      close();
      toast('分组已创建，可在列表设置中归入此分组', 'success');
    });
  }

  function openRenameGroup(oldName) {
    const box = openDialog('rename-group', '重命名分组',
      formGroup('分组名称', textInput('renameGroupInput', oldName)),
      { input: 'renameGroupInput', cancel: 'renameGroupCancel', ok: 'renameGroupOk' }, '保存',
      { 'data-group': oldName });
    /** @type {HTMLInputElement} */ (box.querySelector('#renameGroupInput')).select();
  }

  function submitRenameGroup(box, close) {
    const name = trimmedInput(box, 'renameGroupInput');
    if (!name) {
      toast('请输入分组名称', 'error');
      return;
    }
    const oldName = box.getAttribute('data-group');
    return attemptAll(async () => {
      const ops = await regroupLists(oldName, name);
      for (const g of state().groups.filter((x) => x.name === oldName)) {
        const stored = await App.db.updateGroup({ ...g, name });
        ops.push({ collection: 'groups', id: g.id, expected: stored, previous: g });
      }
      await App.app.refreshGroups();
      close();
      App.undo.done('重命名成功', { ops });
      await App.app.refreshLists();
    });
  }

  // Rewrites, one request at a time, every list (active or archived) of a
  // group; the state learns the new names from the reload that follows. The
  // lists are read from the store: the page reloads the archived ones only
  // while it shows them, and a stale copy would be written back whole.
  // Resolves with the writes that undo it.
  async function regroupLists(oldName, newName) {
    const stored = (await App.db.getAllLists()).concat(await App.db.getAllArchivedLists());
    const members = stored.filter((l) => l.groupName === oldName);
    const ops = [];
    for (const list of members) {
      const written = await App.db.updateList({ ...list, groupName: newName });
      ops.push({ collection: 'lists', id: list.id, expected: written, previous: list });
    }
    return ops;
  }

  function confirmDeleteGroup(name) {
    App.utils.confirm('删除分组', `分组"${name}"下的列表将移至"未分组"`, () => attemptAll(async () => {
      // The bin takes the group's documents and its lists' membership in one
      // entry; a name only lists carry has no document, and its lists are
      // written here, each write undone by writing the list back.
      const doc = state().groups.find((x) => x.name === name);
      const change = doc
        ? { trashEntryId: (await App.db.moveToTrash('group', doc.id)).id }
        : { ops: await regroupLists(name, null) };
      await App.app.refreshGroups();
      App.undo.done('分组已删除', change);
      await App.app.refreshLists();
      await App.app.refreshTrashCount();
    }));
  }

  // ---- rename, archive, reactivate, delete a list ----

  function openRenameList(id) {
    const list = findList(state().lists, id);
    if (!list) return;
    const box = openDialog('rename-list', '重命名列表',
      formGroup('列表名称', textInput('renameListInput', list.name)) +
      formGroup('归属分组', groupSelect('renameListGroup', groupOf(list))),
      { input: 'renameListInput', cancel: 'renameListCancel', ok: 'renameListOk' }, '保存',
      { 'data-list-id': String(id) });
    // The entry's "重命名/归档" button: archiving is offered here too, and
    // asks as the entry's own archive button does.
    box.querySelector('.modal-footer').insertAdjacentHTML('afterbegin',
      '<button type="button" class="btn btn-footer-start" id="renameListArchive" data-action="archive-list">' +
      `${archiveIcon(toggleButton, 14)}<span>归档列表</span></button>`);
    /** @type {HTMLInputElement} */ (box.querySelector('#renameListInput')).select();
  }

  function submitRenameList(box, close) {
    const name = trimmedInput(box, 'renameListInput');
    if (!name) {
      toast('请输入列表名称', 'error');
      return;
    }
    const list = findList(state().lists, Number(box.getAttribute('data-list-id')));
    if (!list) return;
    const changed = { ...list, name, groupName: chosenGroup(box, 'renameListGroup') };
    return attempt(async () => {
      const stored = await App.db.updateList(changed);
      close();
      App.undo.done('保存成功', { ops: [{ collection: 'lists', id: list.id, expected: stored, previous: list }] });
      await App.app.refreshLists();
      App.app.updateCurrentListName();
    });
  }

  const ARCHIVING = {
    text: '归档列表', subtext: '归档后，此列表将隐藏到归档视图中。可随时从归档视图激活恢复。',
    okLabel: '确定归档', done: '已归档'
  };
  const REACTIVATING = {
    text: '激活列表', subtext: '此列表将从归档视图恢复到主列表。', okLabel: '确定激活', done: '已激活'
  };

  // Archives an active list or reactivates an archived one, after asking.
  // Archiving the current list opens the list below it in the sidebar (or
  // above it, when it was the last); with no other list the controller
  // draws the no-list state when the reloaded lists no longer hold it.
  function confirmArchived(id, archived) {
    const texts = archived ? ARCHIVING : REACTIVATING;
    const list = findList(archived ? state().lists : state().archivedLists, id);
    if (!list) return;
    const icon = archived ? archiveIcon(toggleButton, 24) : App.icons.arrowUp(24);
    App.utils.confirm(texts.text, texts.subtext, () => attempt(async () => {
      const next = archived && state().currentListId === id ? neighbourOf(id) : null;
      const stored = await App.db.updateList({ ...list, archived });
      App.undo.done(texts.done, { ops: [{ collection: 'lists', id: list.id, expected: stored, previous: list }] });
      // Opened before the reload, so that the no-list state never shows
      // while other lists exist; a list that fails to open leaves that.
      if (next !== null) await App.app.switchList(next).catch((err) => App.ui.reportFailure(err));
      await App.app.refreshLists();
      await App.app.refreshArchivedLists();
      // The list's items join or leave a system view that is shown.
      if (state().virtualView) await App.app.refreshVirtualView();
    }), { okLabel: texts.okLabel, okClass: 'btn-primary', icon });
  }

  // The active list shown after the entry of `id` in the sidebar, else the
  // one before it; null when it is the only one.
  function neighbourOf(id) {
    const ids = Array.from(navList.querySelectorAll('.nav-item[data-list-id]'), (el) => Number(el.getAttribute('data-list-id')))
      .filter((x) => findList(state().lists, x));
    const at = ids.indexOf(id);
    if (at < 0) return null;
    const next = ids[at + 1] !== undefined ? ids[at + 1] : ids[at - 1];
    return next === undefined ? null : next;
  }

  // The deleted list's settings record stays in local storage, for the
  // list's return from the recycle bin. Every deletion lands on the first
  // list the server returns, leaving a system view; with none left the
  // controller draws the no-list state.
  function confirmDeleteList(id) {
    const list = findList(state().lists, id);
    if (!list) return;
    App.utils.confirm('删除列表', `将删除列表"${list.name}"及其所有字段和事项，此操作不可撤销`, () => attemptAll(async () => {
      // One entry holds the list with its fields and items.
      const entry = await App.db.moveToTrash('list', id);
      App.undo.done('列表已删除', { trashEntryId: entry.id });
      App.app.refreshTrashCount();
      await App.app.refreshLists();
      if (state().lists.length) await App.app.switchList(state().lists[0].id);
    }));
  }

  // ---- archived view ----

  // The controller brings the content area in line with the flag when the
  // lists come back; if they do not, the sidebar stays in the view it was.
  async function toggleArchivedView() {
    const s = state();
    const entering = !s.showArchivedView;
    s.showArchivedView = entering;
    try {
      await App.app.refreshLists();
    } catch (err) {
      s.showArchivedView = !entering;
      render();
      App.ui.reportFailure(err);
    }
  }

  // ---- reordering lists ----

  // The dragged list joins the target's group just before it, and that group
  // is renumbered from 0 and written in one batch. Copies go to the server;
  // the state changes with the reload after it agreed.
  function reorder(draggedListId, targetId) {
    const dragged = findList(state().lists, draggedListId);
    const target = findList(state().lists, targetId);
    if (!dragged || !target) return;
    const group = groupOf(target);
    const sequence = byOrder(state().lists.filter((l) => l !== dragged && groupOf(l) === group));
    sequence.splice(sequence.indexOf(target), 0, { ...dragged, groupName: group });
    const written = sequence.map((l, i) => ({ ...l, order: i }));
    // Only the lists whose document changed need writing back.
    const ops = [];
    for (const doc of written) {
      const was = findList(state().lists, doc.id);
      if (was && JSON.stringify(was) !== JSON.stringify(doc)) {
        ops.push({ collection: 'lists', id: doc.id, expected: doc, previous: was });
      }
    }
    return attempt(async () => {
      await App.db.batchUpdateLists(written);
      App.undo.done('排序已更新', { ops });
      await App.app.refreshLists();
    });
  }

  // ---- set-up ----

  const SUBMIT = {
    'new-list': submitNewList,
    'new-group': submitNewGroup,
    'rename-list': submitRenameList,
    'rename-group': submitRenameGroup
  };

  // The per-entry archive button shows the same box as the topbar toggle.
  function archiveIcon(toggle, size) {
    const svg = toggle.querySelector('svg');
    if (!svg) return '';
    const copy = svg.cloneNode(true);
    copy.setAttribute('width', size);
    copy.setAttribute('height', size);
    return copy.outerHTML;
  }

  function init() {
    navList = document.getElementById('navList');
    toggleButton = document.getElementById('btnArchiveToggle');
    const newList = document.getElementById('btnNewList');
    const newGroup = document.getElementById('btnNewGroup');
    newList.innerHTML = App.icons.add(16);
    newList.addEventListener('click', openNewList);
    newGroup.innerHTML = App.icons.folder(16);
    newGroup.addEventListener('click', openNewGroup);
    const exportData = document.getElementById('btnExportData');
    exportData.innerHTML = App.icons.download(16);
    exportData.addEventListener('click', () => App.exporter.downloadData());
    archiveIconMarkup = archiveIcon(toggleButton, 12);
    toggleButton.addEventListener('click', toggleArchivedView);
    navList.addEventListener('click', onSidebarClick);
    entryDrag = App.ui.bindReorder(navList, {
      rowOf: (el) => {
        const entry = el.closest('.nav-item[data-list-id]');
        return entry && navList.contains(entry) ? entry : null;
      },
      idOf: (entry) => Number(entry.getAttribute('data-list-id')),
      marks: '.dragging, .drag-over',
      onDrop: (fromId, toId) => reorder(fromId, toId)
    });
    App.ui.bindDialog('nav', { click: onDialogClick, keydown: onDialogKeyDown });
  }

  return { init, render, renderViewCounts, renderTrashCount };
})();
