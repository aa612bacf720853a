// What the client benchmarks share: Debian's Chromium launched as the tests
// launch it, measurements run with no DevTools client attached, medians.
'use strict';
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { chromium } = require('playwright-core');

const CHROMIUM = '/usr/bin/chromium';
const LAUNCH_ARGS = ['--no-sandbox', '--disable-gpu', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--no-first-run'];
const START_TIMEOUT_MS = 60000;
const POLL_MS = 500;
const RESIZE_WAIT_MS = 5000;
const DONE_TITLE = 'quillmark-bench: done';

// Playwright gives every launch a fresh temporary profile.
function launch() {
  return chromium.launch({ executablePath: CHROMIUM, args: LAUNCH_ARGS, headless: true, timeout: START_TIMEOUT_MS });
}

// A page under a DevTools client is not the page a user has: Playwright keeps
// the network, page and runtime agents enabled, and on this machine a 10 MB
// answer then took two to three times as long to arrive as with no client.
// So the browser is started on its own, with a DevTools port on loopback, and
// a client connects only to set a page up and to read results back; while a
// measurement runs, none is attached.
async function startDetachable(viewport = { width: 1280, height: 800 }) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'quillmark-bench-chromium-'));
  // A process group of its own, so that closing ends every process of it.
  const child = spawn(CHROMIUM, [...LAUNCH_ARGS, '--headless=new', '--remote-debugging-address=127.0.0.1',
    '--remote-debugging-port=0', `--user-data-dir=${profile}`, `--window-size=${viewport.width},${viewport.height}`,
    'about:blank'], { stdio: ['ignore', 'ignore', 'pipe'], detached: true });
  const endpoint = await new Promise((resolve, reject) => {
    let err = '';
    const timer = setTimeout(() => reject(new Error(`Chromium printed no DevTools address: ${err}`)), START_TIMEOUT_MS);
    child.stderr.on('data', (chunk) => {
      err += chunk;
      const m = err.match(/DevTools listening on (ws:\/\/\S+)/);
      if (m) {
        clearTimeout(timer);
        resolve(m[1]);
      }
    });
    child.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`Chromium exited (${code}): ${err}`));
    });
  });
  const http = 'http://' + new URL(endpoint).host;

  // Runs fn(page) with a client attached to the browser's one page.
  async function withPage(fn) {
    const browser = await chromium.connectOverCDP(endpoint, { timeout: START_TIMEOUT_MS });
    try {
      const page = browser.contexts()[0].pages()[0];
      page.setDefaultTimeout(120000);
      return await fn(page);
    } finally {
      await browser.close();  // a connected client only disconnects
    }
  }

  // Runs fn(arg) in the page (fn must stand alone, as for page.evaluate) and
  // resolves with its result. The client disconnects once fn has started; the
  // end is seen in the page's title through the DevTools port's list of
  // targets, which attaches nothing to the page.
  async function run(fn, arg, timeoutMs = 600000) {
    await withPage((page) => page.evaluate(`(() => {
      window.__benchTitle = document.title;
      window.__bench = undefined;
      Promise.resolve().then(() => (${fn})(${JSON.stringify(arg)})).then(
        (value) => { window.__bench = { value }; },
        (err) => { window.__bench = { error: String(err && err.stack || err) }; }
      ).then(() => { document.title = ${JSON.stringify(DONE_TITLE)}; });
    })()`));
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      await new Promise((resolve) => setTimeout(resolve, POLL_MS));
      const targets = await (await fetch(http + '/json/list')).json();
      if (targets.some((t) => t.type === 'page' && t.title === DONE_TITLE)) break;
      if (Date.now() > deadline) throw new Error(`the page did not finish within ${timeoutMs} ms`);
    }
    const result = await withPage((page) => page.evaluate(() => {
      document.title = window.__benchTitle;
      return window.__bench;
    }));
    if (result.error) throw new Error(result.error);
    return result.value;
  }

  // The window's frame takes part of --window-size; the window is grown so
  // that the page itself gets the viewport asked for.
  try {
    await withPage(async (page) => {
      const cdp = await page.context().newCDPSession(page);
      const { windowId } = await cdp.send('Browser.getWindowForTarget');
      const [dw, dh] = await page.evaluate(() => [outerWidth - innerWidth, outerHeight - innerHeight]);
      await cdp.send('Browser.setWindowBounds',
        { windowId, bounds: { width: viewport.width + dw, height: viewport.height + dh } });
      // The page sees the new size a little later, on a busy machine later still.
      let got = [];
      for (const deadline = Date.now() + RESIZE_WAIT_MS; ; await new Promise((r) => setTimeout(r, 50))) {
        got = await page.evaluate(() => [innerWidth, innerHeight]);
        if ((got[0] === viewport.width && got[1] === viewport.height) || Date.now() > deadline) break;
      }
      if (got[0] !== viewport.width || got[1] !== viewport.height) {
        throw new Error(`the page's viewport is ${got.join('x')}, not ${viewport.width}x${viewport.height}`);
      }
    });
  } catch (err) {
    await close();
    throw err;
  }

  async function close() {
    const exited = new Promise((resolve) => (child.exitCode !== null ? resolve() : child.once('exit', resolve)));
    try {
      process.kill(-child.pid, 'SIGTERM');
    } catch (err) {
      // already gone
    }
    await exited;
    // The group's last processes may still be writing to the profile.
    for (let i = 0; i < 50; i++) {
      try {
        process.kill(-child.pid, 0);
      } catch (err) {
        break;
      }
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    fs.rmSync(profile, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  }

  return { withPage, run, close };
}

// One figure of the client group, appended as a JSON line to the file named
// by QM_BENCH_RESULTS (bench/table.js prints them).
function record(figure, value, unit, target, met, peer = '', peerValue = null) {
  const file = process.env.QM_BENCH_RESULTS;
  if (!file) return;
  const round = (x) => (x === null ? null : Math.round(x * 100) / 100);
  const line = { group: 'client', figure, value: round(value), unit, peer, peerValue: round(peerValue), target, met };
  fs.appendFileSync(file, JSON.stringify(line) + '\n');
}

// Runs `body` with `stop` called on the way out, also when the run is
// interrupted, so the server and the browser it started never outlive it.
async function withStop(stop, body) {
  let pending = stop;
  const finish = async () => {
    const s = pending;
    pending = null;
    if (s) await s();
  };
  const onSignal = () => { finish().finally(() => process.exit(1)); };
  process.on('SIGINT', onSignal);
  process.on('SIGTERM', onSignal);
  try {
    return await body();
  } finally {
    process.off('SIGINT', onSignal);
    process.off('SIGTERM', onSignal);
    await finish();
  }
}

function median(xs) {
  const s = xs.slice().sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
}

module.exports = { launch, startDetachable, median, record, withStop };
