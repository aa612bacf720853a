const { test, describe } = require('node:test');
const assert = require('node:assert/strict');
const { loadPage } = require('../helpers/dom');

const plain = (v) => JSON.parse(JSON.stringify(v));

describe('escapeHtml', () => {
  const { escapeHtml } = loadPage().App.utils;
  const cases = [
    [null, ''],
    [undefined, ''],
    [0, '0'],
    [false, 'false'],
    ['', ''],
    ['纯文本', '纯文本'],
    [`<a href="x">Tom & 'Jerry'</a>`, '&lt;a href=&quot;x&quot;&gt;Tom &amp; &#39;Jerry&#39;&lt;/a&gt;'],
    ['&amp;', '&amp;amp;'],
    ['&<>"\'', '&amp;&lt;&gt;&quot;&#39;']
  ];
  for (const [input, want] of cases) {
    test(`${JSON.stringify(input)} -> ${JSON.stringify(want)}`, () => {
      assert.equal(escapeHtml(input), want);
    });
  }
});

describe('dates', () => {
  const window = loadPage();
  const u = window.App.utils;
  // Expected instants are built in the same local time zone as the page's.
  const local = (...parts) => new window.Date(...parts).getTime();

  test('formatDate and formatDateTime', () => {
    const cases = [
      [0, '', ''],
      [null, '', ''],
      [undefined, '', ''],
      [local(2024, 2, 7, 9, 5), '2024-03-07', '2024-03-07 09:05'],
      [local(2023, 11, 31, 23, 59, 59), '2023-12-31', '2023-12-31 23:59'],
      [local(2025, 0, 1, 0, 0), '2025-01-01', '2025-01-01 00:00']
    ];
    for (const [ts, date, dateTime] of cases) {
      assert.equal(u.formatDate(ts), date, `formatDate(${ts})`);
      assert.equal(u.formatDateTime(ts), dateTime, `formatDateTime(${ts})`);
    }
  });

  test('parseDate', () => {
    const cases = [
      ['2024-03-07', local(2024, 2, 7)],
      ['2024-3-7', local(2024, 2, 7)],
      ['2024-02-30', local(2024, 2, 1)], // no range check: the date rolls over
      ['0099-06-01', new window.Date(2000, 0, 1).setFullYear(99, 5, 1)], // not 1999
      ['', null],
      [null, null],
      [undefined, null],
      ['2024-03', null],
      ['2024-03-07-01', null],
      ['20240307', null],
      ['yyyy-mm-dd', null]
    ];
    for (const [input, want] of cases) {
      assert.equal(u.parseDate(input), want, `parseDate(${JSON.stringify(input)})`);
    }
  });

  test('parseDateTime', () => {
    const cases = [
      ['2024-03-07 09:05', local(2024, 2, 7, 9, 5)],
      ['2024-03-07 23:59', local(2024, 2, 7, 23, 59)],
      ['2024-03-07', local(2024, 2, 7, 0, 0)],
      ['2024-03-07 7', local(2024, 2, 7, 7, 0)],
      ['2024-03-07 xx:30', local(2024, 2, 7, 0, 30)],
      ['', null],
      [null, null],
      ['2024-03 09:05', null]
    ];
    for (const [input, want] of cases) {
      assert.equal(u.parseDateTime(input), want, `parseDateTime(${JSON.stringify(input)})`);
    }
  });

  test('formatDate and parseDate round-trip every day of a leap year', () => {
    for (let day = 1; day <= 366; day++) {
      const midnight = local(2024, 0, day);
      assert.equal(u.parseDate(u.formatDate(midnight)), midnight);
    }
  });
});

