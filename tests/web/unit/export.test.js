// The CSV of a table in jsdom: awkward and hostile values of every field type
// through the real builder (with fields.js's cell rules), read back with a
// real CSV reader and compared cell by cell; the file name of a list.
const { test, describe } = require('node:test');
const assert = require('node:assert/strict');
const { parse } = require('csv-parse/sync');
const { loadPage } = require('../helpers/dom');

const BOM = '\uFEFF';

function load() {
  const window = loadPage(['icons', 'fields', 'table', 'export']);
  return window.App;
}

// Strict RFC 4180 reading: records end only at CRLF, quotes must be
// well formed, every record as wide as the header.
function readCsv(text) {
  assert.equal(text[0], BOM, 'starts with a byte-order mark');
  assert.ok(text.endsWith('\r\n'), 'the last record ends with CRLF');
  return parse(text.slice(1), { record_delimiter: '\r\n', relax_quotes: false, relax_column_count: false });
}

describe('CSV of a table', () => {
  const local = (y, mo, d, h = 0, mi = 0) => new Date(y, mo - 1, d, h, mi).getTime();
  const CREATED = local(2026, 12, 16, 8, 30);
  const options = [{ label: '进行中', color: 'blue' }, { label: '=HYPERLINK("x")', color: 'red' }];

  // [case, field type, stored value, cell of item A (id 7, CREATED)]. Item B
  // (id 8, no data, no createdAt) reads '' everywhere but its number.
  const CASES = [
    ['plain text', 'text', 'plain', 'plain'],
    ['comma', 'text', 'a,b', 'a,b'],
    ['quotes', 'text', 'say "hi" ""', 'say "hi" ""'],
    ['lone quote', 'text', '"', '"'],
    ['LF', 'text', 'line1\nline2', 'line1\nline2'],
    ['CRLF', 'text', 'line1\r\nline2\r\n', 'line1\r\nline2\r\n'],
    ['equals', 'text', '=SUM(A1:A2)', "'=SUM(A1:A2)"],
    ['plus', 'text', '+1', "'+1"],
    ['minus', 'text', '-2', "'-2"],
    ['at', 'text', '@cmd', "'@cmd"],
    ['tab first', 'text', '\t=1+1', "'\t=1+1"],
    ['CR first', 'text', '\r=1+1', "'\r=1+1"],
    ['formula later', 'text', 'a=1', 'a=1'],
    ['apostrophe first', 'text', "'kept", "'kept"],
    ['CJK', 'text', '中文，含全角逗号、引号“”', '中文，含全角逗号、引号“”'],
    ['markup', 'text', '<b>x</b> &amp;', '<b>x</b> &amp;'],
    ['empty text', 'text', '', ''],
    ['absent', 'text', undefined, ''],
    ['number', 'text', 42, '42'],
    ['negative number', 'text', -5, "'-5"],
    ['single choice', 'single-select', '进行中', '进行中'],
    ['choice formula', 'single-select', '=HYPERLINK("x")', '\'=HYPERLINK("x")'],
    ['priority', 'priority', '0-紧急', '0-紧急'],
    ['multi choice', 'multi-select', ['进行中', '后端, 接口'], '进行中, 后端, 接口'],
    ['multi formula first', 'multi-select', ['-x', 'y'], "'-x, y"],
    ['multi empty', 'multi-select', [], ''],
    ['multi not a list', 'multi-select', '进行中', ''],
    ['date', 'date', local(2026, 12, 16), '2026-12-16'],
    ['date as text', 'date', '2026-3-5', '2026-03-05'],
    ['date empty', 'date', null, ''],
    ['time', 'datetime', '21:30', '21:30'],
    ['time short', 'datetime', '9:5', '09:05'],
    ['time as instant', 'datetime', local(2026, 12, 16, 8, 7), '08:07'],
    ['time unreadable', 'datetime', 'soon', 'soon'],
    ['progress', 'progress', [{ text: 'first', at: 2 }, { text: 'latest, "quoted"\nline', at: 1 }], 'latest, "quoted"\nline'],
    ['progress formula', 'progress', [{ text: '@SUM(1)', at: 1 }], "'@SUM(1)"],
    ['progress empty', 'progress', [], ''],
    ['progress broken', 'progress', [{ text: '' }, null], ''],
    ['number field', 'auto-number', undefined, '#7'],
    ['created', 'created-time', undefined, '2026-12-16 08:30'],
    ['unknown type', 'rating', 3, '3']
  ];
  // Field names are user text too: hostile ones head the last columns.
  const NAMES = [['=HEADER', "'=HEADER"], ['名,"称"\n二', '名,"称"\n二'], ['-', "'-"]];

  function table() {
    const fields = CASES.map(([name, type], i) => ({ id: i + 1, listId: 1, name, type, options, order: i, visible: true }))
      .concat(NAMES.map(([name], i) => ({ id: 100 + i, listId: 1, name, type: 'text', options: [], order: 100, visible: true })));
    const data = {};
    CASES.forEach(([, , value], i) => { if (value !== undefined) data[String(i + 1)] = value; });
    const items = [{ id: 7, listId: 1, createdAt: CREATED, data }, { id: 8, listId: 1 }];
    return { fields, items };
  }

  test('every cell reads back as the table shows it, neutralised and quoted where needed', () => {
    const App = load();
    const { fields, items } = table();
    const records = readCsv(App.exporter.buildCsv(fields, items));
    assert.equal(records.length, 3, 'a header and one record per item');
    const header = CASES.map(([name]) => name).concat(NAMES.map(([, want]) => want));
    const rowA = CASES.map(([, , , want]) => want).concat(NAMES.map(() => ''));
    const rowB = CASES.map(([, type]) => (type === 'auto-number' ? '#8' : '')).concat(NAMES.map(() => ''));
    for (const [r, want] of [[0, header], [1, rowA], [2, rowB]]) {
      assert.equal(records[r].length, want.length, `record ${r} width`);
      want.forEach((cell, c) => {
        const label = r === 0 ? `header ${c}` : `${CASES[c] ? CASES[c][0] : NAMES[c - CASES.length][0]}, record ${r}`;
        assert.equal(records[r][c], cell, label);
      });
    }
  });

  test('plain cells stay bare; quoted ones double their quotes; rows end with CRLF', () => {
    const App = load();
    const fields = [{ id: 1, name: '名称', type: 'text' }, { id: 2, name: 'n', type: 'text' }];
    const cases = [
      [{ 1: 'x', 2: 'y' }, 'x,y'],
      [{ 1: 'a "b"', 2: '' }, '"a ""b""",'],
      [{ 1: '=1', 2: 'a\nb' }, '\'=1,"a\nb"'],
      [{}, ',']
    ];
    for (const [data, line] of cases) {
      assert.equal(App.exporter.buildCsv(fields, [{ id: 1, listId: 1, data }]), `${BOM}名称,n\r\n${line}\r\n`, JSON.stringify(data));
    }
    assert.equal(App.exporter.buildCsv([], []), `${BOM}\r\n`, 'no columns: the empty header only');
  });
});

