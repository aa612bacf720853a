// The search box's marks: the words of a query found on the folded text
// (NFKC, lower case, full and half width alike, as the server compares)
// and marked on the text as stored, built from escaped pieces only.
const { test, describe } = require('node:test');
const assert = require('node:assert/strict');
const { loadPage } = require('../helpers/dom');

const window = loadPage(['icons', 'search']);
const S = window.App.search;

// The markup read back as text with each mark written ⟦like this⟧. Any
// element other than a plain mark fails: markup in a text or a query must
// come out as text.
function readMarks(html) {
  const holder = window.document.createElement('div');
  holder.innerHTML = html;
  let out = '';
  for (const node of holder.childNodes) {
    if (node.nodeType === 3) {
      out += node.textContent;
      continue;
    }
    assert.equal(node.tagName, 'MARK', `only marks in ${html}`);
    assert.equal(node.className, 'search-mark');
    assert.equal(node.children.length, 0, `nothing inside a mark: ${html}`);
    out += `⟦${node.textContent}⟧`;
  }
  return out;
}

const LONE_SURROGATE = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/;

describe('the words of a query', () => {
  const cases = [
    ['报告', ['报告']],
    ['  报告   客户 ', ['报告', '客户']],
    // Full-width letters and digits, and the ideographic space between them.
    ['ＡＢＣ１\u3000ｄｅｆ', ['abc1', 'def']],
    ['Report REPORT report', ['report']],
    ['a\tb\nc\u00A0d', ['a', 'b', 'c', 'd']],
    ['', []],
    ['\u3000 \u00A0', []],
    ['<img src=x>', ['<img', 'src=x>']]
  ];
  for (const [query, want] of cases) {
    test(`${JSON.stringify(query)} -> ${JSON.stringify(want)}`, () => {
      assert.deepEqual(Array.from(S.words(query)), want);
    });
  }
});

describe('marks in a name', () => {
  const cases = [
    ['two Chinese characters', '提交季度报告给客户', '报告', '提交季度⟦报告⟧给客户'],
    ['one character, every place', '客户回访客户', '客', '⟦客⟧户回访⟦客⟧户'],
    ['mixed case', 'Review the API Docs', 'api DOCS', 'Review the ⟦API⟧ ⟦Docs⟧'],
    ['a full-width query on half-width text', 'abc1 测试', 'ＡＢＣ１', '⟦abc1⟧ 测试'],
    ['a half-width query on full-width text', 'ＡＢＣ１２３', 'c12', 'ＡＢ⟦Ｃ１２⟧３'],
    ['several words, in any order', '客户 季度 报告', '报告 客户', '⟦客户⟧ 季度 ⟦报告⟧'],
    ['overlapping words make one mark', 'abcdef', 'abc cde', '⟦abcde⟧f'],
    // The fold turns one stored character into several, or several into one:
    // a mark covers whole stored characters.
    ['a word ending inside a ligature', 'ﬁle', 'if', 'ﬁle'],
    ['a word starting inside a ligature', 'ﬁle', 'il', '⟦ﬁl⟧e'],
    ['a letter with a combining accent', 'Cafe\u0301 noir', 'café', '⟦Cafe\u0301⟧ noir'],
    ['a decomposed query on a composed text', 'café', 'cafe\u0301', '⟦café⟧'],
    ['a circled digit', '①号任务', '1号', '⟦①号⟧任务'],
    ['sharp s folds to ss', 'Straße 12', 'STRASSE', '⟦Straße⟧ 12'],
    ['a zero-width space inside the word', 'ab\u200Bcd', 'abcd', '⟦ab\u200Bcd⟧'],
    ['beside characters outside the BMP', '😀报告😀', '报告', '😀⟦报告⟧😀'],
    ['no match', '周报', '月报', '周报'],
    ['markup in the text', '<b>报告</b> & "x"', '报告', '<b>⟦报告⟧</b> & "x"'],
    ['markup in the query', '<b>报告</b>', '<b>', '⟦<b>⟧报告</b>'],
    ['an attribute breakout in both', `x" onmouseover="alert(1)' <img src=x onerror=alert(2)>`, 'onerror=alert(2)> "',
      `x⟦"⟧ onmouseover=⟦"⟧alert(1)' <img src=x ⟦onerror=alert(2)>⟧`],
    ['an entity stays as typed', '&amp; &lt;', '&lt;', '&amp; ⟦&lt;⟧']
  ];
  for (const [name, text, query, want] of cases) {
    test(name, () => {
      assert.equal(readMarks(S.highlight(text, S.words(query))), want);
    });
  }

  test('the ranges match the marks, in order and apart', () => {
    const ranges = Array.from(S.matches('ＡＢＣ abc Ａbc', S.words('abc')), (r) => ({ ...r }));
    assert.deepEqual(ranges, [{ start: 0, end: 3 }, { start: 4, end: 7 }, { start: 8, end: 11 }]);
  });

  test('values that are not texts', () => {
    assert.equal(readMarks(S.highlight(null, S.words('a'))), '');
    assert.equal(readMarks(S.highlight(2024, S.words('02'))), '2⟦02⟧4');
  });
});

describe('the line around a match', () => {
  const x = (n) => 'x'.repeat(n);
  const y = (n) => 'y'.repeat(n);
  const cases = [
    ['in the middle of a long text', x(100) + '报告' + y(100), '报告', `…${x(12)}⟦报告⟧${y(34)}…`],
    ['at the start', '报告' + y(100), '报告', `⟦报告⟧${y(46)}…`],
    ['near the end: the window moves back', x(100) + '报告', '报告', `…${x(46)}⟦报告⟧`],
    ['a short text whole', '今天写报告', '报告', '今天写⟦报告⟧'],
    ['every match inside the window', x(20) + 'ab' + x(5) + 'AB' + x(60), 'ab', `…${x(12)}⟦ab⟧${x(5)}⟦AB⟧${x(27)}…`],
    ['markup around the match stays text', '<script>alert(1)</script>报告', '报告', '<script>alert(1)</script>⟦报告⟧'],
    ['no match', x(10), '报告', '']
  ];
  for (const [name, text, query, want] of cases) {
    test(name, () => {
      assert.equal(readMarks(S.snippet(text, S.words(query), 48)), want);
    });
  }

  test('never cuts a character outside the BMP in two', () => {
    for (let lead = 0; lead < 4; lead++) {
      for (const width of [47, 48, 49]) {
        const text = 'a'.repeat(lead) + '😀'.repeat(40) + '报告' + '😀'.repeat(40);
        const line = readMarks(S.snippet(text, S.words('报告'), width));
        assert.ok(line.includes('⟦报告⟧'), line);
        assert.doesNotMatch(line, LONE_SURROGATE, `lead ${lead}, width ${width}`);
      }
    }
  });
});
