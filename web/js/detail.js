// @ts-check
// The slide-in item panel: every field of an item's list with its editing
// control, saved all at once; also where new items are created. Items of a
// system view come from other lists and bring their own list's fields.
//
// The panel's clicks are handled once, on the panel itself; its content is
// rebuilt on every opening. The time grid lives in the page body (so the
// panel's scrolling and transform never clip it) and carries its own handler.
/**
 * @typedef {object} DetailModule
 * @property {() => void} init
 * @property {(itemId: number) => void} open
 * @property {(itemId: number, listId: number) => Promise<void>} openVirtual
 * @property {() => void} openNew
 * @property {(listId: number | null, due?: number | null) => Promise<void>} openNewIn a new item of any list (from a system view), its due date preset
 * @property {() => void} close
 */

App.detail = (() => {
  const TIME_GAP = 6;
  const EDGE = 8;

  let overlay = null;
  let panel = null;
  let isNew = false;
  let item = null;
  let virtualFields = null;
  let saving = false;
  // Bumped by every opening, so that a late reply (a system-view item still
  // loading, a save still waiting) never acts on a panel opened since.
  let opening = 0;
  let timePanel = null;
  // What the panel held when it opened (see `entered`).
  let snapshot = '';
  let timeOwner = null;
  let listening = false;
  // A new item opened away from its list (a system view): the list it goes
  // to, which the panel lets the user change, and the due date it presets.
  let newListId = null;
  let newDue = null;
  // A new item with a blank name is saved without asking once asked.
  let blankAsked = false;

  const esc = (value) => App.utils.escapeHtml(value);
  const pad2 = (n) => App.ui.pad2(n);

  function init() {
    overlay = document.getElementById('detailOverlay');
    panel = document.getElementById('detailPanel');
    // Named handlers: a second init adds nothing.
    overlay.addEventListener('click', requestClose);
    panel.addEventListener('click', onPanelClick);
    panel.addEventListener('change', onPanelChange);
    document.addEventListener('keydown', onKeyDown);
  }

  // ---- what is shown ----

  // A copy sorted by order; equal orders keep their loaded order.
  function getFields() {
    const source = virtualFields || App.state.currentFields;
    return App.ui.byOrder(Array.isArray(source) ? source : []);
  }

  function hasData(doc) {
    return !!doc && doc.data !== null && typeof doc.data === 'object' && !Array.isArray(doc.data);
  }

  function valueOf(field) {
    if (!isNew && hasData(item)) return item.data[field.id];
    if (newDue !== null && field === dueField()) return newDue;
    return App.fieldTypes.defaultValue(field);
  }

  // The field a preset due date goes into: the first date field in the
  // store's order, the one the system views read first.
  const dueField = () => storeFields().find((f) => f.type === 'date') || null;

  // The list chooser of a new item opened away from its list.
  function listChooser() {
    if (!isNew || newListId === null) return '';
    const options = App.state.lists.map((l) =>
      `<option value="${esc(l.id)}"${l.id === newListId ? ' selected' : ''}>${esc(l.name)}</option>`).join('');
    return '<div class="detail-field detail-list-choice"><label class="detail-field-label" for="detailListChoice">所属列表</label>' +
      `<select id="detailListChoice" class="detail-field-input">${options}</select></div>`;
  }

  // The fields in the store's order, which decides the due date.
  const storeFields = () => {
    const source = virtualFields || App.state.currentFields;
    return Array.isArray(source) ? source : [];
  };

  function render() {
    const fields = getFields();
    const own = storeFields();
    const body = fields.length === 0
      ? `<div class="empty-state">${App.icons.empty(48)}<div class="empty-title">暂无字段</div>` +
        '<div class="empty-desc">请先在字段管理中添加字段</div></div>'
      : fields.map((f) => {
        const sys = f.systemKey ? ' <span class="detail-field-sys">[系统]</span>' : '';
        const repeat = isNew ? '' : App.recur.markFor(f, item, own);
        return `<div class="detail-field"><label class="detail-field-label" id="detailLabel${esc(f.id)}">${esc(f.name)}${sys}${repeat}</label>` +
          `${App.fields.renderFieldInput(f, valueOf(f), isNew ? null : item)}</div>`;
      }).join('');
    const del = isNew ? '' :
      `<button id="detailDelete" class="btn btn-danger detail-delete">${App.icons.trash(14)}<span>删除</span></button>`;
    panel.innerHTML =
      `<div class="detail-header"><span class="detail-title" id="detailTitle">${isNew ? '新建事项' : '编辑事项'}</span>` +
      `<button id="detailClose" class="icon-btn" title="关闭" aria-label="关闭">${App.icons.close(18)}</button></div>` +
      `<div class="detail-body">${listChooser()}${body}</div>` +
      `<div class="detail-footer">${del}<button id="detailCancel" class="btn">取消</button>` +
      `<button id="detailSave" class="btn btn-primary" title="快捷键: Ctrl/Cmd + Enter">${App.icons.save(14)}<span>保存</span></button></div>`;
    panel.setAttribute('aria-labelledby', 'detailTitle');
    labelControls();
  }

  // Each field's label names its controls (the inputs, selects and text
  // areas, the group of chips, the time trigger, whose own text follows).
  function labelControls() {
    for (const block of panel.querySelectorAll('.detail-field')) {
      const label = block.querySelector('.detail-field-label');
      if (!label) continue;
      for (const control of block.querySelectorAll('input:not([type="hidden"]), select, textarea, .detail-field-tags')) {
        control.setAttribute('aria-labelledby', label.id);
      }
      for (const trigger of block.querySelectorAll('[data-role="time-trigger"]')) {
        const value = trigger.querySelector('.time-trigger-value');
        if (value) value.id = `${label.id}Time`;
        trigger.setAttribute('aria-labelledby', value ? `${label.id} ${value.id}` : label.id);
      }
    }
  }

  // What the user has put in the panel: every control's value and the chips
  // chosen. Compared with the snapshot taken at opening to tell whether
  // closing would drop a change.
  function entered() {
    const values = Array.from(panel.querySelectorAll('.detail-body input, .detail-body select, .detail-body textarea'),
      (el) => (el.type === 'checkbox' ? String(el.checked) : el.value));
    const chips = Array.from(panel.querySelectorAll('.detail-body .tag-chip[data-value]'),
      (el) => (el.classList.contains('unselected') ? '0' : '1'));
    return JSON.stringify([values, chips]);
  }

  // Closing by the close button, "取消", the backdrop or Esc: a panel whose
  // input changed asks first; an unchanged one closes at once.
  function requestClose() {
    if (!panel.classList.contains('open')) return;
    if (entered() === snapshot) {
      close();
      return;
    }
    App.utils.confirm('放弃未保存的修改？', '', close, { okLabel: '放弃修改' });
  }

  function show(asNew, doc, fields, listId = null, due = null) {
    newListId = asNew ? listId : null;
    newDue = asNew ? due : null;
    closeTimePanel();
    opening++;
    saving = false;
    isNew = asNew;
    item = doc;
    virtualFields = fields;
    render();
    snapshot = entered();
    overlay.classList.add('open');
    panel.classList.add('open');
  }

  function open(itemId) {
    const items = Array.isArray(App.state.currentItems) ? App.state.currentItems : [];
    const doc = items.find((i) => i.id === itemId);
    if (!doc) return;
    show(false, doc, null);
  }

  async function openVirtual(itemId, listId) {
    const mine = ++opening;
    let doc;
    let fields;
    try {
      doc = await App.db.getItemById(itemId);
      if (!doc) return;
      fields = await App.db.getFieldsByListId(listId);
    } catch (err) {
      return;
    }
    if (mine !== opening) return;
    show(false, doc, Array.isArray(fields) ? fields : []);
  }

  function openNew() {
    show(true, null, null);
  }

  async function openNewIn(listId, due = null) {
    if (listId === null) return;
    const mine = ++opening;
    let fields;
    try {
      fields = await App.db.getFieldsByListId(listId);
    } catch (err) {
      reportFailure(err);
      return;
    }
    if (mine !== opening) return;
    show(true, null, Array.isArray(fields) ? fields : [], listId, due);
  }

  // Another list chosen for the new item: its own fields, drawn afresh.
  function onPanelChange(e) {
    const t = e.target;
    if (!(t instanceof HTMLSelectElement) || t.id !== 'detailListChoice') return;
    const id = Number(t.value);
    App.state.lastListId = id;
    openNewIn(id, newDue).then(() => App.keys.focus(document.getElementById('detailListChoice')));
  }

  function close() {
    overlay.classList.remove('open');
    panel.classList.remove('open');
    closeTimePanel();
    saving = false;
    virtualFields = null;
  }

  // ---- events inside the panel ----

  function onPanelClick(e) {
    const t = e.target;
    if (!(t instanceof Element)) return;
    if (t.closest('#detailClose') || t.closest('#detailCancel')) {
      requestClose();
      return;
    }
    if (t.closest('#detailSave')) {
      save();
      return;
    }
    if (t.closest('#detailDelete')) {
      askDelete();
      return;
    }
    const del = t.closest('[data-action="del-progress-entry"]');
    if (del) {
      e.stopPropagation();
      removeProgressEntry(del);
      return;
    }
    const chip = t.closest('.tag-chip[data-value]');
    if (chip) {
      chip.classList.toggle('unselected');
      chip.setAttribute('aria-checked', String(!chip.classList.contains('unselected')));
      return;
    }
    const trigger = t.closest('[data-role="time-trigger"]');
    if (trigger) {
      e.stopPropagation();
      e.preventDefault();
      const wrap = trigger.closest('.time-picker-wrap');
      if (!wrap) return;
      if (timePanel && timeOwner === wrap) closeTimePanel();
      else openTimePanel(wrap);
      return;
    }
    const clear = t.closest('[data-role="time-clear"]');
    if (clear) {
      e.stopPropagation();
      const wrap = clear.closest('.time-picker-wrap');
      if (wrap) clearTime(wrap);
      return;
    }
    if (t.matches('input[type="date"][data-field-type="date"]')) showDatePicker(t);
  }

  // Not every browser offers the picker on request, and it may refuse.
  function showDatePicker(input) {
    if (typeof input.showPicker !== 'function') return;
    try {
      input.showPicker();
    } catch (err) {
      // The input keeps its own behaviour.
    }
  }

  function onKeyDown(e) {
    if (e.key !== 'Enter' || !(e.ctrlKey || e.metaKey)) return;
    if (!panel || !panel.classList.contains('open')) return;
    const modal = document.getElementById('modalOverlay');
    if (modal && modal.classList.contains('open')) return;
    e.preventDefault();
    const button = document.getElementById('detailSave');
    if (button) button.click();
  }

  // ---- progress entries ----

  function progressControl(fieldId) {
    return Array.prototype.find.call(panel.querySelectorAll('.progress-field'),
      (el) => el.getAttribute('data-field-id') === fieldId) || null;
  }

  function byRole(root, role) {
    return root.querySelector(`[data-role="${role}"]`);
  }

  // Only in the panel until the item is saved. The field type draws the
  // control afresh without the entry; a text typed meanwhile goes with the
  // old one.
  function removeProgressEntry(button) {
    const fieldId = button.getAttribute('data-field-id');
    const control = progressControl(fieldId);
    const field = getFields().find((f) => String(f.id) === fieldId);
    if (!control || !field) return;
    const baseline = byRole(control, 'baseline');
    if (!baseline) return;
    let entries;
    try {
      entries = JSON.parse(baseline.value || '[]');
    } catch (err) {
      return;
    }
    const idx = Number(button.getAttribute('data-idx'));
    if (!Array.isArray(entries) || !Number.isInteger(idx) || idx < 0 || idx >= entries.length) return;
    entries.splice(idx, 1);
    control.outerHTML = App.fields.renderFieldInput(field, entries);
  }

  // ---- time of day ----

  function setTime(wrap, value) {
    const hidden = byRole(wrap, 'time-value');
    if (hidden) hidden.value = value;
    const shown = wrap.querySelector('.time-trigger-value');
    if (!shown) return;
    shown.textContent = value || '点击选择时间';
    shown.classList.toggle('placeholder', !value);
  }

  function clearTime(wrap) {
    setTime(wrap, '');
    if (timePanel && timeOwner === wrap) closeTimePanel();
  }

  function cells(part, count, chosen) {
    let html = '';
    for (let i = 0; i < count; i++) {
      const v = pad2(i);
      html += `<button type="button" class="time-cell${v === chosen ? ' selected' : ''}" data-part="${part}" data-value="${v}">${v}</button>`;
    }
    return html;
  }

  function timePanelHtml(hour, minute) {
    return '<div class="time-panel-header"><div class="time-panel-summary" data-role="summary">' +
      `<span class="tp-hour">${hour || '—'}</span><span class="tp-colon">:</span><span class="tp-minute">${minute || '—'}</span></div>` +
      `<button type="button" class="icon-btn time-panel-close" data-role="close" title="关闭" aria-label="关闭">${App.icons.close(14)}</button></div>` +
      '<div class="time-panel-body">' +
      '<div class="time-panel-col"><div class="time-panel-col-title" id="timeHoursTitle">小时</div>' +
      `<div class="time-grid time-grid-hours" role="group" aria-labelledby="timeHoursTitle" data-grid-cols="4">${cells('hour', 24, hour)}</div></div>` +
      '<div class="time-panel-col"><div class="time-panel-col-title" id="timeMinutesTitle">分钟</div>' +
      `<div class="time-grid time-grid-minutes" role="group" aria-labelledby="timeMinutesTitle" data-grid-cols="10">${cells('minute', 60, minute)}</div></div>` +
      '</div><div class="time-panel-footer"><button type="button" class="btn btn-sm time-panel-clear">清除</button></div>';
  }

  function openTimePanel(wrap) {
    closeTimePanel();
    const hidden = byRole(wrap, 'time-value');
    const m = /^(\d{1,2}):(\d{1,2})$/.exec(hidden ? hidden.value : '');
    const chosen = { hour: m ? pad2(Number(m[1])) : null, minute: m ? pad2(Number(m[2])) : null };

    const el = document.createElement('div');
    el.className = 'time-grid-panel';
    el.setAttribute('role', 'dialog');
    el.setAttribute('aria-label', '选择时间');
    el.innerHTML = timePanelHtml(chosen.hour, chosen.minute);
    document.body.appendChild(el);
    timePanel = el;
    timeOwner = wrap;
    placeTimePanel(el, wrap);
    el.addEventListener('click', (e) => onTimePanelClick(e, wrap, chosen));

    // The opening click is still on its way; listening from the next turn
    // keeps it from closing the panel it opened.
    setTimeout(() => {
      if (timePanel !== el || listening) return;
      document.addEventListener('click', onOutsideClick, true);
      listening = true;
    }, 0);
  }

  // Page coordinates: below the control, kept inside the window's right
  // edge, and above the control when there is no room below.
  function placeTimePanel(el, wrap) {
    const r = wrap.getBoundingClientRect();
    const sx = window.pageXOffset;
    const sy = window.pageYOffset;
    el.style.top = (r.bottom + TIME_GAP + sy) + 'px';
    el.style.left = (r.left + sx) + 'px';
    el.style.minWidth = r.width + 'px';
    const p = el.getBoundingClientRect();
    if (p.right > window.innerWidth - EDGE) {
      const left = r.left + sx - (p.right - window.innerWidth + EDGE);
      el.style.left = Math.max(EDGE, left) + 'px';
    }
    if (p.bottom > window.innerHeight - EDGE) {
      el.style.top = (r.top + sy - p.height - TIME_GAP) + 'px';
    }
  }

  function onTimePanelClick(e, wrap, chosen) {
    const t = e.target;
    if (!(t instanceof Element)) return;
    if (t.closest('[data-role="close"]')) {
      closeTimePanel();
      return;
    }
    if (t.closest('.time-panel-clear')) {
      clearTime(wrap);
      closeTimePanel();
      return;
    }
    const cell = t.closest('.time-cell[data-part]');
    if (!cell) return;
    const part = cell.getAttribute('data-part');
    timePanel.querySelectorAll(`.time-cell[data-part="${part}"]`).forEach((c) => c.classList.toggle('selected', c === cell));
    chosen[part] = cell.getAttribute('data-value');
    timePanel.querySelector('.tp-hour').textContent = chosen.hour || '—';
    timePanel.querySelector('.tp-minute').textContent = chosen.minute || '—';
    if (chosen.hour && chosen.minute) {
      setTime(wrap, chosen.hour + ':' + chosen.minute);
      closeTimePanel();
    }
  }

  function onOutsideClick(e) {
    if (!timePanel) return;
    const t = e.target;
    if (t instanceof Node && (timePanel.contains(t) || (timeOwner && timeOwner.contains(t)))) return;
    closeTimePanel();
  }

  function closeTimePanel() {
    if (timePanel) timePanel.remove();
    timePanel = null;
    timeOwner = null;
    if (listening) {
      document.removeEventListener('click', onOutsideClick, true);
      listening = false;
    }
  }

  // ---- saving and deleting ----

  const reportFailure = (err) => App.ui.reportFailure(err);

  // The search's results or the system view when one shows, else the
  // current list's table.
  function refreshView() {
    if (App.search && App.search.showing()) {
      App.search.refresh().catch(reportFailure);
    } else if (App.state.virtualView) {
      Promise.resolve(App.app.refreshVirtualView()).catch(reportFailure);
    } else {
      App.table.render();
    }
  }

  function collectData() {
    const data = {};
    getFields().forEach((f) => {
      if (!App.fieldTypes.isDerived(f.type)) data[f.id] = App.fields.collectFieldValue(f, panel);
    });
    return data;
  }

  function replaceCurrentItem(doc) {
    const items = App.state.currentItems;
    if (!Array.isArray(items)) return;
    const i = items.findIndex((x) => x.id === doc.id);
    if (i >= 0) items[i] = doc;
  }

  // The state takes the new document only once the store has it; on a
  // refusal the panel stays open with the user's input.
  // A new item whose name is empty or blanks only: the first text field as
  // the panel shows them, the one the user sees as the name while typing.
  function blankName(data) {
    const field = App.fieldTypes.nameField(getFields());
    if (!field) return false;
    const v = data[field.id];
    return v === null || v === undefined || String(v).trim() === '';
  }

  async function save() {
    if (saving) return;
    if (isNew && !blankAsked && blankName(collectData())) {
      App.utils.confirm('名称为空，仍要保存吗？', '', () => {
        blankAsked = true;
        save();
      }, { okLabel: '仍要保存', okClass: 'btn-primary' });
      return;
    }
    saving = true;
    const mine = opening;
    const fields = storeFields();
    try {
      const data = collectData();
      if (isNew) {
        const now = Date.now();
        const listId = newListId !== null ? newListId : App.state.currentListId;
        const doc = { listId, data, createdAt: now, updatedAt: now };
        const id = await App.db.addItem(doc);
        const saved = { ...doc, id };
        if (App.state.currentListId === saved.listId) App.state.currentItems.push(saved);
        App.state.lastListId = listId;
        // Undone, the new item goes into the recycle bin.
        App.undo.done('事项创建成功', { ops: [{ collection: 'items', id, expected: saved, previous: null }] });
      } else {
        const before = item;
        const doc = { ...item, data, updatedAt: Date.now() };
        const stored = await App.db.updateItem(doc);
        replaceCurrentItem(doc);
        if (mine === opening) item = doc;
        if (mine === opening) close();
        // A recurring item just completed makes its next occurrence before
        // the table or view is drawn again.
        const made = await App.recur.afterSave(before, doc, fields);
        const ops = [{ collection: 'items', id: doc.id, expected: made ? { ...doc } : stored, previous: before }];
        if (made) ops.push({ collection: 'items', id: made.id, expected: made, previous: null });
        App.undo.done('事项保存成功', { ops });
      }
      if (mine === opening && panel.classList.contains('open')) close();
      refreshView();
    } catch (err) {
      reportFailure(err);
    } finally {
      if (mine === opening) saving = false;
    }
  }

  function askDelete() {
    const doc = item;
    const mine = opening;
    if (!doc) return;
    App.utils.confirm('删除事项', '确定要删除这条事项吗？', async () => {
      let entry;
      try {
        entry = await App.db.moveToTrash('item', doc.id);
      } catch (err) {
        reportFailure(err);
        return;
      }
      if (Array.isArray(App.state.currentItems)) {
        App.state.currentItems = App.state.currentItems.filter((x) => x.id !== doc.id);
      }
      App.undo.done('事项已删除', { trashEntryId: entry.id });
      App.app.refreshTrashCount();
      if (mine === opening) close();
      refreshView();
    });
  }

  return { init, open, openVirtual, openNew, openNewIn, close };
})();
