// The system views' gathering on the case table that the server's unit tests
// read too (tests/fixtures/views_cases.json): the page draws, in order, the
// rows the table names, when the view's route answers with everything (as a
// route that may answer more than a view holds can), and the sidebar shows
// the server's counts.
const { test, describe, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { loadPage, loadClient } = require('../helpers/dom');
const { fetchDouble } = require('../helpers/fetch-double');

const CASES = JSON.parse(fs.readFileSync(path.join(__dirname, '..', '..', 'fixtures', 'views_cases.json'), 'utf8'));
const ORIGINAL_TZ = process.env.TZ;

afterEach(() => {
  if (ORIGINAL_TZ === undefined) delete process.env.TZ;
  else process.env.TZ = ORIGINAL_TZ;
});

// "YYYY-MM-DDTHH:MM:SS.mmm" in local time.
function localMillis(text) {
  const m = /^(\d+)-(\d+)-(\d+)T(\d+):(\d+):(\d+)\.(\d+)$/.exec(text);
  assert.ok(m, text);
  const [y, mo, d, h, mi, s, ms] = m.slice(1).map(Number);
  return new Date(y, mo - 1, d, h, mi, s, ms).getTime();
}

// Every {"$local": text} replaced by its epoch milliseconds.
function resolveTimes(v) {
  if (Array.isArray(v)) return v.map(resolveTimes);
  if (v && typeof v === 'object') {
    const keys = Object.keys(v);
    if (keys.length === 1 && keys[0] === '$local') return localMillis(v.$local);
    return Object.fromEntries(keys.map((k) => [k, resolveTimes(v[k])]));
  }
  return v;
}

// The page's Date with "now" pinned; every other use behaves as usual.
function fixClock(window, nowMs) {
  const Real = window.Date;
  window.Date = class extends Real {
    constructor(...args) {
      if (args.length === 0) super(nowMs);
      else super(...args);
    }
    static now() {
      return nowMs;
    }
  };
}

async function pageOver(c, nowMs) {
  const window = loadPage();
  await loadClient(window);
  fixClock(window, nowMs);
  // What the store answers: active lists only; every field and item.
  const lists = c.lists.filter((l) => l.archived !== true);
  const docs = { lists, fields: c.fields, items: c.items };
  const double = fetchDouble(Object.fromEntries(['upcoming', 'overdue', 'today'].map((v) => [`GET /api/views/${v}`, docs])));
  window.fetch = double.fetch;
  for (const region of ['table', 'toolbar', 'detail']) window.App[region].init();
  return window;
}

describe('the case table shared with the server', () => {
  for (const raw of CASES.cases) {
    test(raw.name, async () => {
      if (raw.tz) process.env.TZ = raw.tz;
      const c = resolveTimes(raw);
      for (const check of c.checks) {
        const window = await pageOver(c, localMillis(check.now));
        for (const view of ['upcoming', 'overdue', 'today']) {
          await window.App.app.switchVirtualView(view);
          const ids = Array.from(window.App.state.virtualItems, (r) => r.id);
          assert.deepEqual(ids, check[view], `${view} at ${check.now}`);
        }
      }
    });
  }
});

describe('counts in the sidebar', () => {
  // A sidebar drawn by the real module, with the counts the server gives.
  async function sidebar(replies) {
    const window = loadPage();
    await loadClient(window);
    window.eval(fs.readFileSync(path.join(__dirname, '..', '..', '..', 'web', 'js', 'nav.js'), 'utf8'));
    let n = 0;
    const double = fetchDouble({ 'GET /api/views/counts': () => replies[Math.min(n++, replies.length - 1)] });
    window.fetch = double.fetch;
    window.App.state.lists = [{ id: 1, name: '工作', order: 1 }];
    window.App.nav.init();
    window.App.nav.render();
    // The day watch's timer is kept, not run.
    const timers = [];
    window.setTimeout = (fn, ms) => timers.push({ fn, ms });
    const shown = () => Object.fromEntries(Array.from(window.document.querySelectorAll('.nav-count'),
      (el) => [el.dataset.count, { text: el.textContent, danger: el.classList.contains('nav-count-danger') }]));
    return { window, App: window.App, requests: double.requests, timers, shown };
  }

  const settle = async (t) => {
    for (let i = 0; i < 20 && t.App.state.viewCounts === null; i++) await new Promise((r) => setImmediate(r));
    for (let i = 0; i < 5; i++) await new Promise((r) => setImmediate(r));
  };

  test('a number where a view holds items, none where it holds nothing; overdue in the danger colour', async () => {
    const t = await sidebar([{ upcoming: 3, overdue: 12, today: 0 }]);
    t.App.app.startViewCounts();
    await settle(t);
    assert.deepEqual(t.shown(), {
      upcoming: { text: '3', danger: false },
      overdue: { text: '12', danger: true },
      today: { text: '', danger: false }
    });
    // A full redraw keeps them.
    t.App.nav.render();
    assert.equal(t.shown().overdue.text, '12');
  });

  test('asked again after every write and when the day changes', async () => {
    const t = await sidebar([{ upcoming: 1, overdue: 1, today: 1 }, { upcoming: 0, overdue: 2, today: 1 },
      { upcoming: 5, overdue: 0, today: 0 }]);
    const asked = () => t.requests.filter((r) => r.url === '/api/views/counts').length;
    // Nothing is asked before the counts are started (the page's parts alone).
    await t.App.db.updateList({ id: 1, name: '工作' }).catch(() => {});
    assert.equal(asked(), 0);

    t.App.app.startViewCounts();
    await settle(t);
    assert.equal(asked(), 1);
    await t.App.db.updateList({ id: 1, name: '工作' }).catch(() => {}); // refused (404) still counts as a write tried
    await settle(t);
    assert.equal(asked(), 2);
    assert.deepEqual([t.shown().upcoming.text, t.shown().overdue.text], ['', '2']);

    // The day watch waits at most an hour a step; a step that finds a new
    // day asks again.
    assert.equal(t.timers.length, 1);
    assert.ok(t.timers[0].ms > 0 && t.timers[0].ms <= 3600000, String(t.timers[0].ms));
    t.timers[0].fn();
    await settle(t);
    assert.equal(asked(), 2, 'the same day: nothing asked');
    fixClock(t.window, Date.now() + 86400000);
    t.timers[t.timers.length - 1].fn();
    await settle(t);
    assert.equal(asked(), 3);
    assert.deepEqual(t.shown().upcoming, { text: '5', danger: false });
  });
});
