// App.fields in jsdom: every field type through the table cell, the detail
// panel's control and back, on values of the shapes the store may hold; and
// the field manager's writes against a fetch double, where the store can be
// made to refuse.
const { test, describe } = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, loadClient } = require('../helpers/dom');
const { fetchDouble, deferred } = require('../helpers/fetch-double');

const NOW = 1718000000000; // a fixed "now" for the progress times
const MIN = 60000;
const HOUR = 60 * MIN;
const DAY = 24 * HOUR;

function valuePage() {
  const window = loadPage(['icons', 'db', 'recur', 'fields']);
  window.Date.now = () => NOW;
  return { window, App: window.App, local: (...parts) => new window.Date(...parts).getTime() };
}

// Markup as a compact outline: tag.classes[attributes](children), text in
// quotes, icons as "svg". Attributes listed are those a caller relies on.
const ATTRS = ['title', 'data-field-id', 'data-item-id', 'data-field-type', 'data-value', 'data-role', 'data-idx',
  'data-action', 'type', 'value', 'placeholder', 'rows', 'disabled', 'selected'];
function outline(node) {
  if (node.nodeType === 3) return JSON.stringify(node.textContent);
  if (node.tagName.toLowerCase() === 'svg') return 'svg' + (node.getAttribute('width') ? node.getAttribute('width') : '');
  const classes = Array.from(node.classList).map((c) => '.' + c).join('');
  const attrs = ATTRS.filter((a) => node.hasAttribute(a)).map((a) => `${a}=${node.getAttribute(a)}`);
  const kids = Array.from(node.childNodes).map(outline);
  return node.tagName.toLowerCase() + classes + (attrs.length ? `[${attrs.join(' ')}]` : '') +
    (kids.length ? `(${kids.join(' ')})` : '');
}

function render(window, html) {
  const box = window.document.createElement('div');
  box.innerHTML = html;
  return box;
}

const shown = (window, html) => Array.from(render(window, html).childNodes).map(outline).join(' ');

const OPTIONS = [
  { label: '未开始', color: 'gray', isDefault: true },
  { label: '进行中', color: 'blue' },
  { label: '已完成', color: 'green', isEnd: true }
];
const F = {
  text: { id: 1, name: '名称', type: 'text', options: [] },
  single: { id: 2, name: '状态', type: 'single-select', options: OPTIONS },
  multi: { id: 3, name: '标签', type: 'multi-select', options: [{ label: 'a', color: 'red' }, 'b', { name: 'c', color: 'teal' }] },
  date: { id: 4, name: '截止', type: 'date', options: [] },
  time: { id: 5, name: '时间', type: 'datetime', options: [] },
  progress: { id: 6, name: '进展', type: 'progress', options: [] },
  number: { id: 7, name: '编号', type: 'auto-number', options: [] },
  priority: { id: 8, name: '优先级', type: 'priority', options: [{ label: '0-紧急', color: 'red' }, { label: '3-低', color: 'nope' }] },
  created: { id: 9, name: '创建时间', type: 'created-time', options: [] },
  other: { id: 10, name: '评分', type: 'rating', options: [] }
};

describe('options and visible fields', () => {
  test('normalizeOptions reads every stored form', () => {
    const { App } = valuePage();
    const rec = (label, color = 'gray', isDefault = false, isEnd = false) => ({ label, color, isDefault, isEnd });
    const cases = [
      ['not an array', 'a,b', []],
      ['null', null, []],
      ['bare strings', ['甲', '乙'], [rec('甲'), rec('乙')]],
      ['name instead of label', [{ name: '旧', color: 'red' }], [rec('旧', 'red')]],
      ['label wins over name', [{ label: '新', name: '旧' }], [rec('新')]],
      ['empty label falls back to name', [{ label: '', name: '旧' }], [rec('旧')]],
      ['neither', [{ color: 'blue' }], [rec('', 'blue')]],
      ['empty colour is gray', [{ label: 'x', color: '' }], [rec('x')]],
      ['flags are truthiness', [{ label: 'x', isDefault: 1, isEnd: 'yes' }, { label: 'y', isDefault: 0 }],
        [rec('x', 'gray', true, true), rec('y')]],
      ['unknown colour kept', [{ label: 'x', color: 'magenta' }], [rec('x', 'magenta')]],
      ['a number is a label', [3], [rec('3')]],
      ['elements that cannot be a choice are left out', [null, true, ['x'], undefined, 'ok'], [rec('ok')]]
    ];
    for (const [name, input, expected] of cases) {
      assert.deepEqual(JSON.parse(JSON.stringify(App.fields.normalizeOptions(input))), expected, name);
    }
  });

  test('getVisibleFields keeps the visible ones in order, ties in loaded order, with no limit', () => {
    const { App } = valuePage();
    const f = (id, order, visible = true) => ({ id, name: 'f' + id, type: 'text', order, visible });
    App.state.currentFields = [f(1, 3), f(2, 1), f(3, 1), f(4, 0, false), f(5, 2, 'yes'), f(6, 9), f(7, 8),
      f(8, 7), f(9, 6), f(10, undefined)];
    assert.deepEqual(App.fields.getVisibleFields().map((x) => x.id), [10, 2, 3, 1, 9, 8, 7, 6]);
    assert.equal(App.state.currentFields[0].id, 1, 'the state keeps its own order');
  });

  test('TYPE_LABELS names the ten types', () => {
    const { App } = valuePage();
    assert.deepEqual({ ...App.fields.TYPE_LABELS }, {
      'text': '普通文本', 'single-select': '单选', 'multi-select': '多选', 'date': '日期', 'datetime': '时间',
      'progress': '进展', 'checklist': '清单', 'auto-number': '序号（系统）', 'priority': '优先级（系统）', 'created-time': '创建时间（系统）'
    });
    assert.deepEqual(Object.keys(App.fields).sort(), ['TYPE_LABELS', 'collectFieldValue', 'getVisibleFields',
      'normalizeOptions', 'openManager', 'renderCellValue', 'renderFieldInput']);
  });
});

