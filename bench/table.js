// Prints the one table of `make bench` from the JSON lines the benchmarks
// appended to a results file:
//   node bench/table.js <results.jsonl>
// Each line: {"group","figure","value","unit","peer","peerValue","target","met"}.
// The ratio is value / peer value; a line that is not JSON is shown as such.
'use strict';
const fs = require('node:fs');

const file = process.argv[2];
const rows = [];
const broken = [];
for (const line of (fs.existsSync(file) ? fs.readFileSync(file, 'utf8') : '').split('\n')) {
  if (!line.trim()) continue;
  try {
    rows.push(JSON.parse(line));
  } catch (e) {
    broken.push(line);
  }
}

function number(v, unit) {
  if (v === null || v === undefined || Number.isNaN(v)) return '—';
  const digits = Math.abs(v) >= 1000 ? 0 : Math.abs(v) >= 100 ? 1 : Math.abs(v) >= 1 ? 2 : 3;
  const text = Number(v).toLocaleString('en-US', { minimumFractionDigits: digits, maximumFractionDigits: digits });
  return unit === 'x' ? `${text}` : `${text} ${unit}`;
}

const cells = rows.map((r) => {
  const hasPeer = r.peerValue !== null && r.peerValue !== undefined && r.value !== null && r.value !== undefined;
  return [
    r.group || '',
    r.figure,
    r.value === null || r.value === undefined ? 'not built' : number(r.value, r.unit),
    r.peer ? `${r.peer}: ${number(r.peerValue, r.unit)}` : '',
    hasPeer && r.peerValue !== 0 ? `${(r.value / r.peerValue).toFixed(2)}x` : '',
    r.target || '',
    r.met === true ? 'met' : r.met === false ? 'MISSED' : '',
  ];
});
const head = ['group', 'figure', 'value', 'peer or floor (same run)', 'ratio', 'target', ''];
const widths = head.map((h, i) => Math.max(h.length, ...cells.map((c) => [...c[i]].length)));
const pad = (text, i) => text + ' '.repeat(widths[i] - [...text].length);
const line = (c) => c.map(pad).join('  ').trimEnd();
console.log(line(head));
console.log(widths.map((w) => '-'.repeat(w)).join('  '));
let group = null;
for (const c of cells) {
  if (group !== null && c[0] !== group) console.log('');
  group = c[0];
  console.log(line(c));
}
const missed = rows.filter((r) => r.met === false).length;
const met = rows.filter((r) => r.met === true).length;
console.log(`\n${rows.length} figures: ${met} targets met, ${missed} missed.`);
for (const b of broken) console.log(`not a result line: ${b}`);