describe('times of day', () => {
  const window = loadPage();
  const u = window.App.utils;
  const at = (h, m) => new window.Date(2024, 5, 1, h, m).getTime();

  test('formatTime and timeToParts', () => {
    const cases = [
      ['00:05', '上午 12:05', { period: '上午', hour: '12', minute: '05' }],
      ['09:00', '上午 9:00', { period: '上午', hour: '9', minute: '00' }],
      ['11:59', '上午 11:59', { period: '上午', hour: '11', minute: '59' }],
      ['12:30', '下午 12:30', { period: '下午', hour: '12', minute: '30' }],
      ['23:59', '下午 11:59', { period: '下午', hour: '11', minute: '59' }],
      ['7:5', '上午 7:05', { period: '上午', hour: '7', minute: '05' }],
      ['15', '下午 3:00', { period: '下午', hour: '3', minute: '00' }],
      ['ab:cd', '上午 12:00', { period: '上午', hour: '12', minute: '00' }],
      [at(0, 0), '上午 12:00', { period: '上午', hour: '12', minute: '00' }],
      [at(14, 7), '下午 2:07', { period: '下午', hour: '2', minute: '07' }],
      [null, '', { period: '上午', hour: '9', minute: '00' }],
      [undefined, '', { period: '上午', hour: '9', minute: '00' }],
      ['', '', { period: '上午', hour: '9', minute: '00' }]
    ];
    for (const [input, text, parts] of cases) {
      assert.equal(u.formatTime(input), text, `formatTime(${JSON.stringify(input)})`);
      assert.deepEqual(plain(u.timeToParts(input)), parts, `timeToParts(${JSON.stringify(input)})`);
    }
  });

  test('parseTime', () => {
    const cases = [
      [['上午', '12', '05'], '00:05'],
      [['下午', '12', '30'], '12:30'],
      [['下午', '3', '7'], '15:07'],
      [['上午', '9', '00'], '09:00'],
      [['上午', 'x', 'y'], '00:00'],
      [['下午', '', ''], '12:00']
    ];
    for (const [args, want] of cases) {
      assert.equal(u.parseTime(...args), want, `parseTime(${args.join(', ')})`);
    }
  });

  test('parseTime inverts timeToParts for every minute of the day', () => {
    for (let h = 0; h < 24; h++) {
      for (let m = 0; m < 60; m++) {
        const v = String(h).padStart(2, '0') + ':' + String(m).padStart(2, '0');
        const p = u.timeToParts(v);
        assert.equal(u.parseTime(p.period, p.hour, p.minute), v);
      }
    }
  });
});

describe('toasts', () => {
  test('each toast fades after 2.5 s and is gone 0.3 s later, independently of the others', (t) => {
    t.mock.timers.enable({ apis: ['setTimeout'] });
    const window = loadPage();
    // The page's own timers run on the mocked clock.
    window.setTimeout = setTimeout;
    const box = window.document.getElementById('toastContainer');
    const shown = () => Array.from(box.children).map((el) => [el.className, el.textContent, el.style.opacity]);

    window.App.utils.toast('一', 'success');
    t.mock.timers.tick(1000);
    window.App.utils.toast('<b>二</b>', 'error');
    t.mock.timers.tick(1000);
    window.App.utils.toast('三');
    assert.deepEqual(shown(), [
      ['toast toast-success', '一', ''],
      ['toast toast-error', '<b>二</b>', ''],
      ['toast toast-info', '三', '']
    ]);
    assert.equal(box.querySelector('b'), null, 'a message is text, never markup');

    t.mock.timers.tick(499); // 2499 ms after the first
    assert.equal(shown()[0][2], '');
    t.mock.timers.tick(1); // 2500 ms: the first fades
    assert.deepEqual(shown()[0], ['toast toast-success', '一', '0']);
    assert.equal(box.children[0].style.transition, 'opacity 0.3s');
    t.mock.timers.tick(299);
    assert.equal(box.children.length, 3);
    t.mock.timers.tick(1); // 2800 ms: the first is removed
    assert.deepEqual(shown().map((s) => s[1]), ['<b>二</b>', '三']);
    t.mock.timers.tick(700); // 2500 ms after the second
    assert.deepEqual(shown().map((s) => s[2]), ['0', '']);
    t.mock.timers.tick(300); // 2800 ms after the second
    assert.deepEqual(shown().map((s) => s[1]), ['三']);
    t.mock.timers.tick(700);
    t.mock.timers.tick(300); // 2800 ms after the third
    assert.equal(box.children.length, 0);
  });

  test('an empty type is shown as info', () => {
    const window = loadPage();
    window.App.utils.toast('x', '');
    assert.equal(window.document.querySelector('#toastContainer .toast').className, 'toast toast-info');
  });
});