describe('table cells', () => {
  const wrap = (f, itemId, inner) =>
    `span.cell-inline-edit[data-field-id=${f.id} data-item-id=${itemId} data-field-type=${f.type}](${inner})`;
  const HINT = 'span.cell-empty.cell-tag-hint("点击选择")';
  const DASH = 'span.cell-empty("—")';
  // A text cell carries its whole text as a tooltip: the column cuts it.
  const textCell = (t) => `span.cell-text[title=${t}](${JSON.stringify(t)})`;
  const item = { id: 42, listId: 1, data: {}, createdAt: 0 };

  test('every type, every shape of value', () => {
    const { window, App, local } = valuePage();
    const midnight = local(2024, 2, 7);
    const cases = [
      // [case, field, value, item, outline]
      ['text', F.text, '写周报 ', item, textCell("写周报 ")],
      ['text keeps markup as text', F.text, '<b>x</b> & "y"', item, textCell("<b>x</b> & \"y\"")],
      ['text holding a number', F.text, 42, item, textCell("42")],
      ['text holding zero', F.text, 0, item, textCell("0")],
      ['text holding a record', F.text, { a: 1 }, item, textCell("{\"a\":1}")],
      ['text holding an array', F.text, ['x', 2], item, textCell("x, 2")],
      ['text empty', F.text, '', item, DASH],
      ['text null', F.text, null, item, DASH],
      ['text absent', F.text, undefined, item, DASH],
      ['text, empty array', F.text, [], item, DASH],
      ['single', F.single, '已完成', item, wrap(F.single, 42, 'span.cell-tag.fg-green("已完成")')],
      ['single, option renamed since', F.single, '完成', item, wrap(F.single, 42, 'span.cell-tag("完成")')],
      ['single, empty', F.single, '', item, wrap(F.single, 42, HINT)],
      ['single, absent', F.single, undefined, item, wrap(F.single, 42, HINT)],
      ['single, no item given', F.single, '进行中', undefined, wrap(F.single, '', 'span.cell-tag.fg-blue("进行中")')],
      ['single, item without id', F.single, '进行中', { data: {} }, wrap(F.single, '', 'span.cell-tag.fg-blue("进行中")')],
      ['single, bare string option', { ...F.single, options: ['旧'] }, '旧', item, wrap(F.single, 42, 'span.cell-tag.fg-gray("旧")')],
      ['single, name-form option', { ...F.single, options: [{ name: '旧', color: 'red' }] }, '旧', item,
        wrap(F.single, 42, 'span.cell-tag.fg-red("旧")')],
      ['single, duplicate labels: the first colour', { ...F.single, options: [{ label: 'x', color: 'red' }, { label: 'x', color: 'blue' }] },
        'x', item, wrap(F.single, 42, 'span.cell-tag.fg-red("x")')],
      ['single, options not an array', { ...F.single, options: 'x' }, 'x', item, wrap(F.single, 42, 'span.cell-tag("x")')],
      ['single, colour that is no class name', { ...F.single, options: [{ label: 'x', color: 'red bg-blue' }] }, 'x', item,
        wrap(F.single, 42, 'span.cell-tag("x")')],
      ['priority is filled', F.priority, '0-紧急', item, wrap(F.priority, 42, 'span.cell-tag.bg-red("0-紧急")')],
      ['priority, colour off the palette', F.priority, '3-低', item, wrap(F.priority, 42, 'span.cell-tag.bg-nope("3-低")')],
      ['priority, empty', F.priority, '', item, wrap(F.priority, 42, HINT)],
      ['multi in stored order', F.multi, ['c', 'a', 'b', '不再有'], item, wrap(F.multi, 42,
        'span.cell-multi-tag(span.cell-tag.bg-teal("c") span.cell-tag.bg-red("a") span.cell-tag.bg-gray("b") span.cell-tag("不再有"))')],
      ['multi, empty array', F.multi, [], item, wrap(F.multi, 42, HINT)],
      ['multi, absent', F.multi, undefined, item, wrap(F.multi, 42, HINT)],
      ['multi, a string instead of an array', F.multi, 'a', item, wrap(F.multi, 42, HINT)],
      ['multi, only empty labels', F.multi, ['', null], item, wrap(F.multi, 42, HINT)],
      ['date', F.date, midnight, item, 'span.cell-date("2024-03-07")'],
      ['date, an exact instant', F.date, local(2024, 2, 7, 15, 30), item, 'span.cell-date("2024-03-07")'],
      ['date stored as its text', F.date, '2024-03-07', item, 'span.cell-date("2024-03-07")'],
      ['date of another text', F.date, '下周', item, textCell("下周")],
      ['date 0 is no date', F.date, 0, item, DASH],
      ['date out of range', F.date, 1e20, item, textCell("100000000000000000000")],
      ['date null', F.date, null, item, DASH],
      ['time', F.time, '09:05', item, 'span.cell-date("上午 9:05")'],
      ['time, noon', F.time, '12:30', item, 'span.cell-date("下午 12:30")'],
      ['time, short text', F.time, '7:5', item, 'span.cell-date("上午 7:05")'],
      ['time stored as epoch ms', F.time, local(2024, 0, 2, 23, 59), item, 'span.cell-date("下午 11:59")'],
      ['time of another text', F.time, '早上', item, textCell("早上")],
      ['time null', F.time, null, item, DASH],
      ['progress shows the last entry', F.progress, [{ text: '后加的', at: NOW - HOUR }, { text: '最新', at: NOW - 2 * HOUR }], item,
        'span.cell-progress[title=最新](span.cell-progress-dot span.cell-progress-text("最新") span.cell-progress-time("2小时前"))'],
      ['progress skips malformed entries', F.progress,
        [{ text: '有效', at: NOW - 5 * MIN }, { text: '' }, { text: 3, at: NOW }, null, 'x'], item,
        'span.cell-progress[title=有效](span.cell-progress-dot span.cell-progress-text("有效") span.cell-progress-time("5分钟前"))'],
      ['progress entry without a time is now', F.progress, [{ text: '无时间' }], item,
        'span.cell-progress[title=无时间](span.cell-progress-dot span.cell-progress-text("无时间") span.cell-progress-time("刚刚"))'],
      ['progress, none valid', F.progress, [{ text: '' }, {}], item, DASH],
      ['progress, not an array', F.progress, '写了点', item, DASH],
      ['progress, record instead of array', F.progress, { text: 'x', at: NOW }, item, DASH],
      ['progress, empty', F.progress, [], item, DASH],
      ['auto-number', F.number, 42, item, 'span.cell-text.cell-number("#42")'],
      ['auto-number with empty data', F.number, 42, { id: 42 }, 'span.cell-text.cell-number("#42")'],
      ['auto-number without item', F.number, 42, undefined, 'span.cell-text.cell-number("#")'],
      ['created-time', F.created, local(2024, 2, 7, 9, 5), { id: 1, createdAt: local(2024, 2, 7, 9, 5) },
        'span.cell-date("2024-03-07 09:05")'],
      ['created-time, none', F.created, undefined, { id: 1 }, DASH],
      ['unknown type as text', F.other, 5, item, textCell("5")],
      ['unknown type, empty', F.other, '', item, DASH]
    ];
    for (const [name, field, value, it, expected] of cases) {
      assert.equal(shown(window, App.fields.renderCellValue(field, value, it)), expected, name);
    }
  });

  test('relative times of the progress cell at each threshold', () => {
    const { window, App } = valuePage();
    const cases = [
      [59999, '刚刚'], [MIN, '1分钟前'], [HOUR - 1, '59分钟前'], [HOUR, '1小时前'], [DAY - 1, '23小时前'],
      [DAY, '1天前'], [29 * DAY + 23 * HOUR, '29天前'], [-5 * MIN, '刚刚'], [0, '刚刚']
    ];
    const time = (at) => render(window, App.fields.renderCellValue(F.progress, [{ text: 'x', at }])).querySelector('.cell-progress-time').textContent;
    for (const [ago, expected] of cases) assert.equal(time(NOW - ago), expected, `${ago} ms ago`);
    const d = new window.Date(NOW - 30 * DAY);
    const p = (n) => String(n).padStart(2, '0');
    assert.equal(time(NOW - 30 * DAY),
      `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())} ${p(d.getHours())}:${p(d.getMinutes())}`, '30 days: absolute');
    assert.equal(time(0), '', 'time 0 counts as none');
  });

  test('a table row of bad documents renders without throwing', () => {
    const { App } = valuePage();
    const odd = [undefined, null, '', 0, -1, NaN, Infinity, 1e300, true, 'x', [null], [{}], { text: 1 }, [[1]]];
    for (const field of Object.values(F)) {
      for (const value of odd) {
        for (const it of [undefined, null, {}, { id: null, createdAt: 'x' }]) {
          assert.equal(typeof App.fields.renderCellValue(field, value, it), 'string');
          assert.equal(typeof App.fields.renderFieldInput(field, value, it), 'string');
        }
      }
    }
  });
});

