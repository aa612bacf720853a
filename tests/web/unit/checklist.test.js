// Checklist fields in jsdom: every stored shape through the table cell, the
// panel's editor and back (no value may be lost by a save), the panel's
// editing keys, the filter operators, the sort, the CSV text and the next
// occurrence of a recurring item.
const { test, describe } = require('node:test');
const assert = require('node:assert/strict');
const { loadPage } = require('../helpers/dom');

const FIELD = { id: 7, name: '子任务', type: 'checklist', options: [] };
const ITEM = { id: 42, listId: 1, data: {} };

function page() {
  const window = loadPage(['icons', 'db', 'recur', 'checklist', 'fields']);
  return { window, App: window.App };
}

function box(window, html) {
  const div = window.document.createElement('div');
  div.innerHTML = html;
  window.document.body.appendChild(div);
  return div;
}

const step = (id, text, done) => ({ id, text, done });

// [case, stored value, the cell's count or '' for none, the panel's rows as
// "x text"/"  text", what a save stores back untouched]
const SHAPES = [
  ['steps', [step('a', '买菜', true), step('b', '做饭', false)], '1/2', ['x 买菜', '  做饭'], 'same'],
  ['all done', [step('a', '一', true)], '1/1', ['x 一'], 'same'],
  ['none', undefined, '', [], 'same'],
  ['null', null, '', [], 'same'],
  ['empty text', '', '', [], 'same'],
  ['empty array', [], '', [], 'same'],
  ['a text is one step', '打电话', '0/1', ['  打电话'], 'same'],
  ['a number', 5, '0/1', ['  5'], 'same'],
  ['a record with a text', { text: '单个', done: true }, '1/1', ['x 单个'], 'same'],
  ['plain strings in an array', ['甲', '乙'], '0/2', ['  甲', '  乙'], 'same'],
  ['entries that are no steps are kept', [step('a', '读', false), 3, null, ['x'], { done: true }], '0/5',
    ['  读', '  3', '  ', '  ["x"]', '  {"done":true}'], 'same'],
  ['a step with keys of its own', [{ id: 'q', text: '带备注', done: false, note: '保留' }], '0/1', ['  带备注'], 'same'],
  ['duplicate and missing ids', [step('a', '一', false), step('a', '二', true), { text: '三' }], '1/3',
    ['  一', 'x 二', '  三'], 'same'],
  ['markup in a step', [step('h', '<img src=x onerror=alert(1)>', false)], '0/1', ['  <img src=x onerror=alert(1)>'], 'same']
];

describe('stored values', () => {
  test('each shape: the cell, the panel, and an untouched save', () => {
    const { window, App } = page();
    for (const [name, value, count, rows, back] of SHAPES) {
      const cell = box(window, App.fields.renderCellValue(FIELD, value, ITEM));
      const span = cell.querySelector('.cell-checklist');
      assert.ok(span, name);
      assert.equal(span.getAttribute('data-field-type'), 'checklist', name);
      assert.equal(span.getAttribute('role'), 'button', name);
      const shownCount = cell.querySelector('.checklist-count');
      assert.equal(shownCount ? shownCount.textContent : '', count, name);
      assert.equal(cell.querySelector('img'), null, `${name}: no markup from a step runs`);

      const panel = box(window, App.fields.renderFieldInput(FIELD, value, ITEM));
      const shown = Array.from(panel.querySelectorAll('.checklist-row'),
        (r) => `${r.querySelector('.checklist-check').checked ? 'x' : ' '} ${r.querySelector('.checklist-text').value}`);
      assert.deepEqual(shown, rows, name);
      const stored = App.fields.collectFieldValue(FIELD, panel);
      assert.deepEqual(JSON.parse(JSON.stringify(stored === undefined ? null : stored)),
        back === 'same' ? (value === undefined ? null : value) : back, `${name}: an untouched save stores it as it was`);
    }
  });

  test('a save after an edit keeps the entries that are no steps and every step\'s own keys', () => {
    const { window, App } = page();
    const value = [{ id: 'q', text: '带备注', done: false, note: '保留' }, 7, step('r', '二', false)];
    const panel = box(window, App.fields.renderFieldInput(FIELD, value, ITEM));
    panel.querySelectorAll('.checklist-check')[2].checked = true;
    panel.querySelector('.checklist-add').value = '  三  ';
    const stored = JSON.parse(JSON.stringify(App.fields.collectFieldValue(FIELD, panel)));
    assert.deepEqual(stored.slice(0, 3), [{ id: 'q', text: '带备注', done: false, note: '保留' }, 7, step('r', '二', true)]);
    assert.equal(stored.length, 4);
    assert.deepEqual({ ...stored[3], id: 'new' }, { id: 'new', text: '三', done: false });
    assert.ok(!['q', 'r'].includes(stored[3].id));
  });

  test('a text value becomes a step of its own once the list is changed', () => {
    const { window, App } = page();
    const panel = box(window, App.fields.renderFieldInput(FIELD, '打电话', ITEM));
    panel.querySelector('.checklist-check').checked = true;
    const [only] = App.fields.collectFieldValue(FIELD, panel);
    assert.equal(only.text, '打电话');
    assert.equal(only.done, true);
    assert.equal(typeof only.id, 'string');
    assert.notEqual(only.id, '');
  });

  test('ids are unique within the item after reading', () => {
    const { App } = page();
    const steps = App.checklist.read([step('a', '1', false), step('a', '2', false), { text: '3' }, '4', 9]);
    assert.equal(new Set(steps.map((s) => s.id)).size, 5);
    assert.equal(steps[0].id, 'a');
  });
});