describe('CSV file name', () => {
  const DAY = new Date(2026, 11, 16, 23, 59);
  const CASES = [
    ['项目 A', DAY, '项目 A-20261216.csv'],
    ['a/b\\c:d*e?f"g<h>i|j', DAY, 'a_b_c_d_e_f_g_h_i_j-20261216.csv'],
    ['tab\there\nnew\u0000\u007f', DAY, 'tab_here_new__-20261216.csv'],
    // Bidirectional controls would show "invoice\u202Efdp.exe" as "invoiceexe.pdf".
    ['invoice\u202Efdp.exe', DAY, 'invoice_fdp.exe-20261216.csv'],
    ['\u200e\u200f\u061c\u202a\u202b\u202c\u202d\u2066\u2067\u2068\u2069', DAY, '___________-20261216.csv'],
    ['  名字. . ', DAY, '名字-20261216.csv'],
    ['...', DAY, '列表-20261216.csv'],
    ['', DAY, '列表-20261216.csv'],
    [null, DAY, '列表-20261216.csv'],
    ['长'.repeat(200), DAY, '长'.repeat(80) + '-20261216.csv'],
    ['😀'.repeat(100), DAY, '😀'.repeat(80) + '-20261216.csv'],
    ['周报', new Date(2026, 0, 5, 0, 0), '周报-20260105.csv']
  ];
  for (const [name, now, want] of CASES) {
    test(Array.from(JSON.stringify(name)).slice(0, 24).join(''), () => {
      assert.equal(load().exporter.csvFileName(name, now), want);
    });
  }
});
