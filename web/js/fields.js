// Field types and how their values are shown. This first version shows values
// read-only and edits only text; the field editors and the field manager's
// editing replace it.
App.fields = (function () {
  const TYPE_LABELS = {
    'text': '普通文本',
    'single-select': '单选',
    'multi-select': '多选',
    'date': '日期',
    'datetime': '时间',
    'progress': '进展',
    'auto-number': '序号（系统）',
    'priority': '优先级（系统）',
    'created-time': '创建时间（系统）'
  };

  const EDITABLE_IN_CELL = ['single-select', 'multi-select', 'priority'];

  function esc(v) {
    return App.utils.escapeHtml(v);
  }

  function normalizeOptions(options) {
    if (!Array.isArray(options)) return [];
    return options.map((o) => {
      if (typeof o === 'string') return { label: o, color: 'gray', isDefault: false, isEnd: false };
      const rec = o || {};
      return {
        label: rec.label || rec.name || '',
        color: rec.color || 'gray',
        isDefault: !!rec.isDefault,
        isEnd: !!rec.isEnd
      };
    });
  }

  function optionColor(field, label) {
    const opt = normalizeOptions(field.options).find((o) => o.label === label);
    return opt ? opt.color : null;
  }

  // Fields with equal order keep their loaded order: Array.prototype.sort is stable.
  function getVisibleFields() {
    return App.state.currentFields
      .filter((f) => f.visible === true)
      .sort((a, b) => (a.order || 0) - (b.order || 0));
  }

  function tag(field, label, family) {
    const color = optionColor(field, label);
    const cls = color ? ' ' + family + esc(color) : '';
    return `<span class="cell-tag${cls}">${esc(label)}</span>`;
  }

  function latestProgress(value) {
    if (!Array.isArray(value)) return null;
    const valid = value.filter((e) => e && typeof e.text === 'string' && e.text !== '');
    return valid.length ? valid[valid.length - 1] : null;
  }

  function cellContent(field, value, item) {
    const u = App.utils;
    switch (field.type) {
      case 'single-select':
        return tag(field, value, 'fg-');
      case 'priority':
        return tag(field, value, 'bg-');
      case 'multi-select':
        if (!Array.isArray(value) || value.length === 0) return null;
        return `<span class="cell-multi-tag">${value.map((l) => tag(field, l, 'bg-')).join('')}</span>`;
      case 'date':
        return `<span class="cell-date">${esc(u.formatDate(value))}</span>`;
      case 'datetime':
        return `<span class="cell-date">${esc(u.formatTime(value))}</span>`;
      case 'progress': {
        const last = latestProgress(value);
        if (!last) return '<span class="cell-empty">—</span>';
        return `<span class="cell-progress" title="${esc(last.text)}"><span class="cell-progress-dot"></span>` +
          `<span class="cell-progress-text">${esc(last.text)}</span></span>`;
      }
      case 'auto-number':
        return `<span class="cell-text cell-number">#${item ? esc(item.id) : ''}</span>`;
      case 'created-time':
        return `<span class="cell-date">${esc(item ? u.formatDateTime(item.createdAt) : '')}</span>`;
      default:
        return `<span class="cell-text">${esc(value)}</span>`;
    }
  }

  function renderCellValue(field, value, item) {
    const editable = EDITABLE_IN_CELL.includes(field.type);
    const empty = value === null || value === undefined || value === '';
    let inner = empty ? null : cellContent(field, value, item);
    if (!editable) return inner === null ? '<span class="cell-empty">—</span>' : inner;
    if (inner === null) inner = '<span class="cell-empty cell-tag-hint">点击选择</span>';
    const itemId = item && item.id !== undefined && item.id !== '' ? item.id : '';
    return `<span class="cell-inline-edit" data-field-id="${esc(field.id)}" data-item-id="${esc(itemId)}" ` +
      `data-field-type="${esc(field.type)}">${inner}</span>`;
  }

  // Text fields (and unknown types) get their input; every other type shows
  // its value read-only until its editor exists.
  function renderFieldInput(field, value, item) {
    const shown = value === null || value === undefined ? '' : value;
    if (field.type === 'text') {
      return `<input type="text" class="detail-field-input" data-field-id="${esc(field.id)}" ` +
        `data-field-type="text" value="${esc(shown)}">`;
    }
    if (!TYPE_LABELS[field.type]) {
      return `<input type="text" class="detail-field-input" data-field-id="${esc(field.id)}" value="${esc(shown)}">`;
    }
    let shownValue = value;
    if (field.type === 'auto-number') shownValue = item ? item.id : undefined;
    if (field.type === 'created-time') shownValue = item ? item.createdAt : undefined;
    return `<div class="detail-field-readonly" data-field-id="${esc(field.id)}">${renderCellValue(field, shownValue, item)}</div>`;
  }

  // undefined: the control shows the value read-only and has nothing to give back.
  function collectFieldValue(field, container) {
    const el = container.querySelector(`[data-field-id="${CSS.escape(String(field.id))}"]`);
    if (!el || el.tagName !== 'INPUT') return undefined;
    return el.value;
  }

  // Lists the current fields; adding, editing and reordering are still to come.
  function openManager() {
    const s = App.state;
    if (s.currentListId == null) {
      App.utils.toast('请先选择一个列表', 'error');
      return;
    }
    const rows = s.currentFields.slice().sort((a, b) => (a.order || 0) - (b.order || 0)).map((f) =>
      `<div class="field-list-item" data-field-id="${esc(f.id)}"><div class="field-info">` +
      `<span class="field-name">${esc(f.name)}</span>` +
      `<span class="field-type-badge">${esc(TYPE_LABELS[f.type] || f.type)}</span></div></div>`).join('');
    App.utils.openModal(
      '<div class="modal-header"><h3>字段管理</h3></div>' +
      `<div class="modal-body">${rows}</div>` +
      '<div class="modal-footer"><button class="btn" id="fieldManagerClose">关闭</button></div>');
    document.getElementById('fieldManagerClose').addEventListener('click', async () => {
      App.utils.closeModal();
      await App.app.refreshFields();
      App.table.render();
    });
  }

  return {
    openManager,
    getVisibleFields,
    renderCellValue,
    renderFieldInput,
    collectFieldValue,
    normalizeOptions,
    TYPE_LABELS
  };
})();
