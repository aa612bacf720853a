// Waits (bounded) until both servers answer, then checks that they serve the
// same documents at each pair of URLs given: "ours peers" pairs.
//   node check-same.js <ourURL> <peerURL> [<ourURL> <peerURL> ...]
'use strict';
const assert = require('assert');

async function get(url) {
  // json-server reads the whole 100,000-item file before it listens: on a
  // busy machine that takes tens of seconds.
  for (let i = 0; i < 900; i++) {
    try {
      const r = await fetch(url);
      if (r.ok) return r.json();
    } catch (e) {
      // not listening yet
    }
    await new Promise((ok) => setTimeout(ok, 100));
  }
  throw new Error(`no answer from ${url}`);
}

(async () => {
  const urls = process.argv.slice(2);
  for (let i = 0; i < urls.length; i += 2) {
    const [ours, peers] = await Promise.all([get(urls[i]), get(urls[i + 1])]);
    assert.deepStrictEqual(ours, peers, `${urls[i]} and ${urls[i + 1]} differ`);
    console.log(`same documents: ${urls[i]} = ${urls[i + 1]} (${ours.length} documents)`);
  }
})().catch((e) => {
  console.error(e.message);
  process.exit(1);
});
