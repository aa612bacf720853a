// @ts-check
// The content area below the toolbar: the current list's items as a table
// (one column per visible field, row actions, choice values edited in place
// through a popover), the filter and sort that decide its rows, the empty
// states, the fixed-column table of the system views, and moving an item to
// another list.
//
// Each concern is a block of its own below, with its own state: first the
// pure ones (filtering, day-of-week recognition, sorting, re-keying a moved
// item), then drawing rows, the system views' rows, the popover, the move
// dialog, and last the region itself, which ties them together.
/**
 * @typedef {object} TableModule
 * @property {() => void} init
 * @property {() => void} render
 * @property {(title: string, desc: string) => void} renderEmpty
 * @property {() => void} renderNoList
 * @property {(html: string) => void} renderOther markup of another module (the search's results) in the region
 * @property {(type: string) => void} renderVirtual
 * @property {(itemId: number, listId: number) => Promise<void>} openMoveDialog
 * @property {(item: ItemDoc, sourceFields: FieldDoc[], targetFields: FieldDoc[], targetList: ListDoc) => Promise<void>} doMove
 * @property {(item: ItemDoc, fields: FieldDoc[]) => unknown} getItemDisplayName
 * @property {(data: Record<string, unknown> | null | undefined, sourceFields: FieldDoc[], targetFields: FieldDoc[]) => Record<string, unknown>} mapItemData
 * @property {(targetField: FieldDoc, value: unknown) => unknown} normalizeMovedValue
 * @property {() => void} closePopover closes the inline-edit popover (Esc)
 * @property {() => ItemDoc[]} shownItems the current list's rows as the table shows them: filtered, then sorted, finished ones left out while hidden
 * @property {(fields: FieldDoc[]) => {field: FieldDoc, end: string, open: string} | null} doneField the tick's field of a list, with the values it writes
 * @property {(item: ItemDoc, fields: FieldDoc[]) => string} tickBox the tick box of a row, "" when its list has none
 * @property {(itemId: number, listId: number) => Promise<boolean>} toggleDone ticks or unticks an item of any list
 * @property {(itemId: number) => Promise<boolean>} toggleDoneInList ticks or unticks a row of the current list
 */

