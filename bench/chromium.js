// What the client benchmarks share: Debian's Chromium launched as the tests
// launch it, pages measured without the DevTools network agent, medians.
'use strict';
const { chromium } = require('playwright-core');

const LAUNCH_ARGS = ['--no-sandbox', '--disable-gpu', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--no-first-run'];

// Playwright gives every launch a fresh temporary profile.
function launch() {
  return chromium.launch({ executablePath: '/usr/bin/chromium', args: LAUNCH_ARGS, headless: true, timeout: 60000 });
}

// Playwright has the DevTools network agent record every response of a page,
// which copies each body to the agent: on this machine a 1 MB answer then
// arrives about twice as slowly, a 10 MB one a third more slowly. A user's
// browser has no agent attached, so pages that fetch are measured without it.
async function withoutNetworkTracking(page) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Network.disable');
}

function median(xs) {
  const s = xs.slice().sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
}

module.exports = { launch, withoutNetworkTracking, median };