describe('the panel\'s keys', () => {
  function editor(value) {
    const { window, App } = page();
    window.App.checklist.init();
    const panel = box(window, App.fields.renderFieldInput(FIELD, value, ITEM));
    const key = (el, k, extra = {}) => el.dispatchEvent(new window.KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true, ...extra }));
    const texts = () => Array.from(panel.querySelectorAll('.checklist-text'), (t) => t.value);
    return { window, App, panel, key, texts };
  }

  test('Enter in the add box adds a step at the end and keeps the box; a blank one adds nothing', () => {
    const { panel, key, texts } = editor([step('a', '一', false)]);
    const add = panel.querySelector('.checklist-add');
    add.value = '二';
    key(add, 'Enter');
    add.value = '   ';
    key(add, 'Enter');
    assert.deepEqual(texts(), ['一', '二']);
    assert.equal(add.value, '   ');
  });

  test('Enter in a step adds an empty one after it with the focus; Backspace in an empty one removes it', () => {
    const { window, panel, key, texts } = editor([step('a', '一', false), step('b', '三', false)]);
    key(panel.querySelectorAll('.checklist-text')[0], 'Enter');
    assert.deepEqual(texts(), ['一', '', '三']);
    const fresh = panel.querySelectorAll('.checklist-text')[1];
    assert.equal(window.document.activeElement, fresh);
    key(fresh, 'Backspace');
    assert.deepEqual(texts(), ['一', '三']);
    assert.equal(window.document.activeElement, panel.querySelectorAll('.checklist-text')[0]);
    // Backspace in a step with text is an ordinary Backspace.
    key(panel.querySelectorAll('.checklist-text')[1], 'Backspace');
    assert.deepEqual(texts(), ['一', '三']);
  });

  test('Alt+arrows move a step, announced; at an end nothing moves', () => {
    const { window, panel, key, texts } = editor([step('a', '一', false), step('b', '二', false), step('c', '三', false)]);
    const third = panel.querySelectorAll('.checklist-text')[2];
    key(third, 'ArrowUp', { altKey: true });
    assert.deepEqual(texts(), ['一', '三', '二']);
    assert.equal(window.document.activeElement, third);
    assert.equal(panel.querySelector('[data-role="checklist-live"]').textContent, '已移到第 2 位');
    key(panel.querySelectorAll('.checklist-text')[0], 'ArrowUp', { altKey: true });
    assert.deepEqual(texts(), ['一', '三', '二']);
  });

  test('ticking strikes the step and says when all are done', () => {
    const { window, panel } = editor([step('a', '一', true), step('b', '二', false)]);
    const hint = panel.querySelector('.checklist-all-done');
    assert.equal(hint.hidden, true);
    const check = panel.querySelectorAll('.checklist-check')[1];
    check.checked = true;
    check.dispatchEvent(new window.Event('change', { bubbles: true }));
    assert.ok(check.closest('.checklist-row').classList.contains('done'));
    assert.equal(hint.hidden, false);
  });
});

describe('filters, sort, CSV and the next occurrence', () => {
  const VALUES = {
    all: [step('a', '一', true), step('b', '二', true)],
    some: [step('a', '一', true), step('b', '二', false), step('c', '三', false)],
    none: [step('a', '一', false)],
    empty: [],
    absent: undefined,
    text: '一步'
  };

  test('each operator over each kind of value', () => {
    const { App } = page();
    const expect = {
      'all-done': ['all'],
      'not-all-done': ['some', 'none', 'text'],
      'empty': ['empty', 'absent'],
      'not-empty': ['all', 'some', 'none', 'text']
    };
    assert.deepEqual(Array.from(App.checklist.OPERATORS, (o) => o.label), ['全部完成', '未全部完成', '为空', '不为空']);
    for (const [op, kept] of Object.entries(expect)) {
      const got = Object.keys(VALUES).filter((k) => App.checklist.matches(op, VALUES[k]));
      assert.deepEqual(got, kept, op);
    }
  });

  test('the sort key is the share done, empty lists after every share', () => {
    const { App } = page();
    const keys = Object.fromEntries(Object.entries(VALUES).map(([k, v]) => [k, App.checklist.sortKey(v)]));
    assert.deepEqual(keys, { all: 1, some: 1 / 3, none: 0, empty: Infinity, absent: Infinity, text: 0 });
  });

  test('the CSV text joins the steps with their marks', () => {
    const { App } = page();
    const csv = (v) => App.fieldTypes.shownText(FIELD, { id: 1, data: { 7: v } });
    assert.equal(csv(VALUES.some), '[x] 一; [ ] 二; [ ] 三');
    assert.equal(csv(undefined), '');
    assert.equal(csv([3, { text: 'a;b' }]), '[ ] 3; [ ] a;b');
  });

  test('the next occurrence gets the same steps, all unticked, other entries kept', () => {
    const { App } = page();
    const value = [{ id: 'a', text: '一', done: true, note: 'n' }, step('b', '二', false), 4];
    assert.deepEqual(JSON.parse(JSON.stringify(App.checklist.unticked(value))),
      [{ id: 'a', text: '一', done: false, note: 'n' }, step('b', '二', false), 4]);
    assert.equal(App.checklist.unticked(undefined), undefined);
  });
});
