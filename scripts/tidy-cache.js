// Remembers which C++ units clang-tidy found clean, so that a repeat lint
// checks only what changed (clang-tidy is minutes of a two-core machine).
//   node scripts/tidy-cache.js stale BUILD UNIT...   prints the units not known clean
//   node scripts/tidy-cache.js clean BUILD UNIT...   records the units as clean
// A unit's key is a hash of clang-tidy's version, .clang-tidy, its compile
// command and the text of every file the compiler read for it (the unit and
// all its headers, from the dependency file of the last build). A unit
// without a dependency file is always stale.
'use strict';
const { execFileSync } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');

const [mode, build, ...units] = process.argv.slice(2);
if (!['stale', 'clean'].includes(mode) || !build) {
  console.error('usage: tidy-cache.js stale|clean BUILD UNIT...');
  process.exit(2);
}
const root = path.resolve(__dirname, '..');
const cacheDir = path.join(build, 'tidy-clean');
const commands = new Map();
for (const entry of JSON.parse(fs.readFileSync(path.join(build, 'compile_commands.json'), 'utf8'))) {
  commands.set(path.resolve(entry.directory, entry.file), entry);
}
const common = crypto.createHash('sha256')
  .update(execFileSync('clang-tidy', ['--version']))
  .update(fs.readFileSync(path.join(root, '.clang-tidy')))
  .digest('hex');

const fileHashes = new Map();
function fileHash(file) {
  if (!fileHashes.has(file)) {
    let h = 'missing';
    try {
      h = crypto.createHash('sha256').update(fs.readFileSync(file)).digest('hex');
    } catch {
      // a header gone since the build: the key changes, the unit is stale
    }
    fileHashes.set(file, h);
  }
  return fileHashes.get(file);
}

// Make's syntax: "target: dep dep \" over several lines, spaces in names
// escaped with a backslash (none of ours have any).
function depsOf(entry) {
  const out = entry.command.match(/ -o (\S+)/);
  if (!out) return null;
  const depfile = path.resolve(entry.directory, out[1] + '.d');
  if (!fs.existsSync(depfile)) return null;
  const text = fs.readFileSync(depfile, 'utf8').replace(/\\\n/g, ' ');
  return text.slice(text.indexOf(':') + 1).trim().split(/\s+/).map((f) => path.resolve(entry.directory, f));
}

function keyOf(unit) {
  const entry = commands.get(path.resolve(root, unit));
  if (!entry) return null;
  const deps = depsOf(entry);
  if (!deps) return null;
  const h = crypto.createHash('sha256').update(common).update(entry.command);
  for (const f of [...new Set(deps)].sort()) h.update(f).update(fileHash(f));
  return h.digest('hex');
}

fs.mkdirSync(cacheDir, { recursive: true });
for (const unit of units) {
  const key = keyOf(unit);
  const marker = key && path.join(cacheDir, key);
  if (mode === 'stale') {
    if (!marker || !fs.existsSync(marker)) console.log(unit);
  } else if (marker) {
    fs.writeFileSync(marker, unit + '\n');
  }
}
