// Loads the real page into a jsdom window: the inline script of index.html
// runs as the page would run it, then the shared helpers (js/ui.js) and the
// keyboard rules (js/keys.js), which the page loads before any module, then
// the named scripts of web/js in the order given.
const fs = require('node:fs');
const path = require('node:path');
const { JSDOM } = require('jsdom');

const WEB = path.join(__dirname, '..', '..', '..', 'web');
const PAGE = fs.readFileSync(path.join(WEB, 'index.html'), 'utf8');

function loadPage(scripts = [], { url = 'http://127.0.0.1:31234/' } = {}) {
  // Without a resource loader jsdom skips the <script src> tags: only the
  // inline script runs here.
  const dom = new JSDOM(PAGE, { url, runScripts: 'dangerously', pretendToBeVisual: true });
  evalScripts(dom.window, ['ui', 'keys', ...scripts.filter((name) => name !== 'ui' && name !== 'keys')]);
  return dom.window;
}

function evalScripts(window, names) {
  for (const name of names) {
    window.eval(fs.readFileSync(path.join(WEB, 'js', name + '.js'), 'utf8'));
  }
}

const CLIENT = ['icons', 'db', 'undo', 'recur', 'checklist', 'fields', 'toolbar', 'table', 'detail', 'search', 'export', 'trash',
  'quickadd', 'app'];

// A recorder standing in for the sidebar module, which has its own tests,
// so the controller's calls to it can be seen.
function navRecorder(window) {
  const calls = [];
  window.App.nav = {
    init: () => calls.push('nav.init'),
    render: () => calls.push('nav.render')
  };
  return calls;
}

// Every module of the page but the sidebar, loaded once the document has
// finished loading, so the page's own start-up does not run and the test
// starts it when it wants to.
async function loadClient(window) {
  if (window.document.readyState === 'loading') {
    await new Promise((resolve) => window.document.addEventListener('DOMContentLoaded', resolve));
  }
  const calls = navRecorder(window);
  evalScripts(window, CLIENT);
  return calls;
}

module.exports = { loadPage, loadClient, evalScripts, navRecorder, CLIENT };
