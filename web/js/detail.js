// The slide-in item panel. This first version shows an item's fields and
// values; saving, deleting and the per-type editors come with the panel's
// own work.
App.detail = (function () {
  let overlay = null;
  let panel = null;

  function esc(v) {
    return App.utils.escapeHtml(v);
  }

  function init() {
    overlay = document.getElementById('detailOverlay');
    panel = document.getElementById('detailPanel');
    overlay.addEventListener('click', close);
  }

  function byOrder(fields) {
    return fields.slice().sort((a, b) => (a.order || 0) - (b.order || 0));
  }

  function show(title, fields, item) {
    const body = fields.length === 0
      ? `<div class="empty-state">${App.icons.empty(48)}<div class="empty-title">暂无字段</div>` +
        '<div class="empty-desc">请先在字段管理中添加字段</div></div>'
      : fields.map((f) => {
        const value = item && item.data ? item.data[f.id] : undefined;
        const sys = f.systemKey ? ' <span class="detail-field-sys">[系统]</span>' : '';
        return `<div class="detail-field"><label class="detail-field-label">${esc(f.name)}${sys}</label>` +
          `${App.fields.renderFieldInput(f, value, item)}</div>`;
      }).join('');
    panel.innerHTML =
      `<div class="detail-header"><span class="detail-title">${title}</span>` +
      `<button id="detailClose" class="icon-btn" title="关闭">${App.icons.close(18)}</button></div>` +
      `<div class="detail-body">${body}</div>` +
      '<div class="detail-footer"><button id="detailCancel" class="btn">取消</button></div>';
    document.getElementById('detailClose').addEventListener('click', close);
    document.getElementById('detailCancel').addEventListener('click', close);
    overlay.classList.add('open');
    panel.classList.add('open');
  }

  function open(itemId) {
    const item = App.state.currentItems.find((i) => i.id === itemId);
    if (!item) return;
    show('编辑事项', byOrder(App.state.currentFields), item);
  }

  async function openVirtual(itemId, listId) {
    const item = await App.db.getItemById(itemId);
    if (!item) return;
    const fields = await App.db.getFieldsByListId(listId);
    show('编辑事项', byOrder(fields), item);
  }

  function openNew() {
    show('新建事项', byOrder(App.state.currentFields), null);
  }

  function close() {
    overlay.classList.remove('open');
    panel.classList.remove('open');
  }

  return { init, open, openVirtual, openNew, close };
})();
