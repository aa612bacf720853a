// The server's figures, each beside its peer or floor measured in the same run:
//   node bench/server_bench.js [build/quillmark] [build/bench/server_probe]
// - cold start to first answer (median of several starts) and idle resident
//   memory, on a database of 100,000 items imported beforehand;
// - the bulk read GET /api/items/all: first read after start, mean, fastest,
//   CPU and peak resident memory, alternating with the SQLite scan floor on
//   the same file (server_probe bulk);
// - small reads at 8 connections, beside json-server serving the same
//   documents (wrk);
// - GET /api/export beside the bulk read, and snapshots of the same database
//   beside a plain copy of it, with the latency of writes during them
//   (backup_probe);
// - read and write latencies under 64 keep-alive clients mixing reads with
//   item creates, replaces and deletes (server_probe mix), on a database of
//   its own with lists of tens of items, the size the reliability load test
//   works on (the 100,000 items would make each list read a bulk read).
// Figures are printed, and appended as JSON lines to the file named by
// QM_BENCH_RESULTS when set. Every wait is bounded; every process started
// here is stopped on the way out.
'use strict';
const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');

const HERE = __dirname;
const BINARY = path.resolve(process.argv[2] || path.join(HERE, '..', 'build', 'quillmark'));
const PROBE = path.resolve(process.argv[3] || path.join(path.dirname(BINARY), 'bench', 'server_probe'));
const BACKUP_PROBE = path.join(path.dirname(PROBE), 'backup_probe');
const ITEMS = 100000;
// The mixed load's database: 8 lists of about 40 items.
const MIX_ITEMS = 300;
const MIX_SMALL_LIST = 40;
const SMALL_SECS = Number(process.env.SMALL_SECS || 5);
const MIX_SECS = Number(process.env.MIX_SECS || 10);
const BULK_RUNS = Number(process.env.BULK_RUNS || 10);
const STARTS = 5;
const START_TIMEOUT_MS = 60000;

const children = new Set();
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'quillmark-server-bench-'));

function emit(figure, value, unit, peer, peerValue, target, met) {
  const file = process.env.QM_BENCH_RESULTS;
  if (!file) return;
  const line = { group: 'server', figure, value, unit, peer, peerValue, target, met };
  fs.appendFileSync(file, JSON.stringify(line) + '\n');
}

const sleep = (ms) => new Promise((ok) => setTimeout(ok, ms));
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

function track(child) {
  children.add(child);
  child.on('exit', () => children.delete(child));
  return child;
}

async function stop(child) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const exited = new Promise((ok) => child.once('exit', ok));
  child.kill('SIGTERM');
  const timer = setTimeout(() => child.kill('SIGKILL'), 10000);
  await exited;
  clearTimeout(timer);
}

function get(url) {
  return new Promise((ok, fail) => {
    const req = http.get(url, (res) => {
      res.resume();
      res.on('end', () => ok(res.statusCode));
    });
    req.on('error', fail);
    req.setTimeout(30000, () => req.destroy(new Error(`no answer from ${url}`)));
  });
}

// Starts Quillmark in folder `dir`, where make-data wrote its files and the
// executable was copied; resolves when GET /api/lists answers, with the time
// that took from the spawn.
async function startQuillmark(args = [], dir = work) {
  const started = process.hrtime.bigint();
  const child = track(spawn(path.join(dir, 'quillmark'), args, {
    cwd: dir,
    env: { ...process.env, QUILLMARK_NO_BROWSER: '1' },
    stdio: ['ignore', 'pipe', 'pipe'],
  }));
  let out = '';
  let err = '';
  child.stdout.on('data', (d) => { out += d; });
  child.stderr.on('data', (d) => { err += d; });
  const deadline = Date.now() + START_TIMEOUT_MS;
  for (;;) {
    const url = out.split('\n')[0];
    if (url.startsWith('http://')) {
      try {
        if (await get(`${url}/api/lists`) === 200) {
          const ms = Number(process.hrtime.bigint() - started) / 1e6;
          return { child, url, port: Number(url.split(':').pop()), ms };
        }
      } catch (e) {
        // not answering yet
      }
    }
    if (child.exitCode !== null || Date.now() > deadline) {
      throw new Error(`quillmark did not start: ${err}`);
    }
    await sleep(1);
  }
}

function statusMb(pid, field) {
  const m = fs.readFileSync(`/proc/${pid}/status`, 'utf8').match(new RegExp(`^${field}:\\s+(\\d+) kB`, 'm'));
  return m ? Number(m[1]) / 1024 : null;
}

function freePort() {
  return new Promise((ok) => {
    const s = net.createServer().listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => ok(port));
    });
  });
}

// Its standard output; a failure unless it exits with 0 or `tolerant` is set.
function run(cmd, args, tolerant = false) {
  return new Promise((ok, fail) => {
    const child = track(spawn(cmd, args, { stdio: ['ignore', 'pipe', 'inherit'] }));
    let out = '';
    child.stdout.on('data', (d) => { out += d; });
    child.on('exit', (code) => (code === 0 || tolerant ? ok(out) : fail(new Error(`${cmd} ${args[0]} exited with ${code}`))));
  });
}

// One wrk run: { rps, mean, p50, p99, min, errors } (times in ms).
async function wrk(url, connections, secs) {
  const out = await run('wrk', [`-t${Math.min(connections, 2)}`, `-c${connections}`, `-d${secs}s`, '--timeout', '30s',
    '-s', path.join(HERE, 'peer', 'report.lua'), url]);
  const [rps, mean, p50, p99, min, errors] = out.trim().split('\n').pop().split(' ').map(Number);
  if (errors) throw new Error(`${url}: ${errors} failed requests`);
  return { rps, mean, p50, p99, min };
}

