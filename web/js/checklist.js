// @ts-check
// Checklists: a field whose value is an item's steps, `{id, text, done}`,
// shown in the table as "2/5" with a bar, ticked in a popover of its cell and
// written as a list in the detail panel.
//
// Values come in every shape (an import, an older client, a file edited by
// hand), so each reads as its best sense: a text is one step, and an entry
// that cannot be a step is kept as it was and shown as its text. A save
// writes such an entry back unchanged, and a value the user did not touch is
// written back exactly as it was stored: no save ever drops a step.
/**
 * @typedef {object} ChecklistStep
 * @property {string} id unique within the item
 * @property {string} text
 * @property {boolean} done
 * @property {unknown} [raw] an entry that is no step, kept as stored
 * @property {Record<string, unknown>} [base] the stored step, for keys we do not know
 */
/**
 * @typedef {object} ChecklistModule
 * @property {(value: unknown) => ChecklistStep[]} read
 * @property {(steps: ChecklistStep[]) => unknown[]} write
 * @property {(value: unknown) => {done: number, total: number}} counts
 * @property {(field: FieldDoc, value: unknown, item?: ItemDoc | null) => string} cellHtml
 * @property {(field: FieldDoc, value: unknown) => string} inputHtml
 * @property {(wrap: Element | null) => unknown} collect
 * @property {(value: unknown) => string} csvText
 * @property {(value: unknown) => number} sortKey share done; empty lists after every share
 * @property {(op: string, value: unknown) => boolean} matches
 * @property {(value: unknown) => unknown} unticked the steps again, none done
 * @property {(span: HTMLElement, item: ItemDoc, field: FieldDoc, redraw: () => void) => void} openPopover
 * @property {() => void} closePopover
 * @property {() => void} init
 * @property {ReadonlyArray<{key: string, label: string}>} OPERATORS
 */

