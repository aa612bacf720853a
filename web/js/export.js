// @ts-check
// Taking the data out of the page: the whole store as the file the import
// reads (the server writes it and names it), and the current list's table as
// CSV for a spreadsheet. Both are saved through a Blob, so a refused request
// is reported like every other failure instead of saving an error page.
/**
 * @typedef {object} ExporterModule
 * @property {() => Promise<void>} downloadData saves GET /api/export under the name the server gives
 * @property {() => Blob | null} downloadCsv saves the current list's table as CSV; the Blob saved, or null when there is nothing to save
 * @property {(fields: FieldDoc[], items: ItemDoc[]) => string} buildCsv the CSV text (byte-order mark, CRLF rows) of these columns and rows
 * @property {(name: unknown, now: Date) => string} csvFileName a file name any file system takes: the list's name and the day
 */

App.exporter = (() => {
  const BOM = '\uFEFF';
  const CRLF = '\r\n';
  // A spreadsheet reads a cell starting with one of these as a formula (a tab
  // or carriage return can hide one after it); a leading apostrophe makes it
  // text.
  const FORMULA_START = /^[=+\-@\t\r]/;
  // Quoted when it holds the separator, a quote or a line break.
  const NEEDS_QUOTES = /[",\r\n]/;
  // Refused in file names by Windows (and / by every system), control
  // characters included; and the bidirectional controls, which no system
  // refuses but which make a name read otherwise than it is spelt
  // ("a\u202Efdp.exe" shows as "aexe.pdf").
  // eslint-disable-next-line no-control-regex
  const UNSAFE_IN_NAME = /[<>:"/\\|?*\u0000-\u001f\u007f\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]/g;
  // In characters: a CJK name takes 3 bytes a character, and most file
  // systems stop at 255 bytes.
  const NAME_MAX = 80;
  // Long enough for the browser to have taken the file.
  const REVOKE_AFTER_MS = 10000;

  let fetching = false;

  function cell(text) {
    const safe = FORMULA_START.test(text) ? `'${text}` : text;
    return NEEDS_QUOTES.test(safe) ? `"${safe.replace(/"/g, '""')}"` : safe;
  }

  const row = (texts) => texts.map(cell).join(',') + CRLF;

  function buildCsv(fields, items) {
    const parts = [BOM, row(fields.map((f) => (f.name === undefined || f.name === null ? '' : String(f.name))))];
    for (const item of items) parts.push(row(fields.map((f) => App.fieldTypes.shownText(f, item))));
    return parts.join('');
  }

  // YYYYMMDD of the local date, as file names carry it.
  /** @param {Date} now */
  const dayStamp = (now) => `${now.getFullYear()}${App.ui.pad2(now.getMonth() + 1)}${App.ui.pad2(now.getDate())}`;

  function csvFileName(name, now) {
    let base = Array.from(String(name === undefined || name === null ? '' : name).replace(UNSAFE_IN_NAME, '_'))
      .slice(0, NAME_MAX).join('');
    // Windows drops trailing dots and spaces; a name of only those is none.
    base = base.replace(/[. ]+$/, '').trim();
    return `${base || '列表'}-${dayStamp(now)}.csv`;
  }

  function save(blob, fileName) {
    const url = URL.createObjectURL(blob);
    const link = document.createElement('a');
    link.href = url;
    link.download = fileName;
    link.hidden = true;
    document.body.appendChild(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), REVOKE_AFTER_MS);
  }

  function downloadCsv() {
    const s = App.state;
    if (s.currentListId === null || s.currentListId === undefined) return null;
    const list = s.lists.find((l) => l.id === s.currentListId);
    const fields = App.fields.getVisibleFields();
    const blob = new Blob([buildCsv(fields, App.table.shownItems())], { type: 'text/csv;charset=utf-8' });
    save(blob, csvFileName(list ? list.name : '', new Date()));
    return blob;
  }

  // The name from the answer's Content-Disposition; the server always sends
  // one, the fallback only keeps a file from being saved nameless.
  function attachmentName(res) {
    const header = res.headers.get('Content-Disposition') || '';
    const m = /filename="([^"]+)"/.exec(header);
    if (m) return m[1];
    return `quillmark-${dayStamp(new Date())}.json`;
  }

  async function downloadData() {
    // One download at a time: a second click while the store is read adds nothing.
    if (fetching) return;
    fetching = true;
    try {
      const res = await fetch('/api/export');
      if (!res.ok) throw new Error(`${res.status} ${await res.text()}`);
      save(await res.blob(), attachmentName(res));
    } catch (err) {
      App.ui.reportFailure(err);
    } finally {
      fetching = false;
    }
  }

  return { downloadData, downloadCsv, buildCsv, csvFileName };
})();
