// @ts-check
// Helpers the modules share, so that each rule is written once: the failure
// toast, small value rules, the dialog layer's one convention, reordering
// rows by drag and drop, and changing the current list's sort and filters.
// Loaded after the page shell and before the modules; like them, it reaches
// other modules only through App at call time.
//
// The page shell (index.html) creates App, App.state and App.utils before
// any script runs; their types are stated here, in the first script that is
// type-checked, beside this module's own.

/**
 * The page's one namespace: the shared state, the shell's utilities, and one
 * singleton per script.
 * @typedef {object} AppNamespace
 * @property {AppState} state
 * @property {UtilsModule} utils
 * @property {UiModule} ui
 * @property {IconsModule} icons
 * @property {DbModule} db
 * @property {RecurModule} recur
 * @property {NavModule} nav
 * @property {FieldsModule} fields
 * @property {FieldTypesModule} fieldTypes
 * @property {ChecklistModule} checklist
 * @property {ToolbarModule} toolbar
 * @property {TableModule} table
 * @property {DetailModule} detail
 * @property {KeysModule} keys
 * @property {UndoModule} undo
 * @property {TrashModule} trash
 * @property {SearchModule} search
 * @property {ExporterModule} exporter
 * @property {QuickAddModule} quickAdd
 * @property {AppModule} app
 */

/**
 * The shared client state: the only place modules keep lists, fields and items.
 * @typedef {object} AppState
 * @property {number | null} currentListId
 * @property {ListDoc[]} lists active lists, in the order the store gave them
 * @property {FieldDoc[]} currentFields
 * @property {ItemDoc[]} currentItems
 * @property {string} sortBy "createdAt" or "field_" and a field id
 * @property {string} sortOrder "asc" or "desc"
 * @property {FilterCondition[]} filters
 * @property {string} filterLogic "and" or "or"
 * @property {Record<string, boolean>} collapsedGroups
 * @property {GroupDoc[]} groups
 * @property {ListDoc[]} archivedLists
 * @property {boolean} showArchivedView
 * @property {string | null} virtualView "upcoming", "overdue", "today" or null
 * @property {VirtualItem[]} virtualItems
 * @property {{upcoming: number, overdue: number, today: number} | null} viewCounts
 * @property {boolean} hideDone the current list hides its finished rows
 * @property {number | null} lastListId the list new items of a system view go to
 * @property {number | null} trashCount entries in the recycle bin, as counted last
 */

/**
 * The shell's utilities (index.html).
 * @typedef {object} UtilsModule
 * @property {(str: unknown) => string} escapeHtml
 * @property {(msg: string, type?: string) => void} toast
 * @property {(innerHTML: string) => HTMLElement} openModal the dialog layer, holding one new box
 * @property {() => void} closeModal
 * @property {(text: string, subtext: string, onConfirm: () => unknown, opts?: ConfirmOptions) => void} confirm
 * @property {(ts: number) => string} formatDate
 * @property {(ts: number) => string} formatDateTime
 * @property {(str: string) => number | null} parseDate
 * @property {(str: string) => number | null} parseDateTime
 * @property {(val: unknown) => string} formatTime
 * @property {(period: string, hour12: string, minute: string) => string} parseTime
 * @property {(val: unknown) => {period: string, hour: string, minute: string}} timeToParts
 */

/**
 * @typedef {object} ConfirmOptions
 * @property {string} [okLabel]
 * @property {string} [okClass]
 * @property {() => unknown} [onCancel] runs after "取消" closed the dialog
 * @property {string} [icon] markup drawn instead of the bin, for a confirmation that deletes nothing
 */

/**
 * @typedef {object} UiModule
 * @property {(err: unknown) => void} reportFailure
 * @property {(value: unknown) => boolean} isBlank
 * @property {(n: number) => string} pad2
 * @property {(doc: {order?: unknown} | null | undefined) => number} orderOf
 * @property {<T extends {order?: unknown}>(docs: readonly T[]) => T[]} byOrder
 * @property {(target: EventTarget | null) => Element | null} elementOf
 * @property {(owner: string, html: string, attrs?: Record<string, string>) => HTMLElement} openDialog
 * @property {(e: Event, owner: string) => HTMLElement | null} dialogBox
 * @property {(owner: string, handlers: DialogHandlers) => void} bindDialog
 * @property {(container: HTMLElement, how: ReorderOptions) => {forget: () => void}} bindReorder
 * @property {(change: (next: ListSettings) => void) => boolean} changeSettings
 * @property {(settings: ListSettings, key: string) => void} toggleSort
 */

/**
 * An owner's handlers on the dialog layer; each gets the event and the
 * owner's box it happened in.
 * @typedef {object} DialogHandlers
 * @property {(e: MouseEvent, box: HTMLElement) => void} [click]
 * @property {(e: Event, box: HTMLElement) => void} [change]
 * @property {(e: KeyboardEvent, box: HTMLElement) => void} [keydown]
 */

/**
 * @typedef {object} ReorderOptions
 * @property {(el: Element) => Element | null} rowOf the draggable row around an element, or null
 * @property {(row: Element) => any} idOf
 * @property {string} marks selector of the rows whose drag marks a drag's end clears
 * @property {(fromId: any, toId: any, row: Element) => void} onDrop
 */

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
   * @param {DialogHandlers} handlers
   */
  function bindDialog(owner, handlers) {
    if (boundOwners.has(owner)) return;
    boundOwners.add(owner);
    const layer = overlay();
    for (const [type, handler] of Object.entries(handlers)) {
      layer.addEventListener(type, (e) => {
        const box = dialogBox(e, owner);
        // Each handler is bound to the event type it is named for.
        if (box && handler) /** @type {(e: Event, box: HTMLElement) => void} */ (handler)(e, box);
      });
    }
  }

  // ---- reordering by drag and drop ----

  /**
   * Lets the rows inside `container` be dragged onto each other. Bound once:
   * the container outlives its rows, which may be redrawn at any time.
   * @param {HTMLElement} container
   * @param {ReorderOptions} how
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
