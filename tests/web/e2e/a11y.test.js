// axe-core over the page in nine states, in the light and in the dark theme
// (the system's colour scheme as Chromium reports it): any critical or
// serious finding fails. The data holds every option colour as a text-only
// single choice and as a filled multiple choice, an overdue item, and long
// names, so that contrast is measured on what users really see.
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startSession, waitForList } = require('../helpers/browser');
const { blockingViolations, settle } = require('../helpers/axe');

const SEEDED = '示例列表';
const COLORS = ['red', 'orange', 'yellow', 'green', 'teal', 'blue', 'purple', 'pink', 'gray', 'dark'];
const DAY = 86400000;

// Each state is reached from the seeded list, drawn, with the mouse: what
// is measured here is the state, not the way to it (keyboard.test.js walks
// the ways).
const STATES = [
  { name: 'table', open: async () => {} },
  {
    name: 'detail panel',
    open: async (page) => {
      await page.click('#tableWrap tbody tr[data-item-id] td:nth-child(2)');
      await page.waitForSelector('#detailPanel.open .detail-body');
    }
  },
  {
    name: 'field manager',
    open: async (page) => {
      await page.click('#btnFieldMgr');
      await page.waitForSelector('#modalOverlay.open .field-list-item');
    }
  },
  {
    // The answer asked for when items hold a renamed option.
    name: 'option rename question',
    open: async (page) => {
      await page.click('#btnFieldMgr');
      await page.locator('#modalOverlay .field-list-item', { has: page.locator('.field-name', { hasText: /^状态$/ }) })
        .locator('[data-action="edit-field"]').click();
      await page.fill('#optionsList .option-row:nth-child(2) .option-input', '处理中');
      await page.click('#editFieldOk');
      await page.waitForSelector('#modalOverlay.open .rename-values #renameValuesUpdate');
    }
  },
  {
    name: 'archive asked from the rename dialog',
    open: async (page) => {
      const entry = '#navList .nav-item.active';
      await page.hover(entry);
      await page.click(`${entry} [data-action="rename-list"]`);
      await page.click('#renameListArchive');
      await page.waitForSelector('#modalOverlay.open .confirm-icon-plain');
    }
  },
  {
    name: 'filter menu',
    open: async (page) => {
      await page.click('#btnFilter');
      await page.click('#addFilter');
      await page.click('#addFilter');
      await page.waitForSelector('#filterMenu.open .filter-row + .filter-row');
    }
  },
  {
    name: 'new-list dialog',
    open: async (page) => {
      await page.click('#btnNewList');
      await page.waitForSelector('#modalOverlay.open #newListName');
    }
  },
  {
    // Rows with marks in names and in the line of another field, one chosen.
    name: 'search results',
    open: async (page) => {
      await page.click('#searchInput');
      await page.keyboard.type('颜色 选项');
      // The answer to the whole query, not to one typed before it: a later
      // answer draws the rows afresh, with none chosen.
      await page.waitForFunction(() => document.getElementById('currentListName').textContent === '搜索：颜色 选项' &&
        document.querySelectorAll('#searchResults [role="option"] .search-snippet .search-mark').length > 0);
      await page.keyboard.press('ArrowDown');
      await page.waitForSelector('#searchResults [aria-selected="true"]');
    }
  },
  {
    name: 'system view',
    open: async (page) => {
      await page.click('#navList [data-virtual="overdue"]');
      await page.waitForFunction(() => App.state.virtualView === 'overdue' &&
        document.querySelector('#tableWrap tbody tr[data-item-id]') !== null);
    }
  }
];

describe('accessibility: axe-core finds nothing critical or serious', { timeout: 600000 }, () => {
  let session;

  before(async () => {
    session = await startSession();
    const { api } = session.server;
    const [seeded] = await api('GET', '/api/lists');
    const fields = await api('GET', `/api/fields?listId=${seeded.id}`);
    const byKey = (k) => fields.find((f) => f.systemKey === k);
    const nameField = fields.find((f) => f.type === 'text');
    const options = COLORS.map((c) => ({ label: `选项${c}`, color: c }));
    const single = await api('POST', '/api/fields', {
      listId: seeded.id, name: '颜色单选', type: 'single-select', options, order: 6, visible: true
    });
    const multi = await api('POST', '/api/fields', {
      listId: seeded.id, name: '颜色多选', type: 'multi-select', options, order: 7, visible: true
    });
    const now = Date.now();
    // One row per colour as a text-only tag; the first also carries every
    // filled tag. The first is overdue and still open.
    for (let i = 0; i < COLORS.length; i++) {
      await api('POST', '/api/items', {
        listId: seeded.id,
        createdAt: now + i, updatedAt: now + i,
        data: {
          [nameField.id]: i === 0 ? '一个很长很长的事项名称，长到在表格里一定会被截断显示'.repeat(2) : `颜色 ${COLORS[i]}`,
          [byKey('dueDate').id]: now - DAY * (i + 1),
          [byKey('status').id]: '进行中',
          [single.id]: `选项${COLORS[i]}`,
          [multi.id]: i === 0 ? options.map((o) => o.label) : []
        }
      });
    }
    await api('POST', '/api/lists', { name: '另一个列表，名字很长很长很长很长很长很长很长很长', groupName: '工作分组', order: 1, createdAt: now });
    // A group with no list in it, and, in the first row (the newest), values
    // that are no longer options, as the panel marks them.
    await api('POST', '/api/groups', { name: '空的分组', createdAt: now });
    await api('POST', '/api/items', {
      listId: seeded.id, createdAt: now + 100, updatedAt: now + 100,
      data: { [nameField.id]: '旧值', [byKey('status').id]: '旧状态', [multi.id]: ['选项red', '已删的选项'] }
    });
  });

  after(async () => {
    if (session) await session.close();
  });

  for (const scheme of ['light', 'dark']) {
    for (const state of STATES) {
      test(`${state.name}, ${scheme} theme`, async () => {
        const { page, assertNoErrors } = await session.openPage({
          beforeLoad: (p) => p.emulateMedia({ colorScheme: scheme })
        });
        await waitForList(page, SEEDED);
        await state.open(page);
        await settle(page);
        // The theme really follows the scheme: a dark page in dark, a light one in light.
        const bodyLuma = await page.evaluate(() => {
          const [r, g, b] = getComputedStyle(document.body).backgroundColor.match(/\d+/g).map(Number);
          return (0.2126 * r + 0.7152 * g + 0.0722 * b) / 255;
        });
        if (scheme === 'dark') assert.ok(bodyLuma < 0.2, `dark theme body luminance ${bodyLuma}`);
        else assert.ok(bodyLuma > 0.8, `light theme body luminance ${bodyLuma}`);
        const found = await blockingViolations(page);
        assert.deepEqual(found, [], `${state.name} (${scheme}):\n${found.join('\n')}`);
        assertNoErrors();
      });
    }
  }
});
