#include "import.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "ascii.h"
#include "seed.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

// The path is UTF-8 text; on Windows it must reach the wide-character API.
fs::path pathFromUtf8(const std::string& p) { return fs::path(std::u8string(p.begin(), p.end())); }

Result<std::string> readWholeFile(const std::string& path) {
    std::error_code ec;
    if (fs::is_directory(pathFromUtf8(path), ec)) return Error{"read " + path + ": is a directory"};
    std::ifstream in(pathFromUtf8(path), std::ios::binary);
    if (!in) return Error{"open " + path + ": " + std::strerror(errno)};
    std::ostringstream buf;
    buf << in.rdbuf();
    if (in.bad()) return Error{"read " + path + ": " + std::strerror(errno)};
    return buf.str();
}

struct ExportFile {
    std::vector<Document> lists, fields, items;
};

// The first JSON value of the file, in the shape of an export file: an object
// with at least one of the members lists, fields and items, in any letter
// case but each spelt once, that are arrays of objects (or null). Anything
// else (a value of another kind, `{}`, some unrelated JSON file) is refused,
// since importing it would empty the database.
Result<ExportFile> decodeExport(std::string_view text) {
    auto parsed = json::parseFirst(text);
    if (!parsed) return Error{"JSON解析失败: " + parsed.message()};
    if (!parsed->is<json::Object>())
        return Error{"JSON解析失败: " + json::wrongKind(*parsed, "an import file").message};
    ExportFile file;
    struct Member {
        const char* key;
        std::vector<Document>* out;
        const std::string* seen = nullptr;  // the spelling found in the file
    };
    Member members[] = {{"lists", &file.lists}, {"fields", &file.fields}, {"items", &file.items}};
    for (auto& [key, value] : parsed->as<json::Object>()) {
        for (Member& m : members) {
            if (!ascii::equalFold(key, m.key)) continue;
            if (m.seen) return Error{"成员 " + *m.seen + " 与 " + key + " 重复，无法确定导入哪一个"};
            m.seen = &key;
            if (Status s = json::takeObjects(value, *m.out); !s) {
                return Error{"JSON解析失败: member " + key + ": " + s.message()};
            }
        }
    }
    if (!members[0].seen && !members[1].seen && !members[2].seen) {
        return Error{"不是导出文件: 需要一个含有 lists、fields 或 items 的对象"};
    }
    return file;
}

// The page holds ids as JavaScript numbers, exact only up to 2^53-1; a larger
// id would also leave the engine no room to number the next row.
constexpr int64_t kMaxId = 9007199254740991;

Status checkIdRange(const Document& doc, const char* collection, const char* key) {
    auto [id, ok] = json::getID64(doc, key);
    if (!ok || (id <= kMaxId && id >= -kMaxId)) return Status::Ok();
    return Error{std::string(collection) + " 中的 " + key + " 超出范围: " + std::to_string(id) + " (须在 -" +
                 std::to_string(kMaxId) + " 到 " + std::to_string(kMaxId) + " 之间)"};
}

}  // namespace

Result<ImportCounts> ImportFromJSON(Store& store, const std::string& path, const std::function<void()>& beforeReplace) {
    auto content = readWholeFile(path);
    if (!content) return content.error();
    std::string_view text = *content;
    if (text.size() > 2 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    auto file = decodeExport(text);
    if (!file) return file.error();

    struct Part {
        Collection collection;
        const std::vector<Document>& docs;
        const char* name;
        const char* missingId;
    };
    const Part parts[] = {
        {Collection::lists, file->lists, "lists", "lists 中存在缺少 id 的记录"},
        {Collection::fields, file->fields, "fields", "fields 中存在缺少 id 的记录"},
        {Collection::items, file->items, "items", "items 中存在缺少 id 的记录"},
    };
    if (beforeReplace) beforeReplace();
    Status replaced = store.replaceContents([&](Store::Refill& refill) -> Status {
        for (const Part& part : parts) {
            for (const Document& doc : part.docs) {
                auto [id, ok] = json::getID64(doc, "id");
                if (!ok) return Error{part.missingId};
                if (Status s = checkIdRange(doc, part.name, "id"); !s) return s;
                if (part.collection != Collection::lists) {
                    if (Status s = checkIdRange(doc, part.name, "listId"); !s) return s;
                }
                if (Status s = refill.insert(part.collection, id, doc); !s) return s;
            }
        }
        // No sample list is added to imported data later.
        return refill.metaSet(kSeededKey, "1");
    });
    if (!replaced) return replaced.error();
    return ImportCounts{static_cast<int64_t>(file->lists.size()), static_cast<int64_t>(file->fields.size()),
                        static_cast<int64_t>(file->items.size())};
}

}  // namespace qm
