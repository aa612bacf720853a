// Sidebar: the system views, the lists in their group sections, the archived
// view, and every dialog that creates, renames, regroups, archives,
// reactivates, deletes or reorders lists and groups.
App.nav = (function () {
  const SYSTEM_KEY = '__system__';
  const HOUR = 3600000;
  const DAY = 86400000;

  const SYSTEM_VIEWS = [
    { key: 'upcoming', label: '即将到期', icon: 'clock', color: 'var(--c-warning)' },
    { key: 'overdue', label: '已超期', icon: 'alert', color: 'var(--c-danger)' },
    { key: 'today', label: '今天工作', icon: 'calendar', color: 'var(--c-success)' }
  ];

  const STATUS_OPTIONS = [
    { label: '未开始', color: 'gray', isDefault: true, isEnd: false },
    { label: '进行中', color: 'blue', isDefault: false, isEnd: false },
    { label: '已完成', color: 'green', isDefault: false, isEnd: true }
  ];

  // The fields every new list starts with; `role` names the field for the
  // sample items below and is not stored.
  const DEFAULT_FIELDS = [
    { role: 'number', name: '序号', type: 'auto-number', systemKey: 'number' },
    { role: 'name', name: '事项名称', type: 'text' },
    { role: 'due', name: '截止日期', type: 'date', systemKey: 'dueDate' },
    { role: 'status', name: '状态', type: 'single-select', systemKey: 'status', options: STATUS_OPTIONS },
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
  let archiveIconMarkup = '';
  let draggedEl = null;

  function state() { return App.state; }
  function esc(value) { return App.utils.escapeHtml(value); }

  // Null, absent and "" all mean ungrouped; they share one key.
  function groupOf(list) { return list.groupName || null; }

  function byOrder(lists) {
    return lists.slice().sort(function (a, b) { return (a.order || 0) - (b.order || 0); });
  }

  function findList(collection, id) {
    return collection.find(function (l) { return l.id === id; }) || null;
  }

  // Group document names first, then names carried only by active lists.
  function groupChoices() {
    const names = [];
    function add(name) { if (name && names.indexOf(name) < 0) names.push(name); }
    state().groups.forEach(function (g) { add(g.name); });
    state().lists.forEach(function (l) { add(l.groupName); });
    return names;
  }

  function groupOptions(selected) {
    return '<option value="">未分组</option>' + groupChoices().map(function (name) {
      return '<option value="' + esc(name) + '"' + (name === selected ? ' selected' : '') + '>' +
        esc(name) + '</option>';
    }).join('');
  }

  // ---- rendering ----

  function chevron(key) {
    const collapsed = state().collapsedGroups[key] === true;
    return '<span class="chevron' + (collapsed ? ' collapsed' : '') + '">' + App.icons.chevronDown(14) + '</span>';
  }

  function itemsClass(key) {
    return 'nav-group-items' + (state().collapsedGroups[key] === true ? ' collapsed' : '');
  }

  function systemSection() {
    const entries = SYSTEM_VIEWS.map(function (v) {
      return '<div class="nav-item nav-system-item' + (state().virtualView === v.key ? ' active' : '') +
        '" data-virtual="' + v.key + '">' +
        '<span class="nav-icon" style="color:' + v.color + '">' + App.icons[v.icon](14) + '</span>' +
        '<span class="nav-label">' + v.label + '</span></div>';
    }).join('');
    return '<div class="nav-group nav-system-group">' +
      '<div class="nav-group-header" data-group="' + SYSTEM_KEY + '">' + chevron(SYSTEM_KEY) +
      '<span class="nav-group-name">系统</span></div>' +
      '<div class="' + itemsClass(SYSTEM_KEY) + '">' + entries + '</div></div>';
  }

  function actionButton(action, attr, value, title, icon) {
    return '<button type="button" class="icon-btn" data-action="' + action + '" ' + attr + '="' +
      esc(value) + '" title="' + title + '">' + icon + '</button>';
  }

  function listEntry(list, archivedView) {
    const buttons = archivedView
      ? actionButton('unarchive-list', 'data-list-id', list.id, '激活（取消归档）', App.icons.arrowUp(12))
      : actionButton('rename-list', 'data-list-id', list.id, '重命名/归档', App.icons.edit(12)) +
        actionButton('archive-list', 'data-list-id', list.id, '归档（隐藏）', archiveIconMarkup) +
        actionButton('delete-list', 'data-list-id', list.id, '删除', App.icons.trash(12));
    return '<div class="nav-item' + (list.id === state().currentListId ? ' active' : '') +
      '" data-list-id="' + esc(list.id) + '" draggable="true">' +
      '<span class="nav-icon">' + App.icons.list(14) + '</span>' +
      '<span class="nav-label">' + esc(list.name) + '</span>' +
      '<span class="nav-actions">' + buttons + '</span></div>';
  }

  function groupSection(name, lists, archivedView) {
    return '<div class="nav-group">' +
      '<div class="nav-group-header" data-group="' + esc(name) + '">' + chevron(name) +
      '<span class="nav-group-name">' + esc(name) + '</span>' +
      '<span class="nav-group-actions">' +
      actionButton('rename-group', 'data-group', name, '重命名分组', App.icons.edit(12)) +
      actionButton('delete-group', 'data-group', name, '删除分组', App.icons.trash(12)) +
      '</span></div>' +
      '<div class="' + itemsClass(name) + '">' +
      lists.map(function (l) { return listEntry(l, archivedView); }).join('') + '</div></div>';
  }

  function ungroupedSection(lists, archivedView) {
    return '<div class="nav-group"><div class="nav-section-title">未分组</div>' +
      '<div class="nav-group-items">' +
      lists.map(function (l) { return listEntry(l, archivedView); }).join('') + '</div></div>';
  }

  function render() {
    const archivedView = state().showArchivedView;
    const shown = archivedView ? state().archivedLists : state().lists;
    if (!shown.length) {
      navList.innerHTML = archivedView
        ? '<div class="nav-empty">暂无归档的列表</div>'
        : '<div class="nav-empty">暂无列表<br>点击上方按钮创建</div>';
      return;
    }
    const groupNames = [];
    const buckets = {};
    const ungrouped = [];
    shown.forEach(function (list) {
      const name = groupOf(list);
      if (name === null) { ungrouped.push(list); return; }
      if (!Object.prototype.hasOwnProperty.call(buckets, name)) {
        buckets[name] = [];
        groupNames.push(name);
      }
      buckets[name].push(list);
    });
    let html = archivedView ? '' : systemSection();
    groupNames.forEach(function (name) { html += groupSection(name, byOrder(buckets[name]), archivedView); });
    if (ungrouped.length) html += ungroupedSection(byOrder(ungrouped), archivedView);
    navList.innerHTML = html;
    bindEvents(archivedView);
  }

  function bindEvents(archivedView) {
    navList.querySelectorAll('.nav-group-header').forEach(function (header) {
      header.addEventListener('click', function (e) {
        if (e.target.closest('.nav-group-actions')) return;
        toggleCollapse(header.getAttribute('data-group'));
      });
    });
    if (!archivedView) {
      navList.querySelectorAll('.nav-system-item').forEach(function (entry) {
        entry.addEventListener('click', function () {
          App.app.switchVirtualView(entry.getAttribute('data-virtual'));
        });
      });
    }
    navList.querySelectorAll('.nav-item[data-list-id]').forEach(function (entry) {
      entry.addEventListener('click', function (e) {
        if (e.target.closest('.nav-actions')) return;
        onListClick(Number(entry.getAttribute('data-list-id')));
      });
      bindDrag(entry);
    });
    navList.querySelectorAll('[data-action]').forEach(function (button) {
      button.addEventListener('click', function (e) {
        e.stopPropagation();
        runAction(button.getAttribute('data-action'), button);
      });
    });
  }

  function toggleCollapse(key) {
    const collapsed = state().collapsedGroups;
    if (collapsed[key]) delete collapsed[key];
    else collapsed[key] = true;
    render();
  }

  function onListClick(id) {
    if (state().showArchivedView) {
      const list = findList(state().archivedLists, id);
      const name = list ? list.name : '';
      App.utils.toast('列表"' + name + '"已归档，请点击右侧"激活"按钮恢复', 'info');
      return;
    }
    App.app.switchList(id);
  }

  function runAction(action, button) {
    const id = Number(button.getAttribute('data-list-id'));
    const group = button.getAttribute('data-group');
    switch (action) {
      case 'rename-list': return openRenameList(id);
      case 'archive-list': return confirmArchived(id, true);
      case 'unarchive-list': return confirmArchived(id, false);
      case 'delete-list': return confirmDeleteList(id);
      case 'rename-group': return openRenameGroup(group);
      case 'delete-group': return confirmDeleteGroup(group);
    }
  }

  // ---- dialogs ----

  function formGroup(label, control) {
    return '<div class="form-group"><label class="form-label">' + label + '</label>' + control + '</div>';
  }

  function dialog(title, body, cancelId, okId, okLabel) {
    return '<div class="modal-header"><h3>' + title + '</h3></div>' +
      '<div class="modal-body">' + body + '</div>' +
      '<div class="modal-footer"><button type="button" class="btn" id="' + cancelId + '">取消</button>' +
      '<button type="button" class="btn btn-primary" id="' + okId + '">' + okLabel + '</button></div>';
  }

  // Wires a form dialog: cancel closes it, Enter in the input clicks the
  // confirming button, and that button stays disabled while its action waits
  // for the server, so a double click cannot run the action twice. The action
  // gets a close function that leaves alone a dialog opened after this one
  // was cancelled while the server was still answering.
  function wireDialog(overlay, inputId, cancelId, okId, onOk) {
    const input = overlay.querySelector('#' + inputId);
    const ok = overlay.querySelector('#' + okId);
    function close() {
      if (ok.isConnected) App.utils.closeModal();
    }
    overlay.querySelector('#' + cancelId).addEventListener('click', App.utils.closeModal);
    input.addEventListener('keydown', function (e) {
      // Enter that ends an IME composition only commits the typed characters.
      if (e.key === 'Enter' && !e.isComposing) ok.click();
    });
    ok.addEventListener('click', function () {
      if (ok.disabled) return;
      ok.disabled = true;
      Promise.resolve(close).then(onOk).finally(function () { ok.disabled = false; });
    });
    return input;
  }

  function textInput(id, value, placeholder) {
    return '<input type="text" class="form-input" id="' + id + '"' +
      (placeholder ? ' placeholder="' + placeholder + '"' : '') +
      (value !== undefined ? ' value="' + esc(value) + '"' : '') + '>';
  }

  function openNewList() {
    const overlay = App.utils.openModal(dialog('新建列表',
      formGroup('列表名称', textInput('newListName', undefined, '请输入列表名称')) +
      formGroup('归属分组', '<select class="form-input" id="newListGroup">' + groupOptions(null) + '</select>'),
      'newListCancel', 'newListOk', '创建'));
    const input = wireDialog(overlay, 'newListName', 'newListCancel', 'newListOk', function (close) {
      const name = input.value.trim();
      if (!name) { App.utils.toast('请输入列表名称', 'error'); return; }
      return createList(name, overlay.querySelector('#newListGroup').value || null, close);
    });
    input.focus();
  }

  function nextOrder(groupName) {
    let max = 0;
    state().lists.forEach(function (l) {
      if (groupOf(l) === groupName && l.order > max) max = l.order;
    });
    return max + 1;
  }

  async function createList(name, groupName, closeDialog) {
    const list = { name: name, groupName: groupName, order: nextOrder(groupName), createdAt: Date.now() };
    const listId = await App.db.addList(list);
    const fieldIds = {};
    for (let i = 0; i < DEFAULT_FIELDS.length; i++) {
      const t = DEFAULT_FIELDS[i];
      const field = {
        listId: listId, name: t.name, type: t.type, order: i + 1, visible: true,
        options: (t.options || []).map(function (o) { return Object.assign({}, o); })
      };
      if (t.systemKey) field.systemKey = t.systemKey;
      fieldIds[t.role] = String(await App.db.addField(field));
    }
    const now = Date.now();
    for (let j = 0; j < SAMPLE_ITEMS.length; j++) {
      const s = SAMPLE_ITEMS[j];
      const data = {};
      data[fieldIds.name] = s.name;
      data[fieldIds.due] = now + s.due;
      data[fieldIds.status] = s.status;
      data[fieldIds.progress] = s.progress.map(function (p) { return { text: p.text, at: now - p.ago }; });
      await App.db.addItem({ listId: listId, data: data, createdAt: now - s.age, updatedAt: now - s.age });
    }
    closeDialog();
    App.utils.toast('列表创建成功', 'success');
    await App.app.refreshLists();
    await App.app.switchList(listId);
  }

  function openNewGroup() {
    const overlay = App.utils.openModal(dialog('新建分组',
      formGroup('分组名称', textInput('newGroupName', undefined, '请输入分组名称')) +
      '<div class="form-hint">创建后可将列表归入此分组进行归类</div>',
      'newGroupCancel', 'newGroupOk', '创建'));
    const input = wireDialog(overlay, 'newGroupName', 'newGroupCancel', 'newGroupOk', async function (close) {
      const name = input.value.trim();
      if (!name) { App.utils.toast('请输入分组名称', 'error'); return; }
      if (groupChoices().indexOf(name) >= 0) { App.utils.toast('分组已存在', 'error'); return; }
      await App.db.addGroup({ name: name, createdAt: Date.now() });
      await App.app.refreshGroups();
      close();
      App.utils.toast('分组已创建，可在列表设置中归入此分组', 'success');
    });
    input.focus();
  }

  function openRenameList(id) {
    const list = findList(state().lists, id);
    if (!list) return;
    const overlay = App.utils.openModal(dialog('重命名列表',
      formGroup('列表名称', textInput('renameListInput', list.name)) +
      formGroup('归属分组', '<select class="form-input" id="renameListGroup">' +
        groupOptions(groupOf(list)) + '</select>'),
      'renameListCancel', 'renameListOk', '保存'));
    const input = wireDialog(overlay, 'renameListInput', 'renameListCancel', 'renameListOk', async function (close) {
      const name = input.value.trim();
      if (!name) { App.utils.toast('请输入列表名称', 'error'); return; }
      list.name = name;
      list.groupName = overlay.querySelector('#renameListGroup').value || null;
      await App.db.updateList(list);
      close();
      App.utils.toast('保存成功', 'success');
      await App.app.refreshLists();
      App.app.updateCurrentListName();
    });
    input.focus();
    input.select();
  }

  function openRenameGroup(oldName) {
    const overlay = App.utils.openModal(dialog('重命名分组',
      formGroup('分组名称', textInput('renameGroupInput', oldName)),
      'renameGroupCancel', 'renameGroupOk', '保存'));
    const input = wireDialog(overlay, 'renameGroupInput', 'renameGroupCancel', 'renameGroupOk', async function (close) {
      const name = input.value.trim();
      if (!name) { App.utils.toast('请输入分组名称', 'error'); return; }
      await regroupLists(oldName, name);
      const groups = state().groups.filter(function (g) { return g.name === oldName; });
      for (let i = 0; i < groups.length; i++) {
        groups[i].name = name;
        await App.db.updateGroup(groups[i]);
      }
      await App.app.refreshGroups();
      close();
      App.utils.toast('重命名成功', 'success');
      await App.app.refreshLists();
    });
    input.focus();
    input.select();
  }

  // Rewrites, one request at a time, every list (active or archived) of a group.
  async function regroupLists(oldName, newName) {
    const members = state().lists.concat(state().archivedLists).filter(function (l) {
      return l.groupName === oldName;
    });
    for (let i = 0; i < members.length; i++) {
      members[i].groupName = newName;
      await App.db.updateList(members[i]);
    }
  }

  function confirmDeleteGroup(name) {
    App.utils.confirm('删除分组', '分组"' + name + '"下的列表将移至"未分组"', async function () {
      await regroupLists(name, null);
      const groups = state().groups.filter(function (g) { return g.name === name; });
      for (let i = 0; i < groups.length; i++) await App.db.deleteGroup(groups[i].id);
      await App.app.refreshGroups();
      App.utils.toast('分组已删除', 'success');
      await App.app.refreshLists();
    });
  }

  // ---- archive, reactivate, delete ----

  // Nothing is left current: the content area and the title go blank together.
  function showNoList() {
    const s = state();
    s.currentListId = null;
    s.currentFields = [];
    s.currentItems = [];
    App.toolbar.hide();
    App.table.renderNoList();
    App.app.updateCurrentListName();
  }

  const ARCHIVING = {
    text: '归档列表', subtext: '归档后，此列表将隐藏到归档视图中。可随时从归档视图激活恢复。',
    okLabel: '确定归档', done: '已归档'
  };
  const REACTIVATING = {
    text: '激活列表', subtext: '此列表将从归档视图恢复到主列表。', okLabel: '确定激活', done: '已激活'
  };

  // Archives an active list or reactivates an archived one, after asking.
  function confirmArchived(id, archived) {
    const texts = archived ? ARCHIVING : REACTIVATING;
    const list = findList(archived ? state().lists : state().archivedLists, id);
    if (!list) return;
    App.utils.confirm(texts.text, texts.subtext, async function () {
      list.archived = archived;
      await App.db.updateList(list);
      App.utils.toast(texts.done, 'success');
      if (archived && state().currentListId === id) showNoList();
      await App.app.refreshLists();
      await App.app.refreshArchivedLists();
      // The list's items join or leave a system view that is shown.
      if (state().virtualView) await App.app.refreshVirtualView();
    }, { okLabel: texts.okLabel, okClass: 'btn-primary' });
  }

  function confirmDeleteList(id) {
    const list = findList(state().lists, id);
    if (!list) return;
    App.utils.confirm('删除列表', '将删除列表"' + list.name + '"及其所有字段和事项，此操作不可撤销', async function () {
      await App.db.deleteList(id);
      await App.db.deleteFieldsByListId(id);
      await App.db.deleteItemsByListId(id);
      App.utils.toast('列表已删除', 'success');
      const s = state();
      s.virtualView = null;
      s.virtualItems = [];
      if (s.currentListId === id) s.currentListId = null;
      await App.app.refreshLists();
      if (s.lists.length) await App.app.switchList(s.lists[0].id);
      else showNoList();
    });
  }

  // ---- archived view ----

  async function toggleArchivedView() {
    const s = state();
    const toggle = document.getElementById('btnArchiveToggle');
    s.showArchivedView = !s.showArchivedView;
    if (s.showArchivedView) {
      toggle.style.color = 'var(--c-primary)';
      document.getElementById('currentListName').textContent = '已归档的列表';
      App.toolbar.hide();
      App.table.renderEmpty('已归档的列表', '点击列表右侧的"激活"按钮可将其恢复');
      s.archivedLists = await App.db.getAllArchivedLists();
      render();
      return;
    }
    toggle.style.color = '';
    App.app.updateCurrentListName();
    s.lists = await App.db.getAllLists();
    render();
    await restoreContent();
  }

  // The archived placeholder replaced the content area; bring back whatever
  // the state still names as shown.
  async function restoreContent() {
    const s = state();
    if (s.showArchivedView) return;
    if (s.currentListId !== null && findList(s.lists, s.currentListId)) {
      await App.app.switchList(s.currentListId);
    } else if (s.virtualView) {
      await App.app.switchVirtualView(s.virtualView);
    } else {
      showNoList();
    }
  }

  // ---- drag and drop ----

  function bindDrag(entry) {
    entry.addEventListener('dragstart', function (e) {
      draggedEl = entry;
      entry.classList.add('dragging');
      e.dataTransfer.effectAllowed = 'move';
      e.dataTransfer.setData('text/plain', '');
    });
    entry.addEventListener('dragover', function (e) {
      e.preventDefault();
      if (draggedEl && entry !== draggedEl) entry.classList.add('drag-over');
    });
    entry.addEventListener('dragleave', function (e) {
      // Passing onto the entry's own icon or label is not leaving it; the
      // line would flicker until the next dragover.
      if (e.relatedTarget && entry.contains(e.relatedTarget)) return;
      entry.classList.remove('drag-over');
    });
    entry.addEventListener('dragend', function () {
      entry.classList.remove('dragging');
      navList.querySelectorAll('.drag-over').forEach(function (el) { el.classList.remove('drag-over'); });
      draggedEl = null;
    });
    entry.addEventListener('drop', function (e) {
      e.preventDefault();
      e.stopPropagation();
      if (!draggedEl || draggedEl === entry) return;
      entry.classList.remove('drag-over');
      const draggedId = Number(draggedEl.getAttribute('data-list-id'));
      draggedEl = null;
      reorder(draggedId, Number(entry.getAttribute('data-list-id')));
    });
  }

  async function reorder(draggedId, targetId) {
    const dragged = findList(state().lists, draggedId);
    const target = findList(state().lists, targetId);
    if (!dragged || !target) return;
    const group = groupOf(target);
    dragged.groupName = group;
    const sequence = byOrder(state().lists.filter(function (l) {
      return l !== dragged && groupOf(l) === group;
    }));
    sequence.splice(sequence.indexOf(target), 0, dragged);
    sequence.forEach(function (l, i) { l.order = i; });
    await App.db.batchUpdateLists(sequence);
    await App.app.refreshLists();
  }

  // ---- set-up ----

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
    const newList = document.getElementById('btnNewList');
    const newGroup = document.getElementById('btnNewGroup');
    const toggle = document.getElementById('btnArchiveToggle');
    newList.innerHTML = App.icons.add(16);
    newList.addEventListener('click', openNewList);
    newGroup.innerHTML = App.icons.folder(16);
    newGroup.addEventListener('click', openNewGroup);
    archiveIconMarkup = archiveIcon(toggle, 12);
    toggle.addEventListener('click', toggleArchivedView);
  }

  return { init: init, render: render };
})();
