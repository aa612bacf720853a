const { test } = require('node:test');
const assert = require('node:assert/strict');
const { loadPage } = require('../helpers/dom');

// name -> drawing style: outlined 2 px, outlined 1.5 px, or filled dots.
const ICONS = {
  add: 'line', folder: 'line', list: 'line', chevronRight: 'line', chevronDown: 'line', trash: 'line',
  edit: 'line', move: 'line', filter: 'line', sort: 'line', settings: 'line', close: 'line', save: 'line',
  drag: 'dots', more: 'dots', empty: 'thin', calendar: 'line', check: 'line', eye: 'line', eyeOff: 'line',
  arrowUp: 'line', arrowDown: 'line', clock: 'line', alert: 'line', tag: 'line', repeat: 'line', download: 'line',
  search: 'line'
};
const PAINT = {
  line: { fill: 'none', stroke: 'currentColor', 'stroke-width': '2', 'stroke-linecap': 'round', 'stroke-linejoin': 'round' },
  thin: { fill: 'none', stroke: 'currentColor', 'stroke-width': '1.5', 'stroke-linecap': 'round', 'stroke-linejoin': 'round' },
  dots: { fill: 'currentColor', stroke: 'none', 'stroke-width': null, 'stroke-linecap': null, 'stroke-linejoin': null }
};

test('the icon set is exactly the named icons', () => {
  const { App } = loadPage(['icons']);
  assert.deepEqual(Object.keys(App.icons).sort(), Object.keys(ICONS).sort());
});

test('every icon: one 24 x 24 SVG at the asked size, default 16 (empty: 64), in its drawing style', () => {
  const window = loadPage(['icons']);
  const parse = (markup) => {
    const holder = window.document.createElement('div');
    holder.innerHTML = markup;
    assert.equal(holder.children.length, 1);
    return holder.firstElementChild;
  };
  for (const [name, style] of Object.entries(ICONS)) {
    const fallback = name === 'empty' ? '64' : '16';
    for (const [size, want] of [[undefined, fallback], [0, fallback], [12, '12'], [32, '32']]) {
      const svg = parse(window.App.icons[name](size));
      assert.equal(svg.tagName.toLowerCase(), 'svg', name);
      assert.deepEqual([svg.getAttribute('width'), svg.getAttribute('height')], [want, want], `${name}(${size})`);
      assert.equal(svg.getAttribute('viewBox'), '0 0 24 24', name);
      assert.ok(svg.children.length > 0, `${name} draws something`);
    }
    const svg = parse(window.App.icons[name](14));
    for (const [attr, value] of Object.entries(PAINT[style])) {
      assert.equal(svg.getAttribute(attr), value, `${name} ${attr}`);
    }
  }
});
