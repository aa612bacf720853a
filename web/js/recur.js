// @ts-check
// Recurring items. A list's repeat field (the single choice of systemKey
// "repeat") holds a rule: 每天, 工作日, 每周, 每月, 每年, or 每N天 / 每N周 /
// 每N月 with N from 2 to 99; any other value is no rule. When an item with a
// rule is completed (the system views' test), the page makes its next
// occurrence: a copy due on the date the rule gives, status back to its
// default, progress emptied. The completed item then names it in `nextId`,
// so completing it again makes none.
//
// Month and year rules follow the day of the month the chain began on: Jan 31
// gives Feb 28 (or 29), then Mar 31. A clamped due date no longer shows that
// day, so each occurrence made by such a rule carries it in `repeatDay`.
// Dates are moved on the local calendar, never by adding milliseconds, so a
// daylight-saving change keeps a due date at its local time of day.
/**
 * A rule read from a repeat value.
 * @typedef {object} RepeatRule
 * @property {'day' | 'weekday' | 'month'} unit weeks are 7 days, years 12 months
 * @property {number} step how many units one occurrence moves (weekday: 1)
 * @property {string} label the value it was read from
 */

/**
 * Where the next occurrence is due: epoch ms of its local date and time, and
 * the day of the month it follows (month rules only, else null).
 * @typedef {object} NextDue
 * @property {number} date
 * @property {number | null} day
 */

/**
 * @typedef {object} RecurModule
 * @property {(value: unknown) => RepeatRule | null} parseRule
 * @property {(rule: RepeatRule, due: unknown, now: number, keptDay?: unknown) => NextDue} nextDue
 * @property {(fields: FieldDoc[]) => FieldDoc | null} repeatField
 * @property {(fields: FieldDoc[], item: ItemDoc) => {field: FieldDoc, value: unknown} | null} dueOf
 * @property {(field: FieldDoc, item: ItemDoc, fields?: FieldDoc[]) => string} markFor the mark beside a due date cell
 * @property {(label: string) => string} mark
 * @property {(before: ItemDoc | null, after: ItemDoc, fields: FieldDoc[]) => Promise<ItemDoc | null>} afterSave
 */

