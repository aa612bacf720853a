// The export: every list, field, item and group of the database in one JSON
// object, which is the file that the import reads (the import takes lists,
// fields and items from it and leaves `groups` alone).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "result.h"

namespace qm {

struct ExportCounts {
    int64_t lists = 0, fields = 0, items = 0, groups = 0;
    // The rows left out because their stored text is not a document the store
    // can read ("items id=5"); they stay in the database file.
    std::vector<std::string> skipped;
};

// The message that tells of rows left out of a read ("items id=5", ...).
std::string skippedNotice(const std::vector<std::string>& rows);

struct ExportText {
    // {"fields":[...],"groups":[...],"items":[...],"lists":[...]} and one
    // line feed, in the JSON text form; each document exactly as the API
    // answers it (its stored text, `id` from the row), in ascending id.
    std::string text;
    ExportCounts counts;
};

// Reads the four collections of the database file `dbPath` under one read
// transaction of a connection of its own, so the export is one point in time
// while writers go on. The file must exist; it is only read. A row whose
// stored text is not an object is left out and named in counts.skipped, so
// that one such row does not keep every other document from being saved
// (the row itself stays in the database). Errors: the engine's message.
// A large text's buffer may be handed back with Documents::recycle.
Result<ExportText> exportData(const std::string& dbPath);

// Writes exportData's text to `file` (UTF-8 path) through a temporary file
// of a fresh name beside it (made new, so no file or link already there is
// written through), renamed over `file` once it is whole; on failure `file`
// is as it was and the temporary file is gone.
Result<ExportCounts> exportToFile(const std::string& dbPath, const std::string& file);

}  // namespace qm
