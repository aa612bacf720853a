// The 24 REST routes under /api/, over the store, and beside them the system
// views' two: GET /api/views/counts and GET /api/views/{upcoming,overdue,today}
// (views.h); an unknown view name is a 404.
//
// Status codes: 200 for every success; 400 for a body that cannot be decoded
// and for a path id or a required `listId` that is not an integer; 500 for
// every store error and for a `listId` filter that is not an integer. Error
// bodies are the message and one line feed, as plain text (http::writeErr).
#pragma once

#include "store.h"

namespace qm::http {

class Mux;

// Puts the 24 routes under /api/ on `mux`, and beside them GET /api/export
// (every document in the import's format, as a file to save). `store` must
// outlive the mux.
void registerAPI(Mux& mux, Store& store);

}  // namespace qm::http
