// axe-core (from the lock file) injected into a page in Chromium, run over
// the whole document once the page has settled, with the findings that
// block a user of assistive technology or low vision (impact critical or
// serious) returned as readable lines.
const fs = require('node:fs');

const AXE_SOURCE = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');
const BLOCKING = new Set(['critical', 'serious']);

// Waits until no CSS transition or animation runs: colour contrast is
// measured on what is drawn, and a panel half slid in or a dialog still
// fading in shows colours that are never seen at rest.
async function settle(page) {
  await page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running'));
}

// One line per element of every critical or serious violation:
// "rule (impact) selector: what to fix".
async function blockingViolations(page) {
  await settle(page);
  const hasAxe = await page.evaluate(() => typeof window.axe !== 'undefined');
  if (!hasAxe) await page.addScriptTag({ content: AXE_SOURCE });
  const violations = await page.evaluate(async () => {
    const result = await window.axe.run(document, { resultTypes: ['violations'] });
    return result.violations.map((v) => ({
      id: v.id,
      impact: v.impact,
      nodes: v.nodes.map((n) => ({ impact: n.impact, target: n.target.join(' '), summary: n.failureSummary }))
    }));
  });
  const lines = [];
  for (const v of violations) {
    for (const n of v.nodes) {
      const impact = n.impact || v.impact;
      if (!BLOCKING.has(impact)) continue;
      lines.push(`${v.id} (${impact}) ${n.target}: ${String(n.summary).replace(/\s+/g, ' ')}`);
    }
  }
  return lines;
}

module.exports = { blockingViolations, settle };
