// @ts-check
// Undo for the page's own changes. Every write the page makes ends in
// `done(message, change)`: the success toast carries "撤销" for a while, and
// the change joins a stack that Ctrl+Z takes from, newest first.
//
// A change says how to put back what was there, never how to redo what was
// done:
// - ops: documents to write back as they were ({collection, id, expected,
//   previous}); the server checks every `expected` against what it holds and
//   writes all of them or none, so a document changed since (on another
//   tab, say) is never overwritten;
// - trashEntryId: a delete, undone by restoring its recycle bin entry;
// - run: anything else, as a function (another module's own undo).
// They run in that order; the first refusal stops the undo there.
/**
 * One write the server checks and applies with the others of its change.
 * @typedef {object} RevertOp
 * @property {string} collection lists, fields, items or groups
 * @property {number} id
 * @property {unknown} expected the document as the change left it; null: it must not exist
 * @property {unknown} previous the document to put back; null: into the recycle bin
 */

/**
 * @typedef {object} UndoChange
 * @property {RevertOp[]} [ops]
 * @property {number | string} [trashEntryId]
 * @property {() => Promise<unknown>} [run]
 */

/**
 * @typedef {object} UndoModule
 * @property {() => void} init
 * @property {(message: string, change: UndoChange | null | undefined) => void} done
 * @property {() => Promise<boolean>} undoLatest
 * @property {() => number} size how many changes can be undone
 * @property {(e: KeyboardEvent) => boolean} isUndoKey
 */

App.undo = (() => {
  // Changes kept; older ones fall off the bottom.
  const KEEP = 30;
  const TOAST_MS = 8000;
  const FADE_MS = 300;

  /** @type {{message: string, change: UndoChange, toast: HTMLElement | null}[]} */
  const stack = [];
  // One undo at a time: a second Ctrl+Z waits for nothing and does nothing.
  let running = false;

  const hasOps = (c) => Array.isArray(c.ops) && c.ops.length > 0;
  const isEmpty = (c) => !c || (!hasOps(c) && (c.trashEntryId === undefined || c.trashEntryId === null) &&
    typeof c.run !== 'function');

  /**
   * @param {string} message
   * @param {UndoChange | null | undefined} change
   */
  function done(message, change) {
    if (isEmpty(change)) {
      App.utils.toast(message, 'success');
      return;
    }
    const entry = { message, change: /** @type {UndoChange} */ (change), toast: null };
    stack.push(entry);
    if (stack.length > KEEP) stack.splice(0, stack.length - KEEP);
    entry.toast = showToast(entry);
  }

  function showToast(entry) {
    const container = document.getElementById('toastContainer');
    if (!container) return null;
    const box = document.createElement('div');
    box.className = 'toast toast-success toast-undo';
    const text = document.createElement('span');
    text.className = 'toast-text';
    text.textContent = entry.message;
    const button = document.createElement('button');
    button.type = 'button';
    button.className = 'toast-undo-btn';
    button.textContent = '撤销';
    button.addEventListener('click', () => { undoEntry(entry); });
    box.append(text, button);
    container.appendChild(box);
    setTimeout(() => dropToast(entry, box), TOAST_MS);
    return box;
  }

  function dropToast(entry, box) {
    if (entry && entry.toast === box) entry.toast = null;
    if (!box.isConnected) return;
    box.style.transition = 'opacity 0.3s';
    box.style.opacity = '0';
    setTimeout(() => box.remove(), FADE_MS);
  }

  // The server's word for a refusal, without its status.
  function reason(err) {
    const text = String(err && /** @type {any} */ (err).message ? /** @type {any} */ (err).message : err).trim();
    const m = /^(\d{3}) ([\s\S]*)$/.exec(text);
    if (!m) return { status: 0, text };
    let body = m[2].trim();
    try {
      const parsed = JSON.parse(body);
      if (parsed && typeof parsed.error === 'string') body = parsed.error;
    } catch (e) {
      // A plain-text body is the message itself.
    }
    return { status: Number(m[1]), text: body };
  }

  /** @param {UndoChange} change */
  async function apply(change) {
    if (hasOps(change)) await App.db.revert(/** @type {RevertOp[]} */ (change.ops));
    let restored = null;
    if (change.trashEntryId !== undefined && change.trashEntryId !== null) {
      restored = await App.db.restoreTrash(change.trashEntryId);
    }
    if (typeof change.run === 'function') await change.run();
    return restored;
  }

  // Undoes one change of the stack, wherever it stands in it; it leaves the
  // stack whatever the answer, since a refusal now is a refusal later too.
  async function undoEntry(entry) {
    const at = stack.indexOf(entry);
    if (at < 0 || running) return false;
    running = true;
    stack.splice(at, 1);
    if (entry.toast) dropToast(entry, entry.toast);
    try {
      const restored = await apply(entry.change);
      const listBack = restored && /** @type {any} */ (restored).listRestored;
      App.utils.toast(listBack ? '已撤销，所在列表也已恢复' : '已撤销', 'success');
      return true;
    } catch (err) {
      const r = reason(err);
      if (r.status === 409) App.utils.toast(`无法撤销：内容在此之后已被修改（${r.text}），未做任何改动`, 'error');
      else if (r.status === 404) App.utils.toast('无法撤销：回收站中已没有这一项', 'error');
      else App.ui.reportFailure(err);
      return false;
    } finally {
      running = false;
      await reload();
    }
  }

  // What the page shows comes from the server again: an undo may touch any
  // list, field, item or group.
  async function reload() {
    try {
      await App.app.refreshAll();
    } catch (err) {
      App.ui.reportFailure(err);
    }
  }

  function undoLatest() {
    const entry = stack[stack.length - 1];
    if (!entry) {
      App.utils.toast('没有可以撤销的操作', 'info');
      return Promise.resolve(false);
    }
    return undoEntry(entry);
  }

  /** @param {KeyboardEvent} e */
  function isUndoKey(e) {
    return (e.ctrlKey || e.metaKey) && !e.shiftKey && !e.altKey && (e.key === 'z' || e.key === 'Z');
  }

  // Ctrl+Z belongs to a text field while one has the focus (its own undo),
  // and to nothing while a dialog or the panel is open.
  /** @param {KeyboardEvent} e */
  function onKeyDown(e) {
    if (!isUndoKey(e) || App.keys.typing(e)) return;
    const modal = document.getElementById('modalOverlay');
    const panel = document.getElementById('detailPanel');
    if ((modal && modal.classList.contains('open')) || (panel && panel.classList.contains('open'))) return;
    e.preventDefault();
    undoLatest();
  }

  function init() {
    document.addEventListener('keydown', onKeyDown);
  }

  return { init, done, undoLatest, size: () => stack.length, isUndoKey };
})();
