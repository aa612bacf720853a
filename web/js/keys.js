// The keyboard: the page's shortcuts with their "?" help, and the rules that
// every layer opened above the page follows (the detail panel, a dialog, a
// toolbar menu, the inline-edit popover, the time grid). A layer takes the
// focus when it opens; a modal one (panel, dialog) keeps Tab inside itself;
// Esc closes the innermost one; when it closes, the focus goes back where it
// was before, or to what now stands in its place after a redraw.
//
// The layers are watched rather than told: each is open while it carries the
// state class the stylesheet shows it by (`open`, no `popover-hidden`, the
// time grid in the page), so the modules that own them need no call here.
/**
 * An addition beside the modules of the page: the keyboard layer.
 * @typedef {object} KeysModule
 * @property {() => void} init
 * @property {(root: ParentNode) => HTMLElement[]} focusables
 * @property {(e: KeyboardEvent) => boolean} typing
 * @property {() => void} openHelp
 * @property {() => void} focusSearch
 * @property {(el: Element | null) => boolean} inLayers
 * @property {(region: HTMLElement | null, draw: () => void) => void} keepFocus
 * @property {(el: HTMLElement | null) => void} focus
 * @property {(el: Element | null) => (() => HTMLElement | null) | null} finderOf finds an element again after a redraw
 */

