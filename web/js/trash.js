// @ts-check
// The recycle bin "回收站" in the content area: every entry the page's
// deletes made (an item; a list with its fields and items; a field with its
// values; a group), newest first, each with "恢复" and "彻底删除", and
// "清空回收站" above them. The server keeps entries for 30 days.
/**
 * @typedef {object} TrashModule
 * @property {() => void} init
 * @property {(entries: TrashEntry[]) => void} draw
 */

App.trash = (() => {
  const KINDS = { item: '事项', list: '列表', field: '字段', group: '分组' };

  const esc = (v) => App.utils.escapeHtml(v);

  /** @type {TrashEntry[]} */
  let shown = [];

  const kindOf = (k) => (Object.prototype.hasOwnProperty.call(KINDS, k) ? KINDS[k] : String(k));

  function holds(e) {
    const c = e.counts || {};
    const items = Number(c.items) || 0;
    const fields = Number(c.fields) || 0;
    if (e.kind === 'list') return `${fields} 个字段，${items} 条事项`;
    if (e.kind === 'field') return `${items} 条事项中的值`;
    return '';
  }

  function row(e) {
    const name = e.name === undefined || e.name === null || e.name === '' ? '(未命名)' : String(e.name);
    const id = esc(e.id);
    const cell = (v) => (v ? esc(v) : '<span class="cell-empty">—</span>');
    return `<tr data-trash-id="${id}">` +
      `<td><span class="cell-text" title="${esc(name)}">${esc(name)}</span></td>` +
      `<td><span class="cell-tag">${esc(kindOf(e.kind))}</span></td>` +
      `<td>${cell(e.kind === 'list' ? '' : e.listName)}</td>` +
      `<td><span class="cell-date">${esc(App.utils.formatDateTime(e.deletedAt))}</span></td>` +
      `<td>${cell(holds(e))}</td>` +
      '<td><div class="trash-actions">' +
      `<button type="button" class="btn btn-sm" data-trash-action="restore" data-trash-id="${id}" aria-label="恢复「${esc(name)}」">恢复</button>` +
      `<button type="button" class="btn btn-sm btn-danger" data-trash-action="purge" data-trash-id="${id}" aria-label="彻底删除「${esc(name)}」">彻底删除</button>` +
      '</div></td></tr>';
  }

  function draw(entries) {
    shown = Array.isArray(entries) ? entries : [];
    const head = '<div class="trash-head"><span class="trash-note">删除的内容在这里保留 30 天，可以恢复</span>' +
      (shown.length ? '<button type="button" class="btn btn-sm btn-danger" data-trash-action="empty">清空回收站</button>' : '') +
      '</div>';
    if (!shown.length) {
      App.table.renderOther(`<div class="trash-view">${head}<div class="empty-state">${App.icons.empty(64)}` +
        '<div class="empty-title">回收站是空的</div><div class="empty-desc">删除的事项、列表、字段和分组会先放在这里</div></div></div>');
      return;
    }
    App.table.renderOther(`<div class="trash-view">${head}<table class="table trash-table"><thead><tr>` +
      ['名称', '类型', '所在列表', '删除时间', '内容', '操作'].map((h) => `<th><span class="col-label">${h}</span></th>`).join('') +
      `</tr></thead><tbody>${shown.map(row).join('')}</tbody></table></div>`);
  }

  // The bin and the sidebar again; the focus goes to the row that took the
  // place of the one acted on, else to the view.
  async function redraw(at) {
    await App.app.refreshLists();
    if (!App.app.showingTrash()) return;
    await App.app.showTrash();
    const wrap = document.getElementById('tableWrap');
    const rows = wrap ? wrap.querySelectorAll('tbody tr[data-trash-id]') : [];
    const next = rows[Math.min(at, rows.length - 1)];
    const target = next ? next.querySelector('[data-trash-action="restore"]') : wrap && wrap.querySelector('.trash-view');
    if (target) App.keys.focus(/** @type {HTMLElement} */ (target));
  }

  async function restore(id, at) {
    try {
      const answer = await App.db.restoreTrash(id);
      App.utils.toast(answer && answer.listRestored ? '已恢复，所在列表也一起恢复了' : '已恢复', 'success');
    } catch (err) {
      App.ui.reportFailure(err);
    }
    await App.app.refreshGroups();
    await redraw(at);
  }

  function purge(id, at) {
    const entry = shown.find((e) => String(e.id) === String(id));
    const name = entry ? String(entry.name || '(未命名)') : '';
    App.utils.confirm('彻底删除', `「${name}」将被永久删除，无法恢复`, async () => {
      try {
        await App.db.purgeTrash(id);
        App.utils.toast('已彻底删除', 'success');
      } catch (err) {
        App.ui.reportFailure(err);
      }
      await redraw(at);
    });
  }

  function empty() {
    App.utils.confirm('清空回收站', `回收站中的 ${shown.length} 项将被永久删除，无法恢复`, async () => {
      try {
        await App.db.emptyTrash();
        App.utils.toast('回收站已清空', 'success');
      } catch (err) {
        App.ui.reportFailure(err);
      }
      await redraw(0);
    }, { okLabel: '清空' });
  }

  /** @param {MouseEvent} e */
  function onClick(e) {
    if (!App.app.showingTrash()) return;
    const el = App.ui.elementOf(e.target);
    const button = el && el.closest('[data-trash-action]');
    if (!button) return;
    const id = button.getAttribute('data-trash-id');
    const rows = Array.from(document.querySelectorAll('#tableWrap tbody tr[data-trash-id]'));
    const at = Math.max(0, rows.findIndex((r) => r.getAttribute('data-trash-id') === id));
    const action = button.getAttribute('data-trash-action');
    if (action === 'restore') restore(id, at);
    else if (action === 'purge') purge(id, at);
    else if (action === 'empty') empty();
  }

  function init() {
    const wrap = document.getElementById('tableWrap');
    if (wrap) wrap.addEventListener('click', onClick);
  }

  return { init, draw };
})();
