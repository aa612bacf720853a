// Runs the real server: build/quillmark copied into a fresh temp folder, so
// it starts on an empty todo.db beside itself and seeds the sample list.
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

// QUILLMARK_TEST_BINARY points the suites at another build of the server.
const BINARY = process.env.QUILLMARK_TEST_BINARY || path.join(__dirname, '..', '..', '..', 'build', 'quillmark');
const START_TIMEOUT_MS = 20000;
const STOP_TIMEOUT_MS = 5000;

// Resolves with the first line the child prints, or rejects when it exits
// or stays silent too long.
function firstLine(child, timeoutMs) {
  return new Promise((resolve, reject) => {
    let out = '';
    let err = '';
    const timer = setTimeout(() => finish(new Error(`no URL printed within ${timeoutMs} ms; stderr: ${err}`)), timeoutMs);
    function finish(error, line) {
      clearTimeout(timer);
      child.stdout.off('data', onOut);
      child.off('exit', onExit);
      if (error) reject(error);
      else resolve(line);
    }
    function onOut(chunk) {
      out += chunk;
      const nl = out.indexOf('\n');
      if (nl >= 0) finish(null, out.slice(0, nl).trim());
    }
    function onExit(code, signal) {
      finish(new Error(`server exited (${code ?? signal}) before printing its URL; stderr: ${err}`));
    }
    child.stdout.setEncoding('utf8');
    child.stderr.setEncoding('utf8');
    child.stdout.on('data', onOut);
    child.stderr.on('data', (chunk) => { err += chunk; });
    child.on('exit', onExit);
  });
}

async function startServer() {
  if (!fs.existsSync(BINARY)) throw new Error(`${BINARY} is missing: run "make build" first`);
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quillmark-web-'));
  const exe = path.join(dir, 'quillmark');
  fs.copyFileSync(BINARY, exe);
  fs.chmodSync(exe, 0o755);
  const child = spawn(exe, [], {
    cwd: dir,
    env: Object.assign({}, process.env, { QUILLMARK_NO_BROWSER: '1' }),
    stdio: ['ignore', 'pipe', 'pipe']
  });
  let url;
  try {
    url = await firstLine(child, START_TIMEOUT_MS);
    if (!/^http:\/\/127\.0\.0\.1:\d+\/?$/.test(url)) throw new Error(`unexpected first line: ${JSON.stringify(url)}`);
  } catch (err) {
    await stop(child, dir);
    throw err;
  }
  // Keep draining the pipes so the server never blocks on a full one.
  child.stdout.resume();
  child.stderr.resume();
  const base = url.replace(/\/$/, '');
  return {
    url: base + '/',
    // A JSON request straight to the REST routes, for setting up data.
    api: async (method, route, body) => {
      const res = await fetch(base + route, {
        method,
        headers: { 'Content-Type': 'application/json' },
        body: body === undefined ? undefined : JSON.stringify(body)
      });
      const text = await res.text();
      if (!res.ok) throw new Error(`${method} ${route}: ${res.status} ${text}`);
      return JSON.parse(text);
    },
    stop: () => stop(child, dir)
  };
}

async function stop(child, dir) {
  if (child.exitCode === null && child.signalCode === null) {
    const exited = new Promise((resolve) => child.once('exit', resolve));
    child.kill('SIGTERM');
    const timer = setTimeout(() => child.kill('SIGKILL'), STOP_TIMEOUT_MS);
    await exited;
    clearTimeout(timer);
  }
  fs.rmSync(dir, { recursive: true, force: true });
}

module.exports = { startServer };
