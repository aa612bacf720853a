// The recycle bin's figures, through the routes of a real server:
//   node bench/trash_bench.js [build/quillmark]
// - a list of 5,000 items (6 fields) moved into the bin (POST /api/trash)
//   and restored (POST /api/trash/{id}/restore), each against 200 ms;
// - the bin's bookkeeping beside a plain delete of a list just like it,
//   measured in the same rounds: the by-list routes for its items and its
//   fields, then its list row, as the page deleted a list before the bin.
// Rounds alternate the three; medians are reported. Figures are printed and
// appended as JSON lines to the file named by QM_BENCH_RESULTS when set.
// Every wait is bounded; the server started here is stopped on the way out.
'use strict';
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');

const BINARY = path.resolve(process.argv[2] || path.join(__dirname, '..', 'build', 'quillmark'));
const ITEMS = 5000;
const ROUNDS = Number(process.env.TRASH_ROUNDS || 11);
const TARGET_MS = 200;
const TARGET_RATIO = 1.1;
const START_TIMEOUT_MS = 60000;
const REQUEST_TIMEOUT_MS = 60000;

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'quillmark-trash-bench-'));
let child = null;

function emit(figure, value, unit, peer, peerValue, target, met) {
  const line = { group: 'trash', figure, value, unit, peer, peerValue, target, met };
  console.log(JSON.stringify(line));
  if (process.env.QM_BENCH_RESULTS) fs.appendFileSync(process.env.QM_BENCH_RESULTS, JSON.stringify(line) + '\n');
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// One list: its fields and ITEMS items, ids from `first`.
function listDocs(listId, firstField, firstItem) {
  const names = ['事项名称', '状态', '标签', '截止日期', '提醒时间', '备注'];
  const types = ['text', 'single-select', 'multi-select', 'date', 'datetime', 'text'];
  const fields = names.map((name, i) => ({
    id: firstField + i, listId, name, type: types[i], order: i + 1, visible: true,
    options: i === 1 ? [{ label: '未开始', color: 'gray' }, { label: '已完成', color: 'green', isEnd: true }] : []
  }));
  const items = [];
  for (let i = 0; i < ITEMS; i++) {
    const f = (k) => String(firstField + k);
    items.push({
      id: firstItem + i, listId, createdAt: 1767225600000 + i, updatedAt: 1767225600000 + i,
      data: {
        [f(0)]: `第 ${i} 件事：整理季度报告`, [f(1)]: i % 3 ? '未开始' : '已完成', [f(2)]: ['前端', '文档'],
        [f(3)]: 1767225600000 + (i % 90) * 86400000, [f(4)]: '09:30', [f(5)]: i % 5 ? '' : '与客户确认需求细节'
      }
    });
  }
  return { list: { id: listId, name: `列表 ${listId}`, groupName: null, order: listId, createdAt: 1 }, fields, items };
}

function request(port, method, target, body) {
  return new Promise((resolve, reject) => {
    const data = body === undefined ? undefined : JSON.stringify(body);
    const req = http.request({ host: '127.0.0.1', port, method, path: target, timeout: REQUEST_TIMEOUT_MS,
      headers: data ? { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(data) } : {} },
    (res) => {
      let text = '';
      res.setEncoding('utf8');
      res.on('data', (c) => { text += c; });
      res.on('end', () => (res.statusCode === 200 ? resolve(JSON.parse(text))
        : reject(new Error(`${method} ${target}: ${res.statusCode} ${text}`))));
    });
    req.on('timeout', () => req.destroy(new Error(`${method} ${target}: timed out`)));
    req.on('error', reject);
    if (data) req.write(data);
    req.end();
  });
}

async function timed(fn) {
  const t0 = process.hrtime.bigint();
  const out = await fn();
  return { ms: Number(process.hrtime.bigint() - t0) / 1e6, out };
}

function start() {
  const exe = path.join(work, 'quillmark');
  fs.copyFileSync(BINARY, exe);
  fs.chmodSync(exe, 0o755);
  // List 1 goes to the bin and back every round; lists 2.. are deleted plainly, one a round.
  const file = { lists: [], fields: [], items: [] };
  for (let l = 1; l <= ROUNDS + 1; l++) {
    const d = listDocs(l, (l - 1) * 6 + 1, (l - 1) * ITEMS + 1);
    file.lists.push(d.list);
    file.fields.push(...d.fields);
    file.items.push(...d.items);
  }
  fs.writeFileSync(path.join(work, 'data.json'), JSON.stringify(file));
  return new Promise((resolve, reject) => {
    child = spawn(exe, ['-import', path.join(work, 'data.json')], {
      cwd: work, env: { ...process.env, QUILLMARK_NO_BROWSER: '1', QUILLMARK_NO_TRAY: '1' },
      stdio: ['ignore', 'pipe', 'inherit']
    });
    const timer = setTimeout(() => reject(new Error('server did not start')), START_TIMEOUT_MS);
    let out = '';
    child.stdout.on('data', (c) => {
      out += c;
      const m = /http:\/\/127\.0\.0\.1:(\d+)/.exec(out);
      if (m) {
        clearTimeout(timer);
        resolve(Number(m[1]));
      }
    });
    child.on('exit', () => reject(new Error('server ended: ' + out)));
  });
}

async function main() {
  const port = await start();
  const toBin = [];
  const back = [];
  const plain = [];
  for (let r = 0; r < ROUNDS; r++) {
    const moved = await timed(() => request(port, 'POST', '/api/trash', { kind: 'list', id: 1 }));
    if (moved.out.counts.items !== ITEMS) throw new Error('the entry does not hold the items: ' + JSON.stringify(moved.out));
    toBin.push(moved.ms);
    const restored = await timed(() => request(port, 'POST', `/api/trash/${moved.out.id}/restore`));
    back.push(restored.ms);
    // The same amount of rows, deleted for good.
    const listId = r + 2;
    plain.push((await timed(async () => {
      await request(port, 'DELETE', `/api/items/by-list?listId=${listId}`);
      await request(port, 'DELETE', `/api/fields/by-list?listId=${listId}`);
      await request(port, 'DELETE', `/api/lists/${listId}`);
    })).ms);
  }
  const items = await request(port, 'GET', '/api/items?listId=1');
  if (items.length !== ITEMS) throw new Error(`list 1 came back with ${items.length} items`);
  const binMs = median(toBin);
  const plainMs = median(plain);
  console.log(`rounds: ${ROUNDS}; into the bin ${toBin.map((x) => x.toFixed(1)).join(' ')} ms; ` +
    `restore ${back.map((x) => x.toFixed(1)).join(' ')} ms; plain delete ${plain.map((x) => x.toFixed(1)).join(' ')} ms`);
  emit(`list of ${ITEMS} items into the bin (POST /api/trash)`, binMs, 'ms', null, null, `<= ${TARGET_MS} ms`,
    binMs <= TARGET_MS);
  emit(`list of ${ITEMS} items restored from the bin`, median(back), 'ms', null, null, `<= ${TARGET_MS} ms`,
    median(back) <= TARGET_MS);
  emit(`bin's bookkeeping: list of ${ITEMS} into the bin`, binMs, 'ms', 'plain delete (by-list routes)', plainMs,
    `<= ${TARGET_RATIO}x`, binMs <= TARGET_RATIO * plainMs);
}

main()
  .catch((e) => {
    console.error(e.stack || String(e));
    process.exitCode = 1;
  })
  .finally(() => {
    if (child && child.exitCode === null) child.kill('SIGTERM');
    setTimeout(() => fs.rmSync(work, { recursive: true, force: true }), 500);
  });
