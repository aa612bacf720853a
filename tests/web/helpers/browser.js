// Debian's Chromium driven by playwright-core against the real server. A
// session owns one server and one browser; every page gets a context of its
// own (fresh local storage) and fails the test on any console error or
// uncaught page error.
const assert = require('node:assert/strict');
const { chromium } = require('playwright-core');
const { startServer } = require('./server');

const CHROMIUM = '/usr/bin/chromium';
const LAUNCH_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run'
];
// Generous: two cores may be busy with a build.
const TIMEOUT_MS = 20000;

async function startSession() {
  const server = await startServer();
  let browser;
  try {
    // Playwright gives every launch a fresh temporary profile.
    browser = await chromium.launch({ executablePath: CHROMIUM, args: LAUNCH_ARGS, headless: true, timeout: 60000 });
  } catch (err) {
    await server.stop();
    throw err;
  }
  const contexts = [];

  async function openPage({ viewport = { width: 1280, height: 800 }, beforeLoad } = {}) {
    const context = await browser.newContext({ viewport });
    contexts.push(context);
    context.setDefaultTimeout(TIMEOUT_MS);
    const page = await context.newPage();
    const errors = [];
    page.on('console', (msg) => {
      if (msg.type() !== 'error') return;
      errors.push(`console: ${msg.text()}`);
    });
    page.on('pageerror', (err) => errors.push(`page error: ${err.message}`));
    if (beforeLoad) await beforeLoad(page, context);
    await page.goto(server.url);
    return {
      page,
      context,
      errors,
      // Call at the end of a test: the page must have stayed free of errors.
      assertNoErrors: () => assert.deepEqual(errors, [], 'errors in the page')
    };
  }

  async function close() {
    for (const c of contexts) await c.close().catch(() => {});
    await browser.close().catch(() => {});
    await server.stop();
  }

  return { server, openPage, close };
}

// Waits until the page has drawn the first list: its title is shown.
async function waitForList(page, name) {
  await page.waitForFunction(
    (n) => document.getElementById('currentListName').textContent === n &&
      document.querySelector('#tableWrap table, #tableWrap .empty-state') !== null,
    name
  );
}

module.exports = { startSession, waitForList };
