// Peak memory of request bodies at once: the executable from outside, each
// measurement on a fresh server in a fresh folder, its peak resident set
// (VmHWM) read before and after.
//   node bench/body_bench.js [build/quillmark]
// Bodies are of the costliest shape, one array of 15 MB of one-digit numbers
// (about 60 times its size while it is decoded and stored):
//   - one body alone: the peer of the next figure;
//   - four such bodies at once, with 32 small ones (64 KB) beside them: large
//     bodies are read in turn, so the peak stays near that of one, about
//     1 GB (target: at most 1.3 times one alone; when they were all read
//     together, four took about four times one);
//   - four such bodies posted cross-site (a page on another site): refused
//     from their head, so the peak hardly moves (target: under 16 MB, less
//     than one body; read before their refusal, they took 57 MB).
// Figures go to QM_BENCH_RESULTS when set, and are printed. Every wait is
// bounded; every process started here is stopped on the way out.
'use strict';
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');

const BINARY = path.resolve(process.argv[2] || path.join(__dirname, '..', 'build', 'quillmark'));
const LARGE_MB = 15;
const LARGE = 4;
const SMALL = 32;
const SMALL_KB = 64;
const TIMEOUT_MS = 300000;

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'quillmark-body-bench-'));
const children = new Set();

function emit(figure, value, unit, peer, peerValue, target, met) {
  console.log(`${figure}: ${value.toFixed(1)} ${unit}` +
              (peer ? ` (${peer}: ${peerValue.toFixed(1)} ${unit})` : '') + ` target ${target}: ${met ? 'met' : 'MISSED'}`);
  const file = process.env.QM_BENCH_RESULTS;
  if (!file) return;
  const line = { group: 'bodies', figure, value, unit, peer, peerValue, target, met };
  fs.appendFileSync(file, JSON.stringify(line) + '\n');
}

const sleep = (ms) => new Promise((ok) => setTimeout(ok, ms));

// {"values":[1,2,...]} of about `bytes` bytes.
function numberArray(bytes) {
  const n = Math.floor((bytes - 12) / 2);
  return Buffer.from(`{"values":[${'1,'.repeat(n - 1)}1]}`);
}

async function start(name) {
  const dir = path.join(work, name);
  fs.mkdirSync(dir);
  fs.copyFileSync(BINARY, path.join(dir, 'quillmark'));
  fs.chmodSync(path.join(dir, 'quillmark'), 0o755);
  const child = spawn(path.join(dir, 'quillmark'), [], {
    cwd: dir,
    env: { ...process.env, QUILLMARK_NO_BROWSER: '1' },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  children.add(child);
  child.on('exit', () => children.delete(child));
  let out = '';
  child.stdout.on('data', (d) => { out += d; });
  const deadline = Date.now() + 60000;
  while (!out.includes('\n')) {
    if (child.exitCode !== null || Date.now() > deadline) throw new Error('quillmark did not start');
    await sleep(10);
  }
  return { child, port: Number(out.split('\n')[0].split(':').pop()) };
}

async function stop(child) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const exited = new Promise((ok) => child.once('exit', ok));
  child.kill('SIGTERM');
  const timer = setTimeout(() => child.kill('SIGKILL'), 10000);
  await exited;
  clearTimeout(timer);
}

function hwmMb(pid) {
  const m = fs.readFileSync(`/proc/${pid}/status`, 'utf8').match(/^VmHWM:\s+(\d+) kB/m);
  return Number(m[1]) / 1024;
}

// Resolves with the status, or with 0 when the server closed the connection
// before the whole body was sent (as it does after refusing one).
function post(port, body, headers = {}) {
  return new Promise((ok, fail) => {
    const req = http.request({
      host: '127.0.0.1', port, method: 'POST', path: '/api/groups', agent: false,
      headers: { 'Content-Length': body.length, ...headers },
    }, (res) => {
      res.resume();
      res.on('end', () => ok(res.statusCode));
    });
    req.on('error', (e) => (e.code === 'EPIPE' || e.code === 'ECONNRESET' ? ok(0) : fail(e)));
    req.setTimeout(TIMEOUT_MS, () => req.destroy(new Error('no answer')));
    req.end(body);
  });
}

// The rise of the peak resident set while `send` runs against a fresh server.
async function peakRise(name, send) {
  const { child, port } = await start(name);
  try {
    const before = hwmMb(child.pid);
    const statuses = await send(port);
    return { rise: hwmMb(child.pid) - before, statuses };
  } finally {
    await stop(child);
  }
}

async function main() {
  const large = numberArray(LARGE_MB << 20);
  const small = numberArray(SMALL_KB << 10);

  const one = await peakRise('one', async (port) => [await post(port, large)]);
  const many = await peakRise('many', (port) => Promise.all([
    ...Array.from({ length: LARGE }, () => post(port, large)),
    ...Array.from({ length: SMALL }, () => post(port, small)),
  ]));
  const crossSite = await peakRise('cross-site', (port) => Promise.all(
    Array.from({ length: LARGE }, () => post(port, large, { Origin: 'http://evil.example', 'Sec-Fetch-Site': 'cross-site' }))));

  if (!one.statuses.every((s) => s === 200) || !many.statuses.every((s) => s === 200)) {
    throw new Error(`bodies not taken: ${one.statuses} ${many.statuses}`);
  }
  if (crossSite.statuses.some((s) => s === 200)) throw new Error('a cross-site body was taken');

  // Read in turn, the large bodies cost about what one does; the small ones
  // and the allocator's arenas of the threads add a little.
  emit(`peak rise, ${LARGE} bodies of ${LARGE_MB} MB + ${SMALL} of ${SMALL_KB} KB at once`, many.rise, 'MB',
       'one body alone', one.rise, '<= 1.3x one alone', many.rise <= 1.3 * one.rise);
  emit(`peak rise, ${LARGE} cross-site bodies of ${LARGE_MB} MB at once`, crossSite.rise, 'MB',
       null, null, '< 16 MB', crossSite.rise < 16);
}

main()
  .catch((e) => {
    console.error(e.stack || String(e));
    process.exitCode = 1;
  })
  .finally(async () => {
    for (const child of children) await stop(child);
    fs.rmSync(work, { recursive: true, force: true });
  });
