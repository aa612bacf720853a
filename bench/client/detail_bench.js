// Opening the detail panel on an item of a long list, in Chromium against the
// real server: the page's own clock around App.detail.open plus the layout it
// forces, several rounds, median. Lists of 5,000, 10,000 and 20,000 items
// with 8 visible fields, beside a 100-item list measured in the same rounds
// as the reference for growth; all imported into one fresh database.
//   node bench/client/detail_bench.js [build/quillmark]
// With QM_BENCH_RESULTS naming a file, one JSON line per figure is appended.
'use strict';
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const ROOT = path.join(__dirname, '..', '..');
const { launch, median } = require(path.join(ROOT, 'bench', 'chromium'));
const BINARY = path.resolve(process.argv[2] || path.join(ROOT, 'build', 'quillmark'));
// The first list is the reference the others are compared with.
const SIZES = [100, 5000, 10000, 20000];
const TARGET_MS = 30;
const WARMUP = 3;
const RUNS = 31;
// Longer than the panel's 0.25 s slide.
const SETTLE_MS = 300;
const START_TIMEOUT_MS = 30000;
const LOAD_TIMEOUT_MS = 180000;

const BASE = 1765000000000;
const STATUS = [
  { label: '未开始', color: 'gray', isDefault: true, isEnd: false },
  { label: '进行中', color: 'blue', isDefault: false, isEnd: false },
  { label: '已完成', color: 'green', isDefault: false, isEnd: true }
];
const TAGS = ['设计', '前端', '后端', '测试'].map((label, i) => ({ label, color: ['red', 'blue', 'green', 'gray'][i] }));

// One list per size, each with the same eight visible fields of every kind
// the panel draws differently.
function makeImport() {
  const lists = [];
  const fields = [];
  const items = [];
  SIZES.forEach((size, n) => {
    const listId = n + 1;
    lists.push({ id: listId, name: `长列表 ${size}`, groupName: null, order: listId, createdAt: BASE + listId });
    const kinds = [
      ['事项名称', 'text', [], null], ['状态', 'single-select', STATUS, 'status'], ['标签', 'multi-select', TAGS, null],
      ['截止日期', 'date', [], 'dueDate'], ['提醒时间', 'datetime', [], null], ['进展', 'progress', [], 'progress'],
      ['编号', 'auto-number', [], 'number'], ['创建时间', 'created-time', [], 'createdAt']
    ];
    const ids = kinds.map(([name, type, options, systemKey], i) => {
      const id = fields.length + 1;
      const doc = { id, listId, name, type, options, order: i + 1, visible: true };
      if (systemKey) doc.systemKey = systemKey;
      fields.push(doc);
      return id;
    });
    for (let i = 0; i < size; i++) {
      items.push({
        id: items.length + 1,
        listId,
        createdAt: BASE - i * 60000,
        updatedAt: BASE - i * 60000,
        data: {
          [ids[0]]: `第 ${i} 项事项，名称写得稍长一些`,
          [ids[1]]: STATUS[i % 3].label,
          [ids[2]]: [TAGS[i % 4].label, TAGS[(i + 1) % 4].label],
          [ids[3]]: BASE + (i % 30) * 86400000,
          [ids[4]]: `${String(i % 24).padStart(2, '0')}:${String(i % 60).padStart(2, '0')}`,
          [ids[5]]: [{ text: '已与产品确认需求范围', at: BASE - 3600000 }, { text: '等待评审', at: BASE }]
        }
      });
    }
  });
  return { lists, fields, items };
}

function startServer(dir) {
  fs.copyFileSync(BINARY, path.join(dir, 'quillmark'));
  fs.chmodSync(path.join(dir, 'quillmark'), 0o755);
  const child = spawn('./quillmark', ['-import', 'import.json'], {
    cwd: dir, env: { ...process.env, QUILLMARK_NO_BROWSER: '1' }, stdio: ['ignore', 'pipe', 'pipe']
  });
  return new Promise((resolve, reject) => {
    let out = '';
    let err = '';
    const timer = setTimeout(() => { child.kill('SIGKILL'); reject(new Error(`no URL within ${START_TIMEOUT_MS} ms: ${err}`)); }, START_TIMEOUT_MS);
    child.stderr.on('data', (c) => { err += c; });
    child.stdout.on('data', (c) => {
      out += c;
      const nl = out.indexOf('\n');
      if (nl < 0) return;
      clearTimeout(timer);
      child.stdout.resume();
      resolve({ child, url: out.slice(0, nl).trim().replace(/\/?$/, '/') });
    });
    child.on('exit', (code) => { clearTimeout(timer); reject(new Error(`server exited (${code}): ${err}`)); });
  });
}

