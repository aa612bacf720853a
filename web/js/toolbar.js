// The bar above the table: the new-item button, the filter and sort menus and
// the field manager button in list mode; a line stating the rule of a system
// view otherwise. Its events are bound once on the bar itself, so redrawing a
// menu never has to bind anything again.
App.toolbar = (() => {
  let bar = null;

  const TEXT_OPERATORS = [
    { key: 'contains', label: '包含' },
    { key: 'not-contains', label: '不包含' },
    { key: 'equals', label: '等于' },
    { key: 'not-equals', label: '不等于' }
  ];
  const MOMENT_OPERATORS = [
    { key: 'before', label: '早于' },
    { key: 'after', label: '晚于' },
    { key: 'equals', label: '等于' }
  ];
  const OPERATORS = {
    text: TEXT_OPERATORS,
    'single-select': [{ key: 'equals', label: '等于' }, { key: 'not-equals', label: '不等于' }],
    'multi-select': [{ key: 'contains', label: '包含' }, { key: 'not-contains', label: '不包含' }],
    date: MOMENT_OPERATORS,
    datetime: MOMENT_OPERATORS
  };
  const UNFILTERABLE = ['progress', 'auto-number', 'created-time'];

  const RULES = {
    upcoming: '显示所有未完成、截止日期在今天或明天的事项（已归档列表不纳入）',
    overdue: '显示所有未完成、已过截止日期的事项（已归档列表不纳入）',
    today: '显示今天截止的事项和今天完成的事项（已归档列表不纳入）'
  };

  // Drawn here in the icon set's stroke style: a circle, a short bar, a dot.
  const INFO_ICON =
    '<svg width="14" height="14" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" ' +
    'stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">' +
    '<circle cx="12" cy="12" r="9.5"/><path d="M12 11v5.5M12 7.5h.01"/></svg>';

  const HOURS = [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12].map(String);
  const MINUTES = Array.from({ length: 60 }, (_, m) => String(m).padStart(2, '0'));
  const DAY_TEXT = /^\d{4}-\d{2}-\d{2}$/;

  const esc = (v) => App.utils.escapeHtml(v);

  // A stored type may be any text, "constructor" too: only own keys count.
  function ownOperators(type) {
    return Object.prototype.hasOwnProperty.call(OPERATORS, type) ? OPERATORS[type] : null;
  }

  function operatorSet(type) {
    return ownOperators(type) || TEXT_OPERATORS;
  }

  function defaultOperator(type) {
    const set = ownOperators(type);
    return set ? set[0].key : 'contains';
  }

  const byOrder = (fields) => App.ui.byOrder(fields);
  const filterableFields = () => byOrder(App.state.currentFields).filter((f) => !UNFILTERABLE.includes(f.type));
  const selected = (on) => (on ? ' selected' : '');

  // The field a condition's row shows: its own, or the first one offered
  // when its own is gone (the condition keeps its id).
  const shownField = (cond, fields) => fields.find((f) => f.id === cond.fieldId) || fields[0];

  function init() {
    bar = document.getElementById('toolbar');
    bar.addEventListener('click', onClick);
    bar.addEventListener('input', onInput);
    bar.addEventListener('change', onChange);
    // Capturing, so a click anywhere closes the menus even where another
    // region stops the click from bubbling.
    document.addEventListener('click', (e) => {
      const t = e.target;
      if (t && t.closest && t.closest('.dropdown') && bar.contains(t)) return;
      closeMenus();
    }, true);
  }

  // Stored settings are taken as they are: before the bar is drawn, a
  // condition that is not a record becomes an empty one, and an operator its
  // field does not offer becomes the first one it does. Kept in memory only;
  // the next saved change stores it.
  function reconcileConditions() {
    const s = App.state;
    const fields = filterableFields();
    if (fields.length === 0) return;
    s.filters.forEach((stored, idx) => {
      const cond = stored !== null && typeof stored === 'object' ? stored : (s.filters[idx] = {});
      const ops = operatorSet(shownField(cond, fields).type);
      if (!ops.some((op) => op.key === cond.operator)) cond.operator = ops[0].key;
    });
  }

  function render() {
    if (App.state.currentListId == null) {
      hide();
      return;
    }
    reconcileConditions();
    bar.innerHTML =
      `<button id="btnNewItem" class="btn btn-primary" data-action="new-item">${App.icons.add(14)}<span>新建事项</span></button>` +
      '<div class="toolbar-divider"></div>' +
      '<div id="filterDropdown" class="dropdown">' +
      `<button id="btnFilter" class="btn" data-action="toggle-menu" data-menu="filterMenu">${App.icons.filter(14)}<span>筛选</span></button>` +
      '<div id="filterMenu" class="dropdown-menu"></div></div>' +
      '<div id="sortDropdown" class="dropdown">' +
      `<button id="btnSort" class="btn" data-action="toggle-menu" data-menu="sortMenu">${App.icons.sort(14)}<span>排序</span></button>` +
      '<div id="sortMenu" class="dropdown-menu"></div></div>' +
      '<div class="toolbar-spacer"></div>' +
      `<button id="btnFieldMgr" class="btn" data-action="field-manager">${App.icons.settings(14)}<span>字段管理</span></button>`;
    renderFilterMenu();
    renderSortMenu();
  }

  function hide() {
    bar.innerHTML = '';
  }

  function showVirtualRule(type) {
    const rule = Object.prototype.hasOwnProperty.call(RULES, type) ? RULES[type] : '';
    bar.innerHTML = `<div class="virtual-rule-banner-toolbar">${INFO_ICON}<span>${esc(rule)}</span></div>`;
  }

  function closeMenus() {
    if (!bar) return;
    bar.querySelectorAll('.dropdown-menu.open').forEach((m) => m.classList.remove('open'));
  }

  function toggleMenu(id) {
    const menu = bar.querySelector('#' + id);
    if (!menu) return;
    const wasOpen = menu.classList.contains('open');
    closeMenus();
    if (!wasOpen) menu.classList.add('open');
  }

  // ---------- Filter menu ----------

  function renderFilterMenu() {
    const menu = bar && bar.querySelector('#filterMenu');
    if (!menu) return;
    const s = App.state;
    const fields = filterableFields();
    if (fields.length === 0) {
      menu.innerHTML = '<div class="filter-empty">暂无可筛选字段</div>';
      return;
    }
    let html = '<div class="dropdown-section-label">筛选条件</div>';
    if (s.filters.length >= 2) {
      const logic = s.filterLogic || 'and';
      html += '<div class="filter-logic-toggle">' +
        `<button class="logic-btn${logic === 'and' ? ' active' : ''}" data-action="set-logic" data-logic="and">满足全部 (且)</button>` +
        `<button class="logic-btn${logic === 'or' ? ' active' : ''}" data-action="set-logic" data-logic="or">满足任一 (或)</button>` +
        '</div>';
    }
    for (let idx = 0; idx < s.filters.length; idx++) html += filterRow(idx, fields);
    html += '<div class="filter-actions">' +
      `<button id="addFilter" class="btn btn-sm" data-action="add-filter">${App.icons.add(12)}<span>添加筛选条件</span></button>`;
    if (s.filters.length > 0) {
      html += '<button id="clearFilters" class="btn btn-sm btn-danger" data-action="clear-filters">清除全部筛选</button>';
    }
    menu.innerHTML = html + '</div>';
  }

  // Draws one condition as it is, or as render reconciles it: a condition
  // that is not a record still gets a row, with the first operator.
  function filterRow(idx, fields) {
    const stored = App.state.filters[idx];
    const cond = stored !== null && typeof stored === 'object' ? stored : {};
    const field = shownField(cond, fields);
    const ops = operatorSet(field.type);
    const operator = ops.some((op) => op.key === cond.operator) ? cond.operator : ops[0].key;
    const at = ` data-filter-idx="${idx}"`;

    const fieldSelect = `<select class="filter-select" data-type="field"${at}>` +
      fields.map((f) => `<option value="${esc(f.id)}"${selected(f === field)}>${esc(f.name)}</option>`).join('') +
      '</select>';
    const opSelect = `<select class="filter-select filter-operator" data-type="operator"${at}>` +
      ops.map((op) => `<option value="${op.key}"${selected(op.key === operator)}>${op.label}</option>`).join('') +
      '</select>';
    return `<div class="filter-row">${fieldSelect}${opSelect}${valueControl(field, cond, at)}` +
      `<button class="icon-btn remove-filter" title="移除" data-action="remove-filter"${at}>${App.icons.close(14)}</button></div>`;
  }

  function valueControl(field, cond, at) {
    const value = cond.value == null ? '' : cond.value;
    switch (field.type) {
      case 'text':
        return `<input type="text" class="filter-input" data-type="value"${at} value="${esc(value)}" placeholder="输入关键字">`;
      case 'single-select':
      case 'multi-select': {
        const labels = App.fields.normalizeOptions(field.options).map((o) => o.label);
        return `<select class="filter-select" data-type="value"${at}><option value="">— 请选择 —</option>` +
          labels.map((l) => `<option value="${esc(l)}"${selected(String(l) === String(value))}>${esc(l)}</option>`).join('') +
          '</select>';
      }
      case 'date': {
        let shown = '';
        if (typeof value === 'number') shown = App.utils.formatDate(value);
        else if (DAY_TEXT.test(value)) shown = value;
        return `<input type="date" class="filter-input" data-type="value"${at} value="${esc(shown)}">`;
      }
      case 'datetime':
        return timePicker(value, at);
      default:
        return `<input type="text" class="filter-input" data-type="value"${at} value="${esc(value)}" placeholder="筛选值">`;
    }
  }

  function timePicker(value, at) {
    const parts = App.utils.timeToParts(value);
    const options = (values, suffix, current) =>
      values.map((v) => `<option value="${v}"${selected(v === current)}>${v}${suffix}</option>`).join('');
    return `<div class="time-picker filter-time-picker" data-type="value"${at}>` +
      `<select class="time-period" data-part="period"${at}>${options(['上午', '下午'], '', parts.period)}</select>` +
      `<select class="time-hour" data-part="hour"${at}>${options(HOURS, '时', parts.hour)}</select>` +
      `<select class="time-minute" data-part="minute"${at}>${options(MINUTES, '分', parts.minute)}</select>` +
      '</div>';
  }

  // ---------- Sort menu ----------

  function renderSortMenu() {
    const menu = bar && bar.querySelector('#sortMenu');
    if (!menu) return;
    const s = App.state;
    const asc = s.sortOrder === 'asc';
    const keys = [{ key: 'createdAt', label: '创建时间' }]
      .concat(byOrder(s.currentFields).map((f) => ({ key: 'field_' + f.id, label: f.name })));
    let html = '<div class="dropdown-section-label">排序方式</div>';
    for (const k of keys) {
      const current = k.key === s.sortBy;
      html += `<div class="dropdown-item" data-action="sort-by" data-sort-key="${esc(k.key)}">` +
        `<span class="sort-mark">${current ? App.icons.check(14) : ''}</span>` +
        `<span class="sort-label">${esc(k.label)}</span>` +
        (current ? `<span class="sort-indicator">${asc ? App.icons.arrowUp(12) : App.icons.arrowDown(12)}</span>` : '') +
        '</div>';
    }
    html += '<div class="dropdown-divider"></div>' +
      '<div class="dropdown-item" data-action="toggle-order" data-toggle-order>' +
      `<span class="sort-mark"></span>${asc ? App.icons.arrowUp(14) : App.icons.arrowDown(14)}` +
      `<span>${asc ? '升序' : '降序'}</span></div>`;
    menu.innerHTML = html;
  }

  // ---------- Changes ----------

  // Applies one change to the list's settings and stores them; when storing
  // fails, the state and the page go back to the settings shown before.
  function commit(change, redraw) {
    if (!App.ui.changeSettings(change)) redraw = { filter: true, sort: true };
    if (redraw.filter) renderFilterMenu();
    if (redraw.sort) renderSortMenu();
    App.table.render();
  }

  const MENU_AND_TABLE = { filter: true };
  const TABLE_ONLY = {};
  const SORT_AND_TABLE = { sort: true };

  function conditionIndex(el) {
    const idx = Number(el.getAttribute('data-filter-idx'));
    return Number.isInteger(idx) && idx >= 0 && idx < App.state.filters.length ? idx : -1;
  }

  function onClick(e) {
    const t = e.target;
    const inMenu = t.closest('.dropdown-menu');
    const el = t.closest('[data-action]');
    const action = el && bar.contains(el) ? el.getAttribute('data-action') : null;
    // Work inside a menu, and the menu buttons themselves, must not reach the
    // page's own click handling.
    if (inMenu || action === 'toggle-menu') e.stopPropagation();
    if (inMenu && t.matches('input[type="date"]')) {
      try {
        t.showPicker();
      } catch (err) {
        // The browser may refuse; the field still takes typed dates.
      }
    }
    if (!action) return;
    switch (action) {
      case 'new-item': return newItem();
      case 'field-manager': return App.fields.openManager();
      case 'toggle-menu': return toggleMenu(el.getAttribute('data-menu'));
      case 'set-logic': {
        const logic = el.getAttribute('data-logic');
        return commit((n) => { n.filterLogic = logic; }, MENU_AND_TABLE);
      }
      case 'remove-filter': {
        const idx = conditionIndex(el);
        if (idx < 0) return;
        return commit((n) => { n.filters.splice(idx, 1); }, MENU_AND_TABLE);
      }
      case 'add-filter': {
        const first = filterableFields()[0];
        if (!first) return;
        return commit((n) => {
          n.filters.push({ fieldId: first.id, operator: defaultOperator(first.type), value: '' });
        }, MENU_AND_TABLE);
      }
      case 'clear-filters':
        return commit((n) => { n.filters = []; }, MENU_AND_TABLE);
      case 'sort-by': {
        const key = el.getAttribute('data-sort-key');
        return commit((n) => App.ui.toggleSort(n, key), SORT_AND_TABLE);
      }
      case 'toggle-order':
        return commit((n) => { n.sortOrder = n.sortOrder === 'asc' ? 'desc' : 'asc'; }, SORT_AND_TABLE);
    }
  }

  // Typing redraws only the table, so the input keeps the focus.
  function onInput(e) {
    const t = e.target;
    if (t.tagName !== 'INPUT' || t.getAttribute('data-type') !== 'value') return;
    const idx = conditionIndex(t);
    if (idx < 0) return;
    const value = t.value;
    commit((n) => { n.filters[idx].value = value; }, TABLE_ONLY);
  }

  function onChange(e) {
    const t = e.target;
    if (t.tagName !== 'SELECT') return;
    const idx = conditionIndex(t);
    if (idx < 0) return;
    const picker = t.closest('.filter-time-picker');
    if (picker) {
      const part = (name) => picker.querySelector(`[data-part="${name}"]`).value;
      const value = App.utils.parseTime(part('period'), part('hour'), part('minute'));
      return commit((n) => { n.filters[idx].value = value; }, TABLE_ONLY);
    }
    const value = t.value;
    switch (t.getAttribute('data-type')) {
      case 'field': {
        const id = Number(value);
        const field = filterableFields().find((f) => f.id === id);
        return commit((n) => {
          const cond = n.filters[idx];
          cond.fieldId = id;
          if (field) {
            cond.operator = defaultOperator(field.type);
            cond.value = '';
          }
        }, MENU_AND_TABLE);
      }
      case 'operator':
        return commit((n) => { n.filters[idx].operator = value; }, TABLE_ONLY);
      case 'value':
        return commit((n) => { n.filters[idx].value = value; }, TABLE_ONLY);
    }
  }

  // ---------- New item ----------

  function newItem() {
    const s = App.state;
    if (s.currentListId == null) {
      App.utils.toast('请先选择一个列表', 'error');
      return;
    }
    if (s.currentFields.length === 0) {
      App.utils.toast('请先添加字段', 'error');
      App.fields.openManager();
      return;
    }
    App.detail.openNew();
  }

  return { init, render, hide, showVirtualRule, renderFilterMenu, renderSortMenu };
})();
