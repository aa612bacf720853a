// The 24 REST routes under /api/, over the store, and beside them the system
// views' two: GET /api/views/counts and GET /api/views/{upcoming,overdue,today}
// (views.h), where an unknown view name is a 404; and GET /api/search.
//
// Status codes: 200 for every success; 400 for a body that cannot be decoded
// and for a path id or a required `listId` that is not an integer; 500 for
// every store error and for a `listId` filter that is not an integer. Error
// bodies are the message and one line feed, as plain text (http::writeErr).
//
// GET /api/search?q=TEXT[&limit=N][&archived=1] answers Store::search's
// documents as a JSON array: at most `limit` of them (default 50, larger
// values read as 200); `archived=1` adds the archived lists' items. A blank
// `q` answers []; a `q` of more than 200 code points, or a `limit` that is
// not a positive integer, is a 400 with a message.
#pragma once

#include "store.h"
#include "trash.h"

namespace qm::http {

class Mux;

// Puts the routes under /api/ on `mux`: the 24, and beside them GET
// /api/export (every document in the import's format, as a file to save),
// the views', the search's and the recycle bin's. A DELETE of one document
// moves it into `bin`. `store` and `bin` must outlive the mux.
void registerAPI(Mux& mux, Store& store, trash::Bin& bin);

}  // namespace qm::http