describe('editing controls', () => {
  function control(t, field, value, item) {
    const box = render(t.window, `<div class="detail-body">${t.App.fields.renderFieldInput(field, value, item)}</div>`);
    return { box, collect: () => t.App.fields.collectFieldValue(field, box), outline: () => outline(box.firstChild.firstChild) };
  }

  test('each type\'s control', () => {
    const t = valuePage();
    const cases = [
      ['text', F.text, 'a "b"', 'input.detail-field-input[data-field-id=1 data-field-type=text type=text value=a "b"]'],
      ['text, none', F.text, undefined, 'input.detail-field-input[data-field-id=1 data-field-type=text type=text value=]'],
      ['single', F.single, '进行中', 'select.detail-field-input[data-field-id=2 data-field-type=single-select](' +
        'option[value=]("— 请选择 —") option[value=未开始]("未开始") option[value=进行中 selected=]("进行中") option[value=已完成]("已完成"))'],
      // A stored value that is no longer an option is a choice of its own, marked.
      ['priority, no longer an option', F.priority, 'gone', 'select.detail-field-input[data-field-id=8 data-field-type=priority](' +
        'option[value=]("— 请选择 —") option[value=gone selected=]("gone（已不是选项）") option[value=0-紧急]("0-紧急") option[value=3-低]("3-低"))'],
      ['priority, none', F.priority, '', 'select.detail-field-input[data-field-id=8 data-field-type=priority](' +
        'option[value=]("— 请选择 —") option[value=0-紧急]("0-紧急") option[value=3-低]("3-低"))'],
      ['multi', F.multi, ['c', 'gone'], 'div.detail-field-tags[data-field-id=3 data-field-type=multi-select](' +
        'span.tag-chip.tc-red.unselected[data-field-id=3 data-value=a]("a") span.tag-chip.tc-gray.unselected[data-field-id=3 data-value=b]("b") ' +
        'span.tag-chip.tc-teal[data-field-id=3 data-value=c]("c") ' +
        'span.tag-chip.tc-gray[data-field-id=3 data-value=gone]("gone" span.tag-chip-note("（已不是选项）")))'],
      ['date', F.date, t.local(2024, 2, 7), 'input.detail-field-input[data-field-id=4 data-field-type=date type=date value=2024-03-07]'],
      ['time', F.time, '7:5', 'div.time-picker-wrap[data-field-id=5 data-field-type=datetime](' +
        'input[data-field-id=5 data-role=time-value type=hidden value=07:05] ' +
        'button.time-trigger[data-field-id=5 data-role=time-trigger type=button](span.time-trigger-value("07:05") svg14) ' +
        'button.time-clear[title=清除 data-field-id=5 data-role=time-clear type=button](svg12))'],
      ['time, unreadable', F.time, 'abc', 'div.time-picker-wrap[data-field-id=5 data-field-type=datetime](' +
        'input[data-field-id=5 data-role=time-value type=hidden value=] ' +
        'button.time-trigger[data-field-id=5 data-role=time-trigger type=button](span.time-trigger-value.placeholder("点击选择时间") svg14) ' +
        'button.time-clear[title=清除 data-field-id=5 data-role=time-clear type=button](svg12))'],
      ['unknown type', F.other, 'x', 'input.detail-field-input[data-field-id=10 type=text value=x]']
    ];
    for (const [name, field, value, expected] of cases) assert.equal(control(t, field, value).outline(), expected, name);
  });

  test('read-only system values', () => {
    const t = valuePage();
    const at = t.local(2024, 2, 7, 9, 5);
    const text = (field, item) => render(t.window, t.App.fields.renderFieldInput(field, undefined, item)).textContent;
    assert.equal(text(F.number, { id: 17 }), '#17(系统自动生成)');
    assert.equal(text(F.number, null), '#(系统自动生成)');
    assert.equal(text(F.created, { id: 1, createdAt: at }), '2024-03-07 09:05(系统自动记录，不可修改)');
    assert.equal(text(F.created, null), '保存后自动记录(系统自动记录，不可修改)');
    assert.equal(render(t.window, t.App.fields.renderFieldInput(F.number, 1, { id: 1 })).querySelector('[data-field-id]'), null);
  });

  test('the progress control lists entries newest first and keeps the baseline exact', () => {
    const t = valuePage();
    const tricky = '引号 " 和 \' 与 <b>&amp;</b>\n第二行';
    const entries = [{ text: '第一条', at: t.local(2024, 2, 7, 9, 5) }, { text: '' }, { text: tricky, at: t.local(2024, 2, 8, 18, 0) }];
    const c = control(t, F.progress, entries);
    const root = c.box.firstChild.firstChild;
    assert.equal(outline(root.children[1]), 'div.progress-input-row(textarea.detail-field-input.progress-input' +
      '[data-field-id=6 data-role=new-entry placeholder=记录最新进展…保存时追加 rows=2])');
    const shownEntries = Array.from(root.querySelectorAll('.progress-entry')).map((e) => [
      e.dataset.idx, e.querySelector('.progress-entry-text').textContent, e.querySelector('.progress-entry-time').textContent,
      outline(e.lastElementChild)]);
    const del = (i) => `button.icon-btn.progress-entry-del[title=删除此条 data-field-id=6 data-idx=${i} data-action=del-progress-entry type=button](svg12)`;
    assert.deepEqual(shownEntries, [
      ['1', tricky, '2024-03-08 18:00', del(1)],
      ['0', '第一条', '2024-03-07 09:05', del(0)]
    ]);
    assert.equal(root.querySelector('[data-role=timeline] b'), null, 'entry text never becomes markup');
    const baseline = root.querySelector('[data-role=baseline]');
    assert.deepEqual(JSON.parse(baseline.value), [entries[0], entries[2]]);
  });

  test('values read back, untouched and after the user\'s edits', () => {
    const t = valuePage();
    const { local } = t;
    const edit = {
      type: (sel, text) => (box) => { box.querySelector(sel).value = text; },
      chip: (label) => (box) => { box.querySelector(`.tag-chip[data-value="${label}"]`).classList.toggle('unselected'); }
    };
    const cases = [
      // [case, field, stored value, edit or null, value read back]
      ['text as typed, untrimmed', F.text, ' a ', null, ' a '],
      ['text emptied', F.text, 'a', edit.type('input', ''), ''],
      ['text, none', F.text, undefined, null, ''],
      ['text holding a number', F.text, 7, null, '7'],
      ['single', F.single, '已完成', null, '已完成'],
      ['single changed', F.single, '已完成', edit.type('select', '进行中'), '进行中'],
      ['single, no choice', F.single, '', null, ''],
      ['single, option renamed since: kept', F.single, '完成', null, '完成'],
      ['single, option renamed since, another chosen', F.single, '完成', edit.type('select', '进行中'), '进行中'],
      ['single, option renamed since, no choice chosen', F.single, '完成', edit.type('select', ''), ''],
      ['priority, option deleted since: kept', F.priority, '1-重要', null, '1-重要'],
      ['priority', F.priority, '0-紧急', null, '0-紧急'],
      ['multi in option order', F.multi, ['c', 'a'], null, ['a', 'c']],
      ['multi, chip toggled on', F.multi, ['c'], edit.chip('b'), ['b', 'c']],
      ['multi, chip toggled off', F.multi, ['c', 'a'], edit.chip('a'), ['c']],
      ['multi, a label no longer an option is kept, after the options', F.multi, ['gone', 'b'], null, ['b', 'gone']],
      ['multi, a label no longer an option unticked', F.multi, ['gone', 'b'], edit.chip('gone'), ['b']],
      ['multi, labels no longer options once, blanks and non-text left out', F.multi, ['x', 'x', '', 3, null], null, ['x']],
      ['multi, none', F.multi, [], null, []],
      ['multi, not an array', F.multi, 'a', null, []],
      ['multi, duplicate option labels once', { ...F.multi, options: ['a', 'a'] }, ['a'], null, ['a']],
      ['date at local midnight', F.date, local(2024, 2, 7), null, local(2024, 2, 7)],
      ['date, exact instant becomes its midnight', F.date, local(2024, 2, 7, 15, 30), null, local(2024, 2, 7)],
      ['date picked', F.date, null, edit.type('input', '2025-01-31'), local(2025, 0, 31)],
      ['date cleared', F.date, local(2024, 2, 7), edit.type('input', ''), null],
      ['date, none', F.date, null, null, null],
      ['date stored as text', F.date, '2024-03-07', null, local(2024, 2, 7)],
      ['date, unreadable', F.date, 'soon', null, null],
      ['time', F.time, '09:05', null, '09:05'],
      ['time, short form', F.time, '7:5', null, '07:05'],
      ['time with seconds', F.time, '08:30:59', null, '08:30'],
      ['time stored as epoch ms', F.time, local(2024, 0, 2, 23, 59), null, '23:59'],
      ['time, unreadable text', F.time, 'abc', null, null],
      ['time, none', F.time, null, null, null],
      ['time picked', F.time, null, edit.type('[data-role=time-value]', '14:00'), '14:00'],
      ['time cleared', F.time, '09:05', edit.type('[data-role=time-value]', ''), null],
      ['progress kept', F.progress, [{ text: 'a', at: 5 }, { text: 'b', at: 6 }], null, [{ text: 'a', at: 5 }, { text: 'b', at: 6 }]],
      ['progress: malformed dropped, missing time stored as now', F.progress,
        [{ text: 'a', at: 5, by: 'x' }, { text: '' }, { at: 1 }, 'x', { text: ' ' }, { text: 'c', at: '7' }], null,
        [{ text: 'a', at: 5 }, { text: ' ', at: NOW }, { text: 'c', at: NOW }]],
      ['progress, new entry appended trimmed', F.progress, [{ text: 'a', at: 5 }], edit.type('textarea', '  新进展 \n'),
        [{ text: 'a', at: 5 }, { text: '新进展', at: NOW }]],
      ['progress, blank new entry ignored', F.progress, [], edit.type('textarea', ' \n '), []],
      ['progress, not an array', F.progress, { text: 'a' }, null, []],
      ['progress, baseline edited to garbage', F.progress, [{ text: 'a', at: 5 }], edit.type('[data-role=baseline]', '{oops'), []],
      ['unknown type', F.other, 'x', null, 'x']
    ];
    for (const [name, field, value, change, expected] of cases) {
      const c = control(t, field, value, { id: 1 });
      if (change) change(c.box);
      assert.deepEqual(JSON.parse(JSON.stringify(c.collect())), expected, name);
    }
  });

  test('each field reads its own control, whatever else the panel holds', () => {
    const t = valuePage();
    const fields = [F.text, { ...F.text, id: 11 }, F.single, F.multi, F.progress, { ...F.date, id: 'x"]' }];
    const values = { 1: 'eins', 11: 'elf', 2: '进行中', 3: ['b'], 6: [{ text: 'p', at: 1 }], 'x"]': t.local(2024, 5, 1) };
    const box = render(t.window, fields.map((f) => `<div class="detail-field">${t.App.fields.renderFieldInput(f, values[f.id], null)}</div>`).join(''));
    const read = Object.fromEntries(fields.map((f) => [f.id, t.App.fields.collectFieldValue(f, box)]));
    assert.deepEqual(JSON.parse(JSON.stringify(read)), values);
    assert.equal(t.App.fields.collectFieldValue({ id: 99, type: 'text' }, box), '', 'a field without a control reads as empty');
  });
});

