// @ts-check
// The bar above the table: the new-item button, the filter and sort menus and
// the field manager button in list mode; a line stating the rule of a system
// view otherwise. Its events are bound once on the bar itself, so redrawing a
// menu never has to bind anything again.
/**
 * @typedef {object} ToolbarModule
 * @property {() => void} init
 * @property {() => void} render
 * @property {() => void} hide
 * @property {(type: string) => void} showVirtualRule
 * @property {() => void} renderFilterMenu
 * @property {() => void} renderSortMenu
 */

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
    datetime: MOMENT_OPERATORS,
    checklist: App.checklist.OPERATORS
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

  /**
   * @template {{order?: unknown}} T
   * @param {T[]} fields
   */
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
      const t = App.ui.elementOf(e.target);
      if (t && t.closest('.dropdown') && bar.contains(t)) return;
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
    // Redrawn under the focus too (after the field manager closes, say).
    App.keys.keepFocus(bar, () => draw());
  }

  function draw() {
    bar.innerHTML =
      `<button id="btnNewItem" class="btn btn-primary" data-action="new-item">${App.icons.add(14)}<span>新建事项</span></button>` +
      '<div class="toolbar-divider"></div>' +
      '<div id="filterDropdown" class="dropdown">' +
      '<button id="btnFilter" class="btn" data-action="toggle-menu" data-menu="filterMenu" ' +
      `aria-haspopup="dialog" aria-expanded="false" aria-controls="filterMenu">${App.icons.filter(14)}<span>筛选</span></button>` +
      '<div id="filterMenu" class="dropdown-menu" role="dialog" aria-label="筛选条件"></div></div>' +
      '<div id="sortDropdown" class="dropdown">' +
      '<button id="btnSort" class="btn" data-action="toggle-menu" data-menu="sortMenu" ' +
      `aria-haspopup="menu" aria-expanded="false" aria-controls="sortMenu">${App.icons.sort(14)}<span>排序</span></button>` +
      '<div id="sortMenu" class="dropdown-menu" role="menu" aria-label="排序方式"></div></div>' +
      hideDoneToggle() +
      '<div class="toolbar-spacer"></div>' +
      `<button id="btnExportCsv" class="btn" data-action="export-csv">${App.icons.download(14)}<span>导出CSV</span></button>` +
      `<button id="btnFieldMgr" class="btn" data-action="field-manager">${App.icons.settings(14)}<span>字段管理</span></button>`;
    renderFilterMenu();
    renderSortMenu();
  }

  // Only in a list whose finished rows can be told (the tick box's field).
  function hideDoneToggle() {
    if (!App.table.doneField(App.state.currentFields)) return '';
    const on = App.state.hideDone === true;
    return `<button id="btnHideDone" class="btn${on ? ' btn-active' : ''}" data-action="toggle-hide-done" ` +
      `aria-pressed="${on}">${App.icons.check(14)}<span>隐藏已完成</span></button>`;
  }

  function hide() {
    bar.innerHTML = '';
  }

  // A view's rule, and the new-item button that adds to a chosen list.
  function showVirtualRule(type) {
    const rule = Object.prototype.hasOwnProperty.call(RULES, type) ? RULES[type] : '';
    bar.innerHTML =
      `<button id="btnNewItem" class="btn btn-primary" data-action="new-item">${App.icons.add(14)}<span>新建事项</span></button>` +
      '<div class="toolbar-divider"></div>' +
      `<div class="virtual-rule-banner-toolbar">${INFO_ICON}<span>${esc(rule)}</span></div>`;
  }

  // The day a new item of a view is due: tomorrow in 即将到期 (today has
  // its own view), else today; at local midnight.
  function viewDay(type) {
    const now = new Date();
    return new Date(now.getFullYear(), now.getMonth(), now.getDate() + (type === 'upcoming' ? 1 : 0)).getTime();
  }

  function closeMenus() {
    if (!bar) return;
    bar.querySelectorAll('.dropdown-menu.open').forEach((m) => m.classList.remove('open'));
    bar.querySelectorAll('[aria-expanded="true"]').forEach((b) => b.setAttribute('aria-expanded', 'false'));
  }

  function toggleMenu(id) {
    const menu = bar.querySelector('#' + id);
    if (!menu) return;
    const wasOpen = menu.classList.contains('open');
    closeMenus();
    if (wasOpen) return;
    menu.classList.add('open');
    const button = bar.querySelector(`[data-menu="${id}"]`);
    if (button) button.setAttribute('aria-expanded', 'true');
  }

  // The filter and sort buttons show what is in force: the number of
  // conditions, and the sort field with its direction when it is not the
  // default (newest first).
  function showState() {
    const s = App.state;
    const filterButton = bar && bar.querySelector('#btnFilter');
    const sortButton = bar && bar.querySelector('#btnSort');
    if (!filterButton || !sortButton) return;
    const count = Array.isArray(s.filters) ? s.filters.length : 0;
    filterButton.classList.toggle('btn-active', count > 0);
    filterButton.innerHTML = `${App.icons.filter(14)}<span>筛选</span>` +
      (count > 0 ? `<span class="btn-badge">${count}</span><span class="sr-only">个条件</span>` : '');
    const sorted = !(s.sortBy === 'createdAt' && s.sortOrder !== 'asc');
    const key = s.sortBy === 'createdAt' ? null : App.state.currentFields.find((f) => `field_${f.id}` === s.sortBy);
    const name = s.sortBy === 'createdAt' ? '创建时间' : key ? key.name : '';
    sortButton.classList.toggle('btn-active', sorted);
    sortButton.innerHTML = `${App.icons.sort(14)}<span>排序</span>` +
      (sorted ? `<span class="btn-detail" title="${esc(name)}">${esc(name)} ${s.sortOrder === 'asc' ? '↑' : '↓'}</span>` : '');
  }

  // ---------- Filter menu ----------

  function renderFilterMenu() {
    const menu = bar && bar.querySelector('#filterMenu');
    if (!menu) return;
    const s = App.state;
    const fields = filterableFields();
    showState();
    if (fields.length === 0) {
      menu.innerHTML = '<div class="filter-empty">暂无可筛选字段</div>';
      return;
    }
    let html = '<div class="dropdown-section-label">筛选条件</div>';
    if (s.filters.length >= 2) {
      const logic = s.filterLogic || 'and';
      html += '<div class="filter-logic-toggle">' +
        `<button class="logic-btn${logic === 'and' ? ' active' : ''}" data-action="set-logic" data-logic="and" aria-pressed="${logic === 'and'}">满足全部 (且)</button>` +
        `<button class="logic-btn${logic === 'or' ? ' active' : ''}" data-action="set-logic" data-logic="or" aria-pressed="${logic === 'or'}">满足任一 (或)</button>` +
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

    const n = idx + 1;
    const fieldSelect = `<select class="filter-select" data-type="field"${at} aria-label="条件${n}的字段">` +
      fields.map((f) => `<option value="${esc(f.id)}"${selected(f === field)}>${esc(f.name)}</option>`).join('') +
      '</select>';
    const opSelect = `<select class="filter-select filter-operator" data-type="operator"${at} aria-label="条件${n}的比较方式">` +
      ops.map((op) => `<option value="${op.key}"${selected(op.key === operator)}>${op.label}</option>`).join('') +
      '</select>';
    return `<div class="filter-row" role="group" aria-label="条件${n}">${fieldSelect}${opSelect}` +
      `${valueControl(field, cond, `${at} aria-label="条件${n}的值"`)}` +
      `<button class="icon-btn remove-filter" title="移除" aria-label="移除条件${n}" data-action="remove-filter"${at}>${App.icons.close(14)}</button></div>`;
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
      case 'checklist':
        // The operator says it all.
        return '';
      default:
        return `<input type="text" class="filter-input" data-type="value"${at} value="${esc(value)}" placeholder="筛选值">`;
    }
  }

  function timePicker(value, at) {
    const parts = App.utils.timeToParts(value);
    const options = (values, suffix, current) =>
      values.map((v) => `<option value="${v}"${selected(v === current)}>${v}${suffix}</option>`).join('');
    // `at` carries the value's name; each select is named by its part.
    const idx = at.replace(/ aria-label=.*$/, '');
    return `<div class="time-picker filter-time-picker" data-type="value"${at} role="group">` +
      `<select class="time-period" data-part="period"${idx} aria-label="上午或下午">${options(['上午', '下午'], '', parts.period)}</select>` +
      `<select class="time-hour" data-part="hour"${idx} aria-label="时">${options(HOURS, '时', parts.hour)}</select>` +
      `<select class="time-minute" data-part="minute"${idx} aria-label="分">${options(MINUTES, '分', parts.minute)}</select>` +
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
    showState();
    let html = '<div class="dropdown-section-label" role="presentation">排序方式</div>';
    for (const k of keys) {
      const current = k.key === s.sortBy;
      html += `<div class="dropdown-item" data-action="sort-by" data-sort-key="${esc(k.key)}" ` +
        `role="menuitemradio" aria-checked="${current}" tabindex="-1">` +
        `<span class="sort-mark">${current ? App.icons.check(14) : ''}</span>` +
        `<span class="sort-label">${esc(k.label)}</span>` +
        (current ? `<span class="sort-indicator">${asc ? App.icons.arrowUp(12) : App.icons.arrowDown(12)}</span>` : '') +
        '</div>';
    }
    html += '<div class="dropdown-divider" role="separator"></div>' +
      '<div class="dropdown-item" data-action="toggle-order" data-toggle-order role="menuitem" tabindex="-1">' +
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
      case 'toggle-hide-done': {
        App.app.setHideDone(!App.state.hideDone);
        render();
        return App.table.render();
      }
      case 'export-csv': return void App.exporter.downloadCsv();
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
    if (s.currentListId == null && s.virtualView) {
      const target = App.app.targetListId();
      if (target === null) {
        App.utils.toast('请先新建一个列表', 'error');
        return;
      }
      App.detail.openNewIn(target, viewDay(s.virtualView));
      return;
    }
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
