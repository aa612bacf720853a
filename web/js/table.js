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

  return { init, render, renderEmpty, renderNoList, renderVirtual };
})();
