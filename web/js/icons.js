// @ts-check
// Inline SVG icons. Every image takes the colour of the text around it, so a
// coloured button or span colours its icon.
/**
 * Each icon draws itself as SVG markup at a size in px.
 * @typedef {Record<string, (size?: number) => string>} IconsModule
 */

App.icons = (() => {
  const OPEN = 'fill="none" stroke="currentColor" stroke-linecap="round" stroke-linejoin="round"';

  const svg = (size, paint, body) =>
    `<svg width="${size}" height="${size}" viewBox="0 0 24 24" ${paint} aria-hidden="true" focusable="false">${body}</svg>`;

  // An outlined image: no fill, 2 px round strokes.
  const line = (body) => (size) => svg(size || 16, `${OPEN} stroke-width="2"`, body);

  // Filled dots without strokes.
  function dots(points) {
    const body = points.map(([cx, cy]) => `<circle cx="${cx}" cy="${cy}" r="1.7"/>`).join('');
    return (size) => svg(size || 16, 'fill="currentColor" stroke="none"', body);
  }

  return {
    add: line('<path d="M12 5v14M5 12h14"/>'),
    folder: line('<path d="M3 6.5A1.5 1.5 0 0 1 4.5 5H9l2 2.5h8.5A1.5 1.5 0 0 1 21 9v9.5a1.5 1.5 0 0 1-1.5 1.5h-15A1.5 1.5 0 0 1 3 18.5z"/>'),
    list: line('<path d="M9 6h11M9 12h11M9 18h11"/><circle cx="4.5" cy="6" r="0.8"/><circle cx="4.5" cy="12" r="0.8"/><circle cx="4.5" cy="18" r="0.8"/>'),
    chevronRight: line('<path d="M9.5 5.5 16 12l-6.5 6.5"/>'),
    chevronDown: line('<path d="M5.5 9.5 12 16l6.5-6.5"/>'),
    trash: line('<path d="M4 7h16M9.5 7V4.5h5V7M6 7l1 12.5A1.5 1.5 0 0 0 8.5 21h7a1.5 1.5 0 0 0 1.5-1.5L18 7M10 11v6M14 11v6"/>'),
    edit: line('<path d="M11 4H5.5A1.5 1.5 0 0 0 4 5.5v13A1.5 1.5 0 0 0 5.5 20h13a1.5 1.5 0 0 0 1.5-1.5V13"/><path d="M17.5 3.5a2.1 2.1 0 0 1 3 3L12 15l-4 1 1-4z"/>'),
    move: line('<path d="M4 20v-6a5 5 0 0 1 5-5h11"/><path d="M15 4l5 5-5 5"/>'),
    filter: line('<path d="M3 4.5h18l-7 8.5v6l-4 2v-8z"/>'),
    sort: line('<path d="M3 6h10M3 12h7M3 18h4M18 5v14M14.5 15.5 18 19l3.5-3.5"/>'),
    settings: line('<path d="M18.6 9.8L21.3 10.1L21.3 13.9L18.6 14.2A7 7 0 0 1 18.3 15.1L19.9 17.2L17.2 19.9L15.1 18.3A7 7 0 0 1 14.2 18.6L13.9 21.3L10.1 21.3L9.8 18.6A7 7 0 0 1 8.9 18.3L6.8 19.9L4.1 17.2L5.7 15.1A7 7 0 0 1 5.4 14.2L2.7 13.9L2.7 10.1L5.4 9.8A7 7 0 0 1 5.7 8.9L4.1 6.8L6.8 4.1L8.9 5.7A7 7 0 0 1 9.8 5.4L10.1 2.7L13.9 2.7L14.2 5.4A7 7 0 0 1 15.1 5.7L17.2 4.1L19.9 6.8L18.3 8.9A7 7 0 0 1 18.6 9.8z"/><circle cx="12" cy="12" r="3"/>'),
    close: line('<path d="M6 6l12 12M18 6 6 18"/>'),
    save: line('<path d="M5 3h11l5 5v11a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2V5a2 2 0 0 1 2-2z"/><path d="M7 3v5h8V3M7 21v-7h10v7"/>'),
    drag: dots([[9, 6], [9, 12], [9, 18], [15, 6], [15, 12], [15, 18]]),
    more: dots([[5, 12], [12, 12], [19, 12]]),
    empty: (size) => svg(size || 64, `${OPEN} stroke-width="1.5"`,
      '<path d="M14 3H6.5A1.5 1.5 0 0 0 5 4.5v15A1.5 1.5 0 0 0 6.5 21h11a1.5 1.5 0 0 0 1.5-1.5V8z"/><path d="M14 3v5h5M9 14.5h6"/>'),
    calendar: line('<rect x="3" y="5" width="18" height="16" rx="2"/><path d="M3 10h18M8 3v4M16 3v4"/>'),
    check: line('<path d="M4.5 12.5l5 5L20 7"/>'),
    eye: line('<path d="M2 12s3.6-7 10-7 10 7 10 7-3.6 7-10 7S2 12 2 12z"/><circle cx="12" cy="12" r="3"/>'),
    eyeOff: line('<path d="M2 12s3.6-7 10-7 10 7 10 7-3.6 7-10 7S2 12 2 12z"/><circle cx="12" cy="12" r="3"/><path d="M3 3l18 18"/>'),
    arrowUp: line('<path d="M12 19V5M6 11l6-6 6 6"/>'),
    arrowDown: line('<path d="M12 5v14M6 13l6 6 6-6"/>'),
    // Two arrows chasing each other round: a recurring item's mark.
    repeat: line('<path d="M4 11V9.5A2.5 2.5 0 0 1 6.5 7H19"/><path d="M16 4l3 3-3 3"/><path d="M20 13v1.5a2.5 2.5 0 0 1-2.5 2.5H5"/><path d="M8 20l-3-3 3-3"/>'),
    clock: line('<circle cx="12" cy="12" r="9"/><path d="M12 7v5l3.5 2"/>'),
    alert: line('<path d="M10.3 4.2 2.6 17.5A2 2 0 0 0 4.3 20.5h15.4a2 2 0 0 0 1.7-3L13.7 4.2a2 2 0 0 0-3.4 0z"/><path d="M12 9.5v4M12 17h.01"/>'),
    // A magnifying glass: the search box.
    search: line('<circle cx="10.5" cy="10.5" r="6.5"/><path d="M15.5 15.5 20 20"/>'),
    // An arrow into a tray: saving a file.
    download: line('<path d="M12 3.5v11M7 10l5 5 5-5"/><path d="M4 16.5v2A1.5 1.5 0 0 0 5.5 20h13a1.5 1.5 0 0 0 1.5-1.5v-2"/>'),
    // A label tag with its hole: the field manager's template button.
    tag: line('<path d="M3 12.2V4.5A1.5 1.5 0 0 1 4.5 3h7.7a1.5 1.5 0 0 1 1.1.4l7.3 7.3a1.5 1.5 0 0 1 0 2.1l-7.7 7.7a1.5 1.5 0 0 1-2.1 0l-7.3-7.3a1.5 1.5 0 0 1-.4-1.1z"/><circle cx="8" cy="8" r="1.5"/>')
  };
})();