describe('dialogs', () => {
  test('openModal replaces the open dialog and closeModal empties the overlay', () => {
    const window = loadPage();
    const { openModal, closeModal } = window.App.utils;
    const overlay = window.document.getElementById('modalOverlay');
    let firstClicks = 0;
    assert.equal(openModal('<button id="first">一</button>'), overlay);
    window.document.getElementById('first').addEventListener('click', () => firstClicks++);
    openModal('<div class="modal-body" id="second">二</div>');
    assert.ok(overlay.classList.contains('open'));
    assert.equal(overlay.children.length, 1);
    assert.equal(overlay.firstElementChild.className, 'modal');
    assert.equal(window.document.getElementById('first'), null);
    assert.ok(overlay.querySelector('.modal > #second'));
    closeModal();
    assert.ok(!overlay.classList.contains('open'));
    assert.equal(overlay.innerHTML, '');
    assert.equal(firstClicks, 0);
  });

  describe('confirm', () => {
    const cases = [
      {
        name: 'defaults: dangerous "确定删除", subtext shown',
        args: ['删除列表', '将删除列表"<x>"', undefined],
        label: '确定删除',
        classes: ['btn', 'btn-danger'],
        subtext: '将删除列表"<x>"',
        icon: 'bin'
      },
      {
        name: 'own label and class, no subtext line for an empty subtext',
        args: ['归档列表', '', { okLabel: '确定归档', okClass: 'btn-primary' }],
        label: '确定归档',
        classes: ['btn', 'btn-primary'],
        subtext: null,
        icon: 'bin'
      },
      {
        name: 'an icon of its own for what deletes nothing, drawn plain',
        args: ['归档列表', '', { okLabel: '确定归档', okClass: 'btn-primary', icon: '<svg width="24" class="box"></svg>' }],
        label: '确定归档',
        classes: ['btn', 'btn-primary'],
        subtext: null,
        icon: 'own'
      },
      {
        name: 'an options record without keys keeps both defaults',
        args: ['删除', '', {}],
        label: '确定删除',
        classes: ['btn', 'btn-danger'],
        subtext: null,
        icon: 'bin'
      }
    ];
    for (const c of cases) {
      test(c.name, () => {
        const window = loadPage();
        const doc = window.document;
        const [text, subtext, opts] = c.args;
        window.App.utils.confirm(text, subtext, () => {}, opts);
        const overlay = doc.getElementById('modalOverlay');
        assert.ok(overlay.classList.contains('open'));
        assert.equal(doc.querySelector('.confirm-text').textContent, text);
        const sub = doc.querySelector('.confirm-subtext');
        assert.equal(sub ? sub.textContent : null, c.subtext);
        assert.ok(doc.querySelector('.confirm-icon svg[width="24"]'));
        const icon = doc.querySelector('.confirm-icon');
        assert.deepEqual([icon.classList.contains('confirm-icon-plain'), !!icon.querySelector('svg.box')],
          c.icon === 'own' ? [true, true] : [false, false]);
        const buttons = Array.from(doc.querySelectorAll('.modal-footer button')).map((b) => b.id);
        assert.deepEqual(buttons, ['confirmCancel', 'confirmOk']);
        const ok = doc.getElementById('confirmOk');
        assert.equal(ok.textContent, c.label);
        assert.deepEqual(Array.from(ok.classList), c.classes);
        assert.equal(doc.getElementById('confirmCancel').textContent, '取消');
        assert.equal(overlay.querySelector('.modal').style.maxWidth, '380px');
      });
    }

    test('confirming closes the dialog before calling back, with no arguments; cancelling calls nothing', () => {
      const window = loadPage();
      const doc = window.document;
      const overlay = doc.getElementById('modalOverlay');
      const seen = [];
      const onConfirm = (...args) => seen.push({ args: args.length, open: overlay.classList.contains('open') });

      window.App.utils.confirm('删除', '', onConfirm);
      doc.getElementById('confirmCancel').click();
      assert.deepEqual(seen, []);
      assert.ok(!overlay.classList.contains('open'));
      assert.equal(overlay.innerHTML, '');

      window.App.utils.confirm('删除', '', onConfirm);
      doc.getElementById('confirmOk').click();
      assert.deepEqual(seen, [{ args: 0, open: false }]);
      assert.equal(overlay.innerHTML, '');
    });

    test('onCancel runs after "取消" closed the dialog, never after confirming; a box that replaced it is not its own', () => {
      const window = loadPage();
      const doc = window.document;
      const overlay = doc.getElementById('modalOverlay');
      const seen = [];
      const opts = { onCancel: () => seen.push(['cancel', overlay.classList.contains('open')]) };
      window.App.utils.confirm('删除', '', () => seen.push(['ok']), opts);
      doc.getElementById('confirmOk').click();
      window.App.utils.confirm('删除', '', () => seen.push(['ok']), opts);
      doc.getElementById('confirmCancel').click();
      assert.deepEqual(seen, [['ok'], ['cancel', false]]);

      // Another dialog took the layer while a confirmation was open: its
      // buttons, even with the same ids, answer nothing of the confirmation.
      window.App.utils.confirm('删除', '', () => seen.push(['late ok']), opts);
      window.App.utils.openModal('<button id="confirmCancel">x</button><button id="confirmOk">y</button>');
      doc.getElementById('confirmOk').click();
      doc.getElementById('confirmCancel').click();
      assert.deepEqual(seen, [['ok'], ['cancel', false]]);
      assert.ok(overlay.classList.contains('open'));
    });
  });
});

