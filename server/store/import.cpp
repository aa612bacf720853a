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
// (or null) whose members lists, fields and items, in any letter case, are
// arrays of objects (or null).
Result<ExportFile> decodeExport(std::string_view text) {
    auto parsed = json::parseFirst(text);
    if (!parsed) return parsed.error();
    ExportFile file;
    if (parsed->is<std::nullptr_t>()) return file;
    if (!parsed->is<json::Object>()) return json::wrongKind(*parsed, "an import file");
    struct Member {
        const char* key;
        std::vector<Document>* out;
    };
    const Member members[] = {{"lists", &file.lists}, {"fields", &file.fields}, {"items", &file.items}};
    for (auto& [key, value] : parsed->as<json::Object>()) {
        for (const Member& m : members) {
            if (!ascii::equalFold(key, m.key)) continue;
            if (Status s = json::takeObjects(value, *m.out); !s) return Error{"member " + key + ": " + s.message()};
        }
    }
    return file;
}

}  // namespace

Result<ImportCounts> ImportFromJSON(Store& store, const std::string& path, const std::function<void()>& beforeReplace) {
    auto content = readWholeFile(path);
    if (!content) return content.error();
    std::string_view text = *content;
    if (text.size() > 2 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    auto file = decodeExport(text);
    if (!file) return Error{"JSON解析失败: " + file.message()};

    struct Part {
        Collection collection;
        const std::vector<Document>& docs;
        const char* missingId;
    };
    const Part parts[] = {
        {Collection::lists, file->lists, "lists 中存在缺少 id 的记录"},
        {Collection::fields, file->fields, "fields 中存在缺少 id 的记录"},
        {Collection::items, file->items, "items 中存在缺少 id 的记录"},
    };
    if (beforeReplace) beforeReplace();
    Status replaced = store.replaceContents([&](Store::Refill& refill) -> Status {
        for (const Part& part : parts) {
            for (const Document& doc : part.docs) {
                auto [id, ok] = json::getID64(doc, "id");
                if (!ok) return Error{part.missingId};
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