// ---- field manager against a fetch double ----

function managerField(id, name, extra = {}) {
  return { id, listId: 1, name, type: 'text', options: [], order: id, visible: true, ...extra };
}

async function managerPage(fields, items = [], routes = {}) {
  const window = loadPage();
  await loadClient(window);
  const stored = { fields: JSON.parse(JSON.stringify(fields)) };
  const double = fetchDouble(Object.assign({
    'GET /api/fields?listId=1': () => stored.fields
  }, routes));
  window.fetch = double.fetch;
  // The regions the manager redraws when it ends.
  window.App.table.init();
  window.App.toolbar.init();
  Object.assign(window.App.state, {
    currentListId: 1,
    currentFields: JSON.parse(JSON.stringify(fields)),
    currentItems: JSON.parse(JSON.stringify(items))
  });
  const doc = window.document;
  const settle = async () => { for (let i = 0; i < 20; i++) await new Promise((r) => setTimeout(r, 0)); };
  return {
    window,
    App: window.App,
    doc,
    stored,
    requests: double.requests,
    settle,
    writes: () => double.requests.filter((r) => r.method !== 'GET').map((r) => [r.method, r.url, r.body]),
    toasts: () => Array.from(doc.querySelectorAll('#toastContainer .toast')).map((e) => [e.className.replace('toast toast-', ''), (e.querySelector('.toast-text') || e).textContent]),
    view: () => { const m = doc.querySelector('#modalOverlay .modal'); return m ? m.dataset.fmView || 'other' : null; },
    click: (sel) => doc.querySelector('#modalOverlay ' + sel).click()
  };
}

