// @ts-check
// The search box at the top of the sidebar and its results in the table
// region: items of every active list that hold every word typed, as the
// server finds them (GET /api/search), each with its name, list, due date
// and status, the words marked where they occur, and a line of the value
// that matched when the name does not hold them all.
//
// The box is a combobox over the results' list box: the focus stays in the
// box while ↑/↓ move the chosen result (aria-activedescendant), Enter opens
// it (or the first) in the detail panel with its own list's fields, Esc
// empties the box and brings back the list or view shown before. The area's
// switch is the controller's (App.app.showSearch), so a list chosen while an
// answer is on its way wins over it.
//
// The first block is pure: the server folds both sides before comparing
// (NFKC, case folded, full and half width alike), and the marks are found on
// the same fold here, mapped back to the text as stored and built from
// escaped pieces only.
/**
 * A text folded for matching, with where each of its UTF-16 units came
 * from in the text as given: unit i of `text` comes from the original's
 * [starts[i], ends[i]); null maps when every unit maps to itself.
 * @typedef {object} FoldedText
 * @property {string} text
 * @property {number[] | null} starts
 * @property {number[] | null} ends
 */

/**
 * A stretch [start, end) of a text, in UTF-16 units.
 * @typedef {{start: number, end: number}} TextRange
 */

/**
 * @typedef {object} SearchModule
 * @property {() => void} init
 * @property {() => void} focus focuses the search box ("/" and Ctrl+K)
 * @property {() => Promise<void>} refresh asks again for the results shown (after a write from the panel)
 * @property {() => void} reset empties the box: the area shows something else now
 * @property {() => boolean} showing whether the area shows the results
 * @property {(text: string) => FoldedText} fold
 * @property {(query: string) => string[]} words the folded words of a query, each once
 * @property {(text: unknown, words: string[]) => TextRange[]} matches where the words occur in the text
 * @property {(text: unknown, words: string[]) => string} highlight the text as markup, the words marked
 * @property {(text: unknown, words: string[], width?: number) => string} snippet the stretch around the first word found, as markup; "" when none is
 */

