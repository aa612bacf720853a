// @ts-check
// Quick add: one line above the table of every list and system view, read as
// it is typed. The parser finds dates, times, repeat rules, a priority and a
// target list anywhere in the text, with or without spaces around them; the
// rest, trimmed, is the item's name. Every part it takes is marked in the box
// and summed up on the line below before Enter, and can be given back to the
// name (Backspace right after it, or a click on its mark).
//
// The parser is our own rather than a general date library: it needs the
// Chinese forms of this page (下下周三, 下个月15号, 月底, 每3个月, …), the
// page's own rule labels and the exact offsets of each part for the marks,
// and it stays small (see docs/quick-add.md for the figures).
//
// Weeks run Monday to Sunday. A day named without a week (周五, 15号, 1月5日)
// is the next such day, today included; a time without a date is today, or
// tomorrow once that time has passed. Impossible dates (2月30日) and times
// (25点) are not read and stay in the name.
/**
 * One recognised piece of the text.
 * @typedef {object} QuickPart
 * @property {'date' | 'time' | 'datetime' | 'repeat' | 'priority' | 'list'} kind
 * @property {number} start
 * @property {number} end
 * @property {string} text
 * @property {string} [due] YYYY-MM-DD
 * @property {string} [time] HH:mm
 * @property {string} [repeat] the rule label (App.recur)
 * @property {string} [impliedDue] the day a rule names (每周五), YYYY-MM-DD
 * @property {string} [shown] how the summary names a rule (每周五)
 * @property {string} [priority] 高, 中 or 低
 * @property {string} [list] the list's name as written
 */

/**
 * What a line adds.
 * @typedef {object} QuickRecord
 * @property {string} name
 * @property {string | null} due
 * @property {string | null} time
 * @property {string | null} repeat
 * @property {string | null} priority
 * @property {string | null} list
 */

/**
 * @typedef {object} QuickScanOptions
 * @property {Iterable<string>} [ignored] texts the user gave back to the name
 * @property {string[]} [lists] names of the lists a `#` may pick
 */

/**
 * An addition beside the modules of the page: the quick-add box.
 * @typedef {object} QuickAddModule
 * @property {(text: string, now: Date, options?: QuickScanOptions) => QuickRecord} parse
 * @property {(text: string, now: Date, options?: QuickScanOptions) => QuickPart[]} scan
 * @property {(text: string, parts: QuickPart[], now: Date) => QuickRecord} compose
 * @property {() => void} init
 * @property {(shown: boolean) => void} show
 * @property {() => boolean} focus
 * @property {() => number | null} targetListId
 */

