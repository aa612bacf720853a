// @ts-check
// Field types: how each type's value is stored in an item, shown in a table
// cell, edited in the detail panel and read back from it; the option colours
// and the system field templates; and the field manager dialog, where the
// current list's fields are added, edited, shown or hidden, reordered and
// deleted. Every rule about a field type lives here: the other modules ask
// App.fields, or App.fieldTypes for the rules App.fields does not offer.
//
// Item documents come from the store as they were written, by this client,
// by an import or by an older version, so every reader here takes values of
// any shape: what it cannot read shows as empty or as plain text, never as an
// error that would blank the table.
/**
 * @typedef {object} FieldsModule
 * @property {() => void} openManager
 * @property {() => FieldDoc[]} getVisibleFields
 * @property {(field: FieldDoc, value: unknown, item?: ItemDoc | null) => string} renderCellValue
 * @property {(field: FieldDoc, value: unknown, item?: ItemDoc | null) => string} renderFieldInput
 * @property {(field: FieldDoc, container: ParentNode) => unknown} collectFieldValue
 * @property {(options: unknown) => OptionRecord[]} normalizeOptions
 * @property {Readonly<Record<string, string>>} TYPE_LABELS
 */

/**
 * The field-type rules other modules share (an addition beside App.fields,
 * whose members stay exactly those above).
 * @typedef {object} FieldTypesModule
 * @property {(type: string) => boolean} isDerived the value comes from the item, never from its data
 * @property {(type: string) => boolean} hasOptions the values are option labels
 * @property {() => OptionRecord[]} statusOptions fresh copies of the status template's options
 * @property {(field: FieldDoc) => string | undefined} defaultValue a new item's preset
 * @property {(fields: FieldDoc[]) => FieldDoc | null} nameField the field that names an item
 * @property {(field: FieldDoc, item: ItemDoc) => unknown} shownValue
 * @property {(field: FieldDoc, item: ItemDoc) => string} shownText a cell as plain text, "" when empty
 * @property {(prefix: string, color: unknown) => string} colorClass
 * @property {(ts: number) => string} dueState 'overdue', 'today' or '' for a due time, by local days
 * @property {(item: ItemDoc, fields?: FieldDoc[]) => boolean} isFinished the item's status is an end state
 * @property {(fields: FieldDoc[]) => Map<number, FieldDoc[]>} byList each list's fields, in the given order
 */