App.table = (() => {
  // The region every block draws into; set by init.
  let container = null;

  const esc = (v) => App.utils.escapeHtml(v);
  const isBlank = (v) => App.ui.isBlank(v);

  function sameId(a, b) {
    return a !== null && a !== undefined && b !== null && b !== undefined && String(a) === String(b);
  }

  const findField = (id) => App.state.currentFields.find((f) => sameId(f.id, id)) || null;
  const findItem = (id) => App.state.currentItems.find((i) => sameId(i.id, id)) || null;
  const lowerText = (v) => (v === null || v === undefined ? '' : String(v).toLowerCase());

  // ---------- Filtering: which items a list's conditions keep ----------

  const filtering = (() => {
    function startOfDay(ts) {
      const d = new Date(ts);
      d.setHours(0, 0, 0, 0);
      return d.getTime();
    }

    // A date ("YYYY-MM-DD", or epoch ms from older settings) or a time of day
    // ("H:mm"/"HH:mm", placed on today's date) as epoch ms; null when none.
    function parseFilterDate(type, raw) {
      if (raw === null || raw === undefined) return null;
      const text = String(raw).trim();
      if (text === '') return null;
      if (type === 'datetime') {
        const m = /^(\d{1,2}):(\d{2})$/.exec(text);
        if (!m) return null;
        const now = new Date();
        return new Date(now.getFullYear(), now.getMonth(), now.getDate(), Number(m[1]), Number(m[2])).getTime();
      }
      if (/^\d{4}-\d{2}-\d{2}$/.test(text)) return App.utils.parseDate(text);
      return typeof raw === 'number' ? raw : null;
    }

    // A condition that cannot apply (deleted field, no value, a progress field,
    // an unreadable date) holds for every item.
    function matchFilter(item, condition) {
      const field = findField(condition.fieldId);
      if (!field) return true;
      // The operator alone says what a checklist must hold.
      if (field.type === 'checklist') return App.checklist.matches(condition.operator, item.data ? item.data[field.id] : undefined);
      const raw = condition.value;
      if (isBlank(raw)) return true;
      if (field.type === 'progress') return true;
      let targetTime = null;
      if (field.type === 'date' || field.type === 'datetime') {
        targetTime = typeof raw === 'number' ? raw : parseFilterDate(field.type, raw);
        if (targetTime === null) return true;
      }
      const targetText = String(raw).toLowerCase();
      const value = item.data ? item.data[field.id] : undefined;
      const has = !isBlank(value);
      const op = condition.operator;

      switch (field.type) {
        case 'text': {
          if (!has) return op === 'not-contains' || op === 'not-equals';
          const text = String(value).toLowerCase();
          if (op === 'not-contains') return !text.includes(targetText);
          if (op === 'equals') return text === targetText;
          if (op === 'not-equals') return text !== targetText;
          return text.includes(targetText);
        }
        case 'single-select': {
          if (!has) return op === 'not-equals';
          const label = String(value).toLowerCase();
          return op === 'not-equals' ? label !== targetText : label === targetText;
        }
        case 'multi-select': {
          const hit = Array.isArray(value) && value.some((l) => lowerText(l) === targetText);
          return op === 'not-contains' ? !hit : hit;
        }
        case 'date':
        case 'datetime': {
          if (!has) return false;
          const t = typeof value === 'number' ? value : parseFilterDate(field.type, value);
          if (t === null) return false;
          const a = field.type === 'date' ? startOfDay(t) : t;
          const b = field.type === 'date' ? startOfDay(targetTime) : targetTime;
          if (op === 'before') return a < b;
          if (op === 'after') return a > b;
          return a === b;
        }
        default:
          return has && String(value).toLowerCase().includes(targetText);
      }
    }

    // The items the current list's conditions keep, in their own order.
    function filterItems(items) {
      const s = App.state;
      const filters = Array.isArray(s.filters) ? s.filters : [];
      if (filters.length === 0) return items;
      return s.filterLogic === 'or'
        ? items.filter((item) => filters.some((c) => matchFilter(item, c)))
        : items.filter((item) => filters.every((c) => matchFilter(item, c)));
    }

    return { filterItems };
  })();

  // ---------- Day of week: fields named for it, and the day a value names ----------

  const weekday = (() => {
    const WEEK_MAP = new Map();
    [
      ['一', '周一', '星期一', '礼拜一', 'mon', 'monday'],
      ['二', '周二', '星期二', '礼拜二', 'tue', 'tuesday'],
      ['三', '周三', '星期三', '礼拜三', 'wed', 'wednesday'],
      ['四', '周四', '星期四', '礼拜四', 'thu', 'thursday'],
      ['五', '周五', '星期五', '礼拜五', 'fri', 'friday'],
      ['六', '周六', '星期六', '礼拜六', 'sat', 'saturday'],
      ['日', '天', '末', '周日', '周天', '周末', '星期日', '星期天', '礼拜日', '礼拜天', 'sun', 'sunday']
    ].forEach((names, rank) => names.forEach((n) => WEEK_MAP.set(n, rank)));

    const WEEK_NAME_EXACT = ['星期', '周', '礼拜', '曜日'];
    const WEEK_NAME_PARTS = ['星期', '礼拜', '曜日'];
    const WEEK_NAME_ENGLISH = ['monday', 'tuesday', 'wednesday', 'thursday', 'friday', 'saturday', 'sunday',
      'mon', 'tue', 'wed', 'thu', 'fri', 'sat', 'sun'];

    function isWeekFieldName(name) {
      if (typeof name !== 'string') return false;
      const n = name.trim().toLowerCase();
      if (WEEK_NAME_EXACT.includes(n)) return true;
      if (/^周\s*[一二三四五六日天末]/.test(n)) return true;
      if (WEEK_NAME_PARTS.some((p) => n.includes(p))) return true;
      return WEEK_NAME_ENGLISH.some((p) => n.includes(p));
    }

    // Date and time fields sort by their instants, whatever their names.
    function isWeekField(field) {
      if (!field || field.type === 'date' || field.type === 'datetime') return false;
      return isWeekFieldName(field.name);
    }

    // Rank 0 (Monday) to 6 (Sunday) of a trimmed, lower-cased text; null when
    // the text names no day.
    function matchWeekDay(text) {
      if (WEEK_MAP.has(text)) return WEEK_MAP.get(text);
      const zh = /^(?:周|礼拜|星期|曜日)([一二三四五六日天末])/.exec(text);
      if (zh) return WEEK_MAP.get('周' + zh[1]);
      const en = /^(mon|tue|wed|thu|fri|sat|sun)/.exec(text);
      if (en) return WEEK_MAP.get(en[1]);
      return null;
    }

    function weekRankOfText(v) {
      const rank = matchWeekDay(lowerText(v).trim());
      return rank === null ? Infinity : rank;
    }

    // Unrecognised and empty values rank after Sunday.
    function parseWeekDay(value) {
      if (isBlank(value)) return Infinity;
      if (Array.isArray(value)) {
        let best = Infinity;
        for (const el of value) best = Math.min(best, weekRankOfText(el));
        return best;
      }
      return weekRankOfText(value);
    }

    return { isWeekField, parseWeekDay };
  })();

  // ---------- Sorting: the order of the kept items ----------

  const sorting = (() => {
    const createdKey = (item) => (item.createdAt === undefined || item.createdAt === null ? 0 : item.createdAt);

    // The key one item sorts by, before any comparison.
    function sortKeyOf(item, fieldId, field) {
      if (field && field.type === 'created-time') return createdKey(item);
      if (field && field.type === 'auto-number') return item.id;
      if (field && field.type === 'checklist') return App.checklist.sortKey(item.data ? item.data[fieldId] : undefined);
      const v = item.data ? item.data[fieldId] : undefined;
      return v === undefined || v === null || v === '' || v === 0 || v === false ? '' : v;
    }

    // Every key's text and weekday rank are worked out once per sort rather
    // than once per comparison; the comparison itself is the pairwise rule.
    function sortItems(items) {
      const s = App.state;
      const factor = s.sortOrder === 'asc' ? 1 : -1;
      const sortBy = typeof s.sortBy === 'string' ? s.sortBy : '';
      const byField = /^field_/.test(sortBy);
      const fieldId = byField ? sortBy.slice('field_'.length) : null;
      const field = byField ? findField(fieldId) : null;
      const week = byField && weekday.isWeekField(field);

      const keyed = items.map((item) => {
        const key = byField ? sortKeyOf(item, fieldId, field) : createdKey(item);
        return { item, key, num: typeof key === 'number', text: '', rank: 0 };
      });
      // Texts and ranks are needed only when some key is not a number.
      if (!keyed.every((k) => k.num)) {
        for (const k of keyed) {
          if (week) k.rank = weekday.parseWeekDay(k.key);
          else k.text = String(k.key).toLowerCase();
        }
      }
      keyed.sort((a, b) => {
        let x;
        let y;
        if (a.num && b.num) {
          x = a.key;
          y = b.key;
        } else if (week) {
          x = a.rank;
          y = b.rank;
        } else {
          x = a.text;
          y = b.text;
        }
        if (x < y) return -factor;
        if (x > y) return factor;
        return 0;
      });
      return keyed.map((k) => k.item);
    }

    return { sortItems };
  })();

  // ---------- Done: the tick box's field and test ----------
  // The tick writes the list's view status field (the one the system views
  // read): its first end-state option, or back to its default (or empty).
  // Whether a row counts as done is the views' own test of that value.

  const completion = (() => {
    /** @param {FieldDoc[]} fields */
    function doneField(fields) {
      const field = App.app.findStatusField(fields || []);
      if (!field) return null;
      const options = App.fields.normalizeOptions(field.options);
      const end = options.find((o) => o.isEnd);
      if (!end) return null;
      const preset = App.fieldTypes.defaultValue(field);
      return { field, end: end.label, open: preset === undefined ? '' : preset };
    }

    const isDone = (item, field) => !!(field && item && item.data && App.app.isCompletedValue(item.data[field.id]));

    function nameOf(item, fields) {
      const nameField = App.fieldTypes.nameField(fields);
      const v = nameField && item && item.data ? item.data[nameField.id] : undefined;
      return isBlank(v) ? '(未命名)' : String(v);
    }

    const CHECK = App.icons.check(12);

    // Off the Tab order like the row's other controls (see `cursor`).
    function box(item, name, done, listId) {
      const label = done ? `标记为未完成「${name}」` : `完成「${name}」`;
      return `<button type="button" class="tick-box${done ? ' checked' : ''}" data-action="tick" ` +
        `data-item-id="${esc(item.id)}" data-list-id="${esc(listId)}" aria-label="${esc(label)}" title="${esc(label)}" ` +
        `tabindex="-1">${CHECK}</button>`;
    }

    function tickBox(item, fields) {
      const df = doneField(fields);
      if (!df) return '';
      return box(item, nameOf(item, fields), isDone(item, df.field), item.listId);
    }

    // A system view's row: its record names the item and its status field.
    function viewTickBox(v) {
      const status = App.app.viewStatusField(v.listId);
      const df = status ? doneField([status]) : null;
      return df ? box(v._raw, String(v.name), isDone(v._raw, df.field), v.listId) : '';
    }

    // The item as the tick will store it, for drawing it before the answer.
    function ticked(item, fields) {
      const df = doneField(fields);
      if (!df) return null;
      const copy = { ...item, data: { ...(item.data || {}) } };
      copy.data[df.field.id] = isDone(item, df.field) ? df.open : df.end;
      return copy;
    }

    // The write itself, as choosing the option in the status cell writes it:
    // the whole item, then a recurring item's next occurrence. Resolves with
    // the item as stored, or null when the store refused (reported).
    async function write(item, fields) {
      const df = doneField(fields);
      if (!df) return null;
      const done = isDone(item, df.field);
      // The document as stored before, kept apart from the shared item,
      // which takes the new values once the store has them.
      const before = JSON.parse(JSON.stringify(item));
      const copy = { ...item, data: { ...(item.data || {}) }, updatedAt: Date.now() };
      copy.data[df.field.id] = done ? df.open : df.end;
      let stored;
      try {
        stored = await App.db.updateItem(copy);
      } catch (err) {
        App.ui.reportFailure(err);
        return null;
      }
      const made = await App.recur.afterSave(before, copy, fields);
      const ops = [{ collection: 'items', id: item.id, expected: made ? { ...copy } : stored, previous: before }];
      // Undone, a completion takes its next occurrence into the bin.
      if (made) ops.push({ collection: 'items', id: made.id, expected: made, previous: null });
      App.undo.done(done ? '已标记为未完成' : '已完成', { ops });
      return copy;
    }

    return { doneField, tickBox, viewTickBox, isDone, ticked, write, nameOf };
  })();

  // The current list's rows: its items through the filter, then the sort;
  // finished ones left out while the list hides them.
  function processedItems() {
    const rows = sorting.sortItems(filtering.filterItems(App.state.currentItems.slice()));
    const df = App.state.hideDone ? completion.doneField(App.state.currentFields) : null;
    return df ? rows.filter((item) => !completion.isDone(item, df.field)) : rows;
  }

  // How many of the filtered rows the hiding leaves out.
  function hiddenDoneCount() {
    const df = App.state.hideDone ? completion.doneField(App.state.currentFields) : null;
    if (!df) return 0;
    return filtering.filterItems(App.state.currentItems).filter((item) => completion.isDone(item, df.field)).length;
  }

  // ---------- Re-keying a moved item's values for its new list ----------
  // Every list has its own fields, so a moved item's values are re-keyed: a
  // value follows its field to the target field with the same system key,
  // else the same name and type, else (for a few types) the one free field of
  // that type. Every match needs equal types; what finds no place is dropped.

  const moving = (() => {
    // Values that may land in a target field matched by type alone.
    const TYPE_FALLBACK = ['text', 'date', 'datetime', 'progress', 'checklist'];
    const UNNAMED_ITEM = '未命名事项';

    const isMoveEmpty = (v) => isBlank(v) || (Array.isArray(v) && v.length === 0);

    // The value fitted to the target field, or undefined when it has no place
    // there: choices must name one of the target's options exactly.
    function normalizeMovedValue(targetField, value) {
      const type = targetField.type;
      if (!App.fieldTypes.hasOptions(type)) return value;
      const labels = new Set(App.fields.normalizeOptions(targetField.options).map((o) => o.label));
      if (type === 'multi-select') {
        if (!Array.isArray(value)) return undefined;
        const kept = value.filter((v) => labels.has(v));
        return kept.length > 0 ? kept : undefined;
      }
      return typeof value === 'string' && labels.has(value) ? value : undefined;
    }

    // A new data object keyed by target field ids; the given one is untouched.
    function mapItemData(data, sourceFields, targetFields) {
      const source = data || {};
      /** @type {Record<string, unknown>} */
      const result = {};
      const taken = new Set();
      const free = (t) => !taken.has(t);
      const apply = (target, value) => {
        const fitted = normalizeMovedValue(target, value);
        if (fitted === undefined) return;
        result[String(target.id)] = fitted;
        taken.add(target);
      };

      const pending = [];
      for (const f of sourceFields) {
        if (App.fieldTypes.isDerived(f.type)) continue;
        const value = source[f.id];
        if (isMoveEmpty(value)) continue;
        let target;
        if (f.systemKey) target = targetFields.find((t) => free(t) && t.systemKey === f.systemKey && t.type === f.type);
        if (!target) target = targetFields.find((t) => free(t) && t.name === f.name && t.type === f.type);
        // A value its matched field refuses is lost, not tried elsewhere.
        if (target) apply(target, value);
        else pending.push({ field: f, value });
      }
      // By type alone only when exactly one free field could take the value:
      // with two, guessing would put it in the wrong one.
      for (const { field, value } of pending) {
        if (!TYPE_FALLBACK.includes(field.type)) continue;
        const candidates = targetFields.filter((t) => free(t) && t.type === field.type);
        if (candidates.length === 1) apply(candidates[0], value);
      }
      return result;
    }

    // The name field's value, not the first column's.
    function getItemDisplayName(item, fields) {
      const nameField = App.fieldTypes.nameField(fields);
      const value = nameField && item.data ? item.data[nameField.id] : undefined;
      return isBlank(value) ? UNNAMED_ITEM : value;
    }

    return { normalizeMovedValue, mapItemData, getItemDisplayName };
  })();

  // ---------- Drawing rows: all of them, or a window on a long table ----------
  // Long lists draw only the rows on screen plus a margin: rows have one fixed
  // height and two spacer rows stand for the rows above and below, so a list
  // of thousands of items costs about as much to draw as one screenful.

  const rowWindow = (() => {
    // Up to this many rows every row is drawn; above it only a window.
    const WINDOW_FROM = 300;
    // Rows drawn beyond each edge of the screen: room for a few wheel turns
    // between redraws of the window, and no more, since the first screenful's
    // style and layout grow with every row drawn.
    const OVERSCAN = 8;
    // The table's border spacing between rows, in px (stylesheet).
    const ROW_GAP = 4;
    // Until rows have been measured: a one-line row with a tag in it, below
    // the table's head.
    const ROW_HEIGHT_GUESS = 50;
    const FIRST_ROW_GUESS = 48;

    // The rows of the table shown and how they are drawn: { rows, rowHtml,
    // cols, windowed, start, end, firstRowTop }; null while no table shows.
    let view = null;
    // Height of every row of a windowed table: the tallest row drawn so far;
    // and where the first row starts in the region's scrolled content.
    let rowHeight = ROW_HEIGHT_GUESS;
    let firstRowTop = FIRST_ROW_GUESS;

    function spacer(count, cols) {
      if (count <= 0) return '';
      const height = count * (rowHeight + ROW_GAP) - ROW_GAP;
      return `<tr class="table-spacer" aria-hidden="true" style="height: ${height}px"><td colspan="${cols}"></td></tr>`;
    }

    function bodyHtml() {
      const v = view;
      let html = spacer(v.start, v.cols);
      for (let i = v.start; i < v.end; i++) html += v.rowHtml(v.rows[i]);
      return html + spacer(v.rows.length - v.end, v.cols);
    }

    // The rows [first, last] that the region's viewport covers now.
    function visibleRange() {
      const v = view;
      const pitch = rowHeight + ROW_GAP;
      const top = container.scrollTop - v.firstRowTop;
      const height = container.clientHeight || pitch * 20;
      const n = v.rows.length;
      const first = Math.min(n - 1, Math.max(0, Math.floor(top / pitch)));
      const last = Math.min(n - 1, Math.max(first, Math.floor((top + height) / pitch)));
      return [first, last];
    }

    // The window around the visible rows. A window that starts below the top
    // starts at an odd row, so the spacer row before it keeps the rows'
    // alternating background in step.
    function windowFor(first, last) {
      let start = Math.max(0, first - OVERSCAN);
      if (start > 0 && start % 2 === 0) start -= 1;
      return [start, Math.min(view.rows.length, last + 1 + OVERSCAN)];
    }

    function draw(head, rows, rowHtml, cols) {
      const windowed = rows.length > WINDOW_FROM;
      view = { rows, rowHtml, cols, windowed, start: 0, end: rows.length, firstRowTop };
      if (windowed) [view.start, view.end] = windowFor(...visibleRange());
      const attrs = windowed ? ` class="table table-windowed" style="--row-h: ${rowHeight}px"` : ' class="table"';
      container.innerHTML = `<table${attrs}><thead><tr>${head}</tr></thead><tbody>${bodyHtml()}</tbody></table>`;
      if (!windowed) return;
      // One layout tells where the rows start and whether one of them is
      // taller than the height the window was placed with.
      const tbody = container.querySelector('tbody');
      const top = tbody.firstElementChild.getBoundingClientRect().top -
        container.getBoundingClientRect().top + container.scrollTop;
      const moved = top !== firstRowTop;
      firstRowTop = view.firstRowTop = top;
      if (!growRows(tbody) && moved) sync(false);
    }

    // Every row of a windowed table gets the height of the tallest row drawn
    // so far; a taller one redraws the window at the new height.
    function growRows(tbody) {
      let tallest = 0;
      for (const tr of tbody.children) {
        if (!tr.classList.contains('table-spacer')) tallest = Math.max(tallest, tr.getBoundingClientRect().height);
      }
      tallest = Math.ceil(tallest);
      if (tallest <= rowHeight) return false;
      rowHeight = tallest;
      container.querySelector('table').style.setProperty('--row-h', rowHeight + 'px');
      sync(true);
      return true;
    }

    // Redraws the window when the visible rows come close to its edges, or
    // whenever it is forced to.
    function sync(force) {
      const v = view;
      if (!v || !v.windowed) return;
      const [first, last] = visibleRange();
      const slack = OVERSCAN / 2;
      const nearTop = v.start > 0 && first - v.start < slack;
      const nearEnd = v.end < v.rows.length && v.end - 1 - last < slack;
      if (!force && !nearTop && !nearEnd) return;
      const [start, end] = windowFor(first, last);
      if (!force && start === v.start && end === v.end) return;
      v.start = start;
      v.end = end;
      const tbody = container.querySelector('tbody');
      tbody.innerHTML = bodyHtml();
      growRows(tbody);
    }

    // The region shows something else than a table.
    function clear() {
      view = null;
    }

    // The rows of the table in their order, drawn or not.
    const rows = () => (view ? view.rows : []);

    // Draws one row again in place (its record changed), or as `doc` would
    // show it; false when the row is not among the table's.
    function redrawRow(id, doc = null) {
      const v = view;
      const at = v ? v.rows.findIndex((r) => sameId(r.id, id)) : -1;
      if (at < 0) return false;
      const tr = container.querySelector(`tbody tr[data-item-id="${CSS.escape(String(id))}"]`);
      if (!tr) return true;
      // The focus stays on the row, or on the same control of it.
      App.keys.keepFocus(container, () => {
        tr.insertAdjacentHTML('afterend', v.rowHtml(doc || v.rows[at]));
        tr.remove();
      });
      return true;
    }

    return { draw, sync, clear, rows, redrawRow };
  })();

  // Off the Tab order until their row is the keyboard's (see `cursor`).
  function actionButton(action, title, icon, attrs, extraClass = '') {
    return `<button class="btn-icon${extraClass}" data-action="${action}" title="${title}" aria-label="${title}" ` +
      `tabindex="-1"${attrs}>${icon}</button>`;
  }

  // ---------- The system views' rows ----------

  const viewRows = (() => {
    const VIRTUAL_EMPTY = {
      upcoming: ['暂无即将到期的事项', '没有截止日期在今天或明天的待办'],
      overdue: ['暂无已超期的事项', '所有事项均在截止日期内'],
      today: ['今天暂无工作事项', '没有今天截止或今天完成的事项']
    };
    const VIRTUAL_HEADS = ['来源列表', '事项名称', '截止日期', '状态', '备注', '进展'];

    function virtualCell(value, cls, style) {
      if (isBlank(value)) return '<span class="cell-empty">—</span>';
      const title = cls === 'cell-text' ? ` title="${esc(value)}"` : '';
      return `<span class="${cls}"${style ? ` style="${style}"` : ''}${title}>${esc(value)}</span>`;
    }

    function rowMaker(type) {
      const icons = { edit: App.icons.edit(14), move: App.icons.move(14) };
      // Overdue in red (the overdue view holds nothing else), today's date
      // in the warning colour.
      const today = App.utils.formatDate(Date.now());
      const dateClass = (text) =>
        (type === 'overdue' ? 'cell-date date-overdue' : text === today ? 'cell-date date-today' : 'cell-date');
      const todayStart = new Date(new Date().setHours(0, 0, 0, 0)).getTime();
      return (v) => {
        const ids = ` data-item-id="${esc(v.id)}" data-list-id="${esc(v.listId)}"`;
        const tick = completion.viewTickBox(v);
        const late = typeof v.dateVal === 'number' && v.dateVal < todayStart &&
          !completion.isDone(v._raw, App.app.viewStatusField(v.listId))
          ? `<button type="button" class="btn-link to-today" data-action="to-today"${ids} tabindex="-1">移到今天</button>` : '';
        const progress = v.progressField
          ? App.fields.renderCellValue(v.progressField, v.progressVal)
          : virtualCell('', '');
        const repeat = v.repeatRule && v.dateText ? App.recur.mark(v.repeatRule) : '';
        return `<tr${ids} tabindex="-1">` +
          `<td${tick ? ' class="cell-ticked"' : ''}>${tick}${virtualCell(v.listName, 'cell-text')}</td>` +
          `<td>${virtualCell(v.name, 'cell-text', 'font-weight: 500')}</td>` +
          `<td>${virtualCell(v.dateText, dateClass(v.dateText))}${repeat}${late}</td>` +
          `<td>${virtualCell(v.statusVal, 'cell-tag')}</td>` +
          `<td>${virtualCell(v.notesVal, 'cell-text')}</td>` +
          `<td>${progress}</td>` +
          '<td><div class="row-actions">' +
          actionButton('edit-item', '编辑', icons.edit, ids) +
          actionButton('move-item', '移动到其他列表', icons.move, ids) +
          '</div></td></tr>';
      };
    }

    const head = () => VIRTUAL_HEADS.map((l) => `<th><span class="col-label">${l}</span></th>`).join('') +
      '<th style="width: 96px"><span class="col-label">操作</span></th>';

    // [title, description] of a view without rows.
    const emptyTexts = (type) =>
      (Object.prototype.hasOwnProperty.call(VIRTUAL_EMPTY, type) ? VIRTUAL_EMPTY[type] : ['', '']);

    return { rowMaker, head, emptyTexts, cols: VIRTUAL_HEADS.length + 1 };
  })();

  // ---------- The popover: a choice value edited in its cell ----------

  const popover = (() => {
    const POPOVER_GAP = 6;
    const POPOVER_MARGIN = 8;

    let box = null;
    // The cell being edited: { span, cell, item, field, multi, selection,
    // saving }; null while the popover is hidden.
    let target = null;

    // Options of a listbox: arrows move among them, Enter or Space picks.
    function chip(option, checked) {
      return `<span class="popover-option${App.fieldTypes.colorClass('bg-', option.color)}${checked ? ' checked' : ''}" ` +
        `role="option" aria-selected="${checked}" tabindex="-1" data-label="${esc(option.label)}">${esc(option.label)}</span>`;
    }

    function open(span) {
      const field = findField(span.dataset.fieldId);
      const item = findItem(span.dataset.itemId);
      if (!field || !item) return;
      if (field.type === 'checklist') {
        close();
        App.checklist.openPopover(span, item, field, () => redrawCell({ cell: span.closest('td'), item, field }));
        return;
      }
      const options = App.fields.normalizeOptions(field.options);
      const current = item.data ? item.data[field.id] : undefined;
      const multi = field.type === 'multi-select';
      const selection = multi ? (Array.isArray(current) ? current.slice() : []) : null;

      let html = `<div class="popover-title" id="popoverTitle">${esc(field.name)}</div>` +
        `<div class="popover-option-list" role="listbox" aria-labelledby="popoverTitle"${multi ? ' aria-multiselectable="true"' : ''}>`;
      html += options.map((o) => chip(o, multi ? selection.includes(o.label) : o.label === current)).join('');
      if (!multi) html += '<span class="popover-option empty" role="option" aria-selected="false" tabindex="-1" data-label="">— 清空 —</span>';
      html += '</div>';
      if (multi) {
        html += '<div class="popover-actions">' +
          '<button class="btn btn-sm popover-clear">清空</button>' +
          '<button class="btn btn-sm popover-cancel">取消</button>' +
          '<button class="btn btn-sm btn-primary popover-save">确定</button></div>';
      }
      target = { span, cell: span.closest('td'), item, field, multi, selection, saving: false };
      box.innerHTML = html;
      const start = box.querySelector('[role="option"][aria-selected="true"]') || box.querySelector('[role="option"]');
      if (start) start.setAttribute('tabindex', '0');
      span.setAttribute('aria-expanded', 'true');
      box.classList.remove('popover-hidden');
      place(span);
    }

    // Below the cell, pulled inside the window's edges, flipped above the cell
    // when it would run off the bottom.
    function place(span) {
      // Measured at the window's corner, so the last place it stood (near an
      // edge, where it may have wrapped narrower) does not change its size.
      box.style.left = '0px';
      box.style.top = '0px';
      const rect = box.getBoundingClientRect();
      const w = rect.width;
      const h = rect.height;
      const r = span.getBoundingClientRect();
      const vw = window.innerWidth;
      const vh = window.innerHeight;
      let left = r.left;
      if (left + w > vw - POPOVER_MARGIN) left = vw - w - POPOVER_MARGIN;
      if (left < POPOVER_MARGIN) left = POPOVER_MARGIN;
      let top = r.bottom + POPOVER_GAP;
      if (top + h > vh - POPOVER_MARGIN) top = r.top - h - POPOVER_GAP;
      if (top < POPOVER_MARGIN) top = POPOVER_MARGIN;
      box.style.left = left + 'px';
      box.style.top = top + 'px';
    }

    function close() {
      App.checklist.closePopover();
      if (!box) return;
      if (target && target.span.isConnected) target.span.setAttribute('aria-expanded', 'false');
      box.classList.add('popover-hidden');
      box.innerHTML = '';
      target = null;
    }

    function onClick(e) {
      const t = target;
      if (!t || t.saving) return;
      const el = e.target;
      const option = el.closest('.popover-option');
      if (option) {
        const label = option.getAttribute('data-label');
        if (!t.multi) {
          commit(option.classList.contains('empty') ? '' : label);
          return;
        }
        option.classList.toggle('checked');
        option.setAttribute('aria-selected', String(option.classList.contains('checked')));
        const at = t.selection.indexOf(label);
        if (at >= 0) t.selection.splice(at, 1);
        else t.selection.push(label);
        return;
      }
      if (el.closest('.popover-cancel')) close();
      else if (el.closest('.popover-clear')) commit([]);
      else if (el.closest('.popover-save')) commit(t.selection.slice());
    }

    // Writes the whole item with the new value; the page takes the value only
    // once the server has stored it.
    async function commit(value) {
      const t = target;
      if (!t) return;
      t.saving = true;
      const { item, field } = t;
      const before = { ...item };
      const copy = { ...item, data: { ...(item.data || {}) }, updatedAt: Date.now() };
      copy.data[field.id] = value;
      if (copy.listId === undefined || copy.listId === null) copy.listId = App.state.currentListId;
      let stored;
      try {
        stored = await App.db.updateItem(copy);
      } catch (err) {
        if (target === t) close();
        App.ui.reportFailure(err);
        return;
      }
      Object.assign(item, copy);
      redrawCell(t);
      if (target === t) close();
      // A recurring item just completed: its next occurrence joins the table.
      const made = await App.recur.afterSave(before, item, App.state.currentFields);
      const ops = [{ collection: 'items', id: item.id, expected: made ? { ...item } : stored, previous: before }];
      if (made) ops.push({ collection: 'items', id: made.id, expected: made, previous: null });
      App.undo.done(`已修改「${field.name}」`, { ops });
      if (made && mode === 'list') render();
    }

    // Only the edited cell changes: the row keeps its place until the next
    // render, even when it no longer matches the filters or the sort.
    function redrawCell(t) {
      // The row's tick box and its faded look follow a status change.
      const df = completion.doneField(App.state.currentFields);
      if (df && df.field === t.field && rowWindow.redrawRow(t.item.id)) {
        cursor.place();
        return;
      }
      let cell = t.cell;
      if (!cell || !cell.isConnected) {
        // The window was redrawn meanwhile; the row may be drawn afresh.
        const span = container.querySelector(
          `tr[data-item-id="${CSS.escape(String(t.item.id))}"] .cell-inline-edit[data-field-id="${CSS.escape(String(t.field.id))}"]`);
        cell = span ? span.closest('td') : null;
      }
      if (cell) cell.innerHTML = App.fields.renderCellValue(t.field, t.item.data[t.field.id], t.item);
      // A new repeat value marks the row's due date, or no longer does.
      const row = cell && cell.closest('tr');
      if (!row || !App.recur.repeatField([t.field])) return;
      App.fields.getVisibleFields().forEach((f, i) => {
        if (f.type === 'date' && row.children[i]) {
          row.children[i].innerHTML = App.fields.renderCellValue(f, App.fieldTypes.shownValue(f, t.item), t.item);
        }
      });
    }

    // A mouse-down anywhere but in the popover or on an editable cell (whose
    // click refills the popover) closes it.
    function onPageMouseDown(e) {
      if (!target) return;
      const el = e.target;
      if (!(el instanceof Element)) return close();
      if (box.contains(el) || el.closest('.cell-inline-edit')) return;
      close();
    }

    function init() {
      box = document.createElement('div');
      box.className = 'popover popover-hidden';
      document.body.appendChild(box);
      box.addEventListener('click', onClick);
      document.addEventListener('mousedown', onPageMouseDown);
    }

    return { init, open, close };
  })();

  // ---------- The move dialog ----------

  const moveDialog = (() => {
    // The server's answer for an id that no row has.
    const NO_ROW = 'no rows in result set';

    // What the open dialog moves: { box, item, sourceFields, allFields };
    // null while none is open.
    let shown = null;
    // A write in flight: a second click on a card must not move twice.
    let writing = false;

    function html(name, targets) {
      let body;
      if (targets.length === 0) {
        body = `<div class="empty-state" style="padding: 30px">${App.icons.empty(48)}` +
          '<div class="empty-title">没有其他列表</div><div class="empty-desc">请先在左侧新建一个列表</div></div>';
      } else {
        body = '<div class="move-list-cards">' + targets.map((l) =>
          `<div class="move-list-card" data-list-id="${esc(l.id)}" role="button" tabindex="0">` +
          `<div class="move-list-icon">${App.icons.list(16)}</div>` +
          `<div class="move-list-info"><div class="move-list-name" title="${esc(l.name)}">${esc(l.name)}</div>` +
          `<div class="move-list-group">${l.groupName ? esc(l.groupName) : '未分组'}</div></div>` +
          `<span class="move-list-arrow">${App.icons.chevronRight(14)}</span></div>`).join('') + '</div>';
      }
      return '<div class="modal-header"><h3>移动事项</h3></div>' +
        '<div class="modal-body">' +
        `<div class="form-hint move-hint">将「${esc(name)}」移动到目标列表。目标列表中没有对应字段或选项的数据将不会保留。</div>` +
        body + '</div>' +
        '<div class="modal-footer"><button class="btn" id="moveItemCancel">取消</button></div>';
    }

    async function open(itemId, listId) {
      const s = App.state;
      let item = s.currentItems.find((i) => i.id === itemId && i.listId === listId);
      try {
        if (!item) item = await App.db.getItemById(itemId);
      } catch (err) {
        // Deleted meanwhile: nothing to move, and nothing to say.
        if (!String(err && err.message).includes(NO_ROW)) App.ui.reportFailure(err);
        return;
      }
      if (!item) return;
      // A copy: the shared item changes only once the server has the move.
      item = { ...item };
      if (item.listId === undefined || item.listId === null) item.listId = listId;

      let sourceFields;
      let allFields = [];
      const targets = s.lists.filter((l) => l.id !== item.listId);
      try {
        sourceFields = await App.db.getFieldsByListId(listId);
        if (targets.length > 0) allFields = await App.db.getAllFields();
      } catch (err) {
        App.ui.reportFailure(err);
        return;
      }
      const box = App.ui.openDialog('move', html(moving.getItemDisplayName(item, sourceFields), targets));
      shown = { box, item, sourceFields, allFields };
    }

    function onClick(e, box) {
      if (!shown || shown.box !== box) return;
      const el = App.ui.elementOf(e.target);
      if (el.closest('#moveItemCancel')) {
        App.utils.closeModal();
        return;
      }
      const card = /** @type {HTMLElement | null} */ (el.closest('.move-list-card'));
      if (!card) return;
      const target = App.state.lists.find((l) => String(l.id) === card.dataset.listId);
      if (!target) return;
      const { item, sourceFields, allFields } = shown;
      doMove(item, sourceFields, allFields.filter((f) => f.listId === target.id), target);
    }

    // id, createdAt and updatedAt stay: a move is not an edit.
    async function doMove(item, sourceFields, targetFields, targetList) {
      if (writing) return;
      const moved = { ...item, data: moving.mapItemData(item.data, sourceFields, targetFields), listId: targetList.id };
      writing = true;
      let stored;
      try {
        stored = await App.db.updateItem(moved);
      } catch (err) {
        // The item stays as stored; the dialog stays open for another try.
        App.ui.reportFailure(err);
        return;
      } finally {
        writing = false;
      }
      const before = { ...item };
      item.data = moved.data;
      item.listId = moved.listId;
      App.utils.closeModal();
      App.undo.done(`已移动到「${targetList.name}」`,
        { ops: [{ collection: 'items', id: item.id, expected: stored, previous: before }] });
      if (App.state.virtualView) {
        await App.app.refreshVirtualView();
      } else {
        await App.app.refreshItems();
        render();
      }
    }

    const init = () => App.ui.bindDialog('move', { click: onClick });

    return { init, open, doMove };
  })();

  // ---------- The keyboard's row ----------
  // One row of the table is in the Tab order (tabindex 0), the first at
  // first and then the last one the focus was in; its editable cells and
  // buttons join the Tab order while focus is inside it. Up and down move
  // it, Enter opens its item, Delete asks to delete it (list mode only);
  // Enter or Space on an editable cell opens the choices (keys.js).

  const cursor = (() => {
    // The item of the keyboard's row, kept across redraws.
    let itemId = null;

    const rowsOf = () => Array.from(container.querySelectorAll('tbody tr[data-item-id]'));
    const rowOf = (id) => container.querySelector(`tbody tr[data-item-id="${CSS.escape(String(id))}"]`);

    // Puts the row in the Tab order, and its controls with it when asked.
    function mark(row, withControls) {
      for (const tr of rowsOf()) {
        const mine = tr === row;
        tr.setAttribute('tabindex', mine ? '0' : '-1');
        tr.classList.toggle('row-cursor', mine);
        for (const c of tr.querySelectorAll('.cell-inline-edit, .row-actions button, .tick-box, .to-today')) {
          c.setAttribute('tabindex', mine && withControls ? '0' : '-1');
        }
      }
    }

    // After a redraw: the same item's row when it is drawn, else the first.
    function place() {
      const row = (itemId !== null && rowOf(itemId)) || rowsOf()[0];
      if (row) mark(row, !!row.contains(document.activeElement));
    }

    /** @param {FocusEvent} e */
    function onFocusIn(e) {
      const el = e.target instanceof Element ? e.target : null;
      const row = el && el.closest('tbody tr[data-item-id]');
      if (!row) return;
      itemId = row.getAttribute('data-item-id');
      mark(row, true);
    }

    // The row `step` rows away in the table's order, drawn on demand when the
    // table draws only a window of its rows.
    function move(row, step) {
      const id = row.getAttribute('data-item-id');
      const all = rowWindow.rows();
      const at = all.findIndex((r) => String(r.id) === id);
      const next = all[at + step];
      if (at < 0 || !next) return;
      let tr = rowOf(next.id);
      if (!tr) {
        container.scrollTop += step * row.getBoundingClientRect().height;
        rowWindow.sync(true);
        tr = rowOf(next.id);
      }
      if (!tr) return;
      itemId = String(next.id);
      tr.focus();
      tr.scrollIntoView({ block: 'nearest' });
    }

    /** @param {KeyboardEvent} e */
    function onKeyDown(e) {
      if (e.altKey || e.ctrlKey || e.metaKey || e.isComposing) return;
      const el = e.target instanceof Element ? e.target : null;
      const row = el && el.closest('tbody tr[data-item-id]');
      if (!row) return;
      const onRow = el === row;
      if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
        e.preventDefault();
        move(row, e.key === 'ArrowDown' ? 1 : -1);
      } else if (e.key === 'Enter' && onRow) {
        e.preventDefault();
        const id = Number(row.getAttribute('data-item-id'));
        if (mode === 'list') App.detail.open(id);
        else if (mode === 'virtual') App.detail.openVirtual(id, Number(row.getAttribute('data-list-id')));
      } else if (e.key === 'Delete' && mode === 'list') {
        e.preventDefault();
        deleteItem(Number(row.getAttribute('data-item-id')));
      } else if ((e.key === ' ' && onRow) || e.key === 'x' || e.key === 'X') {
        // Space on the row itself (on a cell it opens the choices), X anywhere in it.
        const tick = /** @type {HTMLElement | null} */ (row.querySelector('.tick-box'));
        if (!tick) return;
        e.preventDefault();
        tick.click();
      }
    }

    return { place, onFocusIn, onKeyDown };
  })();

  // ---------- The region: what it shows, and its events ----------

  // What the region shows: 'list', 'virtual' or 'empty' (any placeholder).
  let mode = 'empty';
  // The list last drawn: a new list starts at the top of the region.
  let drawnListId = null;

  // The focus in the region (the deleted row's button) moves to the
  // placeholder's first control, not to the page's body.
  function showPlaceholder(html) {
    popover.close();
    mode = 'empty';
    rowWindow.clear();
    App.keys.keepFocus(container, () => { container.innerHTML = html; });
  }

  // `more`: markup after the texts, the state's own buttons.
  function renderEmpty(title, desc, more = '') {
    showPlaceholder(
      `<div class="empty-state">${App.icons.empty(64)}` +
      `<div class="empty-title">${esc(title)}</div>` +
      `<div class="empty-desc">${esc(desc)}</div>${more}</div>`);
  }

  // What another module drew for the region (the search's results): no
  // table shows, and a list shown next starts at the top.
  function renderOther(html) {
    showPlaceholder(html);
    drawnListId = null;
  }

  function renderNoList() {
    showPlaceholder(
      '<div class="no-list-state">' +
      `<div class="no-list-icon">${App.icons.list(32)}</div>` +
      '<div class="no-list-title">当前没有列表</div>' +
      '<div class="no-list-desc">请先在左侧创建一个列表开始使用</div>' +
      `<button id="btnEmptyNewList" class="btn btn-primary" data-action="new-list">${App.icons.add(14)}<span>新建列表</span></button>` +
      '</div>');
  }

  function headCell(field) {
    const key = 'field_' + field.id;
    const s = App.state;
    const indicator = s.sortBy === key
      ? `<span class="sort-indicator">${s.sortOrder === 'asc' ? App.icons.arrowUp(12) : App.icons.arrowDown(12)}</span>`
      : '';
    return `<th data-sort-key="${esc(key)}"><span class="col-label">${esc(field.name)}</span>${indicator}</th>`;
  }

  // One row's markup maker for the current fields; the icons are drawn once
  // per render, not once per row.
  function listRowMaker(fields) {
    const icons = { edit: App.icons.edit(14), move: App.icons.move(14), trash: App.icons.trash(14) };
    const listId = App.state.currentListId;
    const all = App.state.currentFields;
    const ticks = completion.doneField(all) !== null;
    return (item) => {
      const id = esc(item.id);
      let cells = '';
      for (const f of fields) cells += `<td>${App.fields.renderCellValue(f, App.fieldTypes.shownValue(f, item), item)}</td>`;
      // Inside the first cell, so the columns stay the fields'.
      if (ticks) cells = cells.replace('<td>', `<td class="cell-ticked">${completion.tickBox({ ...item, listId }, all)}`);
      const owner = esc(item.listId === undefined || item.listId === null ? listId : item.listId);
      const done = App.fieldTypes.isFinished(item) ? ' class="row-done"' : '';
      return `<tr data-item-id="${id}"${done} tabindex="-1">${cells}<td><div class="row-actions">` +
        actionButton('edit-item', '编辑', icons.edit, ` data-item-id="${id}"`) +
        actionButton('move-item', '移动到其他列表', icons.move, ` data-item-id="${id}" data-list-id="${owner}"`) +
        actionButton('delete-item', '删除', icons.trash, ` data-item-id="${id}"`, ' danger') +
        '</div></td></tr>';
    };
  }

  function render() {
    popover.close();
    const s = App.state;
    if (s.currentListId === null || s.currentListId === undefined) {
      renderEmpty('未选择列表', '请在左侧选择或创建一个列表');
      return;
    }
    const fields = App.fields.getVisibleFields();
    if (fields.length === 0) {
      renderEmpty('暂无可见字段', '请点击工具栏的"字段管理"添加字段');
      return;
    }
    const rows = processedItems();
    const hiddenDone = hiddenDoneCount();
    const note = hiddenDone > 0
      ? `<button type="button" class="btn-link hidden-done-note" data-action="show-done">已隐藏 ${hiddenDone} 项已完成</button>`
      : '';
    if (rows.length === 0 && hiddenDone > 0) {
      renderEmpty('暂无未完成的事项', '已完成的事项已隐藏');
      container.querySelector('.empty-state').insertAdjacentHTML('beforeend', note);
      return;
    }
    if (rows.length === 0) {
      // The same state, with a word when it is the filter that hides them.
      const hidden = s.currentItems.length;
      const filtered = hidden > 0 && Array.isArray(s.filters) && s.filters.length > 0;
      renderEmpty('暂无事项', '点击上方"新建事项"按钮添加',
        `<button type="button" class="btn btn-primary btn-sm" data-action="new-item">${App.icons.add(14)}<span>新建事项</span></button>` +
        (filtered
          ? `<div class="empty-filter-note">筛选条件隐藏了全部 ${hidden} 条事项</div>` +
            '<button type="button" class="btn btn-sm" data-action="clear-filters">清除筛选</button>'
          : ''));
      return;
    }
    if (!sameId(drawnListId, s.currentListId)) container.scrollTop = 0;
    drawnListId = s.currentListId;
    const head = fields.map(headCell).join('') + '<th style="width: 96px">操作</th>';
    mode = 'list';
    App.keys.keepFocus(container, () => {
      rowWindow.draw(head, rows, listRowMaker(fields), fields.length + 1);
      if (note) container.insertAdjacentHTML('beforeend', `<div class="hidden-done-row">${note}</div>`);
    });
    cursor.place();
  }

  function renderVirtual(type) {
    popover.close();
    const rows = App.state.virtualItems;
    if (rows.length === 0) {
      const [title, desc] = viewRows.emptyTexts(type);
      renderEmpty(title, desc);
      return;
    }
    drawnListId = null;
    mode = 'virtual';
    App.keys.keepFocus(container, () => rowWindow.draw(viewRows.head(), rows, viewRows.rowMaker(type), viewRows.cols));
    cursor.place();
  }

  function onClick(e) {
    const el = e.target;
    const button = el.closest('[data-action]');
    if (button) {
      onAction(button);
      return;
    }
    if (mode === 'list') {
      const head = el.closest('th[data-sort-key]');
      if (head) {
        sortByHead(head.dataset.sortKey);
        return;
      }
      const span = el.closest('.cell-inline-edit');
      if (span) {
        popover.open(span);
        return;
      }
    }
    if (el.closest('.row-actions')) return;
    const row = el.closest('tr[data-item-id]');
    if (!row || !row.closest('tbody')) return;
    if (mode === 'list') App.detail.open(Number(row.dataset.itemId));
    else if (mode === 'virtual') App.detail.openVirtual(Number(row.dataset.itemId), Number(row.dataset.listId));
  }

  function onAction(button) {
    const action = button.dataset.action;
    const itemId = Number(button.dataset.itemId);
    if (action === 'new-list') {
      document.getElementById('btnNewList').click();
    } else if (action === 'new-item') {
      document.getElementById('btnNewItem').click();
    } else if (action === 'clear-filters') {
      if (App.ui.changeSettings((next) => { next.filters = []; })) {
        App.toolbar.render();
        render();
      }
    } else if (action === 'edit-item') {
      if (mode === 'virtual') App.detail.openVirtual(itemId, Number(button.dataset.listId));
      else App.detail.open(itemId);
    } else if (action === 'move-item') {
      moveDialog.open(itemId, Number(button.dataset.listId));
    } else if (action === 'delete-item' && mode === 'list') {
      deleteItem(itemId);
    } else if (action === 'tick') {
      if (mode === 'list') toggleDoneInList(itemId);
      else toggleDone(itemId, Number(button.dataset.listId));
    } else if (action === 'to-today') {
      moveToToday(itemId, Number(button.dataset.listId));
    } else if (action === 'show-done') {
      App.app.setHideDone(false);
      App.toolbar.render();
      render();
      const first = container.querySelector('tbody tr[data-item-id]');
      if (first instanceof HTMLElement) first.focus();
    }
  }

  // A row of the current list: drawn ticked at once, as the tick will store
  // it, while the item the table holds changes only once the store has it
  // (a refusal draws the row as stored again). Then the row is drawn from
  // the stored item, or the whole table when the row leaves it or a next
  // occurrence joins it.
  async function toggleDoneInList(itemId) {
    const item = findItem(itemId);
    if (!item) return false;
    const count = App.state.currentItems.length;
    const shown = completion.ticked(item, App.state.currentFields);
    if (shown && mode === 'list' && rowWindow.redrawRow(item.id, shown)) cursor.place();
    const saved = await completion.write(item, App.state.currentFields);
    if (!saved) {
      if (mode === 'list' && rowWindow.redrawRow(item.id)) cursor.place();
      return false;
    }
    Object.assign(item, saved);
    if (mode !== 'list') return true;
    if (App.state.hideDone || App.state.currentItems.length !== count || !rowWindow.redrawRow(item.id)) render();
    else cursor.place();
    return true;
  }

  // An item of any list (a system view's or a search result's row), read
  // afresh with its list's fields, so a write is made on what is stored;
  // null, the failure told, when either cannot be read.
  async function readStored(itemId, listId) {
    try {
      return { item: await App.db.getItemById(itemId), fields: await App.db.getFieldsByListId(listId) };
    } catch (err) {
      App.ui.reportFailure(err);
      return null;
    }
  }

  async function toggleDone(itemId, listId) {
    const read = await readStored(itemId, listId);
    if (!read || !(await completion.write(read.item, read.fields))) return false;
    await refreshShown();
    return true;
  }

  async function refreshShown() {
    if (App.search && App.search.showing()) await App.search.refresh();
    else if (App.state.virtualView) await App.app.refreshVirtualView();
    else render();
  }

  // The due date to today, at its own time of day.
  async function moveToToday(itemId, listId) {
    const read = await readStored(itemId, listId);
    if (!read) return;
    const { item, fields } = read;
    const due = App.recur.dueOf(fields, item);
    if (!due || typeof due.value !== 'number') return;
    const at = new Date(due.value);
    const now = new Date();
    const today = new Date(now.getFullYear(), now.getMonth(), now.getDate(),
      at.getHours(), at.getMinutes(), at.getSeconds(), at.getMilliseconds()).getTime();
    const copy = { ...item, data: { ...item.data, [due.field.id]: today }, updatedAt: Date.now() };
    let stored;
    try {
      stored = await App.db.updateItem(copy);
    } catch (err) {
      App.ui.reportFailure(err);
      return;
    }
    App.undo.done('已移到今天', { ops: [{ collection: 'items', id: item.id, expected: stored, previous: item }] });
    await refreshShown();
  }

  // The same toggle as the sort menu's; a refused store leaves the settings
  // as they were.
  function sortByHead(key) {
    App.ui.changeSettings((next) => App.ui.toggleSort(next, key));
    App.toolbar.renderSortMenu();
    render();
  }

  function deleteItem(itemId) {
    const item = findItem(itemId);
    if (!item) return;
    App.utils.confirm('删除事项', '确定要删除这条事项吗？', async () => {
      let entry;
      try {
        entry = await App.db.moveToTrash('item', item.id);
      } catch (err) {
        App.ui.reportFailure(err);
        return;
      }
      App.state.currentItems = App.state.currentItems.filter((i) => i !== item);
      App.undo.done('事项已删除', { trashEntryId: entry.id });
      App.app.refreshTrashCount();
      render();
    });
  }

  function init() {
    container = document.getElementById('tableWrap');
    popover.init();
    moveDialog.init();
    container.addEventListener('click', onClick);
    container.addEventListener('keydown', cursor.onKeyDown);
    container.addEventListener('focusin', cursor.onFocusIn);
    container.addEventListener('scroll', () => rowWindow.sync(false), { passive: true });
    window.addEventListener('resize', () => rowWindow.sync(false));
  }

  return {
    init,
    render,
    renderEmpty,
    renderNoList,
    renderOther,
    renderVirtual,
    closePopover: popover.close,
    shownItems: processedItems,
    doneField: completion.doneField,
    tickBox: completion.tickBox,
    toggleDone,
    toggleDoneInList,
    openMoveDialog: moveDialog.open,
    doMove: moveDialog.doMove,
    getItemDisplayName: moving.getItemDisplayName,
    mapItemData: moving.mapItemData,
    normalizeMovedValue: moving.normalizeMovedValue
  };
})();
