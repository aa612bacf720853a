#include "handlers.h"

#include <httplib.h>

#include <charconv>

#include "mux.h"

namespace qm::http {

namespace {

constexpr const char* jsonType = "application/json; charset=utf-8";

const char* kindOf(const json::Value& v) {
    if (v.is<std::nullptr_t>()) return "null";
    if (v.is<bool>()) return "a boolean";
    if (v.is<std::string>()) return "a string";
    if (v.is<json::Array>()) return "an array";
    if (v.is<json::Object>()) return "an object";
    return "a number";
}

Error wrongKind(const json::Value& v, const char* expected) {
    return Error{std::string("cannot read ") + kindOf(v) + " as " + expected};
}

void writeBody(httplib::Response& res, std::string body) {
    res.status = 200;
    res.set_header("Content-Type", jsonType);
    res.body = std::move(body);
}

void writeAck(httplib::Response& res) { writeBody(res, "{\"ok\":true}\n"); }

// The shapes of the routes. Each takes the store and a collection and gives
// the handler; the collection is always one of the fixed four.

// GET of a whole collection, or of one list's part when `listId` is given.
// A `listId` that is not an integer is a 500 here, unlike everywhere else.
Handler listRoute(Store& store, Collection c) {
    return [&store, c](const httplib::Request& req, httplib::Response& res, const PathParams&) {
        std::string listId = req.get_param_value("listId");
        if (listId.empty()) return writeAny(res, store.queryAll(c));
        Result<int64_t> id = parseInt64(listId);
        if (!id) return writeErr(res, 500, id.message());
        writeAny(res, store.queryByListId(c, *id));
    };
}

Handler allRoute(Store& store, Collection c) {
    return [&store, c](const httplib::Request&, httplib::Response& res, const PathParams&) {
        writeAny(res, store.queryAll(c));
    };
}

Handler getOneRoute(Store& store, Collection c) {
    return [&store, c](const httplib::Request&, httplib::Response& res, const PathParams& p) {
        Result<int64_t> id = parseInt64(p.get("id"));
        if (!id) return writeErr(res, 400, id.message());
        writeAny(res, store.getByID(c, *id));
    };
}

// The answer is the posted object itself, its numbers as sent, with the new id.
Handler createRoute(Store& store, Collection c) {
    return [&store, c](const httplib::Request& req, httplib::Response& res, const PathParams&) {
        Document doc;
        if (Status s = decodeBody(req, doc); !s) return writeErr(res, 400, s.message());
        Result<int64_t> id = store.insert(c, doc);
        if (!id) return writeErr(res, 500, id.message());
        doc.insert_or_assign("id", json::Value(*id));
        writeJSON(res, json::Value(std::move(doc)));
    };
}

// The body is read before the path id is looked at, so a bad body wins over a
// bad id. An id that no row has still answers with the object.
Handler replaceRoute(Store& store, Collection c) {
    return [&store, c](const httplib::Request& req, httplib::Response& res, const PathParams& p) {
        Document doc;
        if (Status s = decodeBody(req, doc); !s) return writeErr(res, 400, s.message());
        Result<int64_t> id = parseInt64(p.get("id"));
        if (!id) return writeErr(res, 400, id.message());
        doc.insert_or_assign("id", json::Value(*id));
        if (Status s = store.update(c, doc); !s) return writeErr(res, 500, s.message());
        writeJSON(res, json::Value(std::move(doc)));
    };
}

// No transaction spans the elements: those before a failing one stay written
// and those after it are not tried.
Handler batchRoute(Store& store, Collection c) {
    return [&store, c](const httplib::Request& req, httplib::Response& res, const PathParams&) {
        std::vector<Document> docs;
        if (Status s = decodeBody(req, docs); !s) return writeErr(res, 400, s.message());
        for (const Document& doc : docs) {
            if (Status s = store.update(c, doc); !s) return writeErr(res, 500, s.message());
        }
        writeAck(res);
    };
}

Handler deleteOneRoute(Store& store, Collection c) {
    return [&store, c](const httplib::Request&, httplib::Response& res, const PathParams& p) {
        Result<int64_t> id = parseInt64(p.get("id"));
        if (!id) return writeErr(res, 400, id.message());
        if (Status s = store.deleteByID(c, *id); !s) return writeErr(res, 500, s.message());
        writeAck(res);
    };
}

Handler deleteByListRoute(Store& store, Collection c) {
    return [&store, c](const httplib::Request& req, httplib::Response& res, const PathParams&) {
        Result<int64_t> listId = parseInt64(req.get_param_value("listId"));
        if (!listId) return writeErr(res, 400, listId.message());
        if (Status s = store.deleteByListId(c, *listId); !s) return writeErr(res, 500, s.message());
        writeAck(res);
    };
}

}  // namespace

void registerAPI(Mux& mux, Store& store) {
    using C = Collection;
    mux.handle("GET", "/api/lists", [&store](const httplib::Request& req, httplib::Response& res, const PathParams&) {
        writeAny(res, store.listAll(req.get_param_value("archived") == "1"));
    });
    mux.handle("POST", "/api/lists", createRoute(store, C::lists));
    mux.handle("POST", "/api/lists/batch", batchRoute(store, C::lists));
    mux.handle("PUT", "/api/lists/{id}", replaceRoute(store, C::lists));
    mux.handle("DELETE", "/api/lists/{id}", deleteOneRoute(store, C::lists));

    mux.handle("GET", "/api/fields", listRoute(store, C::fields));
    mux.handle("GET", "/api/fields/all", allRoute(store, C::fields));
    mux.handle("GET", "/api/fields/{id}", getOneRoute(store, C::fields));
    mux.handle("POST", "/api/fields", createRoute(store, C::fields));
    mux.handle("POST", "/api/fields/batch", batchRoute(store, C::fields));
    mux.handle("PUT", "/api/fields/{id}", replaceRoute(store, C::fields));
    mux.handle("DELETE", "/api/fields/{id}", deleteOneRoute(store, C::fields));
    mux.handle("DELETE", "/api/fields/by-list", deleteByListRoute(store, C::fields));

    mux.handle("GET", "/api/items", listRoute(store, C::items));
    mux.handle("GET", "/api/items/all", allRoute(store, C::items));
    mux.handle("GET", "/api/items/{id}", getOneRoute(store, C::items));
    mux.handle("POST", "/api/items", createRoute(store, C::items));
    mux.handle("PUT", "/api/items/{id}", replaceRoute(store, C::items));
    mux.handle("DELETE", "/api/items/{id}", deleteOneRoute(store, C::items));
    mux.handle("DELETE", "/api/items/by-list", deleteByListRoute(store, C::items));

    mux.handle("GET", "/api/groups", allRoute(store, C::groups));
    mux.handle("POST", "/api/groups", createRoute(store, C::groups));
    mux.handle("PUT", "/api/groups/{id}", replaceRoute(store, C::groups));
    mux.handle("DELETE", "/api/groups/{id}", deleteOneRoute(store, C::groups));
}

void writeJSON(httplib::Response& res, const json::Value& value) {
    std::string body = json::toText(value);
    body += '\n';
    writeBody(res, std::move(body));
}

void writeJSON(httplib::Response& res, Documents docs) {
    std::string body = docs.takeArrayText();
    body += '\n';
    writeBody(res, std::move(body));
}

void writeJSON(httplib::Response& res, const json::Raw& doc) { writeBody(res, doc.text + '\n'); }

void writeErr(httplib::Response& res, int status, const std::string& message) {
    res.status = status;
    res.headers.erase("Content-Length");
    res.headers.erase("Content-Type");
    res.set_header("Content-Type", "text/plain; charset=utf-8");
    if (!res.has_header("X-Content-Type-Options")) res.set_header("X-Content-Type-Options", "nosniff");
    res.body = message + '\n';
}

Status decodeBody(const httplib::Request& req, Document& target) {
    Result<json::Value> v = json::parseFirst(req.body);
    if (!v) return v.status();
    if (!v->is<json::Object>()) return wrongKind(*v, "an object");
    target = std::move(v->as<json::Object>());
    return Status::Ok();
}

Status decodeBody(const httplib::Request& req, std::vector<Document>& batch) {
    Result<json::Value> v = json::parseFirst(req.body);
    if (!v) return v.status();
    batch.clear();
    if (v->is<std::nullptr_t>()) return Status::Ok();
    if (!v->is<json::Array>()) return wrongKind(*v, "an array of objects");
    for (json::Value& element : v->as<json::Array>()) {
        if (element.is<std::nullptr_t>()) {
            batch.emplace_back();
        } else if (element.is<json::Object>()) {
            batch.push_back(std::move(element.as<json::Object>()));
        } else {
            return wrongKind(element, "an object in the array");
        }
    }
    return Status::Ok();
}

Result<int64_t> parseInt64(std::string_view text) {
    std::string_view digits = text;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    // from_chars takes a minus sign but no plus sign; after a plus sign only
    // digits may follow.
    bool ok = !digits.empty() && (text.front() != '+' || digits.front() != '-');
    int64_t value = 0;
    if (ok) {
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (ec == std::errc::result_out_of_range && end == digits.data() + digits.size()) {
            return Error{"\"" + std::string(text) + "\" is out of the 64-bit integer range"};
        }
        ok = ec == std::errc() && end == digits.data() + digits.size();
    }
    if (!ok) return Error{"\"" + std::string(text) + "\" is not a base-10 integer"};
    return value;
}

}  // namespace qm::http