// Writes make-data's files for `items` items into `dir` with a copy of the
// executable, and imports them. The import runs in its own process, so that
// every later start opens a database that is already there, as a user's
// start does.
async function prepare(dir, items, smallList) {
  fs.mkdirSync(dir, { recursive: true });
  execFileSync('node', [path.join(HERE, 'peer', 'make-data.js'), dir, String(items), String(smallList)]);
  fs.copyFileSync(BINARY, path.join(dir, 'quillmark'));
  const importer = await startQuillmark(['-import', 'import.json'], dir);
  // Its daily snapshot taken, as a user's database has one: the later starts
  // find none due and copy nothing while they are measured.
  const deadline = Date.now() + START_TIMEOUT_MS;
  const daily = /^todo-\d{8}-\d{4}\.db$/;
  const snapshotted = () => fs.existsSync(path.join(dir, 'backups')) &&
    fs.readdirSync(path.join(dir, 'backups')).some((name) => daily.test(name));
  while (!snapshotted() && Date.now() < deadline) await sleep(50);
  if (!snapshotted()) throw new Error(`no daily snapshot in ${dir}/backups`);
  await stop(importer.child);
}

async function main() {
  await prepare(work, ITEMS, 20);

  const starts = [];
  let idleMb = null;
  let server = null;
  for (let i = 0; i < STARTS; i++) {
    server = await startQuillmark();
    starts.push(server.ms);
    if (i < STARTS - 1) {
      await stop(server.child);
    } else {
      await sleep(500);
      idleMb = statusMb(server.child.pid, 'VmRSS');
    }
  }
  const startMs = median(starts);
  console.log(`cold start to first answer: median ${startMs.toFixed(1)} ms of ${STARTS} (${starts.map((s) => s.toFixed(1)).join(', ')}); idle resident memory ${idleMb.toFixed(1)} MB`);
  emit('cold start to first answer (median)', startMs, 'ms', '', null, '<= 19.6 ms (before)', startMs <= 19.6);
  emit('idle resident memory', idleMb, 'MB', '', null, '<= 9.8 MB (before)', idleMb <= 9.8);

  // The server has answered GET /api/lists only: its first bulk read is next.
  process.stdout.write(await run(PROBE, ['bulk', path.join(work, 'todo.db'), String(server.port),
    String(server.child.pid), String(BULK_RUNS)]));

  const peerPort = await freePort();
  const peer = `http://127.0.0.1:${peerPort}`;
  track(spawn(path.join(HERE, 'node_modules', '.bin', 'json-server'),
    ['--quiet', '--host', '127.0.0.1', '--port', String(peerPort), path.join(work, 'db.json')],
    { stdio: 'ignore' }));
  execFileSync('node', [path.join(HERE, 'peer', 'check-same.js'), `${server.url}/api/lists`, `${peer}/lists`,
    `${server.url}/api/items?listId=1`, `${peer}/items?listId=1`], { stdio: 'inherit', timeout: 120000 });

  const fmt = (r) => `${r.rps.toFixed(0).padStart(8)} req/s  mean ${r.mean.toFixed(2)} ms  p99 ${r.p99.toFixed(2)} ms`;
  for (const [label, ours, theirs] of [
    ['GET /api/lists, 8 connections', '/api/lists', '/lists'],
    ['GET /api/items?listId= (20 items), 8 connections', '/api/items?listId=1', '/items?listId=1'],
  ]) {
    const a = await wrk(server.url + ours, 8, SMALL_SECS);
    const b = await wrk(peer + theirs, 8, SMALL_SECS);
    console.log(`${label}\n  quillmark   ${fmt(a)}\n  json-server ${fmt(b)}\n  ratio ${(a.rps / b.rps).toFixed(1)}x (target >= 3x)`);
    emit(label, a.rps, 'req/s', 'json-server', b.rps, '>= 3x peer', a.rps >= 3 * b.rps);
  }

  // The export beside the bulk read, and snapshots of this database with
  // writes going on.
  process.stdout.write(await run(BACKUP_PROBE, ['export', String(server.port), String(BULK_RUNS)]));
  process.stdout.write(await run(BACKUP_PROBE, ['snapshot', path.join(work, 'todo.db'), String(server.port), '5']));

  await stop(server.child);

  // Errors under the load are one of its figures, not the end of the run.
  const mixDir = path.join(work, 'mix');
  await prepare(mixDir, MIX_ITEMS, MIX_SMALL_LIST);
  const mixServer = await startQuillmark([], mixDir);
  process.stdout.write(await run(PROBE, ['mix', String(mixServer.port), '64', String(MIX_SECS)], true));
  await stop(mixServer.child);

  const sizes = [
    ['Linux', BINARY],
    ['Windows', path.join(path.dirname(BINARY), '..', 'build-win', 'quillmark.exe')],
  ];
  for (const [system, file] of sizes) {
    const built = fs.existsSync(file);
    const mb = built ? fs.statSync(file).size / (1 << 20) : null;
    console.log(`executable size, ${system}: ${built ? `${mb.toFixed(2)} MB (${path.relative(process.cwd(), file)})` : 'not built'}`);
    emit(`executable size, ${system}${built ? '' : ' (not built: make windows)'}`, mb, 'MB', '', null, '', null);
  }
}

async function cleanup() {
  await Promise.all([...children].map(stop));
  fs.rmSync(work, { recursive: true, force: true });
}

main().then(cleanup, async (e) => {
  console.error(e.message);
  await cleanup();
  process.exitCode = 1;
});
for (const signal of ['SIGINT', 'SIGTERM']) process.on(signal, () => cleanup().then(() => process.exit(1)));
