#include "handlers.h"

#include <httplib.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "backup_names.h"
#include "export.h"
#include "fold.h"
#include "mux.h"
#include "response.h"
#include "trash.h"
#include "trash_handlers.h"
#include "views.h"

namespace qm::http {

namespace {

constexpr size_t kMaxSearchChars = 200;
constexpr int64_t kSearchLimit = 50, kMaxSearchLimit = 200;

// The shapes of the routes. Each takes the store and a collection and gives
// the handler; the collection is always one of the fixed four.

// GET of a whole collection, or of one list's part when `listId` is given.
// A `listId` that is not an integer is a 500 here, unlike everywhere else.
Handler listRoute(Store& store, Collection c) {
    return [&store, c](const httplib::Request& req, httplib::Response& res, const PathParams&) {
        std::string listId = req.get_param_value("listId");
        if (listId.empty()) return writeAny(res, store.queryAll(c));
        Result<int64_t> id = parseInt64(listId);
        if (!id) return writeError(res, id.error(), Statuses::all500);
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
        if (!id) return writeError(res, id.error());
        writeAny(res, store.getByID(c, *id));
    };
}

// The answer is the posted object itself, its numbers as sent, with the new id.
Handler createRoute(Store& store, Collection c) {
    return [&store, c](const httplib::Request& req, httplib::Response& res, const PathParams&) {
        Document doc;
        if (Status s = decodeBody(req, doc); !s) return writeError(res, s.error());
        Result<int64_t> id = store.insert(c, doc);
        if (!id) return writeError(res, id.error(), Statuses::all500);
        doc.insert_or_assign("id", json::Value(*id));
        writeJSON(res, json::Value(std::move(doc)));
    };
}

// The body is read before the path id is looked at, so a bad body wins over a
// bad id. An id that no row has still answers with the object.
Handler replaceRoute(Store& store, Collection c) {
    return [&store, c](const httplib::Request& req, httplib::Response& res, const PathParams& p) {
        Document doc;
        if (Status s = decodeBody(req, doc); !s) return writeError(res, s.error());
        Result<int64_t> id = parseInt64(p.get("id"));
        if (!id) return writeError(res, id.error());
        doc.insert_or_assign("id", json::Value(*id));
        if (Status s = store.update(c, doc); !s) return writeError(res, s.error(), Statuses::all500);
        writeJSON(res, json::Value(std::move(doc)));
    };
}

// No transaction spans the elements: those before a failing one stay written
// and those after it are not tried.
Handler batchRoute(Store& store, Collection c) {
    return [&store, c](const httplib::Request& req, httplib::Response& res, const PathParams&) {
        std::vector<Document> docs;
        if (Status s = decodeBody(req, docs); !s) return writeError(res, s.error());
        for (const Document& doc : docs) {
            if (Status s = store.update(c, doc); !s) return writeError(res, s.error(), Statuses::all500);
        }
        writeAck(res);
    };
}

// The document goes into the recycle bin, alone, rather than away at once;
// to the caller it is gone as before.
Handler deleteOneRoute(trash::Bin& bin, Collection c) {
    return [&bin, c](const httplib::Request&, httplib::Response& res, const PathParams& p) {
        Result<int64_t> id = parseInt64(p.get("id"));
        if (!id) return writeError(res, id.error());
        if (Status s = bin.deleteById(c, *id); !s) return writeError(res, s.error(), Statuses::all500);
        writeAck(res);
    };
}

Handler deleteByListRoute(Store& store, Collection c) {
    return [&store, c](const httplib::Request& req, httplib::Response& res, const PathParams&) {
        Result<int64_t> listId = parseInt64(req.get_param_value("listId"));
        if (!listId) return writeError(res, listId.error());
        if (Status s = store.deleteByListId(c, *listId); !s) return writeError(res, s.error(), Statuses::all500);
        writeAck(res);
    };
}

// GET /api/search?q=&limit=&archived=1: the items that match, best first.
Handler searchRoute(Store& store) {
    return [&store](const httplib::Request& req, httplib::Response& res, const PathParams&) {
        const std::string q = req.get_param_value("q");
        if (codePointCount(q) > kMaxSearchChars)
            return writeError(res,
                              {"搜索内容不能超过 " + std::to_string(kMaxSearchChars) + " 个字符", ErrorKind::badInput});
        int64_t limit = kSearchLimit;
        if (req.has_param("limit")) {
            Result<int64_t> n = parseInt64(req.get_param_value("limit"));
            if (!n || *n < 1) return writeError(res, {"limit 应为正整数", ErrorKind::badInput});
            limit = std::min<int64_t>(*n, kMaxSearchLimit);
        }
        writeAny(res, store.search(q, req.get_param_value("archived") == "1", static_cast<size_t>(limit)));
    };
}

// Every list, field, item and group in the import's format, as a file to
// save, named for today. Read on a connection of its own, in one read
// transaction.
Handler exportRoute(Store& store) {
    return [&store](const httplib::Request&, httplib::Response& res, const PathParams&) {
        Result<ExportText> data = exportData(store.path());
        if (!data) return writeError(res, data.error(), Statuses::all500);
        const std::string day = backup::dateText(backup::localMinute(nowMillis()));
        res.status = 200;
        res.set_header("Content-Disposition", "attachment; filename=\"quillmark-" + day + ".json\"");
        res.set_header("X-Content-Type-Options", "nosniff");
        if (!data->counts.skipped.empty()) {
            std::string rows;
            for (const std::string& row : data->counts.skipped) rows += (rows.empty() ? "" : ", ") + row;
            res.set_header("X-Skipped-Rows", rows);
            std::fprintf(stderr, "%s\n", skippedNotice(data->counts.skipped).c_str());
        }
        // Sent from its buffer, which goes back to the store's large reads.
        auto body = std::make_shared<std::string>(std::move(data->text));
        res.set_content_provider(
            body->size(), "application/json; charset=utf-8",
            [body](size_t offset, size_t length, httplib::DataSink& sink) {
                return sink.write(body->data() + offset, length);
            },
            [body](bool) { Documents::recycle(std::move(*body)); });
    };
}

// The system views, gathered by the server (views.h) at the time of the request.
void registerViews(Mux& mux, Store& store) {
    mux.handle(
        "GET", "/api/views/counts", [&store](const httplib::Request&, httplib::Response& res, const PathParams&) {
            Result<ViewCounts> c = countViews(store, nowMillis());
            if (!c) return writeError(res, c.error(), Statuses::all500);
            writeJSON(res, json::Value(
                               json::Object{{"overdue", c->overdue}, {"today", c->today}, {"upcoming", c->upcoming}}));
        });
    mux.handle(
        "GET", "/api/views/{id}", [&store](const httplib::Request& req, httplib::Response& res, const PathParams& p) {
            std::optional<View> v = viewNamed(p.get("id"));
            if (!v) return writeError(res, {"no such view: " + std::string(p.get("id")), ErrorKind::notFound});
            // The page names its own days and gets the view's items
            // alone; without them, a day of margin on each side.
            std::optional<PageDays> days;
            if (req.has_param("days")) {
                days = parsePageDays(req.get_param_value("days"));
                if (!days)
                    return writeError(res, {"days must be three local midnights: " + req.get_param_value("days"),
                                            ErrorKind::badInput});
            }
            Result<std::string> docs = days ? viewDocuments(store, *v, *days) : viewDocuments(store, *v, nowMillis());
            if (!docs) return writeError(res, docs.error(), Statuses::all500);
            writeJSON(res, json::Raw{std::move(*docs)});
        });
}

}  // namespace

void registerAPI(Mux& mux, Store& store, trash::Bin& bin) {
    using C = Collection;
    mux.handle("GET", "/api/lists", [&store](const httplib::Request& req, httplib::Response& res, const PathParams&) {
        writeAny(res, store.listAll(req.get_param_value("archived") == "1"));
    });
    mux.handle("POST", "/api/lists", createRoute(store, C::lists));
    mux.handle("POST", "/api/lists/batch", batchRoute(store, C::lists));
    mux.handle("PUT", "/api/lists/{id}", replaceRoute(store, C::lists));
    mux.handle("DELETE", "/api/lists/{id}", deleteOneRoute(bin, C::lists));

    mux.handle("GET", "/api/fields", listRoute(store, C::fields));
    mux.handle("GET", "/api/fields/all", allRoute(store, C::fields));
    mux.handle("GET", "/api/fields/{id}", getOneRoute(store, C::fields));
    mux.handle("POST", "/api/fields", createRoute(store, C::fields));
    mux.handle("POST", "/api/fields/batch", batchRoute(store, C::fields));
    mux.handle("PUT", "/api/fields/{id}", replaceRoute(store, C::fields));
    mux.handle("DELETE", "/api/fields/{id}", deleteOneRoute(bin, C::fields));
    mux.handle("DELETE", "/api/fields/by-list", deleteByListRoute(store, C::fields));

    mux.handle("GET", "/api/items", listRoute(store, C::items));
    mux.handle("GET", "/api/items/all", allRoute(store, C::items));
    mux.handle("GET", "/api/items/{id}", getOneRoute(store, C::items));
    mux.handle("POST", "/api/items", createRoute(store, C::items));
    mux.handle("PUT", "/api/items/{id}", replaceRoute(store, C::items));
    mux.handle("DELETE", "/api/items/{id}", deleteOneRoute(bin, C::items));
    mux.handle("DELETE", "/api/items/by-list", deleteByListRoute(store, C::items));

    mux.handle("GET", "/api/search", searchRoute(store));

    mux.handle("GET", "/api/groups", allRoute(store, C::groups));
    mux.handle("POST", "/api/groups", createRoute(store, C::groups));
    mux.handle("PUT", "/api/groups/{id}", replaceRoute(store, C::groups));
    mux.handle("DELETE", "/api/groups/{id}", deleteOneRoute(bin, C::groups));

    mux.handle("GET", "/api/export", exportRoute(store));
    // The change feed's newest seq: a cheap counter that moves on every
    // committed change, by this process or any other on the file.
    mux.handle("GET", "/api/changes/head",
               [&store](const httplib::Request&, httplib::Response& res, const PathParams&) {
                   Result<int64_t> head = store.feedHeadResult();
                   if (!head) return writeError(res, head.error());
                   writeJSON(res, json::Value(json::Object{{"seq", *head}}));
               });
    registerViews(mux, store);
    registerTrash(mux, bin);
}

}  // namespace qm::http