describe('page shell', () => {
  test('regions in document order inside the root, state with its initial values', () => {
    const window = loadPage();
    const doc = window.document;
    const root = doc.getElementById('app');
    assert.equal(doc.documentElement.lang, 'zh-CN');
    assert.equal(doc.title, '待办事项管理');
    const ids = Array.from(root.querySelectorAll('[id]')).map((el) => el.id);
    assert.deepEqual(ids, [
      'currentListName', 'btnArchiveToggle', 'sidebar', 'searchBox', 'searchInput', 'btnNewList', 'btnNewGroup',
      'btnExportData', 'navList',
      'resizer', 'content', 'toolbar', 'quickAdd', 'tableWrap', 'detailOverlay', 'detailPanel', 'modalOverlay', 'toastContainer'
    ]);
    const scripts = Array.from(doc.querySelectorAll('script[src]')).map((s) => s.getAttribute('src'));
    // The shared helpers and the keyboard rules first, then the modules in
    // their fixed order, the repeat rules before the modules that use them,
    // the search box's and the quick-add line's before the controller that
    // starts them.
    assert.deepEqual(scripts, ['ui', 'keys', 'icons', 'db', 'undo', 'recur', 'nav', 'checklist', 'fields', 'toolbar', 'table',
      'detail', 'search', 'export', 'trash', 'quickadd', 'app'].map((n) => `js/${n}.js`));
    assert.deepEqual(plain(window.App.state), {
      currentListId: null, lists: [], currentFields: [], currentItems: [],
      sortBy: 'createdAt', sortOrder: 'desc', filters: [], filterLogic: 'and',
      collapsedGroups: {}, groups: [], archivedLists: [], showArchivedView: false,
      virtualView: null, virtualItems: [], viewCounts: null,
      hideDone: false, lastListId: null, trashCount: null
    });
    assert.deepEqual(Object.keys(window.App.utils).sort(), [
      'closeModal', 'confirm', 'escapeHtml', 'formatDate', 'formatDateTime', 'formatTime',
      'openModal', 'parseDate', 'parseDateTime', 'parseTime', 'timeToParts', 'toast'
    ]);
  });
});