App.fields = (() => {
  const TYPE_LABELS = Object.freeze({
    'text': '普通文本',
    'single-select': '单选',
    'multi-select': '多选',
    'date': '日期',
    'datetime': '时间',
    'progress': '进展',
    'checklist': '清单',
    'auto-number': '序号（系统）',
    'priority': '优先级（系统）',
    'created-time': '创建时间（系统）'
  });

  // The types the add form offers, with the labels it shows for them.
  const USER_TYPES = [
    ['text', '普通文本'],
    ['single-select', '单选'],
    ['multi-select', '多选'],
    ['date', '日期'],
    ['datetime', '时间'],
    ['progress', '进展（多次追加）'],
    ['checklist', '清单']
  ];

  const CHOICE_TYPES = ['single-select', 'multi-select'];
  // Values are option labels; edited in the table cell itself, through the
  // table's popover.
  const INLINE_TYPES = ['single-select', 'multi-select', 'priority'];
  // Shown, never written into an item's data: the number and the creation
  // time come from the item's id and createdAt.
  const DERIVED_TYPES = ['auto-number', 'created-time'];
  // A new item starts with the default option of these.
  const DEFAULT_TYPES = ['single-select', 'priority'];
  // A new field starts as a table column only while fewer are visible.
  const VISIBLE_ON_ADD_BELOW = 6;
  const EMPTY_HINT = '<span class="cell-empty cell-tag-hint">点击选择</span>';
  const EMPTY_CELL = '<span class="cell-empty">—</span>';
  // After a stored choice that is no longer among the field's options.
  const NOT_AN_OPTION = '（已不是选项）';

  const COLOR_PALETTE = [
    { key: 'red', dot: '#ef4444', name: '红' },
    { key: 'orange', dot: '#f97316', name: '橙' },
    { key: 'yellow', dot: '#eab308', name: '黄' },
    { key: 'green', dot: '#22c55e', name: '绿' },
    { key: 'teal', dot: '#14b8a6', name: '青' },
    { key: 'blue', dot: '#3b82f6', name: '蓝' },
    { key: 'purple', dot: '#a855f7', name: '紫' },
    { key: 'pink', dot: '#ec4899', name: '粉' },
    { key: 'gray', dot: '#6b7280', name: '灰' },
    { key: 'dark', dot: '#1e293b', name: '黑' }
  ];

  const STATUS_OPTIONS = [
    { label: '未开始', color: 'gray', isDefault: true, isEnd: false },
    { label: '进行中', color: 'blue', isDefault: false, isEnd: false },
    { label: '已完成', color: 'green', isDefault: false, isEnd: true }
  ];

  const SYSTEM_FIELDS = [
    { key: 'number', name: '编号', type: 'auto-number',
      desc: '全局唯一自增编号，系统自动生成，事项删除后此编号不会再被使用', options: [] },
    { key: 'dueDate', name: '截止日期', type: 'date', desc: '事项的截止日期', options: [] },
    { key: 'createdAt', name: '创建时间', type: 'created-time',
      desc: '事项创建时的时间（日期 + 时间），系统自动记录，不可修改', options: [] },
    { key: 'status', name: '状态', type: 'single-select', desc: '事项完成状态，"已完成"为结束状态，不可删除', options: STATUS_OPTIONS },
    { key: 'progress', name: '进展', type: 'progress', desc: '多条进展时间线，支持追加记录', options: [] },
    { key: 'priority', name: '优先级', type: 'single-select', desc: '紧急程度：0-紧急 / 1-重要 / 2-一般 / 3-低', options: [
      { label: '0-紧急', color: 'red' },
      { label: '1-重要', color: 'orange' },
      { label: '2-一般', color: 'blue' },
      { label: '3-低', color: 'gray' }
    ] },
    // Its values are rules (App.recur): completing an item makes the next one.
    { key: 'repeat', name: '重复', type: 'single-select', desc: '事项完成后按规则自动生成下一次，截止日期顺延', options: [
      { label: '每天', color: 'gray' },
      { label: '工作日', color: 'gray' },
      { label: '每周', color: 'gray' },
      { label: '每月', color: 'gray' },
      { label: '每年', color: 'gray' }
    ] },
    // Its values are steps (App.checklist), ticked one by one.
    { key: 'checklist', name: '子任务', type: 'checklist', desc: '把事项拆成可以逐个勾选的小步骤', options: [] }
  ];

  // Reordering the manager's rows; bound once, with the dialog layer.
  let rowDrag = null;
  // The edit waiting for the answer about the values of renamed options.
  /** @type {{box: HTMLElement, changed: FieldDoc, renames: Rename[]} | null} */
  let pendingEdit = null;

  const esc = (value) => App.utils.escapeHtml(value);
  const isEmpty = (value) => App.ui.isBlank(value);
  const pad2 = (n) => App.ui.pad2(n);
  /**
   * @template {{order?: unknown}} T
   * @param {T[]} docs
   */
  const byOrder = (docs) => App.ui.byOrder(docs);

  // The text of a value of any shape: numbers and booleans as written,
  // arrays joined, records as JSON.
  function plainText(value) {
    if (isEmpty(value)) return '';
    if (typeof value === 'string') return value;
    if (typeof value === 'number' || typeof value === 'boolean') return String(value);
    if (Array.isArray(value)) return value.map(plainText).filter((t) => t !== '').join(', ');
    try {
      return JSON.stringify(value) || '';
    } catch (err) {
      return '';
    }
  }

  // A colour key becomes part of a class name; a key that would split into
  // several classes gives none, so the value keeps the default tag style,
  // as any key outside the palette does.
  function colorClass(prefix, color) {
    return typeof color === 'string' && /^[A-Za-z0-9_-]+$/.test(color) ? ` ${prefix}${color}` : '';
  }

  // A time the browser can show: a finite number inside the Date range.
  function isInstant(ts) {
    return typeof ts === 'number' && isFinite(ts) && !isNaN(new Date(ts).getTime());
  }

  function currentFields() {
    return Array.isArray(App.state.currentFields) ? App.state.currentFields : [];
  }

  function typeLabel(type) {
    if (Object.prototype.hasOwnProperty.call(TYPE_LABELS, type)) return TYPE_LABELS[type];
    return plainText(type) || '未知类型';
  }

  // ---- options ----

  function optionText(value) {
    if (typeof value === 'string') return value;
    if (typeof value === 'number' && isFinite(value)) return String(value);
    return '';
  }

  // Reads the older forms too: a bare string, and a record naming its text
  // `name`. Elements that cannot be a choice (null, arrays, booleans) are left
  // out.
  function normalizeOptions(options) {
    if (!Array.isArray(options)) return [];
    const out = [];
    for (const o of options) {
      if (typeof o === 'string' || (typeof o === 'number' && isFinite(o))) {
        out.push({ label: String(o), color: 'gray', isDefault: false, isEnd: false });
      } else if (o !== null && typeof o === 'object' && !Array.isArray(o)) {
        out.push({
          label: optionText(o.label) || optionText(o.name),
          color: typeof o.color === 'string' && o.color !== '' ? o.color : 'gray',
          isDefault: !!o.isDefault,
          isEnd: !!o.isEnd
        });
      }
    }
    return out;
  }

  // Labels are compared exactly; with duplicates the first one wins.
  function findOptionByLabel(options, label) {
    return normalizeOptions(options).find((o) => o.label === label) || null;
  }

  function isStatusField(field) {
    return !!field && field.systemKey === 'status';
  }

  function getVisibleFields() {
    return byOrder(currentFields().filter((f) => f && f.visible === true));
  }

  // The value a new item starts with: the first default option of a single
  // choice or priority field; nothing for other types.
  function defaultValue(field) {
    if (!DEFAULT_TYPES.includes(field.type)) return undefined;
    const option = normalizeOptions(field.options).find((o) => o.isDefault);
    return option ? option.label : undefined;
  }

  // The earliest-created text field names an item (in the store's order,
  // which is by id), whatever the columns' order.
  function nameField(fields) {
    return fields.find((f) => f.type === 'text') || null;
  }

  // What a field shows for an item: the derived types read the item itself.
  function shownValue(field, item) {
    if (field.type === 'auto-number') return item.id;
    if (field.type === 'created-time') return item.createdAt;
    return item.data ? item.data[field.id] : undefined;
  }

  // A cell as plain text, for a file taken elsewhere (CSV): what the cell
  // reads, but a time as HH:mm, the form a spreadsheet reads (the cell says
  // 上午/下午), and the latest remark without its age. "" for no value.
  function shownText(field, item) {
    const value = shownValue(field, item);
    if (isEmpty(value)) return '';
    switch (field.type) {
      case 'date': {
        const ts = toTimestamp(value);
        return ts === null ? plainText(value) : App.utils.formatDate(ts);
      }
      case 'datetime': {
        const hm = toHourMin(value);
        return hm === null ? plainText(value) : hm;
      }
      case 'progress': {
        const last = progressLatest(value);
        return last ? last.text : '';
      }
      case 'multi-select':
        return Array.isArray(value) ? value.map(plainText).filter((l) => l !== '').join(', ') : '';
      case 'checklist':
        return App.checklist.csvText(value);
      case 'auto-number':
        return `#${plainText(value)}`;
      case 'created-time':
        return isInstant(value) ? App.utils.formatDateTime(value) : '';
      default:
        return plainText(value);
    }
  }

  // ---- progress log and times ----

  // Entries without a non-empty text are dropped; an entry without a
  // numeric time takes the current one, which is stored at the next save.
  function progressNormalize(value) {
    if (!Array.isArray(value)) return [];
    const now = Date.now();
    return value
      .filter((e) => e !== null && typeof e === 'object' && typeof e.text === 'string' && e.text.length > 0)
      .map((e) => ({ text: e.text, at: typeof e.at === 'number' && isFinite(e.at) ? e.at : now }));
  }

  // The last entry of the array, whatever the times say.
  function progressLatest(value) {
    const entries = progressNormalize(value);
    return entries.length ? entries[entries.length - 1] : null;
  }

  function absoluteTime(ts) {
    if (!ts || !isInstant(ts)) return '';
    return App.utils.formatDateTime(ts);
  }

  function relativeTime(ts) {
    if (!ts || !isInstant(ts)) return '';
    const diff = Math.max(0, Date.now() - ts);
    const m = Math.floor(diff / 60000);
    if (m < 1) return '刚刚';
    if (m < 60) return `${m}分钟前`;
    const h = Math.floor(m / 60);
    if (h < 24) return `${h}小时前`;
    const d = Math.floor(h / 24);
    if (d < 30) return `${d}天前`;
    return absoluteTime(ts);
  }

  // "HH:mm" of a time value: a text beginning with H:m (anything may follow),
  // or an instant, taken in local time. Null for anything else.
  function toHourMin(value) {
    if (isEmpty(value)) return null;
    if (typeof value === 'number') {
      if (!isInstant(value)) return null;
      const d = new Date(value);
      return `${pad2(d.getHours())}:${pad2(d.getMinutes())}`;
    }
    if (typeof value !== 'string') return null;
    const m = /^(\d{1,2}):(\d{1,2})/.exec(value);
    return m ? `${pad2(parseInt(m[1], 10))}:${pad2(parseInt(m[2], 10))}` : null;
  }

  // Epoch ms of a date value. The client stores numbers; a text of the
  // date input's form, as an import may hold, is read as its local midnight.
  function toTimestamp(value) {
    let ts = null;
    if (typeof value === 'number') ts = value;
    else if (typeof value === 'string' && /^\d{4}-\d{1,2}-\d{1,2}$/.test(value.trim())) ts = App.utils.parseDate(value.trim());
    return isInstant(ts) ? ts : null;
  }

  // ---- table cells ----

  function textCell(value) {
    const text = plainText(value);
    // The whole text as a tooltip: the cell cuts it with an ellipsis.
    return text === '' ? null : `<span class="cell-text" title="${esc(text)}">${esc(text)}</span>`;
  }

  function tag(options, label, prefix) {
    const option = findOptionByLabel(options, label);
    return `<span class="cell-tag${option ? colorClass(prefix, option.color) : ''}">${esc(label)}</span>`;
  }

  // The content of a non-empty value; null when it amounts to no value.
  function cellContent(field, value, item) {
    switch (field.type) {
      case 'single-select':
      case 'priority': {
        const label = plainText(value);
        if (label === '') return null;
        return tag(normalizeOptions(field.options), label, field.type === 'priority' ? 'bg-' : 'fg-');
      }
      case 'multi-select': {
        if (!Array.isArray(value)) return null;
        const labels = value.map(plainText).filter((l) => l !== '');
        if (!labels.length) return null;
        const options = normalizeOptions(field.options);
        return `<span class="cell-multi-tag">${labels.map((l) => tag(options, l, 'bg-')).join('')}</span>`;
      }
      case 'date': {
        const ts = toTimestamp(value);
        if (ts === null) return textCell(value);
        const text = App.utils.formatDate(ts);
        const due = field.systemKey === 'dueDate' && item && !isFinished(item) ? dueState(ts) : '';
        const repeat = item ? App.recur.markFor(field, item) : '';
        return text ? `<span class="cell-date${due ? ` date-${due}` : ''}">${esc(text)}</span>${repeat}` : null;
      }
      case 'datetime': {
        const hm = toHourMin(value);
        return hm === null ? textCell(value) : `<span class="cell-date">${esc(App.utils.formatTime(hm))}</span>`;
      }
      case 'progress': {
        const last = progressLatest(value);
        if (!last) return null;
        return `<span class="cell-progress" title="${esc(last.text)}">` +
          '<span class="cell-progress-dot"></span>' +
          `<span class="cell-progress-text">${esc(last.text)}</span>` +
          `<span class="cell-progress-time">${esc(relativeTime(last.at))}</span></span>`;
      }
      case 'auto-number':
        return `<span class="cell-text cell-number">#${esc(item && !isEmpty(item.id) ? plainText(item.id) : '')}</span>`;
      case 'created-time': {
        const ts = item ? item.createdAt : undefined;
        return `<span class="cell-date">${esc(isInstant(ts) ? App.utils.formatDateTime(ts) : '')}</span>`;
      }
      default:
        return textCell(value);
    }
  }

  // Choice values are wrapped in the span the table binds its inline editor
  // to: it names the field, the item and the type.
  function renderCellValue(field, value, item) {
    const f = field || {};
    // Its own button: the steps' count opens their popover.
    if (f.type === 'checklist') return App.checklist.cellHtml(f, value, item);
    const inner = isEmpty(value) ? null : cellContent(f, value, item);
    if (!INLINE_TYPES.includes(f.type)) return inner === null ? EMPTY_CELL : inner;
    const itemId = item && !isEmpty(item.id) ? plainText(item.id) : '';
    // A button for the keyboard too (Tab reaches it on the table's current
    // row, Enter or Space opens the choices); its column head names it.
    return `<span class="cell-inline-edit" data-field-id="${esc(f.id)}" data-item-id="${esc(itemId)}" ` +
      `data-field-type="${esc(f.type)}" role="button" tabindex="-1" aria-haspopup="listbox">` +
      `${inner === null ? EMPTY_HINT : inner}</span>`;
  }

  // 'overdue' before today, 'today' on it, '' otherwise, by local days.
  function dueState(ts) {
    const day = new Date(ts);
    day.setHours(0, 0, 0, 0);
    const today = new Date();
    today.setHours(0, 0, 0, 0);
    if (day.getTime() < today.getTime()) return 'overdue';
    return day.getTime() === today.getTime() ? 'today' : '';
  }

  // Whether the item's status is an end state of the status field of the
  // fields shown (its own list's, or the current list's).
  function isFinished(item, fields = App.state.currentFields) {
    const status = fields.find((f) => f.systemKey === 'status' && f.type === 'single-select');
    const value = status && item && item.data ? plainText(item.data[status.id]) : '';
    if (value === '') return false;
    const option = findOptionByLabel(normalizeOptions(status.options), value);
    return !!(option && option.isEnd);
  }

  // ---- editing controls ----

  function textInput(field, value, typed) {
    return `<input type="text" class="detail-field-input" data-field-id="${esc(field.id)}"` +
      `${typed ? ' data-field-type="text"' : ''} value="${esc(plainText(value))}">`;
  }

  function selectInput(field, value) {
    const current = plainText(value);
    let chosen = false;
    const choices = normalizeOptions(field.options).map((o) => {
      const selected = !chosen && current !== '' && o.label === current;
      if (selected) chosen = true;
      return `<option value="${esc(o.label)}"${selected ? ' selected' : ''}>${esc(o.label)}</option>`;
    }).join('');
    // A stored value whose option was renamed or removed is still the
    // item's value: it is offered as a choice of its own, chosen, so that
    // saving the item for another reason keeps it.
    const kept = current !== '' && !chosen
      ? `<option value="${esc(current)}" selected>${esc(current)}${NOT_AN_OPTION}</option>`
      : '';
    return `<select class="detail-field-input" data-field-id="${esc(field.id)}" data-field-type="${esc(field.type)}">` +
      `<option value="">— 请选择 —</option>${kept}${choices}</select>`;
  }

  function chip(field, label, color, selected, note) {
    return `<span class="tag-chip${colorClass('tc-', color)}${selected ? '' : ' unselected'}" ` +
      `role="checkbox" tabindex="0" aria-checked="${selected}" ` +
      `data-value="${esc(label)}" data-field-id="${esc(field.id)}">${esc(label)}${note}</span>`;
  }

  function chipsInput(field, value) {
    const stored = Array.isArray(value) ? value : [];
    const options = normalizeOptions(field.options);
    const chips = options.map((o) => chip(field, o.label, o.color, stored.includes(o.label), ''));
    // Stored labels that are no longer options, after the options: chosen,
    // and marked, as in the single choice.
    const labels = options.map((o) => o.label);
    for (const label of stored) {
      if (typeof label !== 'string' || label === '' || labels.includes(label)) continue;
      labels.push(label);
      chips.push(chip(field, label, 'gray', true, `<span class="tag-chip-note">${NOT_AN_OPTION}</span>`));
    }
    return `<div class="detail-field-tags" role="group" data-field-id="${esc(field.id)}" data-field-type="multi-select">${chips.join('')}</div>`;
  }

  function readonlyText(text, note) {
    return `<div class="detail-field-readonly"><span class="detail-readonly-value">${esc(text)}</span>` +
      `<span class="detail-readonly-note">${esc(note)}</span></div>`;
  }

  function timeInput(field, value) {
    const id = esc(field.id);
    const hm = toHourMin(value);
    return `<div class="time-picker-wrap" data-field-id="${id}" data-field-type="datetime">` +
      `<input type="hidden" data-role="time-value" data-field-id="${id}" value="${hm || ''}">` +
      `<button type="button" class="time-trigger" data-role="time-trigger" data-field-id="${id}" aria-haspopup="dialog">` +
      `<span class="time-trigger-value${hm ? '' : ' placeholder'}">${hm || '点击选择时间'}</span>` +
      `${App.icons.clock(14)}</button>` +
      `<button type="button" class="time-clear" data-role="time-clear" data-field-id="${id}" title="清除" aria-label="清除时间">` +
      `${App.icons.close(12)}</button></div>`;
  }

  // Newest first; data-idx is the entry's place in the stored array.
  function timeline(field, entries) {
    const id = esc(field.id);
    let html = '';
    for (let i = entries.length - 1; i >= 0; i--) {
      html += `<div class="progress-entry" data-idx="${i}"><span class="progress-entry-dot"></span>` +
        `<div class="progress-entry-body"><div class="progress-entry-text">${esc(entries[i].text)}</div>` +
        `<div class="progress-entry-time">${esc(absoluteTime(entries[i].at))}</div></div>` +
        '<button type="button" class="icon-btn progress-entry-del" data-action="del-progress-entry" ' +
        `data-field-id="${id}" data-idx="${i}" title="删除此条" aria-label="删除此条">${App.icons.trash(12)}</button></div>`;
    }
    return html;
  }

  // The baseline holds the entries as JSON in an attribute; escaping it like
  // any other text gives back exactly that JSON when the input is read.
  function progressInput(field, value) {
    const id = esc(field.id);
    const entries = progressNormalize(value);
    return `<div class="progress-field" data-field-id="${id}" data-field-type="progress">` +
      `<input type="hidden" data-role="baseline" data-field-id="${id}" value="${esc(JSON.stringify(entries))}">` +
      '<div class="progress-input-row"><textarea class="detail-field-input progress-input" data-role="new-entry" ' +
      `data-field-id="${id}" rows="2" placeholder="记录最新进展…保存时追加"></textarea></div>` +
      `<div class="progress-timeline" data-role="timeline">${timeline(field, entries)}</div></div>`;
  }

  function renderFieldInput(field, value, item) {
    const f = field || {};
    switch (f.type) {
      case 'text':
        return textInput(f, value, true);
      case 'single-select':
      case 'priority':
        return selectInput(f, value);
      case 'multi-select':
        return chipsInput(f, value);
      case 'auto-number':
        return readonlyText(`#${item && !isEmpty(item.id) ? plainText(item.id) : ''}`, '(系统自动生成)');
      case 'created-time': {
        const ts = item ? item.createdAt : undefined;
        return readonlyText(ts && isInstant(ts) ? App.utils.formatDateTime(ts) : '保存后自动记录', '(系统自动记录，不可修改)');
      }
      case 'date': {
        const ts = toTimestamp(value);
        return `<input type="date" class="detail-field-input" data-field-id="${esc(f.id)}" ` +
          `data-field-type="date" value="${esc(ts === null ? '' : App.utils.formatDate(ts))}">`;
      }
      case 'datetime':
        return timeInput(f, value);
      case 'progress':
        return progressInput(f, value);
      case 'checklist':
        return App.checklist.inputHtml(f, value);
      default:
        return textInput(f, value, false);
    }
  }

  // ---- reading values back ----

  // Every element inside the container that belongs to the field, in
  // document order; the control itself comes first.
  function controlsOf(container, field) {
    if (!container || typeof container.querySelectorAll !== 'function') return [];
    const id = String(field.id);
    return Array.from(container.querySelectorAll('[data-field-id]')).filter((el) => el.getAttribute('data-field-id') === id);
  }

  function collectProgress(controls) {
    const role = (name) => controls.find((el) => el.getAttribute('data-role') === name) || null;
    const baseline = role('baseline');
    let entries = [];
    if (baseline && baseline.value) {
      try {
        entries = JSON.parse(baseline.value);
      } catch (err) {
        entries = [];
      }
    }
    entries = progressNormalize(entries);
    const input = role('new-entry');
    const text = input ? input.value.trim() : '';
    if (text) entries.push({ text, at: Date.now() });
    return entries;
  }

  function collectFieldValue(field, container) {
    const f = field || {};
    const controls = controlsOf(container, f);
    const first = controls[0] || null;
    switch (f.type) {
      case 'multi-select': {
        const wrap = controls.find((el) => el.classList.contains('detail-field-tags'));
        const chips = wrap ? Array.from(wrap.querySelectorAll('.tag-chip[data-value]')) : [];
        const labels = [];
        for (const chip of chips) {
          const label = chip.getAttribute('data-value');
          if (!chip.classList.contains('unselected') && !labels.includes(label)) labels.push(label);
        }
        return labels;
      }
      case 'date':
        return first && first.value ? App.utils.parseDate(first.value) : null;
      case 'datetime': {
        const input = controls.find((el) => el.getAttribute('data-role') === 'time-value');
        return input ? toHourMin(input.value) : null;
      }
      case 'progress':
        return collectProgress(controls);
      case 'checklist':
        return App.checklist.collect(controls.find((el) => el.classList.contains('checklist-editor')) || null);
      default:
        return first && typeof first.value === 'string' ? first.value : '';
    }
  }

  // ---- field manager ----

  const toast = (msg, type) => App.utils.toast(msg, type);
  const reportFailure = (err) => App.ui.reportFailure(err);

  function findField(id) {
    const key = String(id);
    return currentFields().find((f) => String(f.id) === key) || null;
  }

  function replaceInState(stateKey, doc) {
    const docs = App.state[stateKey];
    if (!Array.isArray(docs)) return;
    const i = docs.findIndex((d) => d.id === doc.id);
    if (i >= 0) docs[i] = doc;
  }

  const overlayEl = () => document.getElementById('modalOverlay');

  // Each view of the manager is one box on the dialog layer, stamped as the
  // manager's, whose data-fm-view names the view.
  function showView(view, inner, attrs = {}) {
    bindOverlay();
    return App.ui.openDialog('fields', inner, { class: 'field-manager', 'data-fm-view': view, ...attrs });
  }

  const header = (title) => `<div class="modal-header"><h3>${title}</h3></div>`;

  function formGroup(label, control, attrs = '') {
    return `<div class="form-group"${attrs}><label class="form-label">${label}</label>${control}</div>`;
  }

  function formFooter(cancelId, okId, okLabel, okAction) {
    return '<div class="modal-footer">' +
      `<button type="button" class="btn" id="${cancelId}" data-action="back-to-list">取消</button>` +
      `<button type="button" class="btn btn-primary" id="${okId}" data-action="${okAction}">${okLabel}</button></div>`;
  }

  function openManager() {
    if (isEmpty(App.state.currentListId)) {
      toast('请先选择一个列表', 'error');
      return;
    }
    renderModal();
  }

  function renderModal() {
    const fields = byOrder(currentFields());
    const rows = fields.length
      ? fields.map(renderFieldItem).join('')
      : `<div class="empty-state">${App.icons.empty(48)}<div class="empty-title">暂无字段</div>` +
        '<div class="empty-desc">添加字段来定义事项结构</div></div>';
    showView('list', header('字段管理') +
      `<div class="modal-body"><div class="field-list">${rows}</div>` +
      '<div class="field-manager-add">' +
      `<button type="button" class="btn btn-primary" id="addFieldBtn" data-action="open-add">${App.icons.add(14)}` +
      '<span>添加字段</span></button>' +
      `<button type="button" class="btn" id="addSysFieldBtn" data-action="open-templates">${App.icons.tag(14)}从系统字段模板添加</button>` +
      '</div></div>' +
      '<div class="modal-footer"><button type="button" class="btn" id="fieldManagerClose" data-action="close-manager">关闭</button></div>');
  }

  function rowButton(action, id, title, icon) {
    return `<button type="button" class="icon-btn" data-action="${action}" data-field-id="${id}" title="${title}" aria-label="${title}">${icon}</button>`;
  }

  function renderFieldItem(field) {
    const id = esc(field.id);
    const optionCount = normalizeOptions(field.options).length;
    const visible = field.visible === true;
    return `<div class="field-list-item" data-field-id="${id}" draggable="true">` +
      `<span class="drag-handle">${App.icons.drag(14)}</span>` +
      `<div class="field-info"><span class="field-name">${esc(field.name)}</span>` +
      (field.systemKey ? '<span class="field-type-badge field-type-badge-system">系统</span>' : '') +
      `<span class="field-type-badge">${esc(typeLabel(field.type))}</span>` +
      (optionCount ? `<span class="field-type-badge">${optionCount}个选项</span>` : '') + '</div>' +
      '<div class="field-actions">' +
      (visible ? rowButton('toggle-visible', id, '隐藏列', App.icons.eye(14))
        : rowButton('toggle-visible', id, '显示列', App.icons.eyeOff(14))) +
      rowButton('edit-field', id, '编辑', App.icons.edit(14)) +
      rowButton('delete-field', id, '删除', App.icons.trash(14)) +
      '</div></div>';
  }

  // Runs one write with its control marked busy, so that a second click
  // cannot send it again; a refusal is reported and leaves the view as it is.
  function busy(control, work) {
    const button = 'disabled' in control;
    if (button) control.disabled = true;
    control.setAttribute('aria-disabled', 'true');
    return Promise.resolve().then(work).catch(reportFailure).finally(() => {
      if (button) control.disabled = false;
      control.removeAttribute('aria-disabled');
    });
  }

  // After a write: the field list, unless the user has left the view the
  // write started from (closed the manager, opened another dialog).
  function backToList(origin) {
    if (origin.isConnected) renderModal();
  }

  // Fields as the store holds them, then the field list.
  function reloadFields(origin) {
    return App.app.refreshFields().catch(reportFailure).then(() => backToList(origin));
  }

  // The toolbar's menus and the table as the store has it, when the manager
  // ends: the menus offer the fields too.
  function syncTable() {
    return App.app.refreshFields().catch(reportFailure).then(() => {
      App.toolbar.render();
      App.table.render();
    });
  }

  function closeManager() {
    App.utils.closeModal();
    return syncTable();
  }

  function toggleVisible(id, button, origin) {
    const field = findField(id);
    if (!field) return;
    if (field.visible === true && currentFields().filter((f) => f.visible === true).length <= 1) {
      toast('至少保留一个可见字段', 'error');
      return;
    }
    const changed = { ...field, visible: field.visible !== true };
    return busy(button, () => App.db.updateField(changed).then((stored) => {
      replaceInState('currentFields', changed);
      App.undo.done(changed.visible ? '字段已显示' : '字段已隐藏',
        { ops: [{ collection: 'fields', id: field.id, expected: stored, previous: field }] });
      backToList(origin);
    }));
  }

  // A cancelled deletion also brings the table up to date with what the
  // manager changed before.
  function deleteField(id) {
    const field = findField(id);
    if (!field) return;
    App.utils.confirm('删除字段', `将删除字段"${plainText(field.name)}"及所有事项中该字段的数据`,
      () => removeField(field), { onCancel: syncTable });
  }

  // The recycle bin takes the field together with its values in every item
  // (one entry, so restoring it puts them back); the page drops the values
  // from the items it holds as the store did.
  function removeField(field) {
    const key = String(field.id);
    return App.db.moveToTrash('field', field.id).then((entry) => {
      App.state.currentFields = currentFields().filter((f) => f.id !== field.id);
      const items = Array.isArray(App.state.currentItems) ? App.state.currentItems : [];
      for (const item of items) {
        if (item.data && typeof item.data === 'object' && key in item.data) {
          const changed = { ...item, data: { ...item.data } };
          delete changed.data[key];
          replaceInState('currentItems', changed);
        }
      }
      App.undo.done('字段已删除', { trashEntryId: entry.id });
      App.app.refreshTrashCount();
      if (!overlayEl().classList.contains('open')) renderModal();
    }).catch((err) => {
      reportFailure(err);
      syncTable();
    });
  }

  function openAddForm() {
    const types = USER_TYPES.map((t, i) => `<option value="${t[0]}"${i === 0 ? ' selected' : ''}>${t[1]}</option>`).join('');
    const box = showView('add', header('添加字段') + '<div class="modal-body">' +
      formGroup('字段名称', '<input type="text" id="fieldName" class="form-input" placeholder="如：标题、状态、截止日期" autocomplete="off">') +
      formGroup('字段类型', `<select id="fieldType" class="form-input">${types}</select>`) +
      optionsGroup(true, '') + '</div>' +
      formFooter('addFieldCancel', 'addFieldOk', '添加', 'submit-add'));
    /** @type {HTMLInputElement} */ (box.querySelector('#fieldName')).focus();
  }

  function optionsGroup(hidden, hint) {
    return formGroup('选项列表（点击圆点改颜色）',
      '<div id="optionsList" class="options-list"></div>' +
      `<button type="button" class="btn btn-sm" id="addOptionBtn" data-action="add-option">${App.icons.add(12)}` +
      '<span>添加选项</span></button>' +
      (hint ? `<div class="form-hint">${hint}</div>` : ''),
      ` id="optionsGroup"${hidden ? ' hidden' : ''}`);
  }

  // Rows stay when another type hides the group, and come back with it.
  function onTypeChange(box) {
    const choice = CHOICE_TYPES.includes(box.querySelector('#fieldType').value);
    box.querySelector('#optionsGroup').hidden = !choice;
    if (choice) seedBasicOptions(box.querySelector('#optionsList'));
  }

  function seedBasicOptions(list) {
    if (list.querySelector('.option-row')) return;
    addOptionRow(list, '选项1', 'gray', false, false, false);
    addOptionRow(list, '选项2', 'gray', false, false, false);
  }

  function renderColorPicker(active) {
    // A radio group for the keyboard: Tab reaches the chosen dot, arrows
    // move among them, Enter or Space chooses.
    return '<span class="color-picker" role="radiogroup" aria-label="选项颜色">' + COLOR_PALETTE.map((c) =>
      `<span class="color-dot${c.key === active ? ' active' : ''}" data-action="pick-color" data-color="${c.key}" ` +
      `role="radio" aria-checked="${c.key === active}" tabindex="${c.key === active ? 0 : -1}" aria-label="${c.name}" ` +
      `title="${c.name}" style="background: ${c.dot}"></span>`).join('') + '</span>';
  }

  // An end state is never removed, and no row can become one: its box is
  // always disabled.
  function addOptionRow(list, label, color, isDefault, isEnd, isStatus) {
    const key = color || 'gray';
    const row = document.createElement('div');
    row.className = 'option-row';
    row.setAttribute('data-color', key);
    row.innerHTML = renderColorPicker(key) +
      `<input type="text" class="form-input option-input" placeholder="选项名称" aria-label="选项名称" value="${esc(label)}">` +
      (isStatus
        ? '<label class="opt-flag" title="此字段的默认值"><input type="checkbox" class="opt-default" title="此字段的默认值"' +
          `${isDefault ? ' checked' : ''}>默认</label>` +
          '<label class="opt-flag" title="结束状态不可取消"><input type="checkbox" class="opt-end" title="结束状态不可取消"' +
          `${isEnd ? ' checked' : ''} disabled>结束状态</label>`
        : '') +
      '<button type="button" class="icon-btn remove-option" data-action="remove-option" title="删除" aria-label="删除选项"' +
      `${isEnd ? ' disabled' : ''}>${App.icons.trash(14)}</button>`;
    list.appendChild(row);
    return row;
  }

  function collectOptionRows(list) {
    const options = [];
    for (const row of list.querySelectorAll('.option-row')) {
      const label = row.querySelector('.option-input').value.trim();
      if (!label) continue;
      const option = { label, color: row.getAttribute('data-color') || 'gray' };
      const isDefault = row.querySelector('.opt-default');
      const isEnd = row.querySelector('.opt-end');
      if (isDefault) option.isDefault = isDefault.checked;
      if (isEnd) option.isEnd = isEnd.checked;
      options.push(option);
    }
    return options;
  }

  function newFieldDoc(name, type, options, systemKey) {
    const fields = currentFields();
    const visibleCount = fields.filter((f) => f.visible === true).length;
    const doc = {
      listId: App.state.currentListId,
      name,
      type,
      options,
      order: fields.reduce((max, f) => Math.max(max, App.ui.orderOf(f)), 0) + 1,
      visible: visibleCount < VISIBLE_ON_ADD_BELOW
    };
    if (systemKey) doc.systemKey = systemKey;
    return doc;
  }

  function submitAdd(button, box) {
    const name = box.querySelector('#fieldName').value.trim();
    if (!name) {
      toast('请输入字段名称', 'error');
      return;
    }
    const type = box.querySelector('#fieldType').value;
    let options = [];
    if (CHOICE_TYPES.includes(type)) {
      options = collectOptionRows(box.querySelector('#optionsList'));
      if (!options.length) {
        toast('请至少添加一个选项', 'error');
        return;
      }
    }
    const doc = newFieldDoc(name, type, options);
    return busy(button, () => App.db.addField(doc).then(() => {
      toast('字段添加成功', 'success');
      return reloadFields(box);
    }));
  }

  function openEditForm(id) {
    const field = findField(id);
    if (!field) return;
    const status = isStatusField(field);
    const choice = CHOICE_TYPES.includes(field.type);
    const user = USER_TYPES.find((t) => t[0] === field.type);
    const attrs = { 'data-field-id': String(field.id) };
    if (status) attrs['data-status'] = '1';
    const box = showView('edit', header('编辑字段') + '<div class="modal-body">' +
      formGroup('字段名称', `<input type="text" id="fieldName" class="form-input" autocomplete="off" value="${esc(field.name)}">` +
        (status ? '<div class="field-sys-note">系统字段 · 状态</div>' : '')) +
      formGroup('字段类型', `<select id="fieldType" class="form-input" disabled><option value="${esc(field.type)}" selected>` +
        `${esc(user ? user[1] : typeLabel(field.type))}</option></select>` +
        '<div class="form-hint">字段类型创建后不可修改</div>') +
      (choice ? optionsGroup(false, status ? '结束状态只能修改名称，不可删除' : '') : '') + '</div>' +
      formFooter('editFieldCancel', 'editFieldOk', '保存', 'submit-edit'),
      attrs);
    if (choice) {
      const list = box.querySelector('#optionsList');
      // Each stored option's row remembers its label, so that a rename can
      // be told from a removal and a new option.
      for (const o of normalizeOptions(field.options)) {
        addOptionRow(list, o.label, o.color, o.isDefault, o.isEnd, status).setAttribute('data-original', o.label);
      }
    }
    const input = /** @type {HTMLInputElement} */ (box.querySelector('#fieldName'));
    input.focus();
    input.select();
  }

  function submitEdit(button, box) {
    const field = findField(box.getAttribute('data-field-id'));
    if (!field) return;
    const name = box.querySelector('#fieldName').value.trim();
    if (!name) {
      toast('请输入字段名称', 'error');
      return;
    }
    const changed = { ...field, name };
    /** @type {Rename[]} */
    let renames = [];
    if (CHOICE_TYPES.includes(field.type)) {
      const list = box.querySelector('#optionsList');
      const options = collectOptionRows(list);
      if (!options.length) {
        toast('请至少保留一个选项', 'error');
        return;
      }
      changed.options = options;
      renames = heldRenames(field, renamedOptions(list, options));
    }
    if (renames.length) {
      askAboutValues(box, changed, renames);
      return;
    }
    return saveEdit(button, box, changed, []);
  }

  /**
   * @typedef {object} Rename
   * @property {string} from
   * @property {string} to
   * @property {number} count items of the list holding `from`
   */

  // Stored options whose row now carries another name, while no option
  // keeps the old one: values holding it would be left behind.
  function renamedOptions(list, options) {
    const labels = options.map((o) => o.label);
    const out = [];
    for (const row of list.querySelectorAll('.option-row[data-original]')) {
      const from = row.getAttribute('data-original');
      const to = row.querySelector('.option-input').value.trim();
      if (!to || to === from || labels.includes(from) || out.some((r) => r.from === from)) continue;
      out.push({ from, to });
    }
    return out;
  }

  const holds = (value, label) => (Array.isArray(value) ? value.includes(label) : value === label);

  function listItems() {
    return Array.isArray(App.state.currentItems) ? App.state.currentItems : [];
  }

  // The renames that some item of the list still uses, each with its count.
  function heldRenames(field, renames) {
    const key = String(field.id);
    return renames.map((r) => ({
      ...r,
      count: listItems().filter((item) => item.data && typeof item.data === 'object' && holds(item.data[key], r.from)).length
    })).filter((r) => r.count > 0);
  }

  // The question in the edit form's own box, which keeps what was typed:
  // "返回修改" (and Esc) brings the form back as it was.
  function askAboutValues(box, changed, renames) {
    const form = Array.from(box.querySelectorAll(':scope > .modal-body, :scope > .modal-footer'));
    for (const el of form) el.hidden = true;
    const lines = renames.map((r) =>
      `<p class="rename-values-text">有 ${r.count} 个事项使用「${esc(r.from)}」，是否一并改为「${esc(r.to)}」？</p>`).join('');
    const question = document.createElement('div');
    question.className = 'rename-values';
    question.innerHTML = `<div class="modal-body" role="alert">${lines}</div>` +
      '<div class="modal-footer">' +
      '<button type="button" class="btn" id="renameValuesBack" data-dismiss data-action="rename-back">返回修改</button>' +
      '<button type="button" class="btn" id="renameValuesKeep" data-action="rename-keep">保留原值</button>' +
      '<button type="button" class="btn btn-primary" id="renameValuesUpdate" data-action="rename-update">一并更新</button></div>';
    box.appendChild(question);
    pendingEdit = { box, changed, renames };
    /** @type {HTMLElement} */ (question.querySelector('#renameValuesKeep')).focus();
  }

  function answerAboutValues(action, button, box) {
    const pending = pendingEdit;
    if (!pending || pending.box !== box) return;
    if (action === 'rename-back') {
      backToForm(box);
      return;
    }
    // No answer counts twice while the writes run.
    for (const b of box.querySelectorAll('.rename-values button')) b.setAttribute('aria-disabled', 'true');
    // Saved, the field list replaces the box; refused, the form comes back
    // as it was typed.
    return saveEdit(button, box, pending.changed, action === 'rename-update' ? pending.renames : [])
      .finally(() => { if (box.isConnected && pendingEdit === pending) backToForm(box); });
  }

  function backToForm(box) {
    pendingEdit = null;
    const question = box.querySelector('.rename-values');
    if (question) question.remove();
    for (const el of box.querySelectorAll(':scope > .modal-body, :scope > .modal-footer')) el.hidden = false;
    const ok = /** @type {HTMLElement | null} */ (box.querySelector('#editFieldOk'));
    if (ok) ok.focus();
  }

  // Items keep their values unless the user chose to carry renames over:
  // then every item holding an old label gets the new one, in one batch of
  // writes. A label change is no edit of the item: `updatedAt` stays.
  function saveEdit(button, box, changed, renames) {
    const previous = findField(changed.id);
    return busy(button, () => App.db.updateField(changed).then((stored) => {
      App.undo.done('保存成功', { ops: [{ collection: 'fields', id: changed.id, expected: stored, previous }] });
      if (renames.length) return renameValues(changed, renames);
    }).then(() => reloadFields(box)));
  }

  function renameValues(field, renames) {
    const key = String(field.id);
    const swap = (label) => {
      const r = renames.find((x) => x.from === label);
      return r ? r.to : label;
    };
    const writes = [];
    // Each written item's way back, for one undo of them all.
    const ops = [];
    for (const item of listItems()) {
      const value = item.data && typeof item.data === 'object' ? item.data[key] : undefined;
      if (!renames.some((r) => holds(value, r.from))) continue;
      const next = Array.isArray(value)
        ? value.map(swap).filter((label, i, all) => all.indexOf(label) === i)
        : swap(value);
      const doc = { ...item, data: { ...item.data, [key]: next } };
      writes.push(App.db.updateItem(doc).then(() => {
        ops.push({ collection: 'items', id: item.id, expected: doc, previous: item });
        replaceInState('currentItems', doc);
      }));
    }
    return Promise.allSettled(writes).then((results) => {
      const done = results.filter((r) => r.status === 'fulfilled').length;
      if (done) App.undo.done(`已更新 ${done} 个事项`, { ops });
      const failed = results.find((r) => r.status === 'rejected');
      if (failed) reportFailure(/** @type {PromiseRejectedResult} */ (failed).reason);
    });
  }

  const presentSystemKeys = () => currentFields().map((f) => f.systemKey).filter(Boolean);

  function pickSystemField() {
    const present = presentSystemKeys();
    const cards = SYSTEM_FIELDS.map((t) => {
      const taken = present.includes(t.key);
      return `<div class="sys-field-card${taken ? ' disabled' : ''}" data-sys-key="${t.key}" role="button"` +
        `${taken ? ' aria-disabled="true"' : ' tabindex="0" data-action="add-template"'}>` +
        `<div class="sys-field-name">${esc(t.name)}</div>` +
        `<div class="sys-field-type">${esc(TYPE_LABELS[t.type])}</div>` +
        `<div class="sys-field-desc">${esc(t.desc)}</div>` +
        (taken ? '<div class="sys-field-hint">已存在</div>' : '') + '</div>';
    }).join('');
    showView('templates', header('从系统字段模板添加') +
      `<div class="modal-body"><div class="sys-field-list">${cards}</div></div>` +
      '<div class="modal-footer"><button type="button" class="btn" id="sysFieldCancel" data-action="back-to-list">关闭</button></div>',
      { style: 'max-width: 520px' });
  }

  const copyOptions = (options) => options.map((o) => ({ ...o }));

  function addTemplate(card, box) {
    const template = SYSTEM_FIELDS.find((t) => t.key === card.getAttribute('data-sys-key'));
    if (!template || presentSystemKeys().includes(template.key)) return;
    const doc = newFieldDoc(template.name, template.type, copyOptions(template.options), template.key);
    return busy(card, () => App.db.addField(doc).then(() => {
      toast(`系统字段"${template.name}"添加成功`, 'success');
      return reloadFields(box);
    }));
  }

  // The dragged field goes directly above the one it is dropped on; then
  // every field of the list is numbered from 0 and sent in one batch.
  function reorderFields(fromId, toId, origin) {
    const sequence = byOrder(currentFields());
    const from = sequence.find((f) => String(f.id) === fromId);
    const to = sequence.find((f) => String(f.id) === toId);
    if (!from || !to) return;
    const moved = sequence.filter((f) => f !== from);
    moved.splice(moved.indexOf(to), 0, from);
    const renumbered = moved.map((f, i) => ({ ...f, order: i }));
    const ops = renumbered.filter((f) => JSON.stringify(f) !== JSON.stringify(sequence.find((g) => g.id === f.id)))
      .map((f) => ({ collection: 'fields', id: f.id, expected: f, previous: sequence.find((g) => g.id === f.id) }));
    return App.db.batchUpdateFields(renumbered).then(() => {
      App.state.currentFields = renumbered;
      App.undo.done('字段顺序已更新', { ops });
      backToList(origin);
    }).catch(reportFailure);
  }

  // ---- the dialog layer's handlers, bound once ----

  function bindOverlay() {
    if (rowDrag) return;
    App.ui.bindDialog('fields', { click: onManagerClick, change: onManagerChange, keydown: onManagerKeyDown });
    rowDrag = App.ui.bindReorder(overlayEl(), {
      rowOf: (el) => {
        const row = el.closest('.field-list-item');
        return row && row.closest('.modal[data-fm-view="list"]') ? row : null;
      },
      idOf: (row) => row.getAttribute('data-field-id'),
      marks: '.field-list-item.dragging, .field-list-item.drag-over',
      onDrop: (fromId, toId, row) => reorderFields(fromId, toId, row.closest('.modal'))
    });
  }

  function onManagerClick(e, box) {
    const control = /** @type {HTMLButtonElement | null} */ (App.ui.elementOf(e.target).closest('[data-action]'));
    if (!control || !box.contains(control)) return;
    e.stopPropagation();
    if (control.disabled || control.getAttribute('aria-disabled') === 'true') return;
    runAction(control.getAttribute('data-action'), control, box);
  }

  function onManagerChange(e, box) {
    if (box.getAttribute('data-fm-view') === 'add' && e.target.id === 'fieldType') onTypeChange(box);
  }

  function onManagerKeyDown(e, box) {
    // Enter that ends an IME composition only commits the typed characters.
    if (e.key !== 'Enter' || e.isComposing || e.target.id !== 'fieldName') return;
    const ok = box.querySelector('#addFieldOk, #editFieldOk');
    if (!ok) return;
    e.preventDefault();
    ok.click();
  }

  function runAction(action, control, box) {
    const fieldId = control.getAttribute('data-field-id');
    switch (action) {
      case 'toggle-visible': return toggleVisible(fieldId, control, box);
      case 'edit-field': return openEditForm(fieldId);
      case 'delete-field': return deleteField(fieldId);
      case 'open-add': return openAddForm();
      case 'open-templates': return pickSystemField();
      case 'close-manager': return closeManager();
      case 'back-to-list': return renderModal();
      case 'submit-add': return submitAdd(control, box);
      case 'submit-edit': return submitEdit(control, box);
      case 'rename-back':
      case 'rename-keep':
      case 'rename-update':
        return answerAboutValues(action, control, box);
      case 'add-template': return addTemplate(control, box);
      case 'add-option':
        return addOptionRow(box.querySelector('#optionsList'), '', 'gray', false, false,
          box.getAttribute('data-status') === '1');
      case 'remove-option': {
        const row = control.closest('.option-row');
        if (row) row.remove();
        return;
      }
      case 'pick-color': {
        const row = control.closest('.option-row');
        if (!row) return;
        for (const d of row.querySelectorAll('.color-dot')) {
          d.classList.toggle('active', d === control);
          d.setAttribute('aria-checked', String(d === control));
          d.setAttribute('tabindex', d === control ? '0' : '-1');
        }
        row.setAttribute('data-color', control.getAttribute('data-color'));
        return;
      }
    }
  }

  /** @param {FieldDoc[]} fields */
  function byList(fields) {
    const out = new Map();
    for (const f of Array.isArray(fields) ? fields : []) {
      let own = out.get(f.listId);
      if (!own) out.set(f.listId, own = []);
      own.push(f);
    }
    return out;
  }

  // The rules other modules share, beside the members the field types'
  // contract names (which stay exactly those below).
  App.fieldTypes = {
    byList,
    isDerived: (type) => DERIVED_TYPES.includes(type),
    dueState,
    isFinished,
    hasOptions: (type) => INLINE_TYPES.includes(type),
    statusOptions: () => copyOptions(STATUS_OPTIONS),
    defaultValue,
    nameField,
    shownValue,
    shownText,
    colorClass
  };

  return {
    openManager,
    getVisibleFields,
    renderCellValue,
    renderFieldInput,
    collectFieldValue,
    normalizeOptions,
    TYPE_LABELS
  };
})();