describe('field manager', () => {
  test('no list selected: an error toast and nothing opens', async () => {
    const t = await managerPage([]);
    t.App.state.currentListId = null;
    t.App.fields.openManager();
    assert.deepEqual(t.toasts(), [['error', '请先选择一个列表']]);
    assert.equal(t.doc.getElementById('modalOverlay').classList.contains('open'), false);
  });

  test('the field list: rows in order with badges and row buttons, or the empty state', async () => {
    const t = await managerPage([
      managerField(2, '状态', { type: 'single-select', systemKey: 'status', options: ['a', 'b', 'c'], order: 5 }),
      managerField(1, '<i>名称</i>', { order: 1, visible: false }),
      managerField(3, '奇怪', { type: 'weird', order: 9 })
    ]);
    t.App.fields.openManager();
    const rows = Array.from(t.doc.querySelectorAll('.field-list-item')).map((r) => [
      r.dataset.fieldId, r.getAttribute('draggable'), r.querySelector('.field-name').textContent,
      Array.from(r.querySelectorAll('.field-type-badge')).map((b) => b.textContent),
      Array.from(r.querySelectorAll('.field-actions button')).map((b) => `${b.dataset.action}:${b.title}`)]);
    const buttons = (eye) => [`toggle-visible:${eye}`, 'edit-field:编辑', 'delete-field:删除'];
    assert.deepEqual(rows, [
      ['1', 'true', '<i>名称</i>', ['普通文本'], buttons('显示列')],
      ['2', 'true', '状态', ['系统', '单选', '3个选项'], buttons('隐藏列')],
      ['3', 'true', '奇怪', ['weird'], buttons('隐藏列')]
    ]);
    assert.equal(t.doc.querySelector('.modal-header h3').textContent, '字段管理');
    assert.deepEqual(Array.from(t.doc.querySelectorAll('#modalOverlay button[id]')).map((b) => [b.id, b.textContent]),
      [['addFieldBtn', '添加字段'], ['addSysFieldBtn', '从系统字段模板添加'], ['fieldManagerClose', '关闭']]);

    t.App.state.currentFields = [];
    t.App.fields.openManager();
    assert.equal(t.doc.querySelector('#modalOverlay .empty-title').textContent, '暂无字段');
    assert.equal(t.doc.querySelector('#modalOverlay .empty-desc').textContent, '添加字段来定义事项结构');
  });

  test('a write the store refuses leaves the state and the dialog as they were, with an error toast', async () => {
    const fields = [managerField(1, '名称'), managerField(2, '备注')];
    const refuse = { status: 500, body: 'disk full\n' };
    const t = await managerPage(fields, [], {
      'PUT /api/fields/2': refuse, 'POST /api/fields': refuse, 'POST /api/fields/batch': refuse
    });
    const before = JSON.stringify(t.App.state.currentFields);
    t.App.fields.openManager();
    t.click('[data-action="toggle-visible"][data-field-id="2"]');
    await t.settle();
    assert.equal(JSON.stringify(t.App.state.currentFields), before, 'visibility flip');
    assert.equal(t.doc.querySelector('[data-action="toggle-visible"][data-field-id="2"]').title, '隐藏列');

    t.click('[data-action="edit-field"][data-field-id="2"]');
    t.doc.getElementById('fieldName').value = '新名字';
    t.click('#editFieldOk');
    await t.settle();
    assert.equal(JSON.stringify(t.App.state.currentFields), before, 'edit');
    assert.equal(t.view(), 'edit');
    assert.equal(t.doc.getElementById('fieldName').value, '新名字', 'the form keeps its input');

    t.click('#editFieldCancel');
    t.click('#addFieldBtn');
    t.doc.getElementById('fieldName').value = '新字段';
    t.click('#addFieldOk');
    await t.settle();
    assert.equal(t.view(), 'add');
    assert.equal(t.doc.getElementById('fieldName').value, '新字段');
    assert.equal(t.doc.getElementById('addFieldOk').disabled, false, 'the button is usable again');
    assert.deepEqual(t.toasts(), Array(3).fill(['error', '操作失败：500 disk full']));
    assert.equal(JSON.stringify(t.App.state.currentFields), before);
  });

  test('a second click while the store answers sends nothing more', async () => {
    const held = deferred();
    const t = await managerPage([managerField(1, '名称')], [], { 'POST /api/fields': () => held.promise });
    t.App.fields.openManager();
    t.click('#addFieldBtn');
    t.doc.getElementById('fieldName').value = '备注';
    t.click('#addFieldOk');
    t.click('#addFieldOk');
    t.doc.getElementById('fieldName').dispatchEvent(new t.window.KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    await t.settle();
    assert.equal(t.writes().length, 1);
    t.stored.fields.push({ ...t.writes()[0][2], id: 2 });
    held.resolve({ id: 2 });
    await t.settle();
    assert.equal(t.view(), 'list');
    assert.deepEqual(t.App.state.currentFields.map((f) => f.name), ['名称', '备注']);
  });

  // The bin takes the field with its values in every item in one request;
  // the page drops the values from the items it holds, writing none itself.
  test('a deletion moves the field into the bin with its values; the page drops them from its items', async () => {
    const items = [
      { id: 1, listId: 1, data: { 1: 'a', 2: 'b' }, createdAt: 1, updatedAt: 1 },
      { id: 2, listId: 1, data: { 1: 'c', 2: 'd' }, createdAt: 2, updatedAt: 2 },
      { id: 3, listId: 1, createdAt: 3, updatedAt: 3 }
    ];
    const t = await managerPage([managerField(1, '名称'), managerField(2, '备注')], items, {
      'POST /api/trash': { id: 40, kind: 'field', name: '备注', listId: 1, listName: '工作', deletedAt: 5, counts: { items: 2, fields: 1 } },
      'GET /api/trash': []
    });
    t.App.fields.openManager();
    t.click('[data-action="delete-field"][data-field-id="2"]');
    assert.equal(t.doc.querySelector('.confirm-subtext').textContent, '将删除字段"备注"及所有事项中该字段的数据');
    t.doc.getElementById('confirmOk').click();
    await t.settle();
    assert.deepEqual(t.writes(), [['POST', '/api/trash', { kind: 'field', id: 2 }]]);
    assert.deepEqual(t.App.state.currentItems.map((i) => JSON.stringify(i.data)), ['{"1":"a"}', '{"1":"c"}', undefined]);
    assert.deepEqual(t.App.state.currentFields.map((f) => f.id), [1]);
    assert.deepEqual(t.toasts(), [['success toast-undo', '字段已删除']]);
    assert.equal(t.App.undo.size(), 1, 'the bin entry can be restored by undo');
    assert.equal(t.view(), 'list', 'the manager is back');
  });

  test('a refused deletion changes nothing and brings the table to what is stored', async () => {
    const items = [{ id: 1, listId: 1, data: { 1: 'a', 2: 'b' }, createdAt: 1, updatedAt: 1 }];
    const t = await managerPage([managerField(1, '名称'), managerField(2, '备注')], items, {
      'POST /api/trash': { status: 500, body: 'locked\n' }
    });
    t.App.fields.openManager();
    t.click('[data-action="delete-field"][data-field-id="2"]');
    t.doc.getElementById('confirmOk').click();
    await t.settle();
    assert.deepEqual(t.writes(), [['POST', '/api/trash', { kind: 'field', id: 2 }]]);
    assert.deepEqual(t.App.state.currentFields.map((f) => f.id), [1, 2]);
    assert.deepEqual(t.App.state.currentItems[0].data, { 1: 'a', 2: 'b' });
    assert.deepEqual(t.toasts(), [['error', '操作失败：500 locked']]);
    assert.deepEqual(Array.from(t.doc.querySelectorAll('#tableWrap thead th')).map((th) => th.textContent), ['名称', '备注', '操作']);
  });
});

describe('renaming an option that items hold', () => {
  const STATUS = managerField(2, '状态', {
    type: 'single-select', systemKey: 'status',
    options: [{ label: '未开始', color: 'gray', isDefault: true }, { label: '进行中', color: 'blue' }, { label: '已完成', color: 'green', isEnd: true }]
  });
  const TAGS = managerField(3, '标签', { type: 'multi-select', options: [{ label: 'a', color: 'red' }, { label: 'b', color: 'gray' }] });
  const ITEMS = [
    { id: 1, listId: 1, data: { 2: '进行中', 3: ['a', 'b'] }, createdAt: 1, updatedAt: 11 },
    { id: 2, listId: 1, data: { 2: '未开始', 3: ['b'] }, createdAt: 2, updatedAt: 12 },
    { id: 3, listId: 1, data: { 2: '进行中', 3: [] }, createdAt: 3, updatedAt: 13 },
    { id: 4, listId: 1, createdAt: 4, updatedAt: 14 }
  ];
  const accept = (req) => req.body;

  // The edit form of a field with its option rows retyped: [original, new].
  async function renaming(field, rows, routes = {}) {
    const t = await managerPage([managerField(1, '名称'), STATUS, TAGS], ITEMS, {
      [`PUT /api/fields/${field.id}`]: accept, 'PUT /api/items/1': accept, 'PUT /api/items/2': accept, 'PUT /api/items/3': accept, ...routes
    });
    t.App.fields.openManager();
    t.click(`[data-action="edit-field"][data-field-id="${field.id}"]`);
    const inputs = t.doc.querySelectorAll('#optionsList .option-input');
    for (const [i, label] of rows.entries()) {
      if (label === null) inputs[i].closest('.option-row').querySelector('.remove-option').click();
      else inputs[i].value = label;
    }
    t.click('#editFieldOk');
    await t.settle();
    const question = () => Array.from(t.doc.querySelectorAll('#modalOverlay .rename-values-text')).map((p) => p.textContent);
    return { ...t, question };
  }

  test('the question names how many items hold the old label; "一并更新" writes them, "保留原值" does not', async () => {
    for (const answer of ['update', 'keep']) {
      const t = await renaming(STATUS, ['未开始', '处理中', '已完成']);
      assert.deepEqual(t.question(), ['有 2 个事项使用「进行中」，是否一并改为「处理中」？'], answer);
      assert.deepEqual(t.writes(), [], 'nothing is written before the answer');
      assert.ok(t.doc.getElementById('editFieldOk').closest('[hidden]'), 'the form waits behind the question');
      t.click(answer === 'update' ? '#renameValuesUpdate' : '#renameValuesKeep');
      await t.settle();
      const field = t.writes()[0];
      assert.deepEqual([field[0], field[1], field[2].options.map((o) => o.label)], ['PUT', '/api/fields/2', ['未开始', '处理中', '已完成']]);
      const itemWrites = t.writes().slice(1);
      if (answer === 'update') {
        // A label change is no edit of the item: updatedAt stays.
        assert.deepEqual(itemWrites, [
          ['PUT', '/api/items/1', { ...ITEMS[0], data: { 2: '处理中', 3: ['a', 'b'] } }],
          ['PUT', '/api/items/3', { ...ITEMS[2], data: { 2: '处理中', 3: [] } }]
        ]);
        assert.deepEqual(t.App.state.currentItems.map((i) => i.data && i.data[2]), ['处理中', '未开始', '处理中', undefined]);
        assert.deepEqual(t.toasts(), [['success toast-undo', '保存成功'], ['success toast-undo', '已更新 2 个事项']]);
      } else {
        assert.deepEqual(itemWrites, []);
        assert.deepEqual(t.App.state.currentItems, ITEMS);
        assert.deepEqual(t.toasts(), [['success toast-undo', '保存成功']]);
      }
      assert.equal(t.view(), 'list');
    }
  });

  test('multiple choice: one line per renamed label, arrays rewritten without doubles', async () => {
    const cases = [
      // [rows retyped, lines asked, item values written, toast]
      [['x', 'y'], ['有 1 个事项使用「a」，是否一并改为「x」？', '有 2 个事项使用「b」，是否一并改为「y」？'],
        [['/api/items/1', ['x', 'y']], ['/api/items/2', ['y']]], '已更新 2 个事项'],
      // "b" is still an option (the first row's new name): its values are not left behind.
      [['b', 'c'], ['有 1 个事项使用「a」，是否一并改为「b」？'], [['/api/items/1', ['b']]], '已更新 1 个事项']
    ];
    for (const [rows, lines, written, done] of cases) {
      const t = await renaming(TAGS, rows);
      assert.deepEqual(t.question(), lines, rows.join());
      t.click('#renameValuesUpdate');
      await t.settle();
      assert.deepEqual(t.writes().slice(1).map(([, url, body]) => [url, body.data[3]]), written, rows.join());
      assert.deepEqual(t.toasts(), [['success toast-undo', '保存成功'], ['success toast-undo', done]]);
    }
  });

  test('no question when no item holds the label, when an option is deleted, or when a new row takes the old name', async () => {
    const cases = [
      ['renamed, held by nobody', ['未开始', '进行中', '完成']],
      ['deleted', ['未开始', null, '已完成']],
      ['renamed and the old name added back', ['未开始', '进行中', '已完成']]
    ];
    for (const [name, rows] of cases) {
      const t = await managerPage([managerField(1, '名称'), STATUS, TAGS], ITEMS, { 'PUT /api/fields/2': accept });
      t.App.fields.openManager();
      t.click('[data-action="edit-field"][data-field-id="2"]');
      const inputs = t.doc.querySelectorAll('#optionsList .option-input');
      for (const [i, label] of rows.entries()) {
        if (label === null) inputs[i].closest('.option-row').querySelector('.remove-option').click();
        else inputs[i].value = label;
      }
      if (name.startsWith('renamed and')) {
        inputs[1].value = '处理中';
        t.click('#addOptionBtn');
        const added = t.doc.querySelectorAll('#optionsList .option-input');
        added[added.length - 1].value = '进行中';
      }
      t.click('#editFieldOk');
      await t.settle();
      assert.equal(t.doc.querySelector('.rename-values'), null, name);
      assert.deepEqual(t.writes().map(([m, url]) => `${m} ${url}`), ['PUT /api/fields/2'], name);
      assert.deepEqual(t.App.state.currentItems, ITEMS, name);
    }
  });

  test('"返回修改" brings the form back as typed; a refused field write does too, writing no item', async () => {
    const t = await renaming(STATUS, ['未开始', '处理中', '已完成'], { 'PUT /api/fields/2': { status: 500, body: 'locked\n' } });
    t.click('#renameValuesBack');
    assert.equal(t.doc.querySelector('.rename-values'), null);
    assert.equal(t.doc.getElementById('editFieldOk').closest('[hidden]'), null);
    assert.equal(t.doc.querySelectorAll('#optionsList .option-input')[1].value, '处理中');
    assert.deepEqual(t.writes(), []);

    t.click('#editFieldOk');
    await t.settle();
    t.click('#renameValuesUpdate');
    await t.settle();
    assert.deepEqual(t.writes().map(([m, url]) => `${m} ${url}`), ['PUT /api/fields/2']);
    assert.deepEqual(t.toasts(), [['error', '操作失败：500 locked']]);
    assert.equal(t.view(), 'edit');
    assert.equal(t.doc.querySelector('.rename-values'), null, 'the form is back');
    assert.equal(t.doc.querySelectorAll('#optionsList .option-input')[1].value, '处理中');
    assert.deepEqual(t.App.state.currentItems, ITEMS);
  });
});
