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
// file. Fails, touching nothing, when the file cannot be read, when its first
// JSON value cannot be decoded or is not an object ("JSON解析失败: ..."), when
// the object has none of the members lists, fields and items ("不是导出文件:
// ..."), or has one of them twice in two letter cases ("成员 lists 与 LISTS
// 重复..."). Then, inside the transaction, which any error rolls back: a
// document without a readable `id` fails with "<collection> 中存在缺少 id 的
// 记录", an `id` (or a field's or item's `listId`) beyond ±(2^53-1) with
// "<collection> 中的 <key> 超出范围: ...", and any engine error with its
// message.
// `beforeReplace`, when given, runs once the file is read and its shape
// checked, just before the data are replaced (the snapshot of what the
// import replaces).
Result<ImportCounts> ImportFromJSON(Store& store, const std::string& path,
                                    const std::function<void()>& beforeReplace = {});

}  // namespace qm
