#!/usr/bin/env node
// The quick-add line: the real server and page in headless Chromium, in a
// list with a date, time, repeat and priority field. Timed inside the page
// with performance.now(), no DevTools client attached while it runs.
//   node bench/client/quickadd_bench.js [build/quillmark]
// Figures:
// - parse: one App.quickAdd.parse call on a 100-character line, each phrase
//   the line reads padded to 100 characters with a name, p99 over the
//   phrases x 100 runs. Beside it, in the same runs, the floor of taking
//   the name at all: the same lines trimmed and their spaces folded.
//   Target <= 1 ms.
// - keystroke -> marks: the last character of a line typed into the box
//   (its value set and its input event sent, as a key press does) until the
//   marks and the summary are drawn and laid out, p99. Beside it, the same
//   keystroke into a plain input with no listener, laid out. Target <= 16 ms.
// - the page's size: every file the page loads (index.html, the stylesheet,
//   the scripts) as the server sends them, with and without what quick add
//   adds (its script, its rules in the stylesheet, its lines in the page).
//   Target: grows by <= 150 KB.
// With QM_BENCH_RESULTS naming a file, one JSON line per figure is appended.
'use strict';
const path = require('node:path');

const ROOT = path.join(__dirname, '..', '..');
process.env.QUILLMARK_TEST_BINARY = path.resolve(process.argv[2] || path.join(ROOT, 'build', 'quillmark'));
const { startServer } = require(path.join(ROOT, 'tests', 'web', 'helpers', 'server'));
const { startDetachable, record } = require(path.join(ROOT, 'bench', 'chromium'));

const RUNS = Number(process.env.QM_BENCH_RUNS || 100);
const PARSE_TARGET_MS = 1;
const KEY_TARGET_MS = 16;
const SIZE_TARGET_KB = 150;

// Every phrase of the issue, and the whole line.
const PHRASES = [
  '今天', '明天', '后天', '大后天', '昨天', '周五', '星期一', '礼拜三', '这周五', '下周一', '下下周三', '3天后', '两周后',
  '1个月后', '12月25日', '12月25号', '1/15', '2027-01-05', '2027年1月5日', '15号', '1月5号', '下个月15号', '月底', '月初',
  '年底', 'today', 'tomorrow', 'mon', 'next friday', 'in 3 days', 'dec 25', '下午3点', '15:30', '晚上8点半',
  '上午10点15分', '中午', '12点', '今晚', '明早', '3pm', '每天', '每个工作日', '工作日', '每周', '每周五', '每月',
  '每月15号', '每年', '每3天', '每2周', '每3个月', 'every day', 'every monday', '!高', '!1', '!!!', '#周报',
  '2月30日', '25点', '13月', '"明天" 的计划', '明天下午3点 写周报 每周 !高'
];
const FILLER = ' 整理需求文档发送客户 review the draft 和供应商核对报价单';
const LINES = PHRASES.map((p) => (p + FILLER.repeat(8)).slice(0, 100));

async function storeList(api) {
  const listId = (await api('POST', '/api/lists', { name: '周报', groupName: null, order: 1, createdAt: 1 })).id;
  const field = (name, type, extra = {}) => api('POST', '/api/fields', { listId, name, type, options: [], visible: true, ...extra });
  await field('名称', 'text', { order: 1 });
  await field('截止日期', 'date', { order: 2, systemKey: 'dueDate' });
  await field('时间', 'datetime', { order: 3 });
  await field('重复', 'single-select', { order: 4, systemKey: 'repeat',
    options: ['每天', '工作日', '每周', '每月', '每年'].map((label) => ({ label, color: 'gray' })) });
  await field('优先级', 'single-select', { order: 5, systemKey: 'priority',
    options: ['0-紧急', '1-重要', '2-一般', '3-低'].map((label) => ({ label, color: 'gray' })) });
  return listId;
}

