// The quick-add parser in jsdom, run from the page's own script: every phrase
// the line reads, for five fixed moments (a Friday morning, the last day of a
// month, Dec 31, Feb 28 of a leap year, a Friday at 23:30), the rules for
// what stays in the name, the offsets the marks are drawn from, and the same
// instant read in two time zones.
const { test, describe, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const { loadPage } = require('../helpers/dom');

const ORIGINAL_TZ = process.env.TZ;
afterEach(() => {
  if (ORIGINAL_TZ === undefined) delete process.env.TZ;
  else process.env.TZ = ORIGINAL_TZ;
});

const { App } = loadPage(['icons', 'db', 'recur', 'fields', 'quickadd']);
// Copied into this realm, so records compare by value with the expected ones.
const parse = (text, now, options) => ({ ...App.quickAdd.parse(text, now, options) });

// The five moments, in this order in every row below.
const NOWS = [
  new Date(2026, 11, 18, 10, 0), // Fri
  new Date(2026, 10, 30, 9, 0), // Mon, the last day of November
  new Date(2026, 11, 31, 14, 0), // Thu, Dec 31
  new Date(2028, 1, 28, 8, 0), // Mon, Feb 28 of a leap year
  new Date(2026, 11, 18, 23, 30) // Fri, late
];
const NOW_NAMES = ['Fri 10:00', 'Nov 30', 'Dec 31', '2028-02-28', 'Fri 23:30'];

// Dates: [phrase, due at each of the five moments].
const DATES = [
  ['今天', ['2026-12-18', '2026-11-30', '2026-12-31', '2028-02-28', '2026-12-18']],
  ['明天', ['2026-12-19', '2026-12-01', '2027-01-01', '2028-02-29', '2026-12-19']],
  ['后天', ['2026-12-20', '2026-12-02', '2027-01-02', '2028-03-01', '2026-12-20']],
  ['大后天', ['2026-12-21', '2026-12-03', '2027-01-03', '2028-03-02', '2026-12-21']],
  ['昨天', ['2026-12-17', '2026-11-29', '2026-12-30', '2028-02-27', '2026-12-17']],
  ['周五', ['2026-12-18', '2026-12-04', '2027-01-01', '2028-03-03', '2026-12-18']],
  ['星期一', ['2026-12-21', '2026-11-30', '2027-01-04', '2028-02-28', '2026-12-21']],
  ['礼拜三', ['2026-12-23', '2026-12-02', '2027-01-06', '2028-03-01', '2026-12-23']],
  ['周日', ['2026-12-20', '2026-12-06', '2027-01-03', '2028-03-05', '2026-12-20']],
  ['星期天', ['2026-12-20', '2026-12-06', '2027-01-03', '2028-03-05', '2026-12-20']],
  ['这周五', ['2026-12-18', '2026-12-04', '2027-01-01', '2028-03-03', '2026-12-18']],
  ['这周一', ['2026-12-14', '2026-11-30', '2026-12-28', '2028-02-28', '2026-12-14']],
  ['下周一', ['2026-12-21', '2026-12-07', '2027-01-04', '2028-03-06', '2026-12-21']],
  ['下下周三', ['2026-12-30', '2026-12-16', '2027-01-13', '2028-03-15', '2026-12-30']],
  ['3天后', ['2026-12-21', '2026-12-03', '2027-01-03', '2028-03-02', '2026-12-21']],
  ['两周后', ['2027-01-01', '2026-12-14', '2027-01-14', '2028-03-13', '2027-01-01']],
  ['1个月后', ['2027-01-18', '2026-12-30', '2027-01-31', '2028-03-28', '2027-01-18']],
  ['12月25日', ['2026-12-25', '2026-12-25', '2027-12-25', '2028-12-25', '2026-12-25']],
  ['12月25号', ['2026-12-25', '2026-12-25', '2027-12-25', '2028-12-25', '2026-12-25']],
  ['1月5号', ['2027-01-05', '2027-01-05', '2027-01-05', '2029-01-05', '2027-01-05']],
  ['2月29日', ['2028-02-29', '2028-02-29', '2028-02-29', '2028-02-29', '2028-02-29']],
  ['1/15', ['2027-01-15', '2027-01-15', '2027-01-15', '2029-01-15', '2027-01-15']],
  ['2027-01-05', ['2027-01-05', '2027-01-05', '2027-01-05', '2027-01-05', '2027-01-05']],
  ['2027年1月5日', ['2027-01-05', '2027-01-05', '2027-01-05', '2027-01-05', '2027-01-05']],
  ['15号', ['2027-01-15', '2026-12-15', '2027-01-15', '2028-03-15', '2027-01-15']],
  ['31号', ['2026-12-31', '2026-12-31', '2026-12-31', '2028-03-31', '2026-12-31']],
  ['下个月15号', ['2027-01-15', '2026-12-15', '2027-01-15', '2028-03-15', '2027-01-15']],
  ['月底', ['2026-12-31', '2026-11-30', '2026-12-31', '2028-02-29', '2026-12-31']],
  ['月初', ['2027-01-01', '2026-12-01', '2027-01-01', '2028-03-01', '2027-01-01']],
  ['年底', ['2026-12-31', '2026-12-31', '2026-12-31', '2028-12-31', '2026-12-31']],
  ['today', ['2026-12-18', '2026-11-30', '2026-12-31', '2028-02-28', '2026-12-18']],
  ['Tomorrow', ['2026-12-19', '2026-12-01', '2027-01-01', '2028-02-29', '2026-12-19']],
  ['mon', ['2026-12-21', '2026-11-30', '2027-01-04', '2028-02-28', '2026-12-21']],
  ['fri', ['2026-12-18', '2026-12-04', '2027-01-01', '2028-03-03', '2026-12-18']],
  ['next friday', ['2026-12-25', '2026-12-11', '2027-01-08', '2028-03-10', '2026-12-25']],
  ['in 3 days', ['2026-12-21', '2026-12-03', '2027-01-03', '2028-03-02', '2026-12-21']],
  ['dec 25', ['2026-12-25', '2026-12-25', '2027-12-25', '2028-12-25', '2026-12-25']]
];

// Times: [phrase, time, due at each moment] (a time alone is today's, or
// tomorrow's once it has passed).
const TIMES = [
  ['下午3点', '15:00', ['2026-12-18', '2026-11-30', '2026-12-31', '2028-02-28', '2026-12-19']],
  ['15:30', '15:30', ['2026-12-18', '2026-11-30', '2026-12-31', '2028-02-28', '2026-12-19']],
  ['晚上8点半', '20:30', ['2026-12-18', '2026-11-30', '2026-12-31', '2028-02-28', '2026-12-19']],
  ['上午10点15分', '10:15', ['2026-12-18', '2026-11-30', '2027-01-01', '2028-02-28', '2026-12-19']],
  ['中午', '12:00', ['2026-12-18', '2026-11-30', '2027-01-01', '2028-02-28', '2026-12-19']],
  ['12点', '12:00', ['2026-12-18', '2026-11-30', '2027-01-01', '2028-02-28', '2026-12-19']],
  ['10点', '10:00', ['2026-12-18', '2026-11-30', '2027-01-01', '2028-02-28', '2026-12-19']],
  ['3pm', '15:00', ['2026-12-18', '2026-11-30', '2026-12-31', '2028-02-28', '2026-12-19']],
  ['今晚', '20:00', ['2026-12-18', '2026-11-30', '2026-12-31', '2028-02-28', '2026-12-18']],
  ['明早', '09:00', ['2026-12-19', '2026-12-01', '2027-01-01', '2028-02-29', '2026-12-19']],
  ['明天下午3点', '15:00', ['2026-12-19', '2026-12-01', '2027-01-01', '2028-02-29', '2026-12-19']]
];

// Rules: [phrase, label, due at each moment or null for none].
const RULES = [
  ['每天', '每天', null], ['每个工作日', '工作日', null], ['工作日', '工作日', null], ['每周', '每周', null],
  ['每月', '每月', null], ['每年', '每年', null], ['每3天', '每3天', null], ['每2周', '每2周', null],
  ['每3个月', '每3月', null], ['every day', '每天', null],
  ['每周五', '每周', ['2026-12-18', '2026-12-04', '2027-01-01', '2028-03-03', '2026-12-18']],
  ['every monday', '每周', ['2026-12-21', '2026-11-30', '2027-01-04', '2028-02-28', '2026-12-21']],
  ['每月15号', '每月', ['2027-01-15', '2026-12-15', '2027-01-15', '2028-03-15', '2027-01-15']]
];

const EMPTY = { name: '', due: null, time: null, repeat: null, priority: null, list: null };

describe('quick add: what one line is read as', () => {
  test('dates at each of the five moments', () => {
    for (const [phrase, dues] of DATES) {
      NOWS.forEach((now, i) => {
        assert.deepEqual(parse(`${phrase} 写周报`, now), { ...EMPTY, name: '写周报', due: dues[i] },
          `${phrase} at ${NOW_NAMES[i]}`);
      });
    }
  });

  test('times, alone or after a day', () => {
    for (const [phrase, time, dues] of TIMES) {
      NOWS.forEach((now, i) => {
        assert.deepEqual(parse(`开会${phrase}`, now), { ...EMPTY, name: '开会', due: dues[i], time },
          `${phrase} at ${NOW_NAMES[i]}`);
      });
    }
  });

  test('repeat rules in the labels of the recurring items, with the day a rule names', () => {
    for (const [phrase, label, dues] of RULES) {
      NOWS.forEach((now, i) => {
        assert.deepEqual(parse(`交房租 ${phrase}`, now), { ...EMPTY, name: '交房租', repeat: label, due: dues ? dues[i] : null },
          `${phrase} at ${NOW_NAMES[i]}`);
      });
    }
  });

  test('priorities and the list', () => {
    const cases = [['!高', '高'], ['!中', '中'], ['!低', '低'], ['!1', '高'], ['!2', '中'], ['!3', '低'], ['!!!', '高'], ['！高', '高']];
    for (const [mark, priority] of cases) {
      assert.deepEqual(parse(`买菜 ${mark}`, NOWS[0]), { ...EMPTY, name: '买菜', priority }, mark);
    }
    assert.deepEqual(parse('#工作 买菜', NOWS[0]), { ...EMPTY, name: '买菜', list: '工作' });
    // A list name with a space is read whole when the page knows it.
    assert.deepEqual(parse('#项目 A 写文档', NOWS[0], { lists: ['项目', '项目 A'] }), { ...EMPTY, name: '写文档', list: '项目 A' });
    // Not a list: a # inside a word.
    assert.deepEqual(parse('学C#语言', NOWS[0]), { ...EMPTY, name: '学C#语言' });
    assert.deepEqual(parse('买菜 !10', NOWS[0]), { ...EMPTY, name: '买菜 !10' });
  });

  test('the whole line, with or without spaces; an explicit date wins over a rule\'s day', () => {
    const full = { ...EMPTY, name: '写周报', due: '2026-12-19', time: '15:00', repeat: '每周', priority: '高' };
    assert.deepEqual(parse('明天下午3点 写周报 每周 !高', NOWS[0]), full);
    assert.deepEqual(parse('写周报明天下午3点每周!高', NOWS[0]), full);
    assert.deepEqual(parse('  #家里   明天  洗车  ', NOWS[0]), { ...EMPTY, name: '洗车', due: '2026-12-19', list: '家里' });
    assert.deepEqual(parse('明天 每周五 跑步', NOWS[0]), { ...EMPTY, name: '跑步', due: '2026-12-19', repeat: '每周' });
    assert.deepEqual(parse('每周五 下午3点 周会', NOWS[1]), { ...EMPTY, name: '周会', due: '2026-12-04', time: '15:00', repeat: '每周' });
    // No space is left between two Chinese characters, one between words.
    assert.deepEqual(parse('开会明天讨论', NOWS[0]), { ...EMPTY, name: '开会讨论', due: '2026-12-19' });
    assert.deepEqual(parse('buy milk tomorrow please', NOWS[0]), { ...EMPTY, name: 'buy milk please', due: '2026-12-19' });
    // Only the first of a kind is taken; a second stays in the name.
    assert.deepEqual(parse('明天 后天的会', NOWS[0]), { ...EMPTY, name: '后天的会', due: '2026-12-19' });
  });

  test('what is not a date, time or rule stays in the name', () => {
    const plain = ['2月30日 交报告', '25点 交报告', '13月 交报告', '交报告 2026-02-30', '每100天 交报告', '下周 交报告',
      '"明天" 的计划', '“下午3点”的会', '「每周五」读书会', '星期 交报告', '15:75 交报告', 'C 交报告 #', '好!!!!'];
    for (const text of plain) {
      assert.deepEqual(parse(text, NOWS[0]), { ...EMPTY, name: text.trim() }, text);
    }
    // Inside quotes nothing is read, outside them everything is.
    assert.deepEqual(parse('"明天" 的计划 后天', NOWS[0]), { ...EMPTY, name: '"明天" 的计划', due: '2026-12-20' });
    // A line of only a date, time or rule has no name.
    for (const text of ['明天', '每周五', '下午3点', '  !高 ', '', '   ']) assert.equal(parse(text, NOWS[0]).name, '', text);
  });

  test('long and unusual texts are names', () => {
    const long = '很'.repeat(1000) + '😀'.repeat(500);
    assert.deepEqual(parse(long, NOWS[0]), { ...EMPTY, name: long });
    const emoji = '🎉🎉 👨‍👩‍👧 ✅✅';
    assert.deepEqual(parse(emoji, NOWS[0]), { ...EMPTY, name: emoji });
    assert.deepEqual(parse('<img src=x onerror=alert(1)> 明天', NOWS[0]),
      { ...EMPTY, name: '<img src=x onerror=alert(1)>', due: '2026-12-19' });
  });

  test('the parts carry the offsets the marks are drawn from; a text given back is not read again', () => {
    const text = '写周报明天下午3点每周!高 #工作';
    const parts = Array.from(App.quickAdd.scan(text, NOWS[0]), (p) => [p.kind, p.start, p.end, p.text]);
    assert.deepEqual(parts, [
      ['date', 3, 5, '明天'], ['time', 5, 9, '下午3点'], ['repeat', 9, 11, '每周'], ['priority', 11, 13, '!高'],
      ['list', 14, 17, '#工作']
    ]);
    for (const [start, end, piece] of parts.map((p) => [p[1], p[2], p[3]])) assert.equal(text.slice(start, end), piece);
    assert.deepEqual(parse('明天 开会 下午3点', NOWS[0], { ignored: ['明天'] }),
      { ...EMPTY, name: '明天 开会', due: '2026-12-18', time: '15:00' });
    // Given back whole: 每周五 does not come back as 每周 and a lone 五.
    assert.deepEqual(parse('每周五 读书', NOWS[0], { ignored: ['每周五'] }), { ...EMPTY, name: '每周五 读书' });
  });
});

describe('quick add: the local calendar of the page', () => {
  // One instant: 15:30 UTC on Dec 31, 2026, and 04:30 UTC on the day New
  // York moves its clocks forward.
  const NEW_YEAR = Date.UTC(2026, 11, 31, 15, 30);
  const SPRING = Date.UTC(2026, 2, 8, 4, 30);
  const cases = [
    ['Asia/Shanghai', NEW_YEAR, '明天', { due: '2027-01-01' }],
    ['America/New_York', NEW_YEAR, '明天', { due: '2027-01-01' }],
    ['Asia/Shanghai', NEW_YEAR, '下午3点', { due: '2027-01-01', time: '15:00' }],
    ['America/New_York', NEW_YEAR, '下午3点', { due: '2026-12-31', time: '15:00' }],
    ['Asia/Shanghai', NEW_YEAR, '月底', { due: '2026-12-31' }],
    ['America/New_York', SPRING, '明天', { due: '2026-03-08' }],
    ['America/New_York', SPRING, '3天后', { due: '2026-03-10' }],
    ['America/New_York', SPRING, '1个月后', { due: '2026-04-07' }],
    ['Asia/Shanghai', SPRING, '明天', { due: '2026-03-09' }],
    ['America/New_York', SPRING, '周日', { due: '2026-03-08' }]
  ];
  test('a day is counted on the local calendar, across a clock change too', () => {
    for (const [zone, instant, phrase, want] of cases) {
      process.env.TZ = zone;
      assert.deepEqual(parse(`${phrase} 报税`, new Date(instant)), { ...EMPTY, name: '报税', ...want }, `${phrase} in ${zone}`);
    }
  });
});
