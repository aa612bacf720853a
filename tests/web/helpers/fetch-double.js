// A stand-in for the browser's fetch that records every request and answers
// from a table of routes ("METHOD /path?query" -> reply). A reply is a value
// sent as JSON with status 200, or { status, body } for anything else, or a
// function of the parsed request returning either. A reply may also be a
// promise, which lets a test hold an answer back. A route named without a
// query also answers its path with a query that no route names.
function fetchDouble(routes = {}) {
  const requests = [];
  async function fetch(url, options = {}) {
    const method = options.method || 'GET';
    const req = {
      method,
      url,
      headers: options.headers || {},
      body: options.body === undefined ? undefined : JSON.parse(options.body)
    };
    requests.push(req);
    let key = method + ' ' + url;
    if (!(key in routes)) key = key.replace(/\?.*$/, '');
    if (!(key in routes)) return new Response('404 page not found\n', { status: 404 });
    let reply = routes[key];
    if (typeof reply === 'function') reply = reply(req);
    reply = await reply;
    if (reply && typeof reply === 'object' && 'status' in reply) {
      return new Response(reply.body, { status: reply.status });
    }
    return new Response(JSON.stringify(reply), { status: 200 });
  }
  return { fetch, requests };
}

// A promise with its resolve function, for replies a test releases later.
function deferred() {
  let resolve;
  const promise = new Promise((r) => { resolve = r; });
  return { promise, resolve };
}

module.exports = { fetchDouble, deferred };