App.search = (() => {
  const esc = (v) => App.utils.escapeHtml(v);

  // ---------- Folding and marking: pure ----------

  const marking = (() => {
    // Dropped by the fold, as the server drops them (soft hyphen, zero-width
    // characters, variation selectors).
    const IGNORABLE = /\p{Default_Ignorable_Code_Point}/gu;
    // Full case folding maps these where toLowerCase leaves them.
    const CASE_EXTRA = /[ßς]/g;
    const CASE_MAP = { 'ß': 'ss', 'ς': 'σ' };
    // Marks and Hangul vowel and final jamo fold together with the code
    // point before them (NFKC composes them), so they are folded as one.
    const JOINS = /^[\p{M}\u1160-\u11FF]$/u;
    // Texts of these alone fold to themselves but for ASCII capitals: most of
    // what is stored, folded without a map.
    const PLAIN = /^[\t\n\r\x20-\x7E\u4E00-\u9FFF]*$/;
    const SPACES = /[\s\u0085\u1680\u2028\u2029]+/u;

    function foldPiece(piece) {
      return piece.normalize('NFKC').toLowerCase().replace(CASE_EXTRA, (c) => CASE_MAP[c]).replace(IGNORABLE, '');
    }

    /**
     * @param {string} text
     * @returns {FoldedText}
     */
    function fold(text) {
      if (PLAIN.test(text)) return { text: text.toLowerCase(), starts: null, ends: null };
      let out = '';
      /** @type {number[]} */
      const starts = [];
      /** @type {number[]} */
      const ends = [];
      let from = 0;
      let at = 0;
      const take = (end) => {
        if (end <= from) return;
        // One character that folds to itself but for case, the most of a
        // text outside the plain ones, is folded without normalizing.
        const code = end - from === 1 ? text.charCodeAt(from) : -1;
        const f = (code >= 0x20 && code < 0x7F) || (code >= 0x4E00 && code <= 0x9FFF)
          ? text[from].toLowerCase()
          : foldPiece(text.slice(from, end));
        for (let k = 0; k < f.length; k++) {
          starts.push(from);
          ends.push(end);
        }
        out += f;
        from = end;
      };
      for (const ch of text) {
        if (!JOINS.test(ch)) take(at);
        at += ch.length;
      }
      take(at);
      return { text: out, starts, ends };
    }

    /** @param {string} query */
    function words(query) {
      const seen = [];
      for (const w of fold(String(query == null ? '' : query)).text.split(SPACES)) {
        if (w !== '' && !seen.includes(w)) seen.push(w);
      }
      return seen;
    }

    /**
     * @param {TextRange[]} ranges
     * @returns {TextRange[]}
     */
    function merge(ranges) {
      const sorted = ranges.slice().sort((a, b) => a.start - b.start || a.end - b.end);
      /** @type {TextRange[]} */
      const out = [];
      for (const r of sorted) {
        const last = out[out.length - 1];
        if (last && r.start <= last.end) last.end = Math.max(last.end, r.end);
        else out.push({ ...r });
      }
      return out;
    }

    /**
     * Every occurrence of every word, found on the folded text and mapped
     * back: a mark covers whole pieces of the stored text, so a word that
     * ends inside a ligature or a full-width letter marks all of it.
     * @param {unknown} value
     * @param {string[]} list folded words
     */
    function matches(value, list) {
      const text = value == null ? '' : String(value);
      const f = fold(text);
      /** @type {TextRange[]} */
      const found = [];
      for (const w of list) {
        if (w === '') continue;
        for (let i = f.text.indexOf(w); i >= 0; i = f.text.indexOf(w, i + w.length)) {
          const end = i + w.length;
          found.push(f.starts ? { start: f.starts[i], end: f.ends[end - 1] } : { start: i, end });
        }
      }
      return merge(found);
    }

    /**
     * @param {string} text
     * @param {TextRange[]} ranges inside [from, to), merged
     * @param {number} from
     * @param {number} to
     */
    function marked(text, ranges, from, to) {
      let html = '';
      let at = from;
      for (const r of ranges) {
        const start = Math.max(r.start, from);
        const end = Math.min(r.end, to);
        if (end <= start) continue;
        html += esc(text.slice(at, start)) + `<mark class="search-mark">${esc(text.slice(start, end))}</mark>`;
        at = end;
      }
      return html + esc(text.slice(at, to));
    }

    /**
     * @param {unknown} value
     * @param {string[]} list
     */
    function highlight(value, list) {
      const text = value == null ? '' : String(value);
      return marked(text, matches(text, list), 0, text.length);
    }

    // Never splits a surrogate pair.
    const unitStart = (text, i) => (i > 0 && i < text.length && /[\uDC00-\uDFFF]/.test(text[i]) ? i - 1 : i);

    /**
     * The stretch [from, to) of about `width` units around the first match,
     * and the matches; null without one.
     * @param {string} text
     * @param {string[]} list
     * @param {number} width
     */
    function around(text, list, width) {
      const ranges = matches(text, list);
      if (!ranges.length) return null;
      const first = ranges[0];
      let from = unitStart(text, Math.max(0, first.start - Math.floor(width / 4)));
      const to = unitStart(text, Math.min(text.length, Math.max(first.end, from + width)));
      // Near the text's end the window moves back to show more before it.
      if (to - from < width) from = unitStart(text, Math.max(0, Math.min(from, to - width)));
      return { from, to, ranges };
    }

    /**
     * The stretch around the first match as markup, the matches in it
     * marked and "…" where the text goes on; "" without a match.
     * @param {unknown} value
     * @param {string[]} list
     * @param {number} [width]
     */
    function snippet(value, list, width = 48) {
      const text = value == null ? '' : String(value);
      const w = around(text, list, width);
      if (!w) return '';
      return (w.from > 0 ? '…' : '') + marked(text, w.ranges, w.from, w.to) + (w.to < text.length ? '…' : '');
    }

    return { fold, words, matches, highlight, snippet };
  })();

  // ---------- The result view ----------

  // Items asked for at once: a screenful and more; more words narrow it.
  const LIMIT = 50;
  // After a pause in typing a keystroke asks at once; keystrokes that follow
  // each other more closely ask this long after the last of them.
  const DELAY_MS = 50;
  const SNIPPET_WIDTH = 48;
  const DONE = '没有找到匹配的事项';

  let input = null;
  let wrap = null;
  // Bumped by every question and by every end of the search: an answer to
  // an older one is dropped.
  let asked = 0;
  let timer = null;
  let lastKey = -Infinity;
  // The area going back after the search ended, while it does.
  /** @type {Promise<void> | null} */
  let ending = null;
  // Finds the element that had the focus before the search took it (after
  // the area is redrawn), for Esc to give it back; null when there was none.
  /** @type {(() => HTMLElement | null) | null} */
  let focusedBefore = null;
  // Every list's fields by list id, read once per search; null until then.
  /** @type {Map<number, FieldDoc[]> | null} */
  let fieldsByList = null;
  // What the view shows: the query, its rows, the chosen row (-1: none).
  /** @type {{query: string, rows: SearchRow[], active: number, drawn: boolean}} */
  const shown = { query: '', rows: [], active: -1, drawn: false };

  /**
   * @typedef {object} SearchRow
   * @property {number} id
   * @property {number} listId
   * @property {string} html the row's markup but its own element; its text names the row
   */

  function init() {
    input = /** @type {HTMLInputElement} */ (document.getElementById('searchInput'));
    wrap = document.getElementById('tableWrap');
    const icon = document.querySelector('#searchBox .search-icon');
    if (icon) icon.innerHTML = App.icons.search(14);
    input.addEventListener('input', onInput);
    input.addEventListener('compositionend', onInput);
    input.addEventListener('keydown', onKeyDown);
    // Coming back from a result's panel is no new start.
    input.addEventListener('focus', (e) => {
      if (!shown.drawn && !ending) focusedBefore = App.keys.finderOf(App.ui.elementOf(e.relatedTarget));
    });
    wrap.addEventListener('click', onClick);
    // A click on a result keeps the focus in the box, where the panel gives
    // it back when it closes.
    wrap.addEventListener('mousedown', (e) => {
      const el = App.ui.elementOf(e.target);
      if (el && el.closest('.search-result')) e.preventDefault();
    });
  }

  function focus() {
    if (!input) return;
    input.focus();
    input.select();
  }

  /** @param {Event} e */
  function onInput(e) {
    // Letters an input method is still composing are not the text yet.
    if (/** @type {InputEvent} */ (e).isComposing) return;
    clearTimeout(timer);
    const now = performance.now();
    const paused = now - lastKey >= DELAY_MS;
    lastKey = now;
    if (marking.words(input.value).length === 0) {
      end();
      return;
    }
    if (paused) ask(false);
    else timer = setTimeout(() => ask(false), DELAY_MS);
  }

  /** @param {KeyboardEvent} e */
  function onKeyDown(e) {
    if (e.isComposing || e.keyCode === 229 || e.altKey || e.ctrlKey || e.metaKey) return;
    if (e.key === 'Escape') {
      if (input.value === '' && !shown.drawn) return;
      e.preventDefault();
      input.value = '';
      end(true);
    } else if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      if (!shown.drawn || !shown.rows.length) return;
      e.preventDefault();
      const n = shown.rows.length;
      choose(e.key === 'ArrowDown' ? Math.min(n - 1, shown.active + 1) : Math.max(0, shown.active - 1));
    } else if (e.key === 'Enter') {
      e.preventDefault();
      // Typed faster than the delay: ask now, then open.
      if (timer !== null) {
        clearTimeout(timer);
        timer = null;
        ask(false).then(() => open(Math.max(0, shown.active)));
        return;
      }
      open(Math.max(0, shown.active));
    }
  }

  // Ends the search: nothing asked is drawn any more, and the area goes back
  // to what it showed before. What is typed meanwhile stays in the box.
  // Ended by Esc, the focus goes back where it was before the search too,
  // unless the user has moved it or typed again meanwhile.
  function end(giveFocusBack = false) {
    stop();
    forget();
    const find = giveFocusBack ? focusedBefore : null;
    const back = App.app.leaveSearch()
      .catch((err) => App.ui.reportFailure(err))
      .finally(() => {
        if (ending === back) ending = null;
        if (find && document.activeElement === input && input.value === '') App.keys.focus(find());
      });
    ending = back;
  }

  function stop() {
    asked++;
    clearTimeout(timer);
    timer = null;
  }

  function forget() {
    fieldsByList = null;
    shown.drawn = false;
    shown.rows = [];
    shown.active = -1;
    if (!input) return;
    input.setAttribute('aria-expanded', 'false');
    input.removeAttribute('aria-controls');
    input.removeAttribute('aria-activedescendant');
  }

  // Something else took the area: the box empties, unless the area is going
  // back at the box's own request (Esc, or the box emptied), when the user
  // may already be typing the next query.
  function reset() {
    if (ending) return;
    stop();
    forget();
    if (input) input.value = '';
  }

  const showing = () => shown.drawn;

  /**
   * Asks the server for the box's text and shows the answer, unless a later
   * question or the end of the search came first. Every list's fields are
   * read with the first question of a search, and again when an answer
   * names a list made since.
   * @param {boolean} again the same query after a write: the chosen row stays
   */
  async function ask(again) {
    timer = null;
    const query = input.value;
    const list = marking.words(query);
    if (!list.length) return;
    const mine = ++asked;
    const gather = async () => {
      const have = fieldsByList;
      const [docs, read] = await Promise.all([App.db.searchItems(query, LIMIT), have ? null : App.db.getAllFields()]);
      let fields = read ? App.fieldTypes.byList(read) : have;
      if (!docs.every((d) => fields.has(d.listId))) fields = App.fieldTypes.byList(await App.db.getAllFields());
      if (mine !== asked) return null;
      fieldsByList = fields;
      return docs;
    };
    try {
      await App.app.showSearch(query, gather, (docs) => draw(query, list, docs, again));
    } catch (err) {
      if (mine === asked) App.ui.reportFailure(err);
    }
  }

  function refresh() {
    if (!shown.drawn || marking.words(input.value).length === 0) return Promise.resolve();
    return ask(true);
  }

  // ---- a result row ----

  /**
   * The texts of an item the server searched, each with the field it is in
   * (null for a key no field names): the list's fields in their order, then
   * the other keys.
   * @param {ItemDoc} item
   * @param {FieldDoc[]} fields
   * @returns {{field: FieldDoc | null, text: string}[]}
   */
  function textsOf(item, fields) {
    const data = item.data && typeof item.data === 'object' && !Array.isArray(item.data) ? item.data : {};
    const out = [];
    const add = (field, v) => {
      if (typeof v === 'string') {
        out.push({ field, text: v });
      } else if (Array.isArray(v)) {
        for (const x of v) {
          if (typeof x === 'string') out.push({ field, text: x });
          else if (x && typeof x === 'object' && typeof x.text === 'string') out.push({ field, text: x.text });
        }
      }
    };
    const known = new Set();
    for (const f of App.ui.byOrder(fields)) {
      known.add(String(f.id));
      if (f.type !== 'datetime') add(f, data[f.id]);
    }
    for (const [key, v] of Object.entries(data)) if (!known.has(key)) add(null, v);
    return out;
  }

  /**
   * @param {ItemDoc} item
   * @param {string} listName
   * @param {FieldDoc[]} fields
   * @param {string[]} list
   * @returns {SearchRow}
   */
  function rowOf(item, listName, fields, list) {
    const roles = App.app.listRoles(fields);
    const data = item.data && typeof item.data === 'object' ? item.data : {};
    const nameVal = roles.nameField ? data[roles.nameField.id] : undefined;
    const named = typeof nameVal === 'string' || typeof nameVal === 'number' ? String(nameVal) !== '' : false;
    const name = named ? String(nameVal) : '(未命名)';
    const dueAt = App.recur.dueOf(fields, item);
    const due = dueAt && typeof dueAt.value === 'number' ? App.utils.formatDate(dueAt.value) : '';
    const statusVal = roles.statusField ? data[roles.statusField.id] : undefined;
    const status = typeof statusVal === 'string' ? statusVal : '';
    let statusHtml = '<span class="cell-empty">—</span>';
    if (status !== '') {
      const option = App.fields.normalizeOptions(roles.statusField.options).find((o) => o.label === status);
      statusHtml = `<span class="cell-tag${option ? App.fieldTypes.colorClass('fg-', option.color) : ''}">${esc(status)}</span>`;
    }
    // The line where the words are, when the name lacks one of them.
    const nameFold = named ? marking.fold(name).text : '';
    const missing = list.filter((w) => !nameFold.includes(w));
    let line = '';
    if (missing.length) {
      for (const t of textsOf(item, fields)) {
        if (t.field && t.field === roles.nameField) continue;
        const folded = marking.fold(t.text).text;
        if (!missing.some((w) => folded.includes(w))) continue;
        const where = t.field ? `<span class="search-snippet-field">${esc(t.field.name)}：</span>` : '';
        line = `<span class="search-snippet">${where}${marking.snippet(t.text, list, SNIPPET_WIDTH)}</span>`;
        break;
      }
    }
    const empty = '<span class="cell-empty">—</span>';
    // A mouse target only: a result is one option of the list box, which
    // holds no controls of its own; the panel it opens completes by keyboard.
    const df = App.table.doneField(fields);
    const done = !!(df && App.app.isCompletedValue(data[df.field.id]));
    const tick = df
      ? `<span class="tick-box${done ? ' checked' : ''}" data-tick aria-hidden="true" ` +
        `title="${done ? '标记为未完成' : '完成'}">${App.icons.check(12)}</span>`
      : '';
    const html =
      `<span class="search-cell search-name" title="${esc(name)}">${tick}${named ? marking.highlight(name, list) : esc(name)}</span>` +
      `<span class="search-cell search-list" title="${esc(listName)}">${listName ? esc(listName) : empty}</span>` +
      `<span class="search-cell search-date">${due ? `<span class="cell-date">${esc(due)}</span>` : empty}</span>` +
      `<span class="search-cell search-status">${statusHtml}</span>` + line;
    return { id: Number(item.id), listId: Number(item.listId), html };
  }

  /**
   * @param {string} query
   * @param {string[]} list
   * @param {ItemDoc[]} docs
   * @param {boolean} again
   */
  function draw(query, list, docs, again) {
    const names = new Map(App.state.lists.map((l) => [l.id, l.name]));
    const rows = (Array.isArray(docs) ? docs : []).map((doc) =>
      rowOf(doc, names.has(doc.listId) ? String(names.get(doc.listId)) : '', fieldsByList.get(doc.listId) || [], list));
    const sameQuery = again && shown.query === query;
    shown.query = query;
    shown.rows = rows;
    shown.drawn = true;
    shown.active = sameQuery ? Math.min(shown.active, rows.length - 1) : -1;
    if (!rows.length) {
      App.table.renderEmpty(DONE, `没有事项包含「${query.trim()}」`);
      input.setAttribute('aria-expanded', 'false');
      input.removeAttribute('aria-controls');
      input.removeAttribute('aria-activedescendant');
      return;
    }
    const more = rows.length >= LIMIT ? `，只列出最相关的 ${LIMIT} 条，输入更多字词可以缩小范围` : '';
    const body = rows.map((r, i) =>
      `<div id="searchResult${i}" class="search-result" role="option" aria-selected="false" ` +
      `data-index="${i}" data-item-id="${esc(r.id)}" data-list-id="${esc(r.listId)}">${r.html}</div>`).join('');
    App.table.renderOther(
      '<div class="search-view">' +
      `<div class="search-summary">找到 ${rows.length} 条事项${more}</div>` +
      '<div class="search-head" aria-hidden="true"><span>事项名称</span><span>来源列表</span><span>截止日期</span><span>状态</span></div>' +
      `<div id="searchResults" class="search-results" role="listbox" aria-label="搜索结果">${body}</div>` +
      '</div>');
    if (!sameQuery) wrap.scrollTop = 0;
    input.setAttribute('aria-expanded', 'true');
    input.setAttribute('aria-controls', 'searchResults');
    choose(shown.active);
  }

  /** @param {number} index -1 for none */
  function choose(index) {
    shown.active = index;
    for (const el of wrap.querySelectorAll('.search-result')) {
      const mine = Number(el.getAttribute('data-index')) === index;
      el.classList.toggle('active', mine);
      el.setAttribute('aria-selected', String(mine));
      if (mine) el.scrollIntoView({ block: 'nearest' });
    }
    if (index >= 0) input.setAttribute('aria-activedescendant', `searchResult${index}`);
    else input.removeAttribute('aria-activedescendant');
  }

  /** @param {number} index */
  function open(index) {
    const row = shown.drawn ? shown.rows[index] : null;
    if (!row) return;
    choose(index);
    App.detail.openVirtual(row.id, row.listId);
  }

  /** @param {MouseEvent} e */
  function onClick(e) {
    const el = App.ui.elementOf(e.target);
    const row = el && /** @type {HTMLElement | null} */ (el.closest('.search-result'));
    if (!row || !shown.drawn) return;
    if (el.closest('[data-tick]')) {
      App.table.toggleDone(Number(row.getAttribute('data-item-id')), Number(row.getAttribute('data-list-id')));
      return;
    }
    open(Number(row.getAttribute('data-index')));
  }

  return {
    init,
    focus,
    refresh,
    reset,
    showing,
    fold: marking.fold,
    words: marking.words,
    matches: marking.matches,
    highlight: marking.highlight,
    snippet: marking.snippet
  };
})();
