// The export: every list, field, item and group of the database in one JSON
// object, which is the file that the import reads (the import takes lists,
// fields and items from it and leaves `groups` alone).
#pragma once

#include <cstdint>
#include <string>

#include "result.h"

namespace qm {

struct ExportCounts {
    int64_t lists = 0, fields = 0, items = 0, groups = 0;
};

struct ExportText {
    // {"fields":[...],"groups":[...],"items":[...],"lists":[...]} and one
    // line feed, in the JSON text form; each document exactly as the API
    // answers it (its stored text, `id` from the row), in ascending id.
    std::string text;
    ExportCounts counts;
};

// Reads the four collections of the database file `dbPath` under one read
// transaction of a connection of its own, so the export is one point in time
// while writers go on. The file must exist; it is only read. Errors: the
// engine's message, or the JSON reader's for a stored text that is not an
// object.
// A large text's buffer may be handed back with Documents::recycle.
Result<ExportText> exportData(const std::string& dbPath);

// Writes exportData's text to `file` (UTF-8 path) through "<file>.tmp",
// renamed over `file` once it is whole; on failure `file` is as it was.
Result<ExportCounts> exportToFile(const std::string& dbPath, const std::string& file);

}  // namespace qm
