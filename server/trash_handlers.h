// The recycle bin's routes and the page's undo (trash.h), all additions
// beside the 24 routes. Bodies are JSON both ways; a refusal is answered
// with its status and {"error": message} (with "id" where one is concerned):
//
//   GET    /api/trash                      every entry, newest first
//   POST   /api/trash                      {"kind", "id"}: moves a document,
//                                          with what goes with it, into one
//                                          entry; the entry
//   POST   /api/trash/{entryId}/restore    puts an entry back
//   DELETE /api/trash/{entryId}            removes one entry for good
//   DELETE /api/trash                      removes every entry
//   POST   /api/revert                     {"ops": [...]}: the page's undo
//
// docs/recycle-bin.md describes the bodies.
#pragma once

#include "trash.h"

namespace qm::http {

class Mux;

// `bin` must outlive the mux.
void registerTrash(Mux& mux, trash::Bin& bin);

}  // namespace qm::http
