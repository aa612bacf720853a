// The search box over 100,000 items, in Chromium against the real server.
//   node bench/client/search_bench.js [build/quillmark]
// The server starts on the search benchmark's database (bench/search/
// make-data.js, imported with -import): 20 lists of everyday work in
// Chinese. In the page, with no DevTools client attached, each query is
// typed as the last keystroke after a pause (the box's value set and its
// input event sent, as a key press does) and timed with the page's clock
// until the results are drawn and laid out. Two cases: a keystroke within
// a search (another text, every list's fields already read) and the first
// keystroke of a search (they are read beside the search). Beside them, the floor in the
// same page and run: the bare fetch and parse of the same route with the
// same query, nothing drawn.
// Environment: QM_BENCH_ITEMS (default 100000), QM_BENCH_RUNS (rounds over
// the queries, default 5), QM_BENCH_RESULTS (a file to which one JSON line
// per figure is appended).
'use strict';
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn, execFileSync } = require('node:child_process');

const ROOT = path.join(__dirname, '..', '..');
const BINARY = path.resolve(process.argv[2] || path.join(ROOT, 'build', 'quillmark'));
const { startDetachable, median, record, withStop } = require(path.join(ROOT, 'bench', 'chromium'));

const ITEMS = Number(process.env.QM_BENCH_ITEMS || 100000);
const RUNS = Number(process.env.QM_BENCH_RUNS || 5);
const TARGET_MS = 100;
const START_TIMEOUT_MS = 120000;
// Two Chinese characters (most searches), longer words, Latin, two words.
const QUERIES = ['报告', '客户', '合同', '市场调研', '供应商名单', 'review', 'API 张伟'];

// The server on a fresh copy of the executable and the imported database;
// resolves with its address once it serves.
async function startImported(dataFile) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quillmark-search-bench-'));
  const exe = path.join(dir, 'quillmark');
  fs.copyFileSync(BINARY, exe);
  fs.chmodSync(exe, 0o755);
  const child = spawn(exe, ['-import', dataFile], {
    cwd: dir, env: { ...process.env, QUILLMARK_NO_BROWSER: '1' }, stdio: ['ignore', 'pipe', 'pipe']
  });
  const stop = async () => {
    if (child.exitCode === null && child.signalCode === null) {
      const exited = new Promise((resolve) => child.once('exit', resolve));
      child.kill('SIGTERM');
      const timer = setTimeout(() => child.kill('SIGKILL'), 10000);
      await exited;
      clearTimeout(timer);
    }
    fs.rmSync(dir, { recursive: true, force: true });
  };
  try {
    const url = await new Promise((resolve, reject) => {
      let out = '';
      const timer = setTimeout(() => reject(new Error(`no address within ${START_TIMEOUT_MS} ms: ${out}`)), START_TIMEOUT_MS);
      child.stdout.on('data', (chunk) => {
        out += chunk;
        const m = out.match(/http:\/\/127\.0\.0\.1:\d+\/?/);
        if (m) {
          clearTimeout(timer);
          resolve(m[0].replace(/\/?$/, '/'));
        }
      });
      child.stderr.on('data', (chunk) => { out += chunk; });
      child.on('exit', (code) => {
        clearTimeout(timer);
        reject(new Error(`the server ended (${code}): ${out}`));
      });
    });
    child.stdout.resume();
    child.stderr.resume();
    return { url, stop };
  } catch (err) {
    await stop();
    throw err;
  }
}