App.keys = (() => {
  /**
   * @typedef {object} LayerKind
   * @property {string} name
   * @property {() => HTMLElement | null} find the layer's element while it is open
   * @property {boolean} modal Tab stays inside it
   * @property {(el: HTMLElement) => void} dismiss what Esc does
   * @property {(el: HTMLElement) => HTMLElement | null} first where the focus goes when it opens
   */
  /**
   * @typedef {object} Layer
   * @property {LayerKind} kind
   * @property {HTMLElement} el
   * @property {(() => HTMLElement | null) | null} back finds where the focus returns
   */

  const FOCUSABLE = 'a[href], button:not([disabled]), input:not([disabled]):not([type="hidden"]), ' +
    'select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

  /**
   * The elements of `root` that Tab reaches, in document order.
   * @param {ParentNode} root
   * @returns {HTMLElement[]}
   */
  function focusables(root) {
    return /** @type {HTMLElement[]} */ (Array.from(root.querySelectorAll(FOCUSABLE)))
      .filter((el) => el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden');
  }

  /**
   * @param {HTMLElement | null} el
   * @param {string} selector
   * @returns {HTMLElement | null}
   */
  const pick = (el, selector) => (el ? /** @type {HTMLElement | null} */ (el.querySelector(selector)) : null);

  /** @param {HTMLElement | null} el */
  const click = (el) => { if (el) el.click(); };

  /**
   * A closed-state-aware lookup: the element, when it shows its layer.
   * @param {string} selector
   * @param {(el: HTMLElement) => boolean} isOpen
   * @returns {() => HTMLElement | null}
   */
  function openOne(selector, isOpen) {
    return () => {
      const el = /** @type {HTMLElement | null} */ (document.querySelector(selector));
      return el && isOpen(el) ? el : null;
    };
  }

  const hasOpen = (/** @type {HTMLElement} */ el) => el.classList.contains('open');

  // Bottom to top, as the stylesheet stacks them: toolbar menus, the detail
  // panel, the dialog layer, the inline-edit popover, the time grid.
  /** @type {LayerKind[]} */
  const KINDS = [
    {
      name: 'menu',
      find: openOne('#toolbar .dropdown-menu.open', hasOpen),
      modal: false,
      // The toolbar closes its menus on any click outside them.
      dismiss: () => document.body.click(),
      first: (el) => pick(el, '[aria-checked="true"]') || focusables(el)[0] || null
    },
    {
      name: 'panel',
      find: openOne('#detailPanel', hasOpen),
      modal: true,
      dismiss: (el) => click(pick(el, '#detailClose')),
      first: (el) => focusables(pick(el, '.detail-body') || el)[0] || pick(el, '#detailClose')
    },
    {
      name: 'dialog',
      find: openOne('#modalOverlay', hasOpen),
      modal: true,
      // Esc is the dialog's own way out: its "取消" or "关闭".
      dismiss: (el) => {
        const out = pick(el, '[data-dismiss]') ||
          pick(el, '.modal-footer [id$="Cancel"], .modal-footer [id$="Close"]');
        if (out) out.click();
        else App.utils.closeModal();
      },
      first: (el) => pick(el, '[autofocus]') || focusables(pick(el, '.modal-body') || el)[0] || focusables(el)[0] || null
    },
    {
      name: 'popover',
      find: openOne('body > .popover', (el) => !el.classList.contains('popover-hidden')),
      modal: false,
      // Multiple choice has its own "取消"; single choice closes as on a
      // click outside it.
      dismiss: (el) => {
        const cancel = pick(el, '.popover-cancel');
        if (cancel) cancel.click();
        else App.table.closePopover();
      },
      first: (el) => pick(el, '[role="option"][aria-selected="true"]') || pick(el, '[role="option"]') || focusables(el)[0] || null
    },
    {
      name: 'time grid',
      find: openOne('body > .time-grid-panel', () => true),
      modal: false,
      dismiss: (el) => click(pick(el, '[data-role="close"]')),
      first: (el) => pick(el, '.time-cell.selected') || focusables(el)[0] || null
    }
  ];

  /** @type {Layer[]} */
  const layers = [];
  // The elements focused last, newest first.
  /** @type {HTMLElement[]} */
  const history = [];

  /**
   * How to find again, after a redraw, the element that had the focus: the
   * same element while it is in the page, else the one with its id, or the
   * same control of the same row or entry, or that row or entry.
   * @param {Element | null} el
   * @returns {(() => HTMLElement | null) | null}
   */
  function finderOf(el) {
    if (!(el instanceof HTMLElement) || el === document.body) return null;
    const id = el.id;
    // A row or entry is found by its own key; a control by its row's key and
    // its action, field or first class within the row.
    const selfSel = ownerSelector(el);
    const owner = el.parentElement ? el.parentElement.closest(OWNERS) : null;
    const ownerSel = selfSel || (owner ? ownerSelector(owner) : '');
    const action = selfSel ? null : el.getAttribute('data-action');
    const fieldId = selfSel ? null : el.getAttribute('data-field-id');
    const cls = selfSel || !el.classList.length ? '' : `.${CSS.escape(el.classList[0])}`;
    // Last resort: the region it was in (a moved or deleted row is gone).
    const region = el.closest('#navList, #toolbar, #tableWrap');
    const regionId = region ? region.id : '';
    return () => {
      if (el.isConnected) return el;
      if (id && document.getElementById(id)) return document.getElementById(id);
      const again = ownerSel ? /** @type {HTMLElement | null} */ (document.querySelector(ownerSel)) : null;
      if (again) {
        const inner = action ? `[data-action="${action}"]` : fieldId ? `[data-field-id="${fieldId}"]` : cls;
        return (inner && pick(again, inner)) || again;
      }
      const home = regionId ? document.getElementById(regionId) : null;
      return home ? pick(home, 'tbody tr[tabindex="0"]') || focusables(home)[0] || home : null;
    };
  }

  /**
   * Redraws a region with `draw` and gives the focus back to what stands
   * where it was, when it was inside the region: a redraw must not throw a
   * keyboard user back to the top of the page.
   * @param {HTMLElement | null} region
   * @param {() => void} draw
   */
  function keepFocus(region, draw) {
    const active = document.activeElement;
    const back = region && active && region.contains(active) ? finderOf(active) : null;
    draw();
    if (!back || (active && active.isConnected)) return;
    focus(back());
  }

  const OWNER_KEYS = ['data-item-id', 'data-list-id', 'data-virtual', 'data-group', 'data-sort-key'];
  const OWNERS = OWNER_KEYS.map((k) => `[${k}]`).join(', ');

  /**
   * The selector of a row, entry or head cell by its key; "" for any other
   * element (a control merely carrying a key, like a row's buttons).
   * @param {Element} owner
   */
  function ownerSelector(owner) {
    if (owner.matches('button, input, select, textarea')) return '';
    for (const name of OWNER_KEYS) {
      const v = owner.getAttribute(name);
      if (v === null) continue;
      // An editable cell is its row's key and its field's.
      const field = owner.getAttribute('data-field-id');
      const more = field === null ? '' : `[data-field-id="${CSS.escape(field)}"]`;
      return `${owner.tagName.toLowerCase()}[${name}="${CSS.escape(v)}"]${more}`;
    }
    return '';
  }

  /** @param {HTMLElement | null} el */
  function focus(el) {
    if (!el) return;
    if (!el.matches(FOCUSABLE) && !el.hasAttribute('tabindex')) el.setAttribute('tabindex', '-1');
    el.focus();
  }

  /** @param {Element | null} el */
  const inLayers = (el) => !!el && layers.some((l) => l.el.contains(el));

  /**
   * Brings the stack in line with what is open: closed layers give the focus
   * back, new ones take it; a layer whose content was replaced while it
   * stayed open (the dialog layer going from one box to the next) takes it
   * again when the replacement took it away.
   * @param {Set<Node>} [replaced] elements whose children changed
   */
  function sync(replaced) {
    const open = KINDS.map((kind) => ({ kind, el: kind.find() })).filter((o) => o.el);
    // Closed, top first, so focus comes back down the stack in order.
    for (let i = layers.length - 1; i >= 0; i--) {
      const l = layers[i];
      if (open.some((o) => o.kind === l.kind && o.el === l.el)) continue;
      layers.splice(i, 1);
      const active = document.activeElement;
      const lost = !active || active === document.body || !active.isConnected || l.el.contains(active);
      if (lost) {
        const back = l.back && l.back();
        if (back && back.isConnected && !back.closest('[inert]')) focus(back);
      }
    }
    for (const o of open) {
      const el = /** @type {HTMLElement} */ (o.el);
      const known = layers.find((l) => l.kind === o.kind);
      if (!known) {
        const active = document.activeElement;
        // A module may have focused into its layer already (a dialog's
        // input): the focus returns to where it was before that.
        const before = el.contains(active) ? history.find((h) => h.isConnected && !el.contains(h)) || null : active;
        const layer = { kind: o.kind, el, back: finderOf(before) };
        // Keep the stacking order whatever the order of opening.
        const at = layers.findIndex((l) => KINDS.indexOf(l.kind) > KINDS.indexOf(o.kind));
        if (at < 0) layers.push(layer);
        else layers.splice(at, 0, layer);
        if (!el.contains(document.activeElement)) focus(o.kind.first(el));
      } else if (replaced && replaced.has(el)) {
        const active = document.activeElement;
        if (!active || active === document.body || !active.isConnected) focus(o.kind.first(el));
      }
    }
  }

  /** The top layer, the one Esc closes. */
  const top = () => layers[layers.length - 1] || null;

  /** The innermost modal layer: Tab stays inside it and the layers above it. */
  function modalTop() {
    for (let i = layers.length - 1; i >= 0; i--) if (layers[i].kind.modal) return i;
    return -1;
  }

  /**
   * Tab and Shift+Tab cycle through the innermost modal layer and anything
   * open above it (the time grid hangs outside the panel).
   * @param {KeyboardEvent} e
   */
  function cycle(e) {
    const at = modalTop();
    if (at < 0) return;
    const items = layers.slice(at).flatMap((l) => focusables(l.el));
    if (items.length === 0) {
      e.preventDefault();
      return;
    }
    const active = /** @type {HTMLElement | null} */ (document.activeElement);
    const i = active ? items.indexOf(active) : -1;
    const step = e.shiftKey ? -1 : 1;
    const next = i < 0 ? (e.shiftKey ? items.length - 1 : 0) : (i + step + items.length) % items.length;
    e.preventDefault();
    items[next].focus();
  }

  // ---- shortcuts ----

  /**
   * Whether the key press is someone typing: into a text control, or while
   * an input method composes.
   * @param {KeyboardEvent} e
   */
  function typing(e) {
    if (e.isComposing || e.keyCode === 229) return true;
    const el = /** @type {HTMLElement | null} */ (e.target instanceof HTMLElement ? e.target : null);
    if (!el) return false;
    if (el.isContentEditable) return true;
    if (el instanceof HTMLTextAreaElement || el instanceof HTMLSelectElement) return true;
    if (el instanceof HTMLInputElement) {
      return !['button', 'checkbox', 'radio', 'submit', 'reset', 'color', 'range'].includes(el.type);
    }
    return false;
  }

  /**
   * "/" and Ctrl+K: the search box when the page has one, else the filter
   * menu, open with its first control focused.
   */
  function focusSearch() {
    const search = App.search;
    if (search && typeof search.focus === 'function') {
      search.focus();
      return;
    }
    const button = document.getElementById('btnFilter');
    const menu = document.getElementById('filterMenu');
    if (!button || !menu) return;
    // The menu, once open, takes the focus to its first control.
    if (!menu.classList.contains('open')) button.click();
  }

  /** @type {[string[], string][]} */
  const SHORTCUTS = [
    [['N'], '聚焦「添加事项」输入框，一行写下事项'],
    [['Shift+N'], '新建事项（在详情面板中）'],
    [['/', 'Ctrl+K'], '聚焦左侧栏顶部的搜索框「搜索事项」'],
    [['Esc'], '关闭最上层的弹出内容（选项、时间、菜单、对话框、详情面板）'],
    [['?'], '显示本帮助'],
    [['↑', '↓'], '在表格中逐行移动'],
    [['Enter'], '打开所在行的事项；在选项单元格上打开选项'],
    [['Space'], '在选项单元格上打开选项；在选项中选中或取消'],
    [['Delete'], '删除所在行的事项（先确认）'],
    [['Ctrl+Enter'], '在详情面板中保存']
  ];

  function openHelp() {
    const rows = SHORTCUTS.map(([keys, what]) =>
      `<dt>${keys.map((k) => `<kbd>${App.utils.escapeHtml(k)}</kbd>`).join('')}</dt><dd>${App.utils.escapeHtml(what)}</dd>`).join('');
    const overlay = App.utils.openModal(
      '<div class="modal-header"><h3 id="keysHelpTitle">键盘快捷键</h3></div>' +
      `<div class="modal-body"><dl class="shortcut-list">${rows}</dl></div>` +
      '<div class="modal-footer"><button id="keysHelpClose" class="btn btn-primary" data-dismiss>关闭</button></div>');
    const close = /** @type {HTMLElement} */ (overlay.querySelector('#keysHelpClose'));
    close.addEventListener('click', () => App.utils.closeModal());
  }

  /**
   * The page's own keys, when no layer is open and nobody types.
   * @param {KeyboardEvent} e
   */
  function shortcut(e) {
    if (e.altKey || typing(e) || layers.length > 0) return;
    const mod = e.ctrlKey || e.metaKey;
    if ((e.key === '/' && !mod) || (mod && (e.key === 'k' || e.key === 'K'))) {
      e.preventDefault();
      focusSearch();
    } else if (mod) {
      // Other combinations belong to the browser.
    } else if (e.key === 'n' || e.key === 'N') {
      // N: the quick-add line; Shift+N (or N where the line is not shown):
      // the panel's new item.
      if (!e.shiftKey && App.quickAdd && App.quickAdd.focus()) {
        e.preventDefault();
        return;
      }
      const button = document.getElementById('btnNewItem');
      if (!button) return;
      e.preventDefault();
      button.click();
    } else if (e.key === '?') {
      e.preventDefault();
      openHelp();
    }
  }

  const ACTIVATED = ['button', 'checkbox', 'radio', 'option', 'menuitem', 'menuitemradio', 'menuitemcheckbox'];

  /**
   * Enter and Space on an element that is a button only by its role (a chip,
   * a card, a menu entry) do what a click does, as on a real button.
   * @param {KeyboardEvent} e
   */
  function activate(e) {
    if (e.key !== 'Enter' && e.key !== ' ') return false;
    const el = e.target instanceof HTMLElement ? e.target : null;
    if (!el || el.matches('button, a[href], input, select, textarea, summary')) return false;
    if (!ACTIVATED.includes(el.getAttribute('role') || '') || el.getAttribute('aria-disabled') === 'true') return false;
    e.preventDefault();
    el.click();
    return true;
  }

  const GROUP = '[role="listbox"], [role="menu"], [role="radiogroup"], [data-grid-cols]';
  const GROUP_ITEM = '[role="option"], [role="menuitem"], [role="menuitemradio"], [role="radio"], .time-cell';

  /**
   * Arrow keys, Home and End move the focus among the items of a list box,
   * a menu, a radio group or a grid of cells; a radio is chosen as it is
   * reached.
   * @param {KeyboardEvent} e
   */
  function arrows(e) {
    const keys = ['ArrowDown', 'ArrowUp', 'ArrowLeft', 'ArrowRight', 'Home', 'End'];
    if (!keys.includes(e.key) || e.altKey || e.ctrlKey || e.metaKey) return false;
    const el = e.target instanceof HTMLElement ? e.target : null;
    const group = el && el.matches(GROUP_ITEM) ? el.closest(GROUP) : null;
    if (!group) return false;
    const items = /** @type {HTMLElement[]} */ (Array.from(group.querySelectorAll(GROUP_ITEM)))
      .filter((it) => it.getClientRects().length > 0 && it.getAttribute('aria-disabled') !== 'true');
    const i = items.indexOf(/** @type {HTMLElement} */ (el));
    if (i < 0) return false;
    const cols = Number(group.getAttribute('data-grid-cols')) || 1;
    const n = items.length;
    let next;
    if (e.key === 'Home') next = 0;
    else if (e.key === 'End') next = n - 1;
    else if (cols > 1 && (e.key === 'ArrowDown' || e.key === 'ArrowUp')) {
      next = i + (e.key === 'ArrowDown' ? cols : -cols);
      if (next < 0 || next >= n) next = i;
    } else next = (i + (e.key === 'ArrowDown' || e.key === 'ArrowRight' ? 1 : -1) + n) % n;
    e.preventDefault();
    for (const it of items) if (!it.matches('button')) it.setAttribute('tabindex', it === items[next] ? '0' : '-1');
    items[next].focus();
    if (items[next].getAttribute('role') === 'radio') items[next].click();
    return true;
  }

  /** @param {KeyboardEvent} e */
  function onKeyDown(e) {
    if (activate(e) || arrows(e)) return;
    if (e.key === 'Escape') {
      if (e.isComposing || e.keyCode === 229) return;
      const layer = top();
      if (!layer) return;
      e.preventDefault();
      layer.kind.dismiss(layer.el);
      return;
    }
    if (e.key === 'Tab') {
      cycle(e);
      return;
    }
    shortcut(e);
  }

  /**
   * Focus that leaves the open modal layer (a click on the page behind it,
   * a script) is brought back into it.
   * @param {FocusEvent} e
   */
  function onFocusIn(e) {
    if (e.target instanceof HTMLElement) {
      history.unshift(e.target);
      history.length = Math.min(history.length, 8);
    }
    const at = modalTop();
    if (at < 0) return;
    const el = e.target instanceof Element ? e.target : null;
    if (!el || layers.slice(at).some((l) => l.el.contains(el))) return;
    // Toasts sit above everything and are never focused; anything else is
    // behind the layer.
    focus(layers[at].kind.first(layers[at].el));
  }

  function init() {
    const observer = new MutationObserver((records) => {
      /** @type {Set<Node>} */
      const replaced = new Set();
      for (const r of records) if (r.type === 'childList') replaced.add(r.target);
      sync(replaced);
    });
    observer.observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['class'] });
    document.addEventListener('keydown', onKeyDown);
    document.addEventListener('focusin', onFocusIn);
    sync();
  }

  return { init, focusables, typing, openHelp, focusSearch, inLayers, keepFocus, focus, finderOf };
})();
