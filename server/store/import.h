// The import of an export file: reading and decoding it here, the
// replacement in one transaction of the store.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "result.h"
#include "store.h"

namespace qm {

struct ImportCounts {
    int64_t lists = 0, fields = 0, items = 0;
};

// Replaces every list, field and item by those of the file, ids kept, in one
// transaction, and sets `seeded`; groups stay. Gives the counts found in the
// file. A file that cannot be read or decoded touches nothing; a document
// without a readable `id` fails with "<collection> 中存在缺少 id 的记录" and,
// like any engine error, leaves the database as it was.
// `beforeReplace`, when given, runs once the file is read and decoded, just
// before the data are replaced (the snapshot of what the import replaces).
Result<ImportCounts> ImportFromJSON(Store& store, const std::string& path,
                                    const std::function<void()>& beforeReplace = {});

}  // namespace qm