// Runs inside the page.
async function measureInPage({ listId, lines, runs }) {
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const p99 = (xs) => {
    const s = [...xs].sort((a, b) => a - b);
    return s[Math.min(s.length - 1, Math.ceil(s.length * 0.99) - 1)];
  };
  const median = (xs) => {
    const s = [...xs].sort((a, b) => a - b);
    return s[Math.floor(s.length / 2)];
  };
  await App.app.switchList(listId);
  const now = new Date();

  // parse, and its floor, alternating line by line.
  const parse = [];
  const floor = [];
  let sink = 0;
  for (let run = 0; run < runs; run++) {
    for (const line of lines) {
      let t = performance.now();
      sink += App.quickAdd.parse(line, now).name.length;
      parse.push(performance.now() - t);
      t = performance.now();
      sink += line.replace(/\s+/g, ' ').trim().length;
      floor.push(performance.now() - t);
    }
  }
  // The mean of a whole pass, finer than the clock's steps.
  const t0 = performance.now();
  for (let run = 0; run < 10; run++) for (const line of lines) sink += App.quickAdd.parse(line, now).name.length;
  const mean = (performance.now() - t0) / (10 * lines.length);

  // One keystroke into the box, and into a plain input beside it.
  const box = /** @type {HTMLInputElement} */ (document.getElementById('quickAddInput'));
  const marks = document.querySelector('#quickAdd .quick-add-marks');
  const plain = document.createElement('input');
  plain.style.cssText = 'position: fixed; left: 0; bottom: 0; width: 600px';
  document.body.appendChild(plain);
  const key = [];
  const keyFloor = [];
  const markCounts = new Set();
  const keyRuns = Math.max(1, Math.floor(runs / 10));
  for (let run = 0; run < keyRuns; run++) {
    for (const line of lines) {
      box.value = line.slice(0, -1);
      box.dispatchEvent(new Event('input'));
      plain.value = line.slice(0, -1);
      await sleep(0);
      let t = performance.now();
      box.value = line;
      box.dispatchEvent(new Event('input', { bubbles: true }));
      marks.getBoundingClientRect();
      document.getElementById('quickAddSummary').getBoundingClientRect();
      key.push(performance.now() - t);
      markCounts.add(marks.querySelectorAll('mark').length);
      t = performance.now();
      plain.value = line;
      plain.dispatchEvent(new Event('input', { bubbles: true }));
      plain.getBoundingClientRect();
      keyFloor.push(performance.now() - t);
    }
  }
  box.value = '';
  box.dispatchEvent(new Event('input'));
  plain.remove();
  return {
    parseP99: p99(parse), parseMedian: median(parse), parseMean: mean, floorP99: p99(floor), calls: parse.length,
    keyP99: p99(key), keyMedian: median(key), keyFloorP99: p99(keyFloor), keys: key.length,
    marked: Math.max(...markCounts), sink
  };
}

// The page's files as served, and the part of them quick add brings.
async function pageSize(url) {
  const get = async (p) => Buffer.from(await (await fetch(new URL(p, url))).arrayBuffer());
  const html = await get('index.html');
  const text = html.toString('utf8');
  const scripts = [...text.matchAll(/<script src="([^"]+)"/g)].map((m) => m[1]);
  const css = await get('css/style.css');
  let total = html.length + css.length;
  let share = 0;
  for (const src of scripts) {
    const body = await get(src);
    total += body.length;
    if (/quickadd/.test(src)) share += body.length;
  }
  // Its lines in the page and its rules and colours in the stylesheet.
  share += text.split('\n').filter((l) => /quickAdd|quickadd/.test(l)).reduce((n, l) => n + Buffer.byteLength(l + '\n'), 0);
  const sheet = css.toString('utf8');
  const start = sheet.indexOf('/* ---------- Quick add ---------- */');
  const end = sheet.indexOf('@media (prefers-color-scheme: dark)', start);
  if (start >= 0 && end > start) share += Buffer.byteLength(sheet.slice(start, end));
  share += sheet.slice(end).split('\n').filter((l) => /--c-qa-/.test(l)).reduce((n, l) => n + Buffer.byteLength(l + '\n'), 0);
  return { total, share, files: scripts.length + 2 };
}

const round = (x, d = 3) => Math.round(x * 10 ** d) / 10 ** d;

async function main() {
  const server = await startServer();
  let browser;
  let raw;
  let size;
  try {
    const listId = await storeList(server.api);
    size = await pageSize(server.url);
    browser = await startDetachable();
    await browser.withPage(async (page) => {
      await page.goto(server.url);
      await page.waitForFunction(() => App.state.currentListId !== null);
    });
    raw = await browser.run(measureInPage, { listId, lines: LINES, runs: RUNS });
  } finally {
    if (browser) await browser.close().catch(() => {});
    await server.stop();
  }
  if (raw.marked < 4) throw new Error(`the box drew at most ${raw.marked} marks on the whole line`);
  const kb = (b) => b / 1024;
  const before = size.total - size.share;
  console.log(`\nquick add, ${LINES.length} lines of 100 characters`);
  console.log(`parse p99 per call            ${round(raw.parseP99)} ms   (median ${round(raw.parseMedian)}, mean ${round(raw.parseMean, 4)} ms, ${raw.calls} calls)`);
  console.log(`floor: name trimmed only p99  ${round(raw.floorP99)} ms`);
  console.log(`keystroke -> marks p99        ${round(raw.keyP99)} ms   (median ${round(raw.keyMedian)} ms, ${raw.keys} keys)`);
  console.log(`floor: plain input p99        ${round(raw.keyFloorP99)} ms`);
  console.log(`page (${size.files} files)            ${kb(before).toFixed(1)} KB before, ${kb(size.total).toFixed(1)} KB after, +${kb(size.share).toFixed(1)} KB`);
  record('quick add: parse, 100-char line, p99 per call', raw.parseP99, 'ms', `<= ${PARSE_TARGET_MS} ms`,
    raw.parseP99 <= PARSE_TARGET_MS, 'the name trimmed only', raw.floorP99);
  record('quick add: keystroke -> marks drawn, p99', raw.keyP99, 'ms', `<= ${KEY_TARGET_MS} ms`,
    raw.keyP99 <= KEY_TARGET_MS, 'a plain input, laid out', raw.keyFloorP99);
  record('quick add: page size after', kb(size.total), 'KB', `+ <= ${SIZE_TARGET_KB} KB`,
    kb(size.share) <= SIZE_TARGET_KB, 'the page without quick add', kb(before));
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
