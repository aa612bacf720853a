// The bar above the table. This first version offers the new-item and
// field-manager buttons and the system view banner; the filter and sort
// menus come with the toolbar's own work.
App.toolbar = (function () {
  let bar = null;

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

  function init() {
    bar = document.getElementById('toolbar');
  }

  function render() {
    if (App.state.currentListId == null) {
      hide();
      return;
    }
    bar.innerHTML =
      `<button id="btnNewItem" class="btn btn-primary">${App.icons.add(14)}<span>新建事项</span></button>` +
      '<div class="toolbar-divider"></div>' +
      '<div class="toolbar-spacer"></div>' +
      `<button id="btnFieldMgr" class="btn">${App.icons.settings(14)}<span>字段管理</span></button>`;
    document.getElementById('btnNewItem').addEventListener('click', newItem);
    document.getElementById('btnFieldMgr').addEventListener('click', () => App.fields.openManager());
  }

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

  function hide() {
    bar.innerHTML = '';
  }

  function showVirtualRule(type) {
    bar.innerHTML = `<div class="virtual-rule-banner-toolbar">${INFO_ICON}<span>${App.utils.escapeHtml(RULES[type] || '')}</span></div>`;
  }

  // The menus are not drawn yet, so there is nothing to redraw.
  function renderFilterMenu() {}
  function renderSortMenu() {}

  return { init, render, hide, showVirtualRule, renderFilterMenu, renderSortMenu };
})();