App.recur = (() => {
  // The template's words; 每年 is 12 months, so Feb 29 falls back to Feb 28.
  const NAMED = {
    '每天': { unit: 'day', step: 1 },
    '工作日': { unit: 'weekday', step: 1 },
    '每周': { unit: 'day', step: 7 },
    '每月': { unit: 'month', step: 1 },
    '每年': { unit: 'month', step: 12 }
  };
  const COUNTED = /^每([2-9]|[1-9][0-9])(天|周|月)$/;
  const COUNTED_UNIT = { '天': ['day', 1], '周': ['day', 7], '月': ['month', 1] };

  /** @returns {RepeatRule | null} */
  function parseRule(value) {
    if (typeof value !== 'string') return null;
    if (Object.prototype.hasOwnProperty.call(NAMED, value)) {
      const named = NAMED[value];
      return { unit: named.unit, step: named.step, label: value };
    }
    const m = COUNTED.exec(value);
    if (!m) return null;
    const [unit, size] = COUNTED_UNIT[m[2]];
    return { unit, step: Number(m[1]) * size, label: value };
  }

  // ---- dates on the local calendar ----

  const daysIn = (y, m) => new Date(y, m + 1, 0).getDate();
  // A day number that counts calendar days whatever the clock did.
  const dayNumber = (y, m, d) => Math.round(Date.UTC(y, m, d) / 86400000);

  /**
   * The date a rule gives after `due`, moved on until it is today or later.
   * Without a due date (or one that is not a time) it counts from today.
   * `keptDay` is the day of the month the chain follows, when a month rule
   * clamped the due date to a shorter month.
   * @returns {NextDue}
   */
  function nextDue(rule, due, now, keptDay) {
    const clock = new Date(now);
    const today = { y: clock.getFullYear(), m: clock.getMonth(), d: clock.getDate() };
    const base = typeof due === 'number' && Number.isFinite(due) && !Number.isNaN(new Date(due).getTime())
      ? new Date(due) : new Date(today.y, today.m, today.d);
    const y = base.getFullYear();
    const m = base.getMonth();
    const d = base.getDate();
    const time = [base.getHours(), base.getMinutes(), base.getSeconds(), base.getMilliseconds()];
    const at = (yy, mm, dd) => new Date(yy, mm, dd, ...time).getTime();
    const todayNo = dayNumber(today.y, today.m, today.d);

    if (rule.unit === 'day') {
      const from = dayNumber(y, m, d);
      const steps = Math.max(1, Math.ceil((todayNo - from) / rule.step));
      return { date: at(y, m, d + steps * rule.step), day: null };
    }
    if (rule.unit === 'weekday') {
      const weekdayAfter = (yy, mm, dd) => {
        let next = new Date(yy, mm, dd + 1);
        while (next.getDay() === 0 || next.getDay() === 6) next = new Date(next.getFullYear(), next.getMonth(), next.getDate() + 1);
        return next;
      };
      let next = weekdayAfter(y, m, d);
      // Long past: the first weekday from today on, which the chain of
      // weekdays passes through.
      if (dayNumber(next.getFullYear(), next.getMonth(), next.getDate()) < todayNo) {
        next = weekdayAfter(today.y, today.m, today.d - 1);
      }
      return { date: at(next.getFullYear(), next.getMonth(), next.getDate()), day: null };
    }
    // Months: the kept day when this date is that day clamped to its month.
    const kept = Number.isInteger(keptDay) && Number(keptDay) > d && Number(keptDay) <= 31 && d === daysIn(y, m)
      ? Number(keptDay) : d;
    const dateAfter = (steps) => {
      const month = m + steps * rule.step;
      const first = new Date(y, month, 1);
      const last = daysIn(first.getFullYear(), first.getMonth());
      return { yy: first.getFullYear(), mm: first.getMonth(), dd: Math.min(kept, last) };
    };
    const monthsBehind = (today.y - y) * 12 + (today.m - m);
    let steps = Math.max(1, Math.ceil(monthsBehind / rule.step));
    let next = dateAfter(steps);
    while (dayNumber(next.yy, next.mm, next.dd) < todayNo) next = dateAfter(++steps);
    return { date: at(next.yy, next.mm, next.dd), day: kept };
  }

  // ---- a list's fields ----

  function repeatField(fields) {
    return (fields || []).find((f) => f && f.systemKey === 'repeat' && f.type === 'single-select') || null;
  }

  // The due date as the system views choose it: the first date field, in
  // the store's order, holding a value for the item.
  function dueOf(fields, item) {
    const data = item && item.data;
    if (!data || typeof data !== 'object') return null;
    for (const f of fields || []) {
      if (f && f.type === 'date' && !App.ui.isBlank(data[f.id])) return { field: f, value: data[f.id] };
    }
    return null;
  }

  function ruleOf(fields, item) {
    const field = repeatField(fields);
    const data = item && item.data;
    return field && data && typeof data === 'object' ? parseRule(data[field.id]) : null;
  }

  // ---- the mark ----

  function mark(label) {
    const name = App.utils.escapeHtml(label);
    return `<span class="repeat-mark" role="img" title="${name}" aria-label="重复：${name}">${App.icons.repeat(12)}</span>`;
  }

  // Beside the due date of a recurring item; nothing beside any other date.
  function markFor(field, item, fields = App.state.currentFields) {
    const rule = ruleOf(fields, item);
    if (!rule) return '';
    const due = dueOf(fields, item);
    return due && due.field === field ? mark(rule.label) : '';
  }

  // ---- the next occurrence ----

  function completed(item, fields) {
    const status = App.app.findStatusField(fields);
    return !!(status && item && item.data && App.app.isCompletedValue(item.data[status.id]));
  }

  // A copy of the item's values for the next occurrence due on `date`.
  function nextDoc(item, fields, next, now) {
    const data = { ...item.data };
    for (const f of fields) {
      if (f.type === 'progress') data[f.id] = [];
      if (f.type === 'checklist' && f.id in data) data[f.id] = App.checklist.unticked(data[f.id]);
    }
    const status = App.app.findStatusField(fields);
    if (status) {
      const preset = App.fieldTypes.defaultValue(status);
      data[status.id] = preset === undefined ? '' : preset;
    }
    const due = dueOf(fields, item);
    const dateField = due ? due.field : fields.find((f) => f.type === 'date');
    if (dateField) data[dateField.id] = next.date;
    /** @type {ItemDoc & {repeatDay?: number}} */
    const doc = { listId: item.listId, data, createdAt: now, updatedAt: now };
    if (next.day !== null) doc.repeatDay = next.day;
    return doc;
  }

  // Items whose next occurrence is being written: a second completion of the
  // same item meanwhile (un-completed and completed again in its cell) must
  // not make another before nextId is stored.
  const making = new Set();

  function stateItem(id) {
    const items = Array.isArray(App.state.currentItems) ? App.state.currentItems : [];
    return items.find((i) => i.id === id) || null;
  }

  /**
   * Called once the store has the item as saved (`after`): when the save
   * completed an item with a rule that has made no occurrence yet, writes the
   * next one and then the completed item's `nextId`. Resolves with the new
   * item, or null when none was made; a refused write is reported and the
   * completed item stays as stored.
   */
  async function afterSave(before, after, fields) {
    const rule = ruleOf(fields, after);
    if (!rule || !before || !App.ui.isBlank(after.nextId)) return null;
    if (completed(before, fields) || !completed(after, fields) || making.has(after.id)) return null;
    making.add(after.id);
    try {
      return await makeNext(rule, after, fields);
    } finally {
      making.delete(after.id);
    }
  }

  async function makeNext(rule, after, fields) {
    const now = Date.now();
    const due = dueOf(fields, after);
    const next = nextDue(rule, due ? due.value : null, now, after.repeatDay);
    const doc = nextDoc(after, fields, next, now);
    let id;
    try {
      id = await App.db.addItem(doc);
    } catch (err) {
      App.ui.reportFailure(err);
      return null;
    }
    const made = { ...doc, id };
    if (App.state.currentListId === made.listId && Array.isArray(App.state.currentItems)) {
      App.state.currentItems.push(made);
    }
    const d = new Date(next.date);
    App.utils.toast(`已生成下一次：${App.ui.pad2(d.getMonth() + 1)}-${App.ui.pad2(d.getDate())}`, 'success');
    try {
      await App.db.updateItem({ ...after, nextId: id });
      after.nextId = id;
      const shown = stateItem(after.id);
      if (shown) shown.nextId = id;
    } catch (err) {
      App.ui.reportFailure(err);
    }
    return made;
  }

  return { parseRule, nextDue, repeatField, dueOf, markFor, mark, afterSave };
})();
