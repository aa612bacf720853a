/*
 * Turns the recycle bin's HTTP requests into calls on one shared trash::Bin and its outcomes into
 * JSON answers. Each handler that takes input checks it first and answers 400 without touching the
 * bin when it is malformed. What passes goes to the bin, whose result or failure is written by the
 * shared helpers, so refusals have one shape whichever side made them.
 */
#include "trash_handlers.h"

#include <httplib.h>

#include <string>
#include <vector>

#include "mux.h"
#include "response.h"
#include "trash.h"

namespace qm::http {

namespace {

// The status is set after the body is written, so the failure's own status stands whatever
// writeJSON sets. `id` is left out, not null, when the failure concerns no document.
void writeFailure(httplib::Response& res, const trash::Failure& f) {
    json::Object body{{"error", f.message}};
    if (f.id) body.insert_or_assign("id", json::Value(*f.id));
    writeJSON(res, json::Value(std::move(body)));
    res.status = f.status;
}

void writeBad(httplib::Response& res, const std::string& message) {
    writeFailure(res, trash::Failure{400, message, std::nullopt});
}

// Takes the outcome as an rvalue because the success value is moved into the answer; T must
// therefore be something json::Value can be built from.
template <class T>
void writeOutcome(httplib::Response& res, trash::Outcome<T>&& outcome) {
    if (auto* f = std::get_if<trash::Failure>(&outcome)) return writeFailure(res, *f);
    writeJSON(res, json::Value(std::move(std::get<T>(outcome))));
}

// The match is exact, so "Items" is refused like an unknown name or a value that is not a string.
std::optional<Collection> collectionNamed(const json::Value& v) {
    if (!v.is<std::string>()) return std::nullopt;
    for (Collection c : {Collection::lists, Collection::fields, Collection::items, Collection::groups}) {
        if (v.as<std::string>() == collectionName(c)) return c;
    }
    return std::nullopt;
}

// A member that must be there and hold an object or null.
bool documentOrNull(const json::Object& op, const char* key, std::optional<json::Object>& out) {
    // A missing key is an error but null is an answer, so a forgotten member is not taken for "no
    // document". On null `out` is left as it was, so the caller must pass it empty.
    auto it = op.find(key);
    if (it == op.end()) return false;
    if (it->second.is<std::nullptr_t>()) return true;
    if (!it->second.is<json::Object>()) return false;
    out = it->second.as<json::Object>();
    return true;
}

// {"ops": [{"collection", "id", "expected", "previous"}, ...]}; a message
// for the first thing that is not so.
std::optional<std::string> readOps(json::Object& body, std::vector<trash::RevertOp>& ops) {
    auto list = body.find("ops");
    if (list == body.end() || !list->second.is<json::Array>()) return "ops 应为数组";
    for (const json::Value& v : list->second.as<json::Array>()) {
        // Each accepted op adds one to `ops`, so its size is the index being read: a fault in the
        // third element is reported as ops[2]. This needs `ops` empty at the start. An empty array
        // is accepted and gives no ops.
        const std::string at = "ops[" + std::to_string(ops.size()) + "]";
        if (!v.is<json::Object>()) return at + " 应为对象";
        const json::Object& o = v.as<json::Object>();
        trash::RevertOp op;
        auto c = o.find("collection");
        std::optional<Collection> collection = c == o.end() ? std::nullopt : collectionNamed(c->second);
        if (!collection) return at + ".collection 应为 lists、fields、items 或 groups";
        op.collection = *collection;
        auto [id, readable] = json::getID64(o, "id");
        if (!readable) return at + ".id 应为整数";
        op.id = id;
        if (!documentOrNull(o, "expected", op.expected)) return at + ".expected 应为文档或 null";
        if (!documentOrNull(o, "previous", op.previous)) return at + ".previous 应为文档或 null";
        ops.push_back(std::move(op));
    }
    return std::nullopt;
}

}  // namespace

// The handlers hold `bin` by reference and run long after this function has returned.
void registerTrash(Mux& mux, trash::Bin& bin) {
    mux.handle("GET", "/api/trash", [&bin](const httplib::Request&, httplib::Response& res, const PathParams&) {
        writeOutcome(res, bin.entries());
    });
    mux.handle("POST", "/api/trash", [&bin](const httplib::Request& req, httplib::Response& res, const PathParams&) {
        json::Object body;
        if (Status s = decodeBody(req, body); !s) return writeBad(res, s.message());
        auto k = body.find("kind");
        // A missing kind, one that is not a string and an unknown name all end as nullopt, and so
        // get the same message.
        std::optional<trash::Kind> kind = k != body.end() && k->second.is<std::string>()
                                              ? trash::kindNamed(k->second.as<std::string>())
                                              : std::nullopt;
        if (!kind) return writeBad(res, "kind 应为 item、list、field 或 group");
        auto [id, readable] = json::getID64(body, "id");
        if (!readable) return writeBad(res, "id 应为整数");
        writeOutcome(res, bin.moveToBin(*kind, id, true));
    });
    mux.handle("DELETE", "/api/trash", [&bin](const httplib::Request&, httplib::Response& res, const PathParams&) {
        trash::Outcome<int64_t> n = bin.empty();
        // Not passed to writeOutcome, because the bare count is wrapped: three entries removed
        // answer {"ok": true, "removed": 3}.
        if (auto* f = std::get_if<trash::Failure>(&n)) return writeFailure(res, *f);
        writeJSON(res, json::Value(json::Object{{"ok", true}, {"removed", std::get<int64_t>(n)}}));
    });
    mux.handle("POST", "/api/trash/{id}/restore",
               [&bin](const httplib::Request&, httplib::Response& res, const PathParams& p) {
                   // The path gives the id as text; one that does not parse is answered with the
                   // parser's own message and never reaches the bin.
                   Result<int64_t> id = parseInt64(p.get("id"));
                   if (!id) return writeBad(res, id.message());
                   writeOutcome(res, bin.restore(*id));
               });
    mux.handle("DELETE", "/api/trash/{id}",
               [&bin](const httplib::Request&, httplib::Response& res, const PathParams& p) {
                   Result<int64_t> id = parseInt64(p.get("id"));
                   if (!id) return writeBad(res, id.message());
                   writeOutcome(res, bin.purge(*id));
               });
    mux.handle("POST", "/api/revert", [&bin](const httplib::Request& req, httplib::Response& res, const PathParams&) {
        json::Object body;
        if (Status s = decodeBody(req, body); !s) return writeBad(res, s.message());
        std::vector<trash::RevertOp> ops;
        // The whole list is read before the bin is called, so a bad last op refuses the request
        // with none of the earlier ones reverted. The partly filled `ops` is simply dropped.
        if (auto bad = readOps(body, ops)) return writeBad(res, *bad);
        writeOutcome(res, bin.revert(ops));
    });
}

}  // namespace qm::http