App.checklist = (() => {
  const OPERATORS = Object.freeze([
    { key: 'all-done', label: '全部完成' },
    { key: 'not-all-done', label: '未全部完成' },
    { key: 'empty', label: '为空' },
    { key: 'not-empty', label: '不为空' }
  ]);

  const esc = (v) => App.utils.escapeHtml(v);

  // ---- reading and writing values ----

  // Steps read from a value without ids get ids by their place, so that the
  // same value reads the same every time; new steps get random ones.
  /**
   * @param {Set<string>} taken
   * @param {number} [place]
   */
  function freshId(taken, place) {
    let id = place === undefined ? '' : `s${place + 1}`;
    while (id.length < 2 || taken.has(id)) id = Math.random().toString(36).slice(2, 8);
    taken.add(id);
    return id;
  }

  /** @param {unknown} v */
  function entryText(v) {
    if (typeof v === 'string') return v;
    if (typeof v === 'number' || typeof v === 'boolean') return String(v);
    if (v === null || v === undefined) return '';
    try {
      return JSON.stringify(v) || '';
    } catch (err) {
      return '';
    }
  }

  /**
   * @param {unknown} value
   * @returns {ChecklistStep[]}
   */
  function read(value) {
    if (value === undefined || value === null || value === '') return [];
    const entries = Array.isArray(value) ? value : [value];
    /** @type {Set<string>} */
    const taken = new Set();
    /** @type {ChecklistStep[]} */
    const steps = [];
    // Ids of their own first, so a place-given id never takes one of them.
    for (const e of entries) {
      if (e !== null && typeof e === 'object' && !Array.isArray(e) && typeof e.text === 'string' &&
          (typeof e.id === 'string' || typeof e.id === 'number')) taken.add(String(e.id));
    }
    /** @type {Set<string>} */
    const used = new Set();
    entries.forEach((e, place) => {
      if (typeof e === 'string') {
        steps.push({ id: freshId(taken, place), text: e, done: false });
      } else if (e !== null && typeof e === 'object' && !Array.isArray(e) && typeof e.text === 'string') {
        const own = typeof e.id === 'string' || (typeof e.id === 'number' && isFinite(e.id)) ? String(e.id) : '';
        const id = own !== '' && !used.has(own) ? own : freshId(taken, place);
        used.add(id);
        steps.push({ id, text: e.text, done: e.done === true, base: /** @type {Record<string, unknown>} */ (e) });
      } else {
        steps.push({ id: freshId(taken, place), text: entryText(e), done: false, raw: e });
      }
    });
    return steps;
  }

  /**
   * @param {ChecklistStep[]} steps
   * @returns {unknown[]}
   */
  function write(steps) {
    return steps.map((s) => (s.raw !== undefined ? s.raw : { ...(s.base || {}), id: s.id, text: s.text, done: s.done }));
  }

  /** @param {unknown} value */
  function counts(value) {
    const steps = read(value);
    return { done: steps.filter((s) => s.done).length, total: steps.length };
  }

  /** @param {unknown} value */
  function csvText(value) {
    return read(value).map((s) => `${s.done ? '[x]' : '[ ]'} ${s.text}`).join('; ');
  }

  /** @param {unknown} value */
  function sortKey(value) {
    const c = counts(value);
    return c.total === 0 ? Infinity : c.done / c.total;
  }

  /**
   * @param {string} op
   * @param {unknown} value
   */
  function matches(op, value) {
    const c = counts(value);
    switch (op) {
      case 'all-done': return c.total > 0 && c.done === c.total;
      case 'not-all-done': return c.done < c.total;
      case 'empty': return c.total === 0;
      case 'not-empty': return c.total > 0;
      default: return true;
    }
  }

  /** @param {unknown} value */
  function unticked(value) {
    const steps = read(value);
    if (steps.length === 0) return value;
    return write(steps.map((s) => (s.raw !== undefined ? s : { ...s, done: false, base: s.base ? { ...s.base, done: false } : s.base })));
  }

  // ---- the table's cell ----

  /**
   * @param {FieldDoc} field
   * @param {unknown} value
   * @param {ItemDoc | null} [item]
   */
  function cellHtml(field, value, item) {
    const { done, total } = counts(value);
    const itemId = item && item.id !== undefined && item.id !== null ? String(item.id) : '';
    const name = typeof field.name === 'string' ? field.name : '';
    const state = total === 0 ? '无步骤' : `已完成 ${done}/${total}`;
    const inner = total === 0
      ? '<span class="cell-empty">—</span>'
      : `<span class="checklist-count">${done}/${total}</span>` +
        `<span class="checklist-bar" aria-hidden="true"><span class="checklist-bar-fill" style="width: ${Math.round(done * 100 / total)}%"></span></span>`;
    return `<span class="cell-inline-edit cell-checklist${total > 0 && done === total ? ' all-done' : ''}" ` +
      `data-field-id="${esc(field.id)}" data-item-id="${esc(itemId)}" data-field-type="checklist" role="button" ` +
      `tabindex="-1" aria-haspopup="dialog" aria-label="${esc(name)}：${state}" title="${state}">${inner}</span>`;
  }

  // ---- the popover: steps ticked and added from the table ----

  const popover = (() => {
    /** @type {HTMLElement | null} */
    let box = null;
    // { item, field, span, redraw, steps }; null while hidden.
    /** @type {{item: ItemDoc, field: FieldDoc, span: HTMLElement, redraw: () => void, steps: ChecklistStep[]} | null} */
    let shown = null;
    // Writes go one after the other, each from the item as the last one left it.
    /** @type {Promise<unknown>} */
    let writing = Promise.resolve();

    function stepRow(s, i) {
      return `<li class="checklist-pop-step${s.done ? ' done' : ''}" data-step-id="${esc(s.id)}">` +
        `<label><input type="checkbox" data-idx="${i}"${s.done ? ' checked' : ''}${s.raw !== undefined ? ' disabled' : ''}>` +
        `<span class="checklist-pop-text">${esc(s.text)}</span></label></li>`;
    }

    function draw(focusIdx) {
      if (!box || !shown) return;
      const title = typeof shown.field.name === 'string' ? shown.field.name : '';
      box.innerHTML = `<div class="popover-title" id="checklistPopTitle">${esc(title)}</div>` +
        `<ul class="checklist-pop-steps" aria-labelledby="checklistPopTitle">${shown.steps.map(stepRow).join('')}</ul>` +
        '<input type="text" class="checklist-pop-add" placeholder="添加步骤，按 Enter" aria-label="添加步骤">' +
        '<div class="checklist-pop-hint">空格勾选，Enter 在其后添加，Esc 关闭</div>';
      const boxes = box.querySelectorAll('input[type="checkbox"]');
      const target = focusIdx === 'add' ? box.querySelector('.checklist-pop-add')
        : boxes[Math.min(Math.max(0, Number(focusIdx) || 0), boxes.length - 1)] || box.querySelector('.checklist-pop-add');
      if (target instanceof HTMLElement) target.focus();
    }

    /**
     * @param {HTMLElement} span
     * @param {ItemDoc} item
     * @param {FieldDoc} field
     * @param {() => void} redraw
     */
    function open(span, item, field, redraw) {
      if (!box) return;
      shown = { item, field, span, redraw, steps: read(item.data ? item.data[field.id] : undefined) };
      box.classList.remove('popover-hidden');
      span.setAttribute('aria-expanded', 'true');
      draw(shown.steps.length ? 0 : 'add');
      place(span);
    }

    function place(span) {
      if (!box) return;
      box.style.left = '0px';
      box.style.top = '0px';
      const w = box.getBoundingClientRect().width;
      const h = box.getBoundingClientRect().height;
      const r = span.getBoundingClientRect();
      const left = Math.max(8, Math.min(r.left, window.innerWidth - w - 8));
      let top = r.bottom + 6;
      if (top + h > window.innerHeight - 8) top = Math.max(8, r.top - h - 6);
      box.style.left = left + 'px';
      box.style.top = top + 'px';
    }

    // The cell the popover belongs to, drawn afresh after each write.
    function cellSpan() {
      if (!shown) return null;
      if (shown.span.isConnected) return shown.span;
      const sel = `tr[data-item-id="${CSS.escape(String(shown.item.id))}"] ` +
        `.cell-checklist[data-field-id="${CSS.escape(String(shown.field.id))}"]`;
      const found = document.querySelector(sel);
      return found instanceof HTMLElement ? found : null;
    }

    function close(refocus = false) {
      if (!box || !shown) return;
      const span = cellSpan();
      if (span) span.setAttribute('aria-expanded', 'false');
      box.classList.add('popover-hidden');
      box.innerHTML = '';
      shown = null;
      if (refocus && span) span.focus();
    }

    /**
     * Stores the steps as one write of the whole item, undoable.
     * @param {ChecklistStep[]} steps
     * @param {string} message
     */
    function store(steps, message) {
      const s = shown;
      if (!s) return;
      writing = writing.then(async () => {
        const before = { ...s.item, data: { ...(s.item.data || {}) } };
        const copy = { ...s.item, data: { ...(s.item.data || {}) }, updatedAt: Date.now() };
        copy.data[s.field.id] = write(steps);
        if (copy.listId === undefined || copy.listId === null) copy.listId = App.state.currentListId;
        try {
          await App.db.updateItem(copy);
        } catch (err) {
          App.ui.reportFailure(err);
          if (shown === s) {
            s.steps = read(s.item.data ? s.item.data[s.field.id] : undefined);
            draw(0);
          }
          return;
        }
        Object.assign(s.item, copy);
        s.redraw();
        if (shown === s) s.span = cellSpan() || s.span;
        recordUndo(message, before, copy);
      });
    }

    /** @param {Event} e */
    function onChange(e) {
      const el = e.target;
      if (!shown || !(el instanceof HTMLInputElement) || el.type !== 'checkbox') return;
      const idx = Number(el.dataset.idx);
      const step = shown.steps[idx];
      if (!step) return;
      step.done = el.checked;
      const row = el.closest('li');
      if (row) row.classList.toggle('done', step.done);
      store(shown.steps.slice(), `${step.done ? '已勾选' : '已取消勾选'}「${step.text}」`);
    }

    /** @param {KeyboardEvent} e */
    function onKeyDown(e) {
      if (!shown || e.isComposing || e.keyCode === 229) return;
      const el = e.target;
      if (e.key === 'Escape') {
        e.preventDefault();
        e.stopPropagation();
        if (el instanceof HTMLInputElement && el.classList.contains('checklist-pop-add') && el.value !== '' &&
            el.dataset.after !== undefined) {
          draw(Number(el.dataset.after));
          return;
        }
        close(true);
        return;
      }
      if (e.key !== 'Enter' || e.ctrlKey || e.metaKey || e.altKey) return;
      if (el instanceof HTMLInputElement && el.type === 'checkbox') {
        // A new step after this one: the add box moves below it.
        e.preventDefault();
        const idx = Number(el.dataset.idx);
        const add = box && box.querySelector('.checklist-pop-add');
        const row = el.closest('li');
        if (add instanceof HTMLInputElement && row) {
          row.after(add);
          add.dataset.after = String(idx);
          add.focus();
        }
      } else if (el instanceof HTMLInputElement && el.classList.contains('checklist-pop-add')) {
        e.preventDefault();
        const text = el.value.trim();
        if (text === '') return;
        const at = el.dataset.after !== undefined ? Number(el.dataset.after) + 1 : shown.steps.length;
        const taken = new Set(shown.steps.map((s) => s.id));
        shown.steps.splice(at, 0, { id: freshId(taken), text, done: false });
        store(shown.steps.slice(), `已添加步骤「${text}」`);
        draw('add');
        const add = box && box.querySelector('.checklist-pop-add');
        const rows = box ? box.querySelectorAll('.checklist-pop-step') : [];
        // Keep adding right below the step just added.
        if (add instanceof HTMLInputElement && rows[at]) {
          rows[at].after(add);
          add.dataset.after = String(at);
          add.focus();
        }
      }
    }

    /** @param {MouseEvent} e */
    function onPageMouseDown(e) {
      if (!shown || !box) return;
      const el = e.target;
      if (el instanceof Element && (box.contains(el) || el.closest('.cell-checklist'))) return;
      close(false);
    }

    function init() {
      box = document.createElement('div');
      box.className = 'popover checklist-popover popover-hidden';
      box.setAttribute('role', 'dialog');
      box.setAttribute('aria-labelledby', 'checklistPopTitle');
      document.body.appendChild(box);
      box.addEventListener('change', onChange);
      box.addEventListener('keydown', onKeyDown);
      document.addEventListener('mousedown', onPageMouseDown);
    }

    return { init, open, close };
  })();

  /**
   * After a write: the undo of this change, where the page offers one.
   * @param {string} message
   * @param {ItemDoc} before
   * @param {ItemDoc} after
   */
  function recordUndo(message, before, after) {
    App.undo.done(message, { ops: [{ collection: 'items', id: after.id, expected: after, previous: before }] });
  }

  // ---- the detail panel's editor ----

  /** @param {ChecklistStep} s */
  function editorRow(s) {
    const kept = s.raw !== undefined ? ` data-raw="${esc(JSON.stringify(s.raw) ?? 'null')}"` : '';
    const base = s.base ? ` data-base="${esc(JSON.stringify(s.base))}"` : '';
    return `<li class="checklist-row${s.done ? ' done' : ''}" data-step-id="${esc(s.id)}"${kept}${base}>` +
      `<span class="checklist-handle" draggable="true" title="拖动排序（或 Alt+↑/↓）" aria-hidden="true">⋮⋮</span>` +
      `<input type="checkbox" class="checklist-check"${s.done ? ' checked' : ''} aria-label="完成「${esc(s.text)}」">` +
      `<input type="text" class="checklist-text" value="${esc(s.text)}" aria-label="步骤">` +
      '</li>';
  }

  /**
   * @param {FieldDoc} field
   * @param {unknown} value
   */
  function inputHtml(field, value) {
    const id = esc(field.id);
    const steps = read(value);
    const all = steps.length > 0 && steps.every((s) => s.done);
    return `<div class="checklist-editor" data-field-id="${id}" data-field-type="checklist" role="group" ` +
      `aria-label="${esc(field.name)}">` +
      `<input type="hidden" data-role="checklist-stored" value="${esc(JSON.stringify(value === undefined ? null : value))}">` +
      `<ul class="checklist-steps">${steps.map(editorRow).join('')}</ul>` +
      `<input type="text" class="detail-field-input checklist-add" placeholder="添加步骤，按 Enter" aria-label="添加步骤">` +
      `<div class="checklist-all-done"${all ? '' : ' hidden'}>全部完成</div>` +
      '<div class="sr-only" aria-live="polite" data-role="checklist-live"></div></div>';
  }

  /** @param {string | undefined} text */
  function parseAttr(text) {
    if (text === undefined) return undefined;
    try {
      return JSON.parse(text);
    } catch (err) {
      return undefined;
    }
  }

  /**
   * The steps the editor shows, with a step still typed in the add box; the
   * stored value itself when nothing was changed.
   * @param {Element | null} wrap
   */
  function collect(wrap) {
    if (!wrap) return [];
    const stored = wrap.querySelector('[data-role="checklist-stored"]');
    const original = stored instanceof HTMLInputElement ? parseAttr(stored.value) : undefined;
    /** @type {ChecklistStep[]} */
    const steps = [];
    for (const row of wrap.querySelectorAll('.checklist-row')) {
      if (!(row instanceof HTMLElement)) continue;
      const text = row.querySelector('.checklist-text');
      const check = row.querySelector('.checklist-check');
      const value = text instanceof HTMLInputElement ? text.value : '';
      const done = check instanceof HTMLInputElement && check.checked;
      /** @type {ChecklistStep} */
      const step = { id: row.dataset.stepId || '', text: value, done };
      const base = parseAttr(row.dataset.base);
      if (base && typeof base === 'object') step.base = base;
      if (row.dataset.raw !== undefined) {
        // Kept as stored while its text and tick are as shown.
        const raw = parseAttr(row.dataset.raw);
        if (value === entryText(raw) && !done) step.raw = raw;
      }
      steps.push(step);
    }
    const add = wrap.querySelector('.checklist-add');
    const pending = add instanceof HTMLInputElement ? add.value.trim() : '';
    if (pending !== '') steps.push({ id: freshId(new Set(steps.map((s) => s.id))), text: pending, done: false });
    const next = write(steps);
    const before = original === null ? undefined : original;
    return JSON.stringify(write(read(before))) === JSON.stringify(next) ? before : next;
  }

  // Editing keys, bound once on the document: the panel is drawn afresh for
  // every item.
  /** @param {HTMLElement} list */
  function refreshHint(list) {
    const wrap = list.closest('.checklist-editor');
    const hint = wrap && wrap.querySelector('.checklist-all-done');
    if (!(hint instanceof HTMLElement)) return;
    const checks = Array.from(list.querySelectorAll('.checklist-check'));
    hint.hidden = !(checks.length > 0 && checks.every((c) => c instanceof HTMLInputElement && c.checked));
  }

  /**
   * @param {HTMLElement} list
   * @param {Element | null} after the new row goes after it; null: at the end
   * @param {string} text
   */
  function insertRow(list, after, text) {
    const taken = new Set(Array.from(list.querySelectorAll('.checklist-row'), (r) => r instanceof HTMLElement ? r.dataset.stepId || '' : ''));
    const tmp = document.createElement('ul');
    tmp.innerHTML = editorRow({ id: freshId(taken), text, done: false });
    const row = tmp.firstElementChild;
    if (!row) return null;
    if (after) after.after(row);
    else list.appendChild(row);
    refreshHint(list);
    return row;
  }

  /** @param {Element | null} row */
  const textOf = (row) => (row ? row.querySelector('.checklist-text') : null);

  /** @param {KeyboardEvent} e */
  function onEditorKeyDown(e) {
    const el = e.target;
    if (!(el instanceof HTMLInputElement) || e.isComposing || e.keyCode === 229) return;
    const wrap = el.closest('.checklist-editor');
    if (!(wrap instanceof HTMLElement)) return;
    const list = wrap.querySelector('.checklist-steps');
    if (!(list instanceof HTMLElement)) return;
    const row = el.closest('.checklist-row');
    if (e.key === 'Enter' && !e.ctrlKey && !e.metaKey && !e.altKey && !e.shiftKey) {
      if (el.classList.contains('checklist-add')) {
        e.preventDefault();
        const text = el.value.trim();
        if (text === '') return;
        insertRow(list, null, text);
        el.value = '';
      } else if (row && el.classList.contains('checklist-text')) {
        e.preventDefault();
        const added = textOf(insertRow(list, row, ''));
        if (added instanceof HTMLElement) added.focus();
      }
    } else if (e.key === 'Backspace' && row && el.classList.contains('checklist-text') && el.value === '') {
      e.preventDefault();
      const prev = textOf(row.previousElementSibling);
      const next = textOf(row.nextElementSibling) || wrap.querySelector('.checklist-add');
      row.remove();
      refreshHint(list);
      const to = prev || next;
      if (to instanceof HTMLInputElement) {
        to.focus();
        if (to === prev) to.setSelectionRange(to.value.length, to.value.length);
      }
    } else if (e.altKey && row && (e.key === 'ArrowUp' || e.key === 'ArrowDown')) {
      e.preventDefault();
      const other = e.key === 'ArrowUp' ? row.previousElementSibling : row.nextElementSibling;
      if (!other) return;
      if (e.key === 'ArrowUp') other.before(row);
      else other.after(row);
      el.focus();
      const at = Array.prototype.indexOf.call(list.children, row) + 1;
      const live = wrap.querySelector('[data-role="checklist-live"]');
      if (live) live.textContent = `已移到第 ${at} 位`;
    }
  }

  /** @param {Event} e */
  function onEditorChange(e) {
    const el = e.target;
    if (!(el instanceof HTMLInputElement) || !el.classList.contains('checklist-check')) return;
    const row = el.closest('.checklist-row');
    if (row) row.classList.toggle('done', el.checked);
    const list = el.closest('.checklist-steps');
    if (list instanceof HTMLElement) refreshHint(list);
  }

  // Dragging a row by its handle puts it before the row it is dropped on.
  /** @type {Element | null} */
  let dragged = null;

  /** @param {DragEvent} e */
  function onDragStart(e) {
    const el = e.target;
    if (!(el instanceof Element) || !el.classList.contains('checklist-handle')) return;
    dragged = el.closest('.checklist-row');
    if (e.dataTransfer) {
      e.dataTransfer.effectAllowed = 'move';
      e.dataTransfer.setData('text/plain', '');
    }
  }

  /** @param {DragEvent} e */
  function onDragOver(e) {
    const el = e.target;
    if (!dragged || !(el instanceof Element)) return;
    const row = el.closest('.checklist-row');
    if (row && row.parentElement === dragged.parentElement) e.preventDefault();
  }

  /** @param {DragEvent} e */
  function onDrop(e) {
    const el = e.target;
    const from = dragged;
    dragged = null;
    if (!from || !(el instanceof Element)) return;
    const row = el.closest('.checklist-row');
    if (!row || row === from || row.parentElement !== from.parentElement) return;
    e.preventDefault();
    row.before(from);
  }

  function init() {
    popover.init();
    document.addEventListener('keydown', onEditorKeyDown);
    document.addEventListener('change', onEditorChange);
    document.addEventListener('dragstart', onDragStart);
    document.addEventListener('dragover', onDragOver);
    document.addEventListener('drop', onDrop);
    document.addEventListener('dragend', () => { dragged = null; });
  }

  return {
    OPERATORS,
    read,
    write,
    counts,
    cellHtml,
    inputHtml,
    collect,
    csvText,
    sortKey,
    matches,
    unticked,
    openPopover: popover.open,
    closePopover: () => popover.close(false),
    init
  };
})();
