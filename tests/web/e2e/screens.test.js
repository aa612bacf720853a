// A wide list (ten visible fields) at 1024, 1280 and 1920 px, light and
// dark: the table region scrolls sideways when the columns do not fit, the
// row actions stay in view at its right edge, and a screenshot of each is
// saved under tests/out/ for a look at both themes.
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startSession, waitForList } = require('../helpers/browser');
const { settle } = require('../helpers/axe');

const OUT = path.join(__dirname, '..', '..', 'out');
const WIDE = '十列宽表';
const DAY = 86400000;

describe('wide tables at three widths, in both themes', { timeout: 300000 }, () => {
  let session;
  let wideId;

  before(async () => {
    session = await startSession();
    const { api } = session.server;
    const now = Date.now();
    const list = await api('POST', '/api/lists', { name: WIDE, groupName: '工作', order: 1, createdAt: now });
    wideId = list.id;
    const add = (order, name, type, extra = {}) => api('POST', '/api/fields', {
      listId: wideId, name, type, options: [], order, visible: true, ...extra
    });
    const f = {
      num: await add(1, '序号', 'auto-number', { systemKey: 'number' }),
      name: await add(2, '事项名称', 'text'),
      due: await add(3, '截止日期', 'date', { systemKey: 'dueDate' }),
      status: await add(4, '状态', 'single-select', {
        systemKey: 'status',
        options: [
          { label: '未开始', color: 'gray', isDefault: true, isEnd: false },
          { label: '进行中', color: 'blue', isDefault: false, isEnd: false },
          { label: '已完成', color: 'green', isDefault: false, isEnd: true }
        ]
      }),
      owner: await add(5, '负责人', 'text'),
      tags: await add(6, '标签', 'multi-select', { options: [{ label: '前端', color: 'purple' }, { label: '紧急', color: 'red' }] }),
      place: await add(7, '地点', 'text'),
      note: await add(8, '备注', 'text'),
      time: await add(9, '时间', 'datetime'),
      progress: await add(10, '进展', 'progress', { systemKey: 'progress' })
    };
    const rows = [
      ['整理季度报告并发给所有相关同事审阅', now - DAY, '进行中'],
      ['今天要交的设计稿', now, '未开始'],
      ['已经完成的事项', now - 2 * DAY, '已完成'],
      ['下周的评审会议', now + 5 * DAY, '未开始']
    ];
    for (let i = 0; i < rows.length; i++) {
      const [name, due, status] = rows[i];
      await api('POST', '/api/items', {
        listId: wideId, createdAt: now - i, updatedAt: now - i,
        data: {
          [f.name.id]: name, [f.due.id]: due, [f.status.id]: status,
          [f.owner.id]: '张三丰', [f.tags.id]: ['前端', '紧急'], [f.place.id]: '北京市海淀区中关村大街一号',
          [f.note.id]: '这是一段比较长的备注文字，用来撑开表格的宽度', [f.time.id]: '14:30',
          [f.progress.id]: [{ text: '开始处理，已联系相关负责人', at: now - 3600000 }]
        }
      });
    }
  });

  after(async () => {
    if (session) await session.close();
  });

  for (const scheme of ['light', 'dark']) {
    for (const width of [1024, 1280, 1920]) {
      test(`${width} px, ${scheme}`, async () => {
        const { page, assertNoErrors } = await session.openPage({
          viewport: { width, height: 760 },
          beforeLoad: (p) => p.emulateMedia({ colorScheme: scheme })
        });
        await waitForList(page, '示例列表');
        await page.click(`#navList .nav-item[data-list-id="${wideId}"]`);
        await waitForList(page, WIDE);
        await settle(page);
        const geo = await page.evaluate(() => {
          const wrap = document.getElementById('tableWrap');
          const wr = wrap.getBoundingClientRect();
          const actions = Array.from(wrap.querySelectorAll('tbody tr[data-item-id] td:last-child'))
            .map((td) => td.getBoundingClientRect());
          return {
            overflow: wrap.scrollWidth > wrap.clientWidth,
            wrapRight: wr.right,
            wrapLeft: wr.left,
            actions: actions.map((r) => [r.left, r.right])
          };
        });
        assert.equal(geo.actions.length, 4);
        // Every row's action cell lies inside the region, scrolled or not.
        for (const [left, right] of geo.actions) {
          assert.ok(left >= geo.wrapLeft && right <= geo.wrapRight + 0.5, `actions at ${left}-${right}, region ends at ${geo.wrapRight}`);
        }
        if (width === 1024) assert.ok(geo.overflow, 'ten columns do not fit at 1024 px: the region scrolls sideways');
        if (geo.overflow) {
          // Scrolled all the way left the actions are still pinned at the right edge.
          await page.$eval('#tableWrap', (w) => { w.scrollLeft = 0; });
          const right = await page.$eval('#tableWrap tbody tr[data-item-id] td:last-child', (td) => td.getBoundingClientRect().right);
          assert.ok(right <= geo.wrapRight + 0.5);
        }
        fs.mkdirSync(OUT, { recursive: true });
        await page.screenshot({ path: path.join(OUT, `a11y-${scheme}-${width}.png`) });
        assertNoErrors();
      });
    }
  }
});
