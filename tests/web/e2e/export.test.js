// Taking data out of the page, in Chromium against the real server: the
// sidebar's "导出数据" saves exactly what GET /api/export answers, under the
// server's name; the toolbar's "导出CSV" saves the table as shown (visible
// fields in their order, the filter and sort in force, values as read);
// a refused export is reported and saves nothing; the CSV control exists in
// list mode only.
const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { parse } = require('csv-parse/sync');
const { useSession, expectToast } = require('../helpers/e2e');

const LIST = '导出/测试:清单';
const HOUR = 3600000;

// The saved file of a download the action starts, with its suggested name.
async function download(page, action) {
  const [dl] = await Promise.all([page.waitForEvent('download'), action()]);
  const file = await dl.path();
  return { name: dl.suggestedFilename(), bytes: fs.readFileSync(file) };
}

const today = (page) => page.evaluate(() => {
  const d = new Date();
  const p = (n) => String(n).padStart(2, '0');
  return `${d.getFullYear()}${p(d.getMonth() + 1)}${p(d.getDate())}`;
});

describe('export', { timeout: 600000 }, () => {
  const s = useSession(async (s) => {
    const list = await s.api('POST', '/api/lists', { name: LIST, groupName: null, order: 0, createdAt: 1 });
    s.ids[LIST] = list.id;
    const field = async (name, type, order, extra = {}) =>
      String((await s.api('POST', '/api/fields', { listId: list.id, name, type, options: [], order, visible: true, ...extra })).id);
    const states = [{ label: '未开始', color: 'gray' }, { label: '进行中', color: 'blue' }, { label: '已完成', color: 'green' }];
    // Stored out of display order; the hidden one would be the first column.
    const f = s.ids.f = {
      due: await field('截止日期', 'date', 4),
      name: await field('事项名称', 'text', 2),
      secret: await field('内部备注', 'text', 1, { visible: false }),
      state: await field('状态', 'single-select', 3, { options: states }),
      time: await field('提醒', 'datetime', 5),
      tags: await field('标签', 'multi-select', 6, { options: [{ label: '前端' }, { label: '后端' }] }),
      log: await field('进展', 'progress', 7),
      num: await field('编号', 'auto-number', 8),
      created: await field('创建时间', 'created-time', 9)
    };
    const base = new Date(2026, 2, 1, 9, 0).getTime();
    const rows = [
      ['写周报', '进行中', new Date(2026, 2, 3).getTime(), '9:15', ['前端'], [{ text: '初稿', at: base }, { text: '=已提交, "待审"', at: base - HOUR }]],
      ['周会纪要', '未开始', new Date(2026, 2, 1).getTime(), '14:00', [], []],
      ['-报销单\n附发票', '进行中', null, '', ['后端', '前端'], []],
      ['整理模板', '已完成', new Date(2026, 2, 5).getTime(), '', [], []],
      ['@提醒 张三', '进行中', new Date(2026, 1, 28).getTime(), '23:05', [], [{ text: '已联系', at: base }]]
    ];
    s.items = [];
    let t = base;
    for (const [name, state, due, time, tags, log] of rows) {
      t += 60000;
      const data = { [f.name]: name, [f.state]: state, [f.due]: due, [f.time]: time, [f.tags]: tags, [f.log]: log, [f.secret]: '不应导出' };
      const { id } = await s.api('POST', '/api/items', { listId: list.id, data, createdAt: t, updatedAt: t });
      s.items.push({ id, createdAt: t, name, state, due, time, tags, log });
    }
  });

  test('导出数据 saves exactly what GET /api/export answers, under its name', async () => {
    const { page, assertNoErrors } = await s.openList(LIST);
    const button = page.locator('#sidebar .sidebar-header #btnExportData');
    assert.equal(await button.getAttribute('aria-label'), '导出数据');
    assert.equal(await button.getAttribute('title'), '导出数据');
    const saved = await download(page, () => button.click());
    const res = await fetch(new URL('/api/export', s.session.server.url));
    const want = Buffer.from(await res.arrayBuffer());
    const disposition = res.headers.get('content-disposition');
    assert.equal(saved.name, /filename="([^"]+)"/.exec(disposition)[1]);
    assert.match(saved.name, /^quillmark-\d{8}\.json$/);
    assert.ok(saved.bytes.equals(want), `the saved file (${saved.bytes.length} bytes) equals the answer (${want.length} bytes)`);
    assert.ok(JSON.parse(saved.bytes.toString('utf8')).items.some((i) => i.data[s.ids.f.name] === '-报销单\n附发票'));
    assertNoErrors();
  });

  test('a refused export shows the failure toast and saves nothing', async () => {
    const { page } = await s.openList(LIST);
    let downloads = 0;
    page.on('download', () => downloads++);
    await page.route('**/api/export', (route) => route.fulfill({ status: 500, contentType: 'text/plain', body: 'disk I/O error\n' }));
    await expectToast(page, '操作失败：500 disk I/O error', () => page.click('#btnExportData'));
    assert.equal(downloads, 0);
    // The button works again once the store answers.
    await page.unroute('**/api/export');
    const saved = await download(page, () => page.click('#btnExportData'));
    assert.match(saved.name, /^quillmark-\d{8}\.json$/);
  });

  test('导出CSV saves the table as shown: visible fields in order, filter and sort applied', async () => {
    const { page, assertNoErrors } = await s.openList(LIST);
    const f = s.ids.f;
    // The filter (状态 = 进行中) and the sort (事项名称, descending) through
    // the toolbar and the column head, as a user sets them.
    await page.click('#btnFilter');
    await page.click('#addFilter');
    await page.selectOption('#filterMenu select[data-type="field"]', f.state);
    await page.selectOption('#filterMenu select[data-type="value"]', '进行中');
    await page.click('#currentListName');
    const head = `#tableWrap th[data-sort-key="field_${f.name}"]`;
    await page.click(head);
    await page.click(head);
    await page.waitForFunction((sel) => document.querySelector(sel + ' .sort-indicator') !== null, head);
    const shownIds = await page.$$eval('#tableWrap tbody tr[data-item-id]', (rows) => rows.map((r) => Number(r.dataset.itemId)));

    // By keyboard: the button is a button, Enter presses it.
    await page.focus('#btnExportCsv');
    assert.equal(await page.locator('#btnExportCsv').textContent(), '导出CSV');
    const saved = await download(page, () => page.keyboard.press('Enter'));
    assert.equal(saved.name, `导出_测试_清单-${await today(page)}.csv`);
    assert.deepEqual([...saved.bytes.subarray(0, 3)], [0xef, 0xbb, 0xbf], 'UTF-8 byte-order mark');
    const text = saved.bytes.toString('utf8').slice(1);
    assert.ok(!text.includes('不应导出') && !text.includes('内部备注'), 'the hidden field is left out');
    const records = parse(text, { record_delimiter: '\r\n', relax_column_count: false });

    const localText = (ts, withTime) => {
      const d = new Date(ts);
      const p = (n) => String(n).padStart(2, '0');
      const day = `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}`;
      return withTime ? `${day} ${p(d.getHours())}:${p(d.getMinutes())}` : day;
    };
    const neutral = (v) => (/^[=+\-@\t\r]/.test(v) ? `'${v}` : v);
    // The rows the table shows, in its order (its own filter and sort).
    const byId = new Map(s.items.map((i) => [i.id, i]));
    const kept = s.items.filter((i) => i.state === '进行中');
    assert.deepEqual(shownIds, kept.map((i) => i.id).sort((a, b) => (byId.get(a).name < byId.get(b).name ? 1 : -1)),
      'the table shows the kept items by name, descending');
    const expected = shownIds.map((id) => byId.get(id)).map((i) => [
      neutral(i.name), i.state, i.due === null ? '' : localText(i.due), i.time === '9:15' ? '09:15' : i.time,
      i.tags.join(', '), i.log.length ? neutral(i.log[i.log.length - 1].text) : '', `#${i.id}`, localText(i.createdAt, true)
    ]);
    assert.deepEqual(records[0], ['事项名称', '状态', '截止日期', '提醒', '标签', '进展', '编号', '创建时间']);
    assert.deepEqual(records.slice(1), expected);
    assertNoErrors();
  });

  test('导出CSV is offered in list mode only', async () => {
    const { page } = await s.openList(LIST);
    assert.equal(await page.locator('#toolbar #btnExportCsv').count(), 1);
    await page.click('#navList .nav-system-item[data-virtual="today"]');
    await page.waitForFunction(() => document.querySelector('#toolbar .virtual-rule-banner-toolbar') !== null);
    assert.equal(await page.locator('#btnExportCsv').count(), 0);
    await page.click('#btnArchiveToggle');
    await page.waitForFunction(() => App.state.showArchivedView === true);
    assert.equal(await page.locator('#btnExportCsv').count(), 0);
    // The data export stays in the sidebar header in every mode.
    assert.equal(await page.locator('#btnExportData').isVisible(), true);
  });
});