App.quickAdd = (() => {
  // ---------------------------------------------------------------- dates

  const pad2 = (n) => (n < 10 ? '0' : '') + n;
  const ymdOf = (d) => `${d.getFullYear()}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())}`;
  const dayAt = (now, offset) => new Date(now.getFullYear(), now.getMonth(), now.getDate() + offset);
  const daysIn = (y, m) => new Date(y, m + 1, 0).getDate();
  // A real calendar day, or null (2月30日, 13月1日).
  function dateOf(y, m, d) {
    if (!(m >= 0 && m <= 11 && d >= 1 && d <= daysIn(y, m))) return null;
    const date = new Date(2000, 0, 1);
    date.setFullYear(y, m, d);
    return date;
  }
  // The same day `n` months on, the month's last day when it is shorter.
  function monthsAfter(now, n) {
    const first = new Date(now.getFullYear(), now.getMonth() + n, 1);
    const y = first.getFullYear();
    const m = first.getMonth();
    return new Date(y, m, Math.min(now.getDate(), daysIn(y, m)));
  }
  // Monday = 0 … Sunday = 6.
  const mondayIndex = (d) => (d.getDay() + 6) % 7;

  // The next day of the week `wd` (Monday = 0), today included.
  const nextWeekday = (now, wd) => dayAt(now, (wd - mondayIndex(now) + 7) % 7);
  // Day `wd` of the calendar week `weeks` after this one.
  const weekdayOfWeek = (now, weeks, wd) => dayAt(now, weeks * 7 + wd - mondayIndex(now));

  // The next month and day, today included: this year's, else next year's.
  function nextMonthDay(now, m, d) {
    const today = dayAt(now, 0);
    for (let y = now.getFullYear(); y <= now.getFullYear() + 8; y++) {
      const date = dateOf(y, m, d);
      if (date && date >= today) return date;
    }
    return null;
  }

  // The next day of the month, today included: this month's, else the
  // next month that has it.
  function nextMonthDate(now, d) {
    if (d < 1 || d > 31) return null;
    const today = dayAt(now, 0);
    for (let i = 0; i < 13; i++) {
      const first = new Date(now.getFullYear(), now.getMonth() + i, 1);
      const date = dateOf(first.getFullYear(), first.getMonth(), d);
      if (date && date >= today) return date;
    }
    return null;
  }

  // ---------------------------------------------------------------- numbers

  const CN = { 零: 0, 〇: 0, 一: 1, 二: 2, 两: 2, 三: 3, 四: 4, 五: 5, 六: 6, 七: 7, 八: 8, 九: 9 };
  const NUM = '(\\d{1,2}|[零〇一二两三四五六七八九十]{1,3})';
  // Not in the middle of a number: 25点 is never read as 5点.
  const NOT_AFTER_NUM = '(?<![\\d零〇一二两三四五六七八九十])';
  const NOT_BEFORE_NUM = '(?![\\d])';

  /** @returns {number | null} */
  function num(text) {
    if (/^\d+$/.test(text)) return Number(text);
    const t = text.replace(/^[零〇](?=.)/, '');
    if (t.length === 1 && t in CN) return CN[t];
    const m = /^([一二两三四五六七八九])?十([一二三四五六七八九])?$/.exec(t);
    if (!m) return null;
    return (m[1] ? CN[m[1]] : 1) * 10 + (m[2] ? CN[m[2]] : 0);
  }

  const WEEKDAY_CN = { 一: 0, 二: 1, 三: 2, 四: 3, 五: 4, 六: 5, 日: 6, 天: 6 };
  const WEEKDAY_EN = {
    mon: 0, monday: 0, tue: 1, tues: 1, tuesday: 1, wed: 2, wednesday: 2, thu: 3, thur: 3, thurs: 3, thursday: 3,
    fri: 4, friday: 4, sat: 5, saturday: 5, sun: 6, sunday: 6
  };
  const WEEKDAY_EN_RE = '(monday|mon|tuesday|tues|tue|wednesday|wed|thursday|thurs|thur|thu|friday|fri|saturday|sat|sunday|sun)';
  const MONTH_EN = ['jan', 'feb', 'mar', 'apr', 'may', 'jun', 'jul', 'aug', 'sep', 'oct', 'nov', 'dec'];
  const MONTH_EN_RE = '(jan(?:uary)?|feb(?:ruary)?|mar(?:ch)?|apr(?:il)?|may|june?|july?|aug(?:ust)?|sep(?:t(?:ember)?)?|oct(?:ober)?|nov(?:ember)?|dec(?:ember)?)';
  const EN_COUNT = { a: 1, an: 1, one: 1, two: 2, three: 3, four: 4, five: 5, six: 6, seven: 7, eight: 8, nine: 9, ten: 10 };
  const WORD_START = '(?<![A-Za-z])';
  const WORD_END = '(?![A-Za-z])';
  const WEEK_CN = '(?:周|星期|礼拜)';

  // ---------------------------------------------------------------- rules

  // The labels the recurring items read (App.recur): 每N天/周/月, N 2-99.
  function countedRule(n, unit) {
    if (n === null || n < 1 || n > 99) return null;
    if (n === 1) return { 天: '每天', 周: '每周', 月: '每月' }[unit];
    return `每${n}${unit}`;
  }
  const UNIT_CN = (u) => (/天|日/.test(u) ? '天' : /月/.test(u) ? '月' : '周');
  const UNIT_EN = (u) => (/^day/.test(u) ? '天' : /^month/.test(u) ? '月' : '周');

  // ---------------------------------------------------------------- matchers
  // Each reads at one position (sticky) and gives the part's values, or null
  // when the text there is not what it looks like (2月30日).

  const DAY_WORDS = { 今天: 0, 今日: 0, 明天: 1, 明日: 1, 后天: 2, 大后天: 3, 昨天: -1 };
  const EN_DAY_WORDS = { today: 0, tomorrow: 1, tmr: 1, yesterday: -1 };
  // Period words; the last four name their day too.
  const PERIODS = '(上午|早上|早晨|中午|下午|晚上|傍晚|凌晨|今晚|明晚|今早|明早)';
  const PERIOD_DAY = { 今晚: 0, 明晚: 1, 今早: 0, 明早: 1 };
  const PERIOD_ALONE = { 中午: '12:00', 今晚: '20:00', 明晚: '20:00', 今早: '09:00', 明早: '09:00' };

  // The 24-hour time of an hour and minute said after a period word.
  function clock(period, h, min) {
    if (h === null || min === null || min > 59 || h > 23) return null;
    let hour = h;
    if (/下午|晚上|傍晚|今晚|明晚/.test(period)) {
      if (h === 0 || h === 12 && period !== '下午') return null;
      if (h < 12) hour = h + 12;
    } else if (period === '中午') {
      if (h < 6) hour = h + 12;
    } else if (period === '凌晨') {
      if (h === 12) hour = 0;
      else if (h > 6) return null;
    } else if (period && h > 12) {
      return null;
    }
    return `${pad2(hour)}:${pad2(min)}`;
  }

  /**
   * @typedef {object} Matcher
   * @property {QuickPart['kind']} kind
   * @property {RegExp} re
   * @property {RegExp} first the characters a match can start with
   * @property {(m: RegExpExecArray, now: Date) => Partial<QuickPart> | null} read
   */
  /** @type {Matcher[]} */
  const MATCHERS = [];
  /**
   * @param {QuickPart['kind']} kind
   * @param {string} first the characters a match can start with, as a class
   * @param {string} source
   * @param {(m: RegExpExecArray, now: Date) => Partial<QuickPart> | null} read
   */
  const on = (kind, first, source, read) =>
    MATCHERS.push({ kind, first: new RegExp(`^[${first}]$`, 'i'), re: new RegExp(source, 'iy'), read });
  const DIGIT = '\\d';
  const NUM_FIRST = '\\d零〇一二两三四五六七八九十';
  const due = (d) => (d ? { due: ymdOf(d) } : null);

  // -- dates
  on('date', '大后明今昨', '(大后天|后天|明天|明日|今天|今日|昨天)', (m, now) => due(dayAt(now, DAY_WORDS[m[1]])));
  on('date', 'ty', `${WORD_START}(today|tomorrow|tmr|yesterday)${WORD_END}`, (m, now) =>
    due(dayAt(now, EN_DAY_WORDS[m[1].toLowerCase()])));
  on('date', '这本下周星礼', `(这个?|本|下下个?|下个?)?${WEEK_CN}([一二三四五六日天])(?!次)`, (m, now) => {
    const wd = WEEKDAY_CN[m[2]];
    if (!m[1]) return due(nextWeekday(now, wd));
    const weeks = m[1].startsWith('下下') ? 2 : m[1].startsWith('下') ? 1 : 0;
    return due(weekdayOfWeek(now, weeks, wd));
  });
  on('date', 'ntmwfs', `${WORD_START}(?:(next|this)\\s+)?${WEEKDAY_EN_RE}${WORD_END}`, (m, now) => {
    const wd = WEEKDAY_EN[m[2].toLowerCase()];
    if (!m[1]) return due(nextWeekday(now, wd));
    return due(weekdayOfWeek(now, m[1].toLowerCase() === 'next' ? 1 : 0, wd));
  });
  on('date', NUM_FIRST, `${NOT_AFTER_NUM}${NUM}(天|日|周|个星期|个礼拜|星期|礼拜|个月)(?:以后|之后|后)`, (m, now) => {
    const n = num(m[1]);
    if (n === null || n > 999) return null;
    if (/月/.test(m[2])) return due(monthsAfter(now, n));
    return due(dayAt(now, n * (/天|日/.test(m[2]) ? 1 : 7)));
  });
  on('date', 'i', `${WORD_START}in\\s+(\\d{1,3}|a|an|one|two|three|four|five|six|seven|eight|nine|ten)\\s+(days?|weeks?|months?)${WORD_END}`, (m, now) => {
    const n = /^\d/.test(m[1]) ? Number(m[1]) : EN_COUNT[m[1].toLowerCase()];
    const unit = m[2].toLowerCase();
    if (unit.startsWith('month')) return due(monthsAfter(now, n));
    return due(dayAt(now, n * (unit.startsWith('day') ? 1 : 7)));
  });
  on('date', DIGIT, '(?<!\\d)(\\d{4})[-/.](\\d{1,2})[-/.](\\d{1,2})(?![\\d/.-])', (m) =>
    due(dateOf(Number(m[1]), Number(m[2]) - 1, Number(m[3]))));
  on('date', DIGIT, `(?<!\\d)(\\d{4})年${NUM}月${NUM}[日号]`, (m) => {
    const mo = num(m[2]);
    const d = num(m[3]);
    return mo === null || d === null ? null : due(dateOf(Number(m[1]), mo - 1, d));
  });
  on('date', NUM_FIRST, `${NOT_AFTER_NUM}${NUM}月${NUM}[日号]`, (m, now) => {
    const mo = num(m[1]);
    const d = num(m[2]);
    return mo === null || d === null || !dateOf(2000, mo - 1, d) ? null : due(nextMonthDay(now, mo - 1, d));
  });
  on('date', DIGIT, '(?<![\\d/.-])(\\d{1,2})/(\\d{1,2})(?![\\d/])', (m, now) => {
    const mo = Number(m[1]);
    const d = Number(m[2]);
    return dateOf(2000, mo - 1, d) ? due(nextMonthDay(now, mo - 1, d)) : null;
  });
  on('date', 'jfmasond', `${WORD_START}${MONTH_EN_RE}\\.?\\s*(\\d{1,2})(?:st|nd|rd|th)?(?![\\dA-Za-z])`, (m, now) => {
    const mo = MONTH_EN.indexOf(m[1].slice(0, 3).toLowerCase());
    const d = Number(m[2]);
    return dateOf(2000, mo, d) ? due(nextMonthDay(now, mo, d)) : null;
  });
  on('date', `下这本${NUM_FIRST}`, `(?<![\\d零〇一二两三四五六七八九十月年])(下个?月|这个?月|本月)?${NUM}[号日]`, (m, now) => {
    const d = num(m[2]);
    if (d === null) return null;
    if (!m[1]) return due(nextMonthDate(now, d));
    const first = new Date(now.getFullYear(), now.getMonth() + (m[1].startsWith('下') ? 1 : 0), 1);
    return due(dateOf(first.getFullYear(), first.getMonth(), d));
  });
  on('date', '下本这月', '(?:(下个?|本|这个?)月|月)(底|末|初)', (m, now) => {
    const next = m[1] && m[1].startsWith('下') ? 1 : 0;
    const first = new Date(now.getFullYear(), now.getMonth() + next, 1);
    if (m[2] !== '初') return due(new Date(first.getFullYear(), first.getMonth(), daysIn(first.getFullYear(), first.getMonth())));
    // 月初 said after the 1st is the first of the next month.
    if (!m[1] && now.getDate() > 1) return due(new Date(now.getFullYear(), now.getMonth() + 1, 1));
    return due(first);
  });
  on('date', '年', '年(?:底|末)', (m, now) => due(new Date(now.getFullYear(), 11, 31)));

  // -- times
  on('time', `上早中下晚傍凌今明${NUM_FIRST}`, `${PERIODS}?${NOT_AFTER_NUM}${NUM}[点點时](?:(半)|(整)|${NUM}分?)?${NOT_BEFORE_NUM}`, (m) => {
    const period = m[1] || '';
    const h = num(m[2]);
    const min = m[3] ? 30 : m[5] ? num(m[5]) : 0;
    const time = clock(period, h, min);
    if (!time) return null;
    return period in PERIOD_DAY ? { kind: 'datetime', time, dayOffset: PERIOD_DAY[period] } : { time };
  });
  on('time', `上早中下晚傍凌今明${DIGIT}`, `${PERIODS}?(?<![\\d:])([01]?\\d|2[0-3])[:：]([0-5]\\d)(?![\\d:])`, (m) => {
    const period = m[1] || '';
    const time = clock(period, Number(m[2]), Number(m[3]));
    if (!time) return null;
    return period in PERIOD_DAY ? { kind: 'datetime', time, dayOffset: PERIOD_DAY[period] } : { time };
  });
  on('time', '中今明', '(中午|今晚|明晚|今早|明早)', (m) => {
    const time = PERIOD_ALONE[m[1]];
    return m[1] in PERIOD_DAY ? { kind: 'datetime', time, dayOffset: PERIOD_DAY[m[1]] } : { time };
  });
  on('time', DIGIT, '(?<![\\w:])(1[0-2]|0?[1-9])(?::([0-5]\\d))?\\s?(am|pm)(?![A-Za-z])', (m) => {
    const h = Number(m[1]) % 12 + (m[3].toLowerCase() === 'pm' ? 12 : 0);
    return { time: `${pad2(h)}:${m[2] || '00'}` };
  });

  // -- repeat rules
  on('repeat', '每', '每(?:个)?(天|日|工作日|周|星期|礼拜|月|年)', (m) => {
    const label = { 天: '每天', 日: '每天', 工作日: '工作日', 月: '每月', 年: '每年' }[m[1]] || '每周';
    return { repeat: label, shown: label === '工作日' ? '每个工作日' : label };
  });
  on('repeat', '每', `每个?${WEEK_CN}([一二三四五六日天])(?!次)`, (m, now) => ({
    repeat: '每周', impliedDue: ymdOf(nextWeekday(now, WEEKDAY_CN[m[1]])), shown: `每周${m[1] === '天' ? '日' : m[1]}`
  }));
  on('repeat', '每', `每个?月${NUM}[号日]`, (m, now) => {
    const d = num(m[1]);
    const date = d === null ? null : nextMonthDate(now, d);
    return date ? { repeat: '每月', impliedDue: ymdOf(date), shown: `每月${d}号` } : null;
  });
  on('repeat', '每', `每${NUM}(?:个)?(天|日|周|星期|礼拜|月)`, (m) => {
    const label = countedRule(num(m[1]), UNIT_CN(m[2]));
    return label ? { repeat: label, shown: label } : null;
  });
  on('repeat', '工', '(?<!每个?)工作日', () => ({ repeat: '工作日', shown: '工作日' }));
  on('repeat', 'edwmy', `${WORD_START}(?:every\\s+(day|weekday|week|month|year)|(daily|weekly|monthly|yearly|weekdays))${WORD_END}`, (m) => {
    const word = (m[1] || m[2]).toLowerCase();
    const label = /^(day|daily)$/.test(word) ? '每天' : /^weekday/.test(word) ? '工作日'
      : /^(week|weekly)$/.test(word) ? '每周' : /^(month|monthly)$/.test(word) ? '每月' : '每年';
    return { repeat: label, shown: label };
  });
  on('repeat', 'e', `${WORD_START}every\\s+(\\d{1,2}|two|three|four|five|six|seven|eight|nine|ten)\\s+(days|weeks|months)${WORD_END}`, (m) => {
    const n = /^\d/.test(m[1]) ? Number(m[1]) : EN_COUNT[m[1].toLowerCase()];
    const label = countedRule(n, UNIT_EN(m[2].toLowerCase()));
    return label ? { repeat: label, shown: label } : null;
  });
  on('repeat', 'e', `${WORD_START}every\\s+${WEEKDAY_EN_RE}${WORD_END}`, (m, now) => {
    const wd = WEEKDAY_EN[m[1].toLowerCase()];
    return { repeat: '每周', impliedDue: ymdOf(nextWeekday(now, wd)), shown: `每周${'一二三四五六日'[wd]}` };
  });

  // -- priority and list
  const PRIORITY_WORDS = { 高: '高', 中: '中', 低: '低', 1: '高', 2: '中', 3: '低' };
  on('priority', '!！', '[!！](高|中|低|[123])(?![\\d])', (m) => ({ priority: PRIORITY_WORDS[m[1]] }));
  on('priority', '!！', '(?<![!！])[!！]{3}(?![!！])', () => ({ priority: '高' }));

  // The matchers that can start at a character, found once per character:
  // most characters of a line start none, which keeps a long line cheap.
  /** @type {Map<string, Matcher[]>} */
  const byFirst = new Map();
  function matchersAt(ch) {
    let found = byFirst.get(ch);
    if (!found) byFirst.set(ch, found = MATCHERS.filter((m) => m.first.test(ch)));
    return found;
  }
  const LATIN = /[A-Za-z]/;

  // Quoted stretches ("…", “…”, 「…」, 『…』) are never read. An open quote
  // not yet closed runs to the end of the line.
  function quotedMask(text) {
    const mask = new Uint8Array(text.length);
    const PAIRS = { '"': '"', '“': '”', '「': '」', '『': '』' };
    let i = 0;
    while (i < text.length) {
      const close = PAIRS[text[i]];
      if (!close) {
        i++;
        continue;
      }
      let j = text.indexOf(close, i + 1);
      if (j < 0) j = text.length - 1;
      mask.fill(1, i, j + 1);
      i = j + 1;
    }
    return mask;
  }

  // `#名称`, at the start or after a space: the longest list name written
  // there, else the word up to the next space.
  function readList(text, i, lists) {
    if (text[i] !== '#' && text[i] !== '＃') return null;
    if (i > 0 && !/\s/.test(text[i - 1])) return null;
    let best = '';
    for (const name of lists) {
      if (name.length > best.length && text.startsWith(name, i + 1) &&
          (i + 1 + name.length === text.length || /\s/.test(text[i + 1 + name.length]))) best = name;
    }
    if (!best) {
      const m = /\S+/y;
      m.lastIndex = i + 1;
      const word = m.exec(text);
      if (!word) return null;
      best = word[0];
    }
    return { kind: /** @type {'list'} */ ('list'), start: i, end: i + 1 + best.length, text: text.slice(i, i + 1 + best.length), list: best };
  }

  /**
   * Every part of the text read for `now`, in text order. Only the first
   * part of each kind is taken; a later one stays in the name.
   * @param {string} text
   * @param {Date} now
   * @param {QuickScanOptions} [options]
   * @returns {QuickPart[]}
   */
  function scan(text, now, options = {}) {
    const ignored = new Set(options.ignored || []);
    const lists = options.lists || [];
    const mask = quotedMask(text);
    const taken = new Set();
    /** @type {QuickPart[]} */
    const parts = [];
    let i = 0;
    while (i < text.length) {
      const ch = text[i];
      // English words are read from their first letter only.
      if (mask[i] || (i > 0 && LATIN.test(ch) && LATIN.test(text[i - 1]))) {
        i++;
        continue;
      }
      /** @type {QuickPart | null} */
      let best = readList(text, i, lists);
      if (!best) {
        for (const matcher of matchersAt(ch)) {
          matcher.re.lastIndex = i;
          const m = matcher.re.exec(text);
          if (!m || m[0].length === 0 || (best && m[0].length <= best.end - best.start)) continue;
          const read = matcher.read(m, now);
          if (!read) continue;
          best = /** @type {QuickPart} */ ({ kind: matcher.kind, ...read, start: i, end: i + m[0].length, text: m[0] });
        }
      }
      if (!best || mask.subarray(best.start, best.end).some((v) => v === 1)) {
        i++;
        continue;
      }
      i = best.end;
      if (ignored.has(best.text)) continue;
      const slots = best.kind === 'datetime' ? ['date', 'time'] : [best.kind];
      if (slots.some((s) => taken.has(s))) continue;
      slots.forEach((s) => taken.add(s));
      if (best.kind === 'datetime') {
        best.due = ymdOf(dayAt(now, /** @type {any} */ (best).dayOffset));
        delete (/** @type {any} */ (best).dayOffset);
      }
      parts.push(best);
    }
    return parts;
  }

  /**
   * The record of a line, given the parts taken from it: the name is the
   * text without them. An explicit date wins over the day a rule names; a
   * time alone is today's, or tomorrow's once it has passed.
   * @param {string} text
   * @param {QuickPart[]} parts
   * @param {Date} now
   * @returns {QuickRecord}
   */
  function compose(text, parts, now) {
    // A part taken from between two words leaves a space, but none between
    // two Chinese characters: 开会明天讨论 is 开会讨论.
    const WIDE = /[^\u0020-\u007e\s]/;
    let name = '';
    let at = 0;
    for (const p of [...parts].sort((a, b) => a.start - b.start)) {
      const joined = WIDE.test(text[p.start - 1] || '') && WIDE.test(text[p.end] || '');
      name += text.slice(at, p.start) + (joined ? '' : ' ');
      at = p.end;
    }
    name = (name + text.slice(at)).replace(/\s+/g, ' ').trim();
    const find = (key) => {
      const p = parts.find((x) => x[key]);
      return p ? p[key] : null;
    };
    const time = find('time');
    let dueDay = find('due') || find('impliedDue');
    if (!dueDay && time) {
      const minutes = now.getHours() * 60 + now.getMinutes();
      const [h, m] = time.split(':').map(Number);
      dueDay = ymdOf(dayAt(now, h * 60 + m < minutes ? 1 : 0));
    }
    return { name, due: dueDay, time, repeat: find('repeat'), priority: find('priority'), list: find('list') };
  }

  /**
   * @param {string} text
   * @param {Date} now
   * @param {QuickScanOptions} [options]
   * @returns {QuickRecord}
   */
  function parse(text, now, options) {
    const line = String(text == null ? '' : text);
    return compose(line, scan(line, now, options), now);
  }

  // ================================================================ the box

  const PLACEHOLDER = '添加事项，例如：明天下午3点 写周报';
  const WEEK_NAMES = ['周日', '周一', '周二', '周三', '周四', '周五', '周六'];
  const PRIORITY_SYNONYMS = {
    高: ['高', '紧急', '重要', 'high', 'urgent'],
    中: ['中', '一般', '普通', 'medium', 'normal'],
    低: ['低', 'low']
  };

  /** @type {HTMLElement | null} */
  let region = null;
  /** @type {HTMLInputElement | null} */
  let input = null;
  /** @type {HTMLElement | null} */
  let marks = null;
  /** @type {HTMLElement | null} */
  let summary = null;
  // Texts given back to the name for the item being typed.
  const ignored = new Set();
  // Fields of lists other than the current one, read when a line first
  // aims at them (null while on their way); dropped when the box is cleared.
  /** @type {Map<number, FieldDoc[] | null>} */
  const fieldCache = new Map();
  /** @type {QuickPart[]} */
  let shownParts = [];
  let adding = false;

  const esc = (v) => App.utils.escapeHtml(v);

  // Where a line goes without `#`: the current list; in a system view the
  // list the page adds to from views.
  const targetListId = () => App.app.targetListId();

  function listByName(name) {
    const lists = App.state.lists;
    return lists.find((l) => l.name === name) ||
      lists.find((l) => String(l.name).toLowerCase() === String(name).toLowerCase()) || null;
  }

  /** @returns {FieldDoc[] | null} null while they are being read */
  function fieldsOf(listId) {
    if (listId === App.state.currentListId) return App.state.currentFields;
    if (fieldCache.has(listId)) return fieldCache.get(listId) || null;
    fieldCache.set(listId, null);
    App.db.getFieldsByListId(listId).then((fields) => {
      fieldCache.set(listId, fields);
      redraw();
    }, () => fieldCache.delete(listId));
    return null;
  }

  const priorityField = (fields) => fields.find((f) => f.type === 'priority' || f.systemKey === 'priority') ||
    fields.find((f) => f.type === 'single-select' && /优先级|priority/i.test(String(f.name))) || null;

  // The option of a priority field that 高, 中 or 低 names: by its label,
  // else by its place (高 the first, 低 the last, 中 the middle).
  function priorityOption(field, word) {
    const options = App.fields.normalizeOptions(field.options).map((o) => o.label).filter((l) => l !== '');
    if (!options.length) return null;
    for (const w of PRIORITY_SYNONYMS[word]) {
      const hit = options.find((l) => l.toLowerCase().includes(w));
      if (hit) return hit;
    }
    if (options.length < 2) return null;
    return word === '高' ? options[0] : word === '低' ? options[options.length - 1] : options[Math.floor((options.length - 1) / 2)];
  }

  /**
   * What the target list can take of the parts: the others stay in the name.
   * @param {QuickPart[]} parts
   * @param {FieldDoc[] | null} fields null: not known yet, all are shown
   */
  function usable(parts, fields) {
    if (!fields) return parts;
    const has = (type) => fields.some((f) => f.type === type);
    const repeat = App.recur.repeatField(fields);
    const prio = priorityField(fields);
    return parts.filter((p) => {
      if (p.kind === 'date') return has('date');
      if (p.kind === 'time') return has('datetime');
      if (p.kind === 'datetime') return has('date') || has('datetime');
      if (p.kind === 'repeat') return !!repeat;
      if (p.kind === 'priority') return !!prio && priorityOption(prio, p.priority) !== null;
      return true;
    });
  }

  /**
   * The line as it would be added now.
   * @returns {{parts: QuickPart[], record: QuickRecord, named: boolean, listId: number | null, missing: string | null, fields: FieldDoc[] | null}}
   */
  function reading() {
    const text = input ? input.value : '';
    const now = new Date();
    const all = scan(text, now, { ignored, lists: App.state.lists.map((l) => String(l.name)) });
    const listPart = all.find((p) => p.kind === 'list');
    const named = listPart ? listByName(listPart.list) : null;
    const listId = listPart ? (named ? named.id : null) : targetListId();
    const fields = listId == null ? [] : fieldsOf(listId);
    const parts = usable(all, fields);
    return {
      parts,
      record: compose(text, parts, now),
      // A line of nothing but dates, times and rules names nothing, even
      // where the list would have kept them in the name.
      named: compose(text, all, now).name !== '',
      listId,
      missing: listPart && !named ? listPart.list : null,
      fields
    };
  }

  function dayText(ymd) {
    const [y, m, d] = ymd.split('-').map(Number);
    const date = new Date(y, m - 1, d);
    const year = y === new Date().getFullYear() ? '' : `${y}年`;
    return `${year}${m}月${d}日 ${WEEK_NAMES[date.getDay()]}`;
  }

  function summaryText(r, parts, listId) {
    const bits = [];
    if (r.due) bits.push(`截止 ${dayText(r.due)}${r.time ? ' ' + r.time : ''}`);
    else if (r.time) bits.push(`时间 ${r.time}`);
    const rule = parts.find((p) => p.kind === 'repeat');
    if (rule) bits.push(rule.shown || rule.repeat);
    if (r.priority) bits.push(`优先级 ${r.priority}`);
    const list = App.state.lists.find((l) => l.id === listId);
    if (list && (r.list || App.state.currentListId == null)) bits.push(`列表 ${list.name}`);
    return bits.join(' · ');
  }

  // Draws the marks behind the text and the summary line.
  function redraw() {
    if (!input || !marks || !summary) return;
    const text = input.value;
    const { parts, record, listId, missing } = reading();
    shownParts = parts;
    let html = '';
    let at = 0;
    for (const p of parts) {
      html += esc(text.slice(at, p.start)) +
        `<mark class="quick-add-mark quick-add-${p.kind}" data-start="${p.start}">${esc(p.text)}</mark>`;
      at = p.end;
    }
    // A trailing space keeps the last line's height when the text ends in one.
    marks.innerHTML = html + esc(text.slice(at)) + ' ';
    marks.scrollLeft = input.scrollLeft;
    if (missing !== null) {
      summary.textContent = `没有名为「${missing}」的列表`;
      summary.classList.add('quick-add-error');
    } else {
      summary.textContent = text.trim() ? summaryText(record, parts, listId) : '';
      summary.classList.remove('quick-add-error');
    }
  }

  function clear() {
    if (!input) return;
    input.value = '';
    ignored.clear();
    fieldCache.clear();
    redraw();
  }

  // Gives a part back to the name for this item.
  function unrecognise(part) {
    ignored.add(part.text);
    redraw();
  }

  /**
   * The item document a record makes in a list with these fields: presets
   * first (as a new item in the panel), then the values read.
   */
  function itemDoc(record, listId, fields) {
    /** @type {Record<string, unknown>} */
    const data = {};
    for (const f of fields) {
      const preset = App.fieldTypes.defaultValue(f);
      if (preset !== undefined) data[f.id] = preset;
    }
    const nameField = App.fieldTypes.nameField(fields);
    if (nameField) data[nameField.id] = record.name;
    const dateField = fields.find((f) => f.type === 'date');
    if (dateField && record.due) data[dateField.id] = App.utils.parseDate(record.due);
    const timeField = fields.find((f) => f.type === 'datetime');
    if (timeField && record.time) data[timeField.id] = record.time;
    const repeat = App.recur.repeatField(fields);
    if (repeat && record.repeat) data[repeat.id] = record.repeat;
    const prio = priorityField(fields);
    if (prio && record.priority) {
      const label = priorityOption(prio, record.priority);
      if (label !== null) data[prio.id] = label;
    }
    const now = Date.now();
    return { listId, data, createdAt: now, updatedAt: now };
  }

  // Announces the new item: with an undo once the page offers one. The only
  // place that knows about both.
  function announceAdded(name, doc) {
    const message = `已添加「${name}」`;
    App.undo.done(message, { ops: [{ collection: 'items', id: doc.id, expected: doc, previous: null }] });
  }

  // Shows the new row in the list on screen, when it is there.
  function showRow(id) {
    const row = document.querySelector(`#tableWrap tbody tr[data-item-id="${CSS.escape(String(id))}"]`);
    if (!(row instanceof HTMLElement)) return;
    row.scrollIntoView({ block: 'nearest' });
    row.classList.add('row-just-added');
    setTimeout(() => row.classList.remove('row-just-added'), 1600);
  }

  async function add() {
    if (!input || adding) return;
    const text = input.value;
    if (!text.trim()) return;
    const first = reading();
    const missing = first.missing;
    let { record, listId, fields } = first;
    if (missing !== null) {
      App.utils.toast(`没有名为「${missing}」的列表`, 'error');
      return;
    }
    if (!first.named || !record.name) {
      App.utils.toast('请输入事项名称', 'error');
      return;
    }
    if (listId == null) {
      App.utils.toast('请先创建一个列表', 'error');
      return;
    }
    adding = true;
    try {
      if (fields === null) {
        // The target's fields were still on their way: read them now, and
        // the line again with them.
        fieldCache.set(listId, await App.db.getFieldsByListId(listId));
        ({ record, listId, fields } = reading());
      }
      const listFields = fields || [];
      if (!App.fieldTypes.nameField(listFields)) {
        App.utils.toast('这个列表没有文本字段，无法保存名称', 'error');
        return;
      }
      const doc = itemDoc(record, listId, listFields);
      const id = await App.db.addItem(doc);
      const saved = { ...doc, id };
      if (input.value === text) clear();
      const s = App.state;
      if (s.currentListId === listId) {
        s.currentItems.push(saved);
        App.table.render();
        showRow(id);
      } else if (s.virtualView) {
        await App.app.refreshVirtualView();
        showRow(id);
      }
      announceAdded(record.name, saved);
    } catch (err) {
      App.ui.reportFailure(err);
    } finally {
      adding = false;
    }
  }

  /** @param {KeyboardEvent} e */
  function onKeyDown(e) {
    if (!input) return;
    if (e.isComposing || e.keyCode === 229) return;
    if (e.key === 'Enter' && !e.ctrlKey && !e.metaKey && !e.altKey) {
      e.preventDefault();
      add();
    } else if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      if (input.value !== '') {
        clear();
        return;
      }
      input.blur();
      const row = document.querySelector('#tableWrap tbody tr[tabindex="0"]');
      if (row instanceof HTMLElement) row.focus();
    } else if (e.key === 'Backspace' && input.selectionStart === input.selectionEnd) {
      // Right after a part: the first Backspace gives it back to the name.
      const caret = input.selectionStart;
      const part = shownParts.find((p) => p.end === caret);
      if (part) {
        e.preventDefault();
        unrecognise(part);
      }
    }
  }

  // A click on a mark gives its part back. The marks lie under the text, so
  // the click is found by their boxes.
  /** @param {MouseEvent} e */
  function onMouseDown(e) {
    if (!marks) return;
    for (const el of Array.from(marks.querySelectorAll('mark'))) {
      const r = el.getBoundingClientRect();
      if (e.clientX >= r.left && e.clientX <= r.right && e.clientY >= r.top && e.clientY <= r.bottom) {
        const part = shownParts.find((p) => String(p.start) === el.getAttribute('data-start'));
        if (part) unrecognise(part);
        return;
      }
    }
  }

  function init() {
    region = document.getElementById('quickAdd');
    if (!region) return;
    region.innerHTML =
      '<div class="quick-add-box">' +
        `<span class="quick-add-icon" aria-hidden="true">${App.icons.add(14)}</span>` +
        '<div class="quick-add-field">' +
          '<div class="quick-add-marks" aria-hidden="true"></div>' +
          `<input id="quickAddInput" class="quick-add-input" type="text" placeholder="${esc(PLACEHOLDER)}" ` +
            'aria-label="快速添加事项" aria-describedby="quickAddSummary" autocomplete="off" spellcheck="false">' +
        '</div>' +
      '</div>' +
      '<div id="quickAddSummary" class="quick-add-summary" aria-live="polite"></div>';
    input = /** @type {HTMLInputElement} */ (region.querySelector('#quickAddInput'));
    marks = /** @type {HTMLElement} */ (region.querySelector('.quick-add-marks'));
    summary = /** @type {HTMLElement} */ (region.querySelector('#quickAddSummary'));
    input.addEventListener('input', redraw);
    input.addEventListener('keydown', onKeyDown);
    input.addEventListener('mousedown', onMouseDown);
    input.addEventListener('scroll', () => { if (marks && input) marks.scrollLeft = input.scrollLeft; });
    show(false);
  }

  // Shown above a list's or a system view's table, hidden anywhere else.
  function show(shown) {
    if (!region) return;
    region.hidden = !shown;
    if (shown) redraw();
  }

  function focus() {
    if (!input || !region || region.hidden) return false;
    input.focus();
    return true;
  }

  return { parse, scan, compose, init, show, focus, targetListId };
})();
