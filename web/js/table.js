// The table region. This first version draws the current list's items in
// their loaded order, one column per visible field, and the empty states;
// filtering, sorting, inline editing and row actions come with the table's
// own work.
App.table = (function () {
  let container = null;

  const VIRTUAL_EMPTY = {
    upcoming: ['暂无即将到期的事项', '没有截止日期在今天或明天的待办'],
    overdue: ['暂无已超期的事项', '所有事项均在截止日期内'],
    today: ['今天暂无工作事项', '没有今天截止或今天完成的事项']
  };

  function esc(v) {
    return App.utils.escapeHtml(v);
  }

  function init() {
    container = document.getElementById('tableWrap');
  }

  function renderEmpty(title, desc) {
    container.innerHTML =
      `<div class="empty-state">${App.icons.empty(64)}` +
      `<div class="empty-title">${esc(title)}</div>` +
      `<div class="empty-desc">${esc(desc)}</div></div>`;
  }

  function renderNoList() {
    container.innerHTML =
      '<div class="no-list-state">' +
      `<div class="no-list-icon">${App.icons.list(32)}</div>` +
      '<div class="no-list-title">当前没有列表</div>' +
      '<div class="no-list-desc">请先在左侧创建一个列表开始使用</div>' +
      `<button id="btnEmptyNewList" class="btn btn-primary">${App.icons.add(14)}<span>新建列表</span></button>` +
      '</div>';
    document.getElementById('btnEmptyNewList').addEventListener('click', () => {
      document.getElementById('btnNewList').click();
    });
  }

  function cellValue(field, item) {
    if (field.type === 'auto-number') return item.id;
    if (field.type === 'created-time') return item.createdAt;
    return item.data ? item.data[field.id] : undefined;
  }

  function render() {
    const s = App.state;
    if (s.currentListId == null) {
      renderEmpty('未选择列表', '请在左侧选择或创建一个列表');
      return;
    }
    const fields = App.fields.getVisibleFields();
    if (fields.length === 0) {
      renderEmpty('暂无可见字段', '请点击工具栏的"字段管理"添加字段');
      return;
    }
    if (s.currentItems.length === 0) {
      renderEmpty('暂无事项', '点击上方"新建事项"按钮添加');
      return;
    }
    const head = fields.map((f) =>
      `<th data-sort-key="field_${esc(f.id)}"><span class="col-label">${esc(f.name)}</span></th>`).join('');
    const rows = s.currentItems.map((item) => {
      const cells = fields.map((f) => `<td>${App.fields.renderCellValue(f, cellValue(f, item), item)}</td>`).join('');
      return `<tr data-item-id="${esc(item.id)}">${cells}<td><div class="row-actions">` +
        `<button class="btn-icon" data-action="edit-item" data-item-id="${esc(item.id)}" title="编辑">${App.icons.edit(14)}</button>` +
        '</div></td></tr>';
    }).join('');
    container.innerHTML =
      `<table class="table"><thead><tr>${head}<th style="width: 96px">操作</th></tr></thead><tbody>${rows}</tbody></table>`;
    container.querySelectorAll('tbody tr').forEach((tr) => {
      tr.addEventListener('click', () => App.detail.open(Number(tr.dataset.itemId)));
    });
  }

  function virtualCell(value, cls) {
    if (value === null || value === undefined || value === '') return '<span class="cell-empty">—</span>';
    return `<span class="${cls}">${esc(value)}</span>`;
  }

  function renderVirtual(type) {
    const rows = App.state.virtualItems;
    if (rows.length === 0) {
      const texts = VIRTUAL_EMPTY[type] || ['', ''];
      renderEmpty(texts[0], texts[1]);
      return;
    }
    const labels = ['来源列表', '事项名称', '截止日期', '状态', '备注', '进展'];
    const head = labels.map((l) => `<th><span class="col-label">${l}</span></th>`).join('') +
      '<th style="width: 96px"><span class="col-label">操作</span></th>';
    const body = rows.map((v) => {
      const progress = v.progressField
        ? App.fields.renderCellValue(v.progressField, v.progressVal)
        : virtualCell('', '');
      return `<tr data-item-id="${esc(v.id)}" data-list-id="${esc(v.listId)}">` +
        `<td>${virtualCell(v.listName, 'cell-text')}</td>` +
        `<td>${virtualCell(v.name, 'cell-text')}</td>` +
        `<td>${virtualCell(v.dateText, 'cell-date')}</td>` +
        `<td>${virtualCell(v.statusVal, 'cell-tag')}</td>` +
        `<td>${virtualCell(v.notesVal, 'cell-text')}</td>` +
        `<td>${progress}</td><td></td></tr>`;
    }).join('');
    container.innerHTML = `<table class="table"><thead><tr>${head}</tr></thead><tbody>${body}</tbody></table>`;
    container.querySelectorAll('tbody tr').forEach((tr) => {
      tr.addEventListener('click', () => App.detail.openVirtual(Number(tr.dataset.itemId), Number(tr.dataset.listId)));
    });
  }

  // ---------- Moving items between lists ----------
  // Every list has its own fields, so a moved item's values are re-keyed: a
  // value follows its field to the target field with the same system key,
  // else the same name and type, else (for a few types) the one free field of
  // that type. Every match needs equal types; what finds no place is dropped.

  // Fields that store no value: the number and the creation time come from
  // the item's id and createdAt, which a move keeps.
  const DERIVED_TYPES = ['auto-number', 'created-time'];
  // Values that may land in a target field matched by type alone.
  const TYPE_FALLBACK = ['text', 'date', 'datetime', 'progress'];
  const UNNAMED_ITEM = '未命名事项';
  // The server's answer for an id that no row has.
  const NO_ROW = 'no rows in result set';

  // A write in flight: a second click on a card must not move twice.
  let moving = false;

  function isMoveEmpty(v) {
    return v === undefined || v === null || v === '' || (Array.isArray(v) && v.length === 0);
  }

  // The value fitted to the target field, or undefined when it has no place
  // there: choices must name one of the target's options exactly.
  function normalizeMovedValue(targetField, value) {
    const type = targetField.type;
    if (type !== 'single-select' && type !== 'priority' && type !== 'multi-select') return value;
    const labels = new Set(App.fields.normalizeOptions(targetField.options).map((o) => o.label));
    if (type === 'multi-select') {
      if (!Array.isArray(value)) return undefined;
      const kept = value.filter((v) => labels.has(v));
      return kept.length > 0 ? kept : undefined;
    }
    return typeof value === 'string' && labels.has(value) ? value : undefined;
  }

  // A new data object keyed by target field ids; the given one is untouched.
  function mapItemData(data, sourceFields, targetFields) {
    const source = data || {};
    const result = {};
    const taken = new Set();
    const free = (t) => !taken.has(t);
    const apply = (target, value) => {
      const fitted = normalizeMovedValue(target, value);
      if (fitted === undefined) return;
      result[String(target.id)] = fitted;
      taken.add(target);
    };

    const pending = [];
    for (const f of sourceFields) {
      if (DERIVED_TYPES.includes(f.type)) continue;
      const value = source[f.id];
      if (isMoveEmpty(value)) continue;
      let target;
      if (f.systemKey) target = targetFields.find((t) => free(t) && t.systemKey === f.systemKey && t.type === f.type);
      if (!target) target = targetFields.find((t) => free(t) && t.name === f.name && t.type === f.type);
      // A value its matched field refuses is lost, not tried elsewhere.
      if (target) apply(target, value);
      else pending.push({ field: f, value });
    }
    // By type alone only when exactly one free field could take the value:
    // with two, guessing would put it in the wrong one.
    for (const { field, value } of pending) {
      if (!TYPE_FALLBACK.includes(field.type)) continue;
      const candidates = targetFields.filter((t) => free(t) && t.type === field.type);
      if (candidates.length === 1) apply(candidates[0], value);
    }
    return result;
  }

  // The earliest-created text field names the item, not the first column.
  function getItemDisplayName(item, fields) {
    const nameField = fields.find((f) => f.type === 'text');
    const value = nameField && item.data ? item.data[nameField.id] : undefined;
    return value === undefined || value === null || value === '' ? UNNAMED_ITEM : value;
  }

  function moveFailed(err) {
    App.utils.toast('操作失败：' + String(err && err.message ? err.message : err).trim(), 'error');
  }

  function moveDialogHtml(name, targets) {
    const esc = App.utils.escapeHtml;
    let body;
    if (targets.length === 0) {
      body = `<div class="empty-state" style="padding: 30px">${App.icons.empty(48)}` +
        '<div class="empty-title">没有其他列表</div><div class="empty-desc">请先在左侧新建一个列表</div></div>';
    } else {
      body = '<div class="move-list-cards">' + targets.map((l) =>
        `<div class="move-list-card" data-list-id="${esc(l.id)}">` +
        `<div class="move-list-icon">${App.icons.list(16)}</div>` +
        `<div class="move-list-info"><div class="move-list-name">${esc(l.name)}</div>` +
        `<div class="move-list-group">${l.groupName ? esc(l.groupName) : '未分组'}</div></div>` +
        `<span class="move-list-arrow">${App.icons.chevronRight(14)}</span></div>`).join('') + '</div>';
    }
    return '<div class="modal-header"><h3>移动事项</h3></div>' +
      '<div class="modal-body">' +
      `<div class="form-hint move-hint">将「${esc(name)}」移动到目标列表。目标列表中没有对应字段或选项的数据将不会保留。</div>` +
      body + '</div>' +
      '<div class="modal-footer"><button class="btn" id="moveItemCancel">取消</button></div>';
  }

  async function openMoveDialog(itemId, listId) {
    const s = App.state;
    let item = s.currentItems.find((i) => i.id === itemId && i.listId === listId);
    try {
      if (!item) item = await App.db.getItemById(itemId);
    } catch (err) {
      // Deleted meanwhile: nothing to move, and nothing to say.
      if (!String(err && err.message).includes(NO_ROW)) moveFailed(err);
      return;
    }
    if (!item) return;
    // A copy: the shared item changes only once the server has the move.
    item = Object.assign({}, item);
    if (item.listId === undefined || item.listId === null) item.listId = listId;

    let sourceFields;
    let allFields = [];
    const targets = s.lists.filter((l) => l.id !== item.listId);
    try {
      sourceFields = await App.db.getFieldsByListId(listId);
      if (targets.length > 0) allFields = await App.db.getAllFields();
    } catch (err) {
      moveFailed(err);
      return;
    }

    const overlay = App.utils.openModal(moveDialogHtml(getItemDisplayName(item, sourceFields), targets));
    // The dialog box is new with every opening, so its listener goes with it.
    overlay.querySelector('.modal').addEventListener('click', (e) => {
      if (e.target.closest('#moveItemCancel')) {
        App.utils.closeModal();
        return;
      }
      const card = e.target.closest('.move-list-card');
      if (!card) return;
      const target = App.state.lists.find((l) => String(l.id) === card.dataset.listId);
      if (!target) return;
      doMove(item, sourceFields, allFields.filter((f) => f.listId === target.id), target);
    });
  }

  // id, createdAt and updatedAt stay: a move is not an edit.
  async function doMove(item, sourceFields, targetFields, targetList) {
    if (moving) return;
    const moved = Object.assign({}, item, {
      data: mapItemData(item.data, sourceFields, targetFields),
      listId: targetList.id
    });
    moving = true;
    try {
      await App.db.updateItem(moved);
    } catch (err) {
      // The item stays as stored; the dialog stays open for another try.
      moveFailed(err);
      return;
    } finally {
      moving = false;
    }
    item.data = moved.data;
    item.listId = moved.listId;
    App.utils.closeModal();
    App.utils.toast('已移动到「' + targetList.name + '」', 'success');
    if (App.state.virtualView) {
      await App.app.refreshVirtualView();
    } else {
      await App.app.refreshItems();
      render();
    }
  }

  return {
    init, render, renderEmpty, renderNoList, renderVirtual,
    openMoveDialog, doMove, getItemDisplayName, mapItemData, normalizeMovedValue
  };
})();
