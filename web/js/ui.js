// Helpers the modules share, so that each rule is written once: the failure
// toast, small value rules, the dialog layer's one convention, reordering
// rows by drag and drop, and changing the current list's sort and filters.
// Loaded after the page shell and before the modules; like them, it reaches
// other modules only through App at call time.
App.ui = (() => {
  // ---- failures ----

  /**
   * A request the store refused, or a write the browser refused: the page
   * stays as stored, and this says so in the red toast.
   * @param {unknown} err
   */
  function reportFailure(err) {
    const e = /** @type {any} */ (err);
    App.utils.toast(`操作失败：${String(e && e.message ? e.message : e).trim()}`, 'error');
  }

  // ---- small value rules ----

  /**
   * Null, absent and "" all mean no value.
   * @param {unknown} value
   * @returns {value is null | undefined | ''}
   */
  const isBlank = (value) => value === null || value === undefined || value === '';

  /**
   * Two digits, for hours, minutes, months and days.
   * @param {number} n
   */
  const pad2 = (n) => (n < 10 ? '0' : '') + n;

  /**
   * A document's `order` as a number; anything that is not one counts as 0.
   * @param {{order?: unknown} | null | undefined} doc
   */
  function orderOf(doc) {
    const n = Number(doc && doc.order);
    return Number.isFinite(n) ? n : 0;
  }

  /**
   * A copy sorted by `order`. The sort is stable: equal orders keep the order
   * the documents came in.
   * @template {{order?: unknown}} T
   * @param {readonly T[]} docs
   * @returns {T[]}
   */
  const byOrder = (docs) => docs.slice().sort((a, b) => orderOf(a) - orderOf(b));

  /**
   * The element an event happened on: a text node's parent.
   * @param {EventTarget | null} target
   * @returns {Element | null}
   */
  function elementOf(target) {
    if (target instanceof Element) return target;
    return target instanceof Node ? target.parentElement : null;
  }

  // ---- the dialog layer ----
  // Every dialog is one box in #modalOverlay, stamped with the name of the
  // module that owns it (data-dialog). An owner binds its handlers once, on
  // the layer, and they act only on a box it stamped: a box that replaced
  // it, opened by another owner, is left alone. The confirmation of the page
  // shell follows the same rule ("confirm").

  /** @type {Set<string>} */
  const boundOwners = new Set();

  function overlay() {
    return /** @type {HTMLElement} */ (document.getElementById('modalOverlay'));
  }

  /**
   * Opens a box on the dialog layer, stamped for its owner.
   * @param {string} owner
   * @param {string} html the box's content
   * @param {Record<string, string>} [attrs] more attributes of the box; `class` adds classes
   * @returns {HTMLElement}
   */
  function openDialog(owner, html, attrs = {}) {
    const box = /** @type {HTMLElement} */ (App.utils.openModal(html).firstElementChild);
    box.setAttribute('data-dialog', owner);
    for (const [name, value] of Object.entries(attrs)) {
      if (name === 'class') box.classList.add(...value.split(' ').filter(Boolean));
      else box.setAttribute(name, value);
    }
    return box;
  }

  /**
   * The box of `owner` around an event's target, or null when the event
   * happened elsewhere.
   * @param {Event} e
   * @param {string} owner
   * @returns {HTMLElement | null}
   */
  function dialogBox(e, owner) {
    const el = elementOf(e.target);
    const box = el ? el.closest('.modal[data-dialog]') : null;
    return box instanceof HTMLElement && box.getAttribute('data-dialog') === owner ? box : null;
  }

  /**
   * Binds an owner's handlers on the dialog layer, once for the page's life
   * (a second call does nothing). Each handler runs only for events inside a
   * box the owner stamped, and gets that box.
   * @param {string} owner
   * @param {Partial<Record<'click' | 'change' | 'keydown', (e: any, box: HTMLElement) => void>>} handlers
   */
  function bindDialog(owner, handlers) {
    if (boundOwners.has(owner)) return;
    boundOwners.add(owner);
    const layer = overlay();
    for (const [type, handler] of Object.entries(handlers)) {
      layer.addEventListener(type, (e) => {
        const box = dialogBox(e, owner);
        if (box && handler) handler(e, box);
      });
    }
  }

  // ---- reordering by drag and drop ----

  /**
   * Lets the rows inside `container` be dragged onto each other. Bound once:
   * the container outlives its rows, which may be redrawn at any time.
   * @param {HTMLElement} container
   * @param {object} how
   * @param {(el: Element) => HTMLElement | null} how.rowOf the draggable row around an element, or null
   * @param {(row: HTMLElement) => string | number} how.idOf
   * @param {string} how.marks selector of the rows whose drag marks a drag's end clears
   * @param {(fromId: string | number, toId: string | number, row: HTMLElement) => void} how.onDrop
   * @returns {{forget: () => void}} forget drops a drag whose rows were redrawn
   */
  function bindReorder(container, { rowOf, idOf, marks, onDrop }) {
    /** @type {string | number | null} */
    let draggedId = null;
    /** @param {Event} e */
    const rowAt = (e) => {
      const el = elementOf(e.target);
      return el ? rowOf(el) : null;
    };
    container.addEventListener('dragstart', (e) => {
      const row = rowAt(e);
      if (!row || !e.dataTransfer) return;
      draggedId = idOf(row);
      row.classList.add('dragging');
      e.dataTransfer.effectAllowed = 'move';
      e.dataTransfer.setData('text/plain', '');
    });
    container.addEventListener('dragover', (e) => {
      const row = rowAt(e);
      if (!row) return;
      e.preventDefault();
      if (draggedId !== null && idOf(row) !== draggedId) row.classList.add('drag-over');
    });
    container.addEventListener('dragleave', (e) => {
      const row = rowAt(e);
      // Passing onto the row's own children is not leaving it; the mark
      // would flicker until the next dragover.
      if (!row || (e.relatedTarget instanceof Node && row.contains(e.relatedTarget))) return;
      row.classList.remove('drag-over');
    });
    container.addEventListener('dragend', () => {
      container.querySelectorAll(marks).forEach((el) => el.classList.remove('dragging', 'drag-over'));
      draggedId = null;
    });
    container.addEventListener('drop', (e) => {
      const row = rowAt(e);
      if (!row) return;
      e.preventDefault();
      e.stopPropagation();
      const fromId = draggedId;
      const toId = idOf(row);
      if (fromId === null || fromId === toId) return;
      row.classList.remove('drag-over');
      draggedId = null;
      onDrop(fromId, toId, row);
    });
    return { forget: () => { draggedId = null; } };
  }

  // ---- the current list's settings ----

  /**
   * Applies one change to the current list's sort and filters and stores
   * them. The change works on copies; when storing fails, the state goes
   * back to the settings shown before and the failure is reported.
   * @param {(next: ListSettings) => void} change
   * @returns {boolean} whether the change was stored
   */
  function changeSettings(change) {
    const s = App.state;
    /** @type {ListSettings} */
    const before = { sortBy: s.sortBy, sortOrder: s.sortOrder, filters: s.filters, filterLogic: s.filterLogic };
    const next = { ...before, filters: s.filters.map((c) => ({ ...c })) };
    change(next);
    Object.assign(s, next);
    try {
      App.app.saveListSettings();
      return true;
    } catch (err) {
      Object.assign(s, before);
      reportFailure(err);
      return false;
    }
  }

  /**
   * The sort toggle: the key already sorted by flips its direction; a new
   * key starts ascending.
   * @param {ListSettings} settings
   * @param {string} key
   */
  function toggleSort(settings, key) {
    if (key === settings.sortBy) {
      settings.sortOrder = settings.sortOrder === 'asc' ? 'desc' : 'asc';
    } else {
      settings.sortBy = key;
      settings.sortOrder = 'asc';
    }
  }

  return {
    reportFailure,
    isBlank,
    pad2,
    orderOf,
    byOrder,
    elementOf,
    openDialog,
    dialogBox,
    bindDialog,
    bindReorder,
    changeSettings,
    toggleSort
  };
})();
