// What the end-to-end files share on top of helpers/browser.js: a session
// for a block of tests, opening a page on a list, and waiting for a toast.
const { before, after } = require('node:test');
const { startSession, waitForList } = require('./browser');

// One server and browser for a block of tests (a describe, or a whole file),
// on a fresh database: started before its tests, closed after them.
// `setup(s)` stores what the block needs through the REST routes, keeping
// ids by name in `s.ids`; `helpers(s)`, when given, adds a file's own helpers
// to `s` before the tests run.
function useSession(setup, helpers) {
  const s = { ids: {} };
  s.api = (...args) => s.session.server.api(...args);
  // A page of its own, showing the named list: its entry is clicked once the
  // sidebar is drawn.
  s.openList = async (name, options) => {
    const opened = await s.session.openPage(options);
    const entry = `#navList .nav-item[data-list-id="${s.ids[name]}"]`;
    await opened.page.waitForSelector(entry);
    await opened.page.click(entry);
    await waitForList(opened.page, name);
    return opened;
  };
  if (helpers) helpers(s);
  before(async () => {
    s.session = await startSession();
    await setup(s);
  });
  after(async () => { if (s.session) await s.session.close(); });
  return s;
}

// Runs an action and waits for a toast of the given text that appears after
// it started. Added toasts are watched rather than counted: an older toast
// of the same text may vanish while the new one comes.
async function expectToast(page, text, action) {
  const key = await page.evaluate((t) => {
    const k = 'toastWatch' + Math.random().toString(36).slice(2);
    window[k] = false;
    const observer = new MutationObserver((records) => {
      // An undo toast's own text is beside its "撤销" button.
      const text = (n) => ((n.querySelector && n.querySelector('.toast-text')) || n).textContent;
      if (!records.some((r) => Array.from(r.addedNodes).some((n) => text(n) === t))) return;
      window[k] = true;
      observer.disconnect();
    });
    observer.observe(document.getElementById('toastContainer'), { childList: true });
    return k;
  }, text);
  await action();
  await page.waitForFunction((k) => window[k] === true, key);
}

module.exports = { useSession, expectToast };
