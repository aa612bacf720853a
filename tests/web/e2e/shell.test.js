// The page shell in Chromium against the real server on a fresh database.
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startSession, waitForList } = require('../helpers/browser');

const OUT = path.join(__dirname, '..', '..', 'out');
const SEEDED = '示例列表';
const SECOND = '第二个列表';

describe('web client shell', { timeout: 240000 }, () => {
  let session;
  let seededId;
  let secondId;

  before(async () => {
    session = await startSession();
    const { api } = session.server;
    [{ id: seededId }] = await api('GET', '/api/lists');
    const second = await api('POST', '/api/lists', { name: SECOND, groupName: null, order: 2, createdAt: Date.now() });
    secondId = second.id;
    const field = await api('POST', '/api/fields', {
      listId: secondId, name: '名称', type: 'text', options: [], order: 1, visible: true
    });
    await api('POST', '/api/items', { listId: secondId, data: { [field.id]: '买菜' }, createdAt: Date.now(), updatedAt: Date.now() });
  });

  after(async () => {
    if (session) await session.close();
  });

  const settingsOf = (page) => page.evaluate(() => {
    const s = App.state;
    return { listId: s.currentListId, sortBy: s.sortBy, sortOrder: s.sortOrder, filters: s.filters, filterLogic: s.filterLogic };
  });
  const openList = async (page, id, name) => {
    await page.click(`.nav-item[data-list-id="${id}"]`);
    await waitForList(page, name);
  };

  test('the page opens the seeded list with its title, fields and items', async () => {
    const { page, assertNoErrors } = await session.openPage();
    await waitForList(page, SEEDED);
    assert.equal(await page.title(), '待办事项管理');
    assert.deepEqual(await page.$$eval('#tableWrap thead .col-label', (els) => els.map((e) => e.textContent)),
      ['序号', '事项名称', '截止日期', '状态', '进展']);
    const names = await page.$$eval('#tableWrap tbody tr td:nth-child(2)', (tds) => tds.map((td) => td.textContent));
    assert.deepEqual(names.sort(), ['完成需求文档', '搭建项目骨架', '设计原型评审'].sort());
    assert.ok(await page.isVisible('#btnNewItem'));
    assert.deepEqual(await settingsOf(page),
      { listId: seededId, sortBy: 'createdAt', sortOrder: 'desc', filters: [], filterLogic: 'and' });
    // The light theme is in force: pale slate page, white top bar, 240 px sidebar.
    const look = await page.evaluate(() => ({
      body: getComputedStyle(document.body).backgroundColor,
      topbar: getComputedStyle(document.querySelector('.topbar')).backgroundColor,
      sidebar: document.getElementById('sidebar').getBoundingClientRect().width
    }));
    assert.deepEqual(look, { body: 'rgb(241, 245, 249)', topbar: 'rgb(255, 255, 255)', sidebar: 240 });
    fs.mkdirSync(OUT, { recursive: true });
    await page.screenshot({ path: path.join(OUT, 'web-shell.png') });
    assertNoErrors();
  });

  test('each list comes back with its own settings from local storage', async () => {
    const { page, assertNoErrors } = await session.openPage();
    await waitForList(page, SEEDED);
    // What the sort menu does after a change: set the state, save it.
    await page.evaluate(() => {
      Object.assign(App.state, { sortBy: 'field_1', sortOrder: 'asc', filters: [{ fieldId: 1, operator: 'contains', value: '文档' }], filterLogic: 'or' });
      App.app.saveListSettings();
    });
    const seededSettings = { listId: seededId, sortBy: 'field_1', sortOrder: 'asc', filters: [{ fieldId: 1, operator: 'contains', value: '文档' }], filterLogic: 'or' };

    await openList(page, secondId, SECOND);
    assert.deepEqual(await settingsOf(page),
      { listId: secondId, sortBy: 'createdAt', sortOrder: 'desc', filters: [], filterLogic: 'and' });

    await openList(page, seededId, SEEDED);
    assert.deepEqual(await settingsOf(page), seededSettings);

    await page.reload();
    await waitForList(page, SEEDED);
    assert.deepEqual(await settingsOf(page), seededSettings);
    assert.equal(await page.evaluate((id) => localStorage.getItem('todo_settings_' + id), secondId), null,
      'opening a list stores nothing');
    assertNoErrors();
  });

  test('the resizer keeps the sidebar between 180 and 400 px', async () => {
    const { page, assertNoErrors } = await session.openPage();
    await waitForList(page, SEEDED);
    const width = () => page.evaluate(() => document.getElementById('sidebar').getBoundingClientRect().width);
    const box = await page.locator('#resizer').boundingBox();
    const x = box.x + box.width / 2;
    const y = box.y + box.height / 2;

    await page.mouse.move(x, y);
    await page.mouse.down();
    assert.deepEqual(await page.evaluate(() => [
      document.getElementById('resizer').classList.contains('dragging'), document.body.style.cursor
    ]), [true, 'col-resize']);
    for (const [dx, want] of [[-500, 180], [-59, 181], [900, 400], [159, 399], [50, 290]]) {
      await page.mouse.move(x + dx, y, { steps: 2 });
      assert.equal(await width(), want, `moved by ${dx}`);
    }
    await page.mouse.up();
    assert.deepEqual(await page.evaluate(() => [
      document.getElementById('resizer').classList.contains('dragging'), document.body.style.cursor
    ]), [false, '']);
    await page.mouse.move(x + 300, y);
    assert.equal(await width(), 290, 'the drag ends on release');

    await page.reload();
    await waitForList(page, SEEDED);
    assert.equal(await width(), 240);
    assertNoErrors();
  });

  test('toasts stack newest lowest and each vanishes 2.8 s after it appeared', async () => {
    const { page, assertNoErrors } = await session.openPage();
    await waitForList(page, SEEDED);
    // Times are taken inside the page, so a busy test process does not skew them.
    await page.evaluate(() => {
      window.toastLog = [];
      const box = document.getElementById('toastContainer');
      new MutationObserver((records) => {
        for (const r of records) {
          r.addedNodes.forEach((n) => window.toastLog.push(['add', n.textContent, performance.now()]));
          r.removedNodes.forEach((n) => window.toastLog.push(['remove', n.textContent, performance.now()]));
        }
      }).observe(box, { childList: true });
      App.utils.toast('第一条', 'success');
      setTimeout(() => App.utils.toast('第二条', 'error'), 300);
      setTimeout(() => App.utils.toast('第三条'), 600);
    });
    // All three in, and their slide-in finished.
    await page.waitForFunction(() => document.querySelectorAll('#toastContainer .toast').length === 3 &&
      document.getAnimations().every((a) => a.playState !== 'running'));
    const boxes = await page.$$eval('#toastContainer .toast', (els) => els.map((e) => {
      const r = e.getBoundingClientRect();
      return { text: e.textContent, cls: e.className, top: r.top, bottom: r.bottom, right: r.right };
    }));
    const view = page.viewportSize();
    assert.deepEqual(boxes.map((b) => [b.text, b.cls]),
      [['第一条', 'toast toast-success'], ['第二条', 'toast toast-error'], ['第三条', 'toast toast-info']]);
    for (let i = 1; i < boxes.length; i++) assert.ok(boxes[i].top >= boxes[i - 1].bottom, 'newest lowest');
    for (const b of boxes) assert.ok(Math.abs(b.right - (view.width - 20)) <= 1, `right edge at ${b.right}`);
    assert.ok(Math.abs(boxes[2].bottom - (view.height - 20)) <= 1, `bottom edge at ${boxes[2].bottom}`);

    await page.waitForFunction(() => document.querySelectorAll('#toastContainer .toast').length === 0, null, { timeout: 15000 });
    const log = await page.evaluate(() => window.toastLog);
    const added = Object.fromEntries(log.filter((e) => e[0] === 'add').map((e) => [e[1], e[2]]));
    const removed = log.filter((e) => e[0] === 'remove');
    assert.deepEqual(removed.map((e) => e[1]), ['第一条', '第二条', '第三条'], 'they vanish in the order shown');
    for (const [, text, at] of removed) {
      const stayed = at - added[text];
      // Timers never fire early; a loaded machine may fire them late.
      assert.ok(stayed >= 2795 && stayed < 6000, `${text} stayed ${Math.round(stayed)} ms`);
    }
    assertNoErrors();
  });

  test('toasts leave the panel\'s buttons free and let clicks through, but to a control of their own', async () => {
    const { page, assertNoErrors } = await session.openPage();
    await waitForList(page, SEEDED);
    const settled = () => page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running'));
    const rect = (sel) => page.$eval(sel, (el) => { const r = el.getBoundingClientRect(); return { l: r.left, t: r.top, r: r.right, b: r.bottom }; });
    const overlaps = (a, b) => a.l < b.r && b.l < a.r && a.t < b.b && b.t < a.b;
    const hit = (x, y) => page.evaluate(([px, py]) => {
      const el = document.elementFromPoint(px, py);
      return el && el.closest('[id]') ? el.closest('[id]').id : null;
    }, [x, y]);

    for (const viewport of [{ width: 1280, height: 800 }, { width: 400, height: 700 }]) {
      await page.setViewportSize(viewport);
      await page.click('#tableWrap tbody tr');
      await settled();
      // A long message and a stack of them, as after a few saves.
      await page.evaluate(() => {
        App.utils.toast('事项保存成功', 'success');
        App.utils.toast('操作失败：' + '服务器没有保存这条事项，'.repeat(4), 'error');
        App.utils.toast('已生成下一次：12-19', 'info');
      });
      await settled();
      const toasts = await page.$$eval('#toastContainer .toast', (els) => els.map((el) => {
        const r = el.getBoundingClientRect();
        return { l: r.left, t: r.top, r: r.right, b: r.bottom };
      }));
      for (const button of ['#detailSave', '#detailCancel', '#detailDelete']) {
        const b = await rect(button);
        for (const t of toasts) assert.ok(!overlaps(t, b), `${viewport.width}px: a toast over ${button}`);
        assert.equal(await hit((b.l + b.r) / 2, (b.t + b.b) / 2), button.slice(1));
      }
      // Where a toast does lie over the panel, a click reaches the panel.
      const t = toasts[0];
      const under = await page.evaluate(([x, y]) => !!document.elementFromPoint(x, y).closest('#detailPanel'),
        [(t.l + t.r) / 2, (t.t + t.b) / 2]);
      assert.ok(under, `${viewport.width}px: a click on a toast reaches the panel`);
      await page.evaluate(() => { App.detail.close(); document.getElementById('toastContainer').innerHTML = ''; });
      await settled();
    }

    // With the panel closed the toasts are back in the corner, over the
    // table; a button inside a toast takes its own clicks.
    await page.evaluate(() => {
      App.utils.toast('事项已删除', 'success');
      const undo = document.createElement('button');
      undo.id = 'toastOwnButton';
      undo.textContent = '撤销';
      document.querySelector('#toastContainer .toast').appendChild(undo);
    });
    await settled();
    const box = await rect('#toastContainer .toast');
    const view = page.viewportSize();
    assert.ok(Math.abs(box.b - (view.height - 20)) <= 1, `bottom edge at ${box.b}`);
    const own = await rect('#toastOwnButton');
    assert.equal(await hit((own.l + own.r) / 2, (own.t + own.b) / 2), 'toastOwnButton');
    assertNoErrors();
  });

  test('when two lists are chosen in quick succession, the one chosen last is shown', async () => {
    const { page, assertNoErrors } = await session.openPage();
    await waitForList(page, SEEDED);
    await openList(page, secondId, SECOND);
    // Hold back the seeded list's fields until the second list is shown.
    let release;
    const released = new Promise((resolve) => { release = resolve; });
    await page.route(`**/api/fields?listId=${seededId}`, async (route) => {
      await released;
      await route.continue();
    });
    const slowReply = page.waitForResponse((r) => r.url().endsWith(`/api/fields?listId=${seededId}`));
    const fastReply = page.waitForResponse((r) => r.url().endsWith(`/api/items?listId=${secondId}`));
    await page.click(`.nav-item[data-list-id="${seededId}"]`);
    await page.click(`.nav-item[data-list-id="${secondId}"]`);
    await fastReply;
    const settle = () => page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 200)));
    await settle();
    release();
    await slowReply;
    await settle();
    const shown = await page.evaluate(() => ({
      title: document.getElementById('currentListName').textContent,
      listId: App.state.currentListId,
      fieldLists: [...new Set(App.state.currentFields.map((f) => f.listId))],
      itemLists: [...new Set(App.state.currentItems.map((i) => i.listId))],
      cells: Array.from(document.querySelectorAll('#tableWrap tbody td:first-child')).map((td) => td.textContent),
      active: Array.from(document.querySelectorAll('.nav-item.active')).map((e) => e.dataset.listId)
    }));
    assert.deepEqual(shown, {
      title: SECOND, listId: secondId, fieldLists: [secondId], itemLists: [secondId], cells: ['买菜'], active: [String(secondId)]
    });
    assertNoErrors();
  });

  test('layers: panel over the page, dialog over the panel, toasts over the dialog', async () => {
    const { page, assertNoErrors } = await session.openPage();
    await waitForList(page, SEEDED);
    // Which region is on top at a point: the nearest ancestor with an id.
    const topAt = (x, y) => page.evaluate(([px, py]) => {
      const el = document.elementFromPoint(px, py);
      return el && el.closest('[id]') ? el.closest('[id]').id : null;
    }, [x, y]);
    const settled = () => page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running'));

    assert.equal(await topAt(600, 400), 'tableWrap', 'closed layers let clicks through');
    await page.click('#tableWrap tbody tr');
    await settled();
    const panel = await page.locator('#detailPanel').boundingBox();
    assert.deepEqual([panel.x, panel.width, panel.height], [1280 - 420, 420, 800]);
    assert.equal(await topAt(1000, 400), 'detailPanel');
    assert.equal(await topAt(300, 400), 'detailOverlay');

    await page.evaluate(() => App.utils.confirm('删除事项', '确定要删除这条事项吗？', () => {}));
    await settled();
    assert.equal(await topAt(1000, 200), 'modalOverlay');
    await page.evaluate(() => App.utils.toast('已保存', 'success'));
    await settled();
    const toast = await page.locator('.toast').boundingBox();
    // Drawn above the dialog; a click on it goes through to the dialog.
    const toastCentre = [toast.x + toast.width / 2, toast.y + toast.height / 2];
    assert.equal(await topAt(...toastCentre), 'modalOverlay');
    await page.evaluate(() => { document.querySelector('.toast').style.pointerEvents = 'auto'; });
    assert.equal(await topAt(...toastCentre), 'toastContainer');

    // A dialog taller than the window scrolls its body; header and footer stay in view.
    await page.evaluate(() => App.utils.openModal(
      '<div class="modal-header"><h3>长对话框</h3></div>' +
      '<div class="modal-body">' + '<div class="form-group"><label class="form-label">行</label><input class="form-input"></div>'.repeat(40) + '</div>' +
      '<div class="modal-footer"><button class="btn" id="tallOk">确定</button></div>'));
    await settled();
    const tall = await page.evaluate(() => {
      const modal = document.querySelector('.modal').getBoundingClientRect();
      const body = document.querySelector('.modal-body');
      const footer = document.querySelector('.modal-footer').getBoundingClientRect();
      return { height: modal.height, scrolls: body.scrollHeight > body.clientHeight, footerBottom: footer.bottom };
    });
    assert.ok(tall.height <= 800 * 0.8 + 1, `dialog height ${tall.height}`);
    assert.ok(tall.scrolls, 'the body scrolls');
    assert.ok(tall.footerBottom <= 800, 'the footer is in view');
    await page.evaluate(() => { App.utils.closeModal(); App.detail.close(); });

    // On a narrow window the panel takes 90 % of the width.
    await page.setViewportSize({ width: 400, height: 700 });
    await page.click('#tableWrap tbody tr');
    await settled();
    const narrow = await page.locator('#detailPanel').boundingBox();
    assert.deepEqual([narrow.x, narrow.width], [40, 360]);
    assertNoErrors();
  });

  test('option colours: text-only, filled, and the default pill for unknown keys', async () => {
    const { page, assertNoErrors } = await session.openPage();
    await waitForList(page, SEEDED);
    // key -> [fg- text, filled background, filled text, filled border]; the
    // text-only colours are the shades that stay readable on a row.
    const PALETTE = {
      red: ['#df1313', '#fef2f2', '#b91c1c', '#fecaca'],
      orange: ['#bc5005', '#fff7ed', '#c2410c', '#fed7aa'],
      yellow: ['#976703', '#fefce8', '#a16207', '#fde68a'],
      green: ['#12823b', '#f0fdf4', '#15803d', '#bbf7d0'],
      teal: ['#0b7e74', '#f0fdfa', '#0f766e', '#99f6e4'],
      blue: ['#2563eb', '#eff6ff', '#1d4ed8', '#bfdbfe'],
      purple: ['#9333ea', '#faf5ff', '#7e22ce', '#e9d5ff'],
      pink: ['#d42372', '#fdf2f8', '#be185d', '#fbcfe8'],
      gray: ['#6a717f', '#f3f4f6', '#4b5563', '#d1d5db'],
      dark: ['#1e293b', '#f1f5f9', '#0f172a', '#cbd5e1']
    };
    const rgb = (hex) => `rgb(${[1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16)).join(', ')})`;
    const styles = await page.evaluate((keys) => {
      const host = document.createElement('div');
      document.body.appendChild(host);
      const look = (cls) => {
        const el = document.createElement('span');
        el.className = cls;
        host.appendChild(el);
        const cs = getComputedStyle(el);
        return [cs.color, cs.backgroundColor, cs.borderTopColor];
      };
      const out = { plain: look('cell-tag'), unknown: look('cell-tag fg-nope') };
      for (const k of keys) {
        out[k] = {
          fg: look('cell-tag fg-' + k),
          bg: look('cell-tag bg-' + k),
          chip: look('popover-option bg-' + k),
          tc: look('tag-chip tc-' + k)
        };
      }
      host.remove();
      return out;
    }, Object.keys(PALETTE));
    const transparent = 'rgba(0, 0, 0, 0)';
    const pill = [rgb('#0b5fe8'), rgb('#eff6ff'), rgb('#bfdbfe')];
    assert.deepEqual(styles.plain, pill);
    assert.deepEqual(styles.unknown, pill, 'a key outside the palette keeps the default pill');
    for (const [key, [fg, bg, text, border]] of Object.entries(PALETTE)) {
      const filled = [rgb(text), rgb(bg), rgb(border)];
      assert.deepEqual(styles[key], { fg: [rgb(fg), transparent, transparent], bg: filled, chip: filled, tc: filled }, key);
    }
    assertNoErrors();
  });

  test('a system view shows its title, its rule and an empty table', async () => {
    const { page, assertNoErrors } = await session.openPage();
    await waitForList(page, SEEDED);
    await page.click('.nav-system-item[data-virtual="upcoming"]');
    await page.waitForFunction(() => document.getElementById('currentListName').textContent === '即将到期');
    assert.equal(await page.textContent('.virtual-rule-banner-toolbar'), '显示所有未完成、截止日期在今天或明天的事项（已归档列表不纳入）');
    assert.equal(await page.textContent('#tableWrap .empty-title'), '暂无即将到期的事项');
    assert.equal(await page.evaluate(() => App.state.currentListId), null);
    await openList(page, seededId, SEEDED);
    assert.equal(await page.evaluate(() => App.state.virtualView), null);
    assertNoErrors();
  });
});