// In the page, with no DevTools client attached.
async function measureSearch({ queries, runs }) {
  const input = document.getElementById('searchInput');
  const wrap = document.getElementById('tableWrap');
  const idle = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

  // One keystroke: the box holds the query and says so, as after a key
  // press; timed until the results (or the empty state) are drawn and laid
  // out.
  // `typed`: the texts before it, each sent `gapMs` apart; the time runs
  // from the last key until the query's own results are drawn.
  function keystroke(query, typed = [], gapMs = 0) {
    return new Promise((resolve, reject) => {
      const table = App.table;
      const own = { renderOther: table.renderOther, renderEmpty: table.renderEmpty };
      let timer = null;
      const restore = () => {
        clearTimeout(timer);
        Object.assign(table, own);
      };
      const title = document.getElementById('currentListName');
      const done = (name) => function (...args) {
        const out = own[name].apply(this, args);
        if (title.textContent !== '搜索：' + query) return out;
        // Reading a laid-out box makes the browser finish the layout now.
        const rows = wrap.querySelectorAll('.search-result');
        if (rows.length) rows[rows.length - 1].getBoundingClientRect();
        else wrap.getBoundingClientRect();
        const t1 = performance.now();
        restore();
        // The page's own part: from the search's answer to the drawn rows.
        const answers = performance.getEntriesByType('resource').filter((e) => e.name.includes('/api/search?'));
        const answered = answers.length ? answers[answers.length - 1].responseEnd : t0;
        resolve({ ms: t1 - t0, pageMs: t1 - Math.max(t0, answered), rows: rows.length });
        return out;
      };
      table.renderOther = done('renderOther');
      table.renderEmpty = done('renderEmpty');
      timer = setTimeout(() => {
        restore();
        reject(new Error(`no results for ${query} within 10 s`));
      }, 10000);
      const press = (text) => {
        input.value = text;
        input.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'insertText', data: text.slice(-1) }));
      };
      input.focus();
      let t0 = 0;
      (async () => {
        for (const text of typed) {
          press(text);
          await idle(gapMs);
        }
        t0 = performance.now();
        press(query);
      })();
    });
  }

  // Esc: the search ends, and the list comes back.
  async function endSearch() {
    input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    for (let i = 0; i < 200 && document.getElementById('searchResults'); i++) await idle(10);
    await idle(120);
  }

  async function floor(query) {
    const t0 = performance.now();
    await (await fetch(`/api/search?q=${encodeURIComponent(query)}&limit=50`)).json();
    return performance.now() - t0;
  }

  performance.setResourceTimingBufferSize(100000);
  // The first search after a start makes the server's copy of the texts.
  await keystroke(queries[0]);
  await endSearch();
  const out = { first: [], within: [], page: [], floor: [], burst: [], rows: {} };
  for (let r = 0; r < runs; r++) {
    for (let i = 0; i < queries.length; i++) {
      // A search's first keystroke, then, after a pause, another text typed
      // within the same search.
      const q = queries[i];
      const next = queries[(i + 1) % queries.length];
      out.first.push((await keystroke(q)).ms);
      await idle(120);
      const within = await keystroke(next);
      out.within.push(within.ms);
      out.page.push(within.pageMs);
      out.rows[next] = within.rows;
      out.floor.push(await floor(next));
      await endSearch();
    }
    // A word typed a key at a time, 30 ms apart (a fast typist): the answer
    // to the last key waits for the pause the box takes between keys.
    const word = 'review sprint';
    const keys = Array.from({ length: word.length - 1 }, (_, k) => word.slice(0, k + 1));
    out.burst.push((await keystroke(word, keys, 30)).ms);
    await endSearch();
  }
  return out;
}

async function main() {
  if (!fs.existsSync(BINARY)) throw new Error(`${BINARY} is missing: run "make build" first`);
  const dataFile = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'quillmark-search-data-')), 'data.json');
  execFileSync(process.execPath, [path.join(ROOT, 'bench', 'search', 'make-data.js'), dataFile, String(ITEMS)]);
  let server = null;
  let browser = null;
  const stop = async () => {
    if (browser) await browser.close().catch(() => {});
    if (server) await server.stop();
    fs.rmSync(path.dirname(dataFile), { recursive: true, force: true });
  };
  await withStop(stop, async () => {
    server = await startImported(dataFile);
    browser = await startDetachable();
    await browser.withPage(async (page) => {
      await page.goto(server.url);
      await page.waitForFunction(() => document.querySelector('#tableWrap table, #tableWrap .empty-state') !== null);
    });
    const m = await browser.run(measureSearch, { queries: QUERIES, runs: RUNS });
    const first = median(m.first);
    const within = median(m.within);
    const floor = median(m.floor);
    console.log(`search box over ${ITEMS} items in 20 lists; ${RUNS} rounds of ${QUERIES.length} queries (page's performance.now())`);
    for (const q of QUERIES) console.log(`  ${JSON.stringify(q)}: ${m.rows[q]} results drawn`);
    console.log(`  keystroke within a search to results drawn: median ${within.toFixed(1)} ms ` +
      `(${Math.min(...m.within).toFixed(1)}–${Math.max(...m.within).toFixed(1)})`);
    console.log(`  first keystroke of a search (fields read too): median ${first.toFixed(1)} ms ` +
      `(${Math.min(...m.first).toFixed(1)}–${Math.max(...m.first).toFixed(1)})`);
    const burst = median(m.burst);
    console.log(`  last of 13 keys typed 30 ms apart to its results drawn: median ${burst.toFixed(1)} ms ` +
      `(the box waits 50 ms after a key that follows another closely)`);
    console.log(`  of which the page's work after the answer (parse, rows, layout): median ${median(m.page).toFixed(1)} ms`);
    console.log(`  floor, fetch + parse of /api/search alone: median ${floor.toFixed(1)} ms`);
    console.log(`  ratio to the floor: ${(within / floor).toFixed(2)}x within a search, ${(first / floor).toFixed(2)}x first`);
    const kilo = ITEMS % 1000 === 0 ? `${ITEMS / 1000}k` : String(ITEMS);
    record(`search keystroke to results, ${kilo} items`, within, 'ms', `<= ${TARGET_MS} ms`, within <= TARGET_MS,
      'fetch + parse of /api/search', floor);
    record(`search last key of a word typed 30 ms a key, ${kilo} items`, burst, 'ms', `<= ${TARGET_MS} ms`, burst <= TARGET_MS,
      'fetch + parse of /api/search', floor);
    record(`search first keystroke (fields read too), ${kilo} items`, first, 'ms', `<= ${TARGET_MS} ms`, first <= TARGET_MS,
      'fetch + parse of /api/search', floor);
  });
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