// A page of its own per list, so that the lists can be measured in turn,
// round by round: on a shared, busy machine every list then sees the same
// load, and the ratio to the small reference list is read per round.
async function openListPage(browser, url, listId) {
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  page.setDefaultTimeout(LOAD_TIMEOUT_MS);
  await page.goto(url);
  await page.waitForFunction(() => window.App && App.state.currentListId != null);
  await page.evaluate((id) => App.app.switchList(id), listId);
  const ids = await page.evaluate(() => App.state.currentItems.map((i) => i.id));
  return { page, ids };
}

// One opening as a user makes it, on a page at rest: timed with the page's
// clock, the panel's content built and the layout it forces. The panel is
// closed again, and its slide-out let finish, outside the timed part.
function openOnce(page, id) {
  return page.evaluate(async ([itemId, settleMs]) => {
    const panel = document.getElementById('detailPanel');
    document.body.offsetHeight;
    const t0 = performance.now();
    App.detail.open(itemId);
    panel.querySelector('.detail-footer').getBoundingClientRect();
    const t = performance.now() - t0;
    const fields = panel.querySelectorAll('.detail-field').length;
    App.detail.close();
    await new Promise((resolve) => setTimeout(resolve, settleMs));
    return { t, fields };
  }, [id, SETTLE_MS]);
}

async function main() {
  if (!fs.existsSync(BINARY)) throw new Error(`${BINARY} is missing: run "make build" first`);
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quillmark-detail-bench-'));
  let server = null;
  let browser = null;
  try {
    fs.writeFileSync(path.join(dir, 'import.json'), JSON.stringify(makeImport()));
    server = await startServer(dir);
    browser = await launch();
    const lists = [];
    for (let n = 0; n < SIZES.length; n++) {
      const l = await openListPage(browser, server.url, n + 1);
      if (l.ids.length !== SIZES[n]) throw new Error(`list ${n + 1} holds ${l.ids.length} items, not ${SIZES[n]}`);
      lists.push({ ...l, size: SIZES[n], times: [] });
    }
    for (let round = 0; round < WARMUP + RUNS; round++) {
      for (const l of lists) {
        const r = await openOnce(l.page, l.ids[(round * 7919) % l.ids.length]);
        if (r.fields !== 8) throw new Error(`the panel drew ${r.fields} fields, not 8`);
        if (round >= WARMUP) l.times.push(r.t);
      }
    }

    // On a shared machine the medians follow its load; the minimum and the
    // ratios to the reference say what the opening itself costs.
    console.log(`load average ${os.loadavg().map((x) => x.toFixed(1)).join(' ')} on ${os.cpus().length} cores`);
    const ref = lists[0];
    const results = [];
    console.log(`detail open, ${RUNS} rounds, lists measured in turn; reference: a ${ref.size}-item list, ` +
      `median ${median(ref.times).toFixed(2)} ms`);
    for (const l of lists.slice(1)) {
      const med = median(l.times);
      const ratio = median(l.times.map((t, i) => t / Math.max(ref.times[i], 0.1)));
      const k = `${l.size / 1000}k`;
      console.log(`detail open (${k} list): median ${med.toFixed(2)} ms, min ${Math.min(...l.times).toFixed(2)}, ` +
        `max ${Math.max(...l.times).toFixed(2)}; ${ratio.toFixed(2)}x the ${ref.size}-item list (target <= ${TARGET_MS} ms)`);
      results.push({ group: 'client', figure: `detail open (${k} list)`, value: Number(med.toFixed(2)), unit: 'ms',
        peer: '', peerValue: null, target: `<= ${TARGET_MS} ms`, met: med <= TARGET_MS });
    }
    if (process.env.QM_BENCH_RESULTS) {
      fs.appendFileSync(process.env.QM_BENCH_RESULTS, results.map((r) => JSON.stringify(r)).join('\n') + '\n');
    }
  } finally {
    if (browser) await browser.close().catch(() => {});
    if (server) {
      const child = server.child;
      child.removeAllListeners('exit');
      if (child.exitCode === null && child.signalCode === null) {
        const exited = new Promise((resolve) => child.once('exit', resolve));
        child.kill('SIGTERM');
        const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
        await exited;
        clearTimeout(timer);
      }
    }
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

main().catch((err) => {
  console.error(err.message);
  process.exitCode = 1;
});
