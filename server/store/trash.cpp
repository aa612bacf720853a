/*
 * Keeps deleted documents in two tables, trash (one row per deletion) and trash_rows (the rows it
 * took or changed), so that they can be listed, restored, purged or expire by age. Bin's
 * operations run inside store_.change and call prepare first, which makes the tables and drops
 * expired entries. moveDocument fills an entry and putBackEntry empties it again; revert checks a
 * batch of edits against the stored documents before undoing them. A refusal is kept in a Failure
 * beside the error that ends the change. DailyPurge expires entries from a thread, while saveBin
 * and putBackBin carry the bin across a replacement of the database file.
 */
#include "trash.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>

#include "sql.h"

namespace qm::trash {

namespace {

// AUTOINCREMENT keeps the id of a purged entry from being given to a later one. In trash_rows,
// `data` is the text as it was before the deletion, and `after` is the text written in its place,
// NULL for rows that were moved out whole. That table has no key of its own, so its rowid serves
// as the order of insertion.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS trash (id INTEGER PRIMARY KEY AUTOINCREMENT, kind TEXT NOT NULL,"
    " docId INTEGER NOT NULL, name TEXT NOT NULL, listId INTEGER, listName TEXT, deletedAt INTEGER NOT NULL,"
    " lists INTEGER NOT NULL, fields INTEGER NOT NULL, items INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS idx_trash_deletedAt ON trash(deletedAt);"
    "CREATE TABLE IF NOT EXISTS trash_rows (entryId INTEGER NOT NULL, part INTEGER NOT NULL, id INTEGER NOT NULL,"
    " listId INTEGER, data TEXT NOT NULL, after TEXT);"
    "CREATE INDEX IF NOT EXISTS idx_trash_rows_entry ON trash_rows(entryId, part);";

// 86,400,000 ms, the least time between two purges while the clock runs forward.
constexpr int64_t kDayMillis = 24LL * 60 * 60 * 1000;

// What a row of trash_rows is. The first four are rows taken out of their
// table, by Collection's value; the other two are rows changed in place.
enum Part : int64_t {
    // These numbers are stored in trash_rows.part, so renumbering them would make existing bins
    // unreadable. putBackChanged also relies on both in-place kinds being 4 or above.
    listRow = 0,
    fieldRow = 1,
    itemRow = 2,
    groupRow = 3,
    itemValue = 4,  // an item a field's value was taken out of
    listGroup = 5,  // a list a group was taken off
};

// The plain cast holds only while Collection declares lists, fields, items, groups in that order,
// giving 0 to 3. Since the result is stored, reordering Collection would also change the meaning
// of rows already in a bin.
Part partOf(Collection c) { return static_cast<Part>(static_cast<int>(c)); }
Collection collectionOf(Kind k) {
    switch (k) {
        case Kind::item: return Collection::items;
        case Kind::list: return Collection::lists;
        case Kind::field: return Collection::fields;
        case Kind::group: return Collection::groups;
    }
    return Collection::items;
}

// The word for the document's kind in messages to the user. Callers pass what partOf gives, so the
// default stands for groupRow alone.
const char* kindText(Part part) {
    switch (part) {
        case listRow: return "列表";
        case fieldRow: return "字段";
        case itemRow: return "事项";
        default: return "分组";
    }
}

// Decides throughout this unit whether a table's statements may name the listId column; lists and
// groups have none, and naming it there would be an SQL error.
bool hasListId(Collection c) { return c == Collection::fields || c == Collection::items; }

// Turns a failed database step into status 500 with the engine's message. Refusals that the user
// can act on are built separately, with 404, 409 or 400.
Failure engine(const Status& s) { return Failure{500, s.message(), std::nullopt}; }

// Runs `text` with `bind`, calling `row` with the statement at each row; the
// first failure ends it. `row` must not run the same statement text again.
template <class Bind, class Row>
Status each(sql::Conn& conn, std::string_view text, Bind bind, Row row) {
    // The only way to end the loop early is a failure from `row`, so callers that want just the
    // first match go on through the remaining rows and ignore them. A loop that ends in anything
    // but SQLITE_DONE is an engine failure, even when some rows were already handed over.
    auto prepared = conn.prepare(text);
    if (!prepared) return prepared.error();
    sql::Stmt stmt(*prepared);
    bind(stmt);
    int rc;
    while ((rc = stmt.step()) == SQLITE_ROW) {
        if (Status s = row(stmt); !s) return s;
    }
    if (rc != SQLITE_DONE) return sql::engineError(conn.db());
    return {};
}

// The one integer of a query, or nothing when it gives no row.
template <class Bind>
Result<std::optional<int64_t>> oneInt(sql::Conn& conn, std::string_view text, Bind bind) {
    std::optional<int64_t> out;
    Status s = each(conn, text, bind, [&](sql::Stmt& st) {
        // The first row wins; later ones are passed over.
        if (!out) out = st.columnInt64(0);
        return Status();
    });
    if (!s) return s.error();
    return out;
}

// Binds SQL NULL for an absent value, so that "no list" stays distinct from list 0. Parameter
// numbers start at 1, the column numbers of the readers below at 0.
void bindOptional(sql::Stmt& st, int i, const std::optional<int64_t>& v) {
    if (v) {
        st.bind(i, *v);
    } else {
        sqlite3_bind_null(st.get(), i);
    }
}
void bindOptional(sql::Stmt& st, int i, const std::optional<std::string>& v) {
    if (v) {
        st.bind(i, std::string_view(*v));
    } else {
        sqlite3_bind_null(st.get(), i);
    }
}
// The type is asked first because SQLite reads a NULL column as 0, which would turn an absent
// listId into a real-looking number.
std::optional<int64_t> optionalInt(const sql::Stmt& st, int i) {
    if (sqlite3_column_type(st.get(), i) == SQLITE_NULL) return std::nullopt;
    return st.columnInt64(i);
}
// The same distinction for text: NULL gives nothing, while an empty string stays an empty string.
std::optional<std::string> optionalText(const sql::Stmt& st, int i) {
    if (sqlite3_column_type(st.get(), i) == SQLITE_NULL) return std::nullopt;
    return std::string(st.columnText(i));
}

// A stored row of one of the four tables.
struct Stored {
    // Stays 0 for lists and groups, which have no such column.
    int64_t listId = 0;
    std::string data;
};

// An absent row is an empty optional inside a successful Result, so callers test twice: first for
// an engine failure, then for the row. For lists and groups the statement selects the constant 0
// in place of listId, which keeps `data` at column 1 for all four tables.
Result<std::optional<Stored>> readRow(sql::Conn& conn, Collection c, int64_t id) {
    std::optional<Stored> out;
    const std::string text =
        std::string("SELECT ") + (hasListId(c) ? "listId" : "0") + ", data FROM " + collectionName(c) + " WHERE id=?";
    Status s = each(
        conn, text, [&](sql::Stmt& st) { st.bind(1, id); },
        [&](sql::Stmt& st) {
            out = Stored{st.columnInt64(0), std::string(st.columnText(1))};
            return Status();
        });
    if (!s) return s.error();
    return out;
}

// A stored text as an object: empty or null is an empty one.
Result<json::Object> parseStored(std::string_view text) {
    if (text.empty()) return json::Object{};
    auto v = json::parseAll(text);
    if (!v) return v.error();
    if (v->is<std::nullptr_t>()) return json::Object{};
    // An array, a number or any other kind of value is an error here, and callers differ in what
    // they do with it: scans pass over such a row, while moveDocument refuses to move it.
    if (!v->is<json::Object>()) return json::wrongKind(*v, "an object");
    return std::move(v->as<json::Object>());
}

// A member's text when it is a string, else "".
std::string stringMember(const json::Object& o, std::string_view key) {
    // A missing member and one of another type both give "", so a caller that compares names has
    // to rule out the empty name itself.
    auto it = o.find(key);
    if (it == o.end() || !it->second.is<std::string>()) return {};
    return it->second.as<std::string>();
}

// Replaces the text of an existing row; an id that no row has changes nothing and is no error.
// `listId` is ignored for lists and groups, which is why callers may pass 0 there.
Status writeRow(sql::Conn& conn, Collection c, int64_t id, int64_t listId, const std::string& text) {
    if (hasListId(c)) {
        return sql::run(conn, std::string("UPDATE ") + collectionName(c) + " SET listId=?, data=? WHERE id=?",
                        [&](sql::Stmt& st) {
                            st.bind(1, listId);
                            st.bind(2, std::string_view(text));
                            st.bind(3, id);
                        });
    }
    return sql::run(conn, std::string("UPDATE ") + collectionName(c) + " SET data=? WHERE id=?", [&](sql::Stmt& st) {
        st.bind(1, std::string_view(text));
        st.bind(2, id);
    });
}

// Stores a row under an id the caller chose, so a document comes back under its former number. An
// id already in use fails on the primary key.
Status insertRow(sql::Conn& conn, Collection c, int64_t id, int64_t listId, const std::string& text) {
    if (hasListId(c)) {
        return sql::run(conn, std::string("INSERT INTO ") + collectionName(c) + " (id, listId, data) VALUES (?, ?, ?)",
                        [&](sql::Stmt& st) {
                            st.bind(1, id);
                            st.bind(2, listId);
                            st.bind(3, std::string_view(text));
                        });
    }
    return sql::run(conn, std::string("INSERT INTO ") + collectionName(c) + " (id, data) VALUES (?, ?)",
                    [&](sql::Stmt& st) {
                        st.bind(1, id);
                        st.bind(2, std::string_view(text));
                    });
}

// The name a list's items go by: the value of the list's first text field
// (by id, as the page takes it), its text when it is not a string; "" when
// there is none.
Result<std::string> itemName(sql::Conn& conn, int64_t listId, const json::Object& item) {
    std::optional<int64_t> nameField;
    Status s = each(
        conn, "SELECT id, data FROM fields WHERE listId=? ORDER BY id", [&](sql::Stmt& st) { st.bind(1, listId); },
        [&](sql::Stmt& st) {
            // The rows come in ascending id, so once a field is chosen the rest are only stepped
            // over. With field 4 of type "number" and field 6 of type "text", field 6 is chosen;
            // an item whose data is {"6":"Milk"} is then named "Milk".
            if (nameField) return Status();
            // An unreadable field cannot give the name, but it does not stop the search either.
            auto field = parseStored(st.columnText(1));
            if (field && stringMember(*field, "type") == "text") nameField = st.columnInt64(0);
            return Status();
        });
    if (!s) return s.error();
    if (!nameField) return std::string();
    auto data = item.find("data");
    if (data == item.end() || !data->second.is<json::Object>()) return std::string();
    const json::Object& values = data->second.as<json::Object>();
    // Values are keyed by the field's id as decimal text, so field 6 is looked up as "6".
    auto value = values.find(std::to_string(*nameField));
    if (value == values.end() || value->second.is<std::nullptr_t>()) return std::string();
    if (value->second.is<std::string>()) return value->second.as<std::string>();
    // A number, boolean, array or object is named by its JSON text, so the value 12 gives "12".
    return json::toText(value->second);
}

// The name of list `listId` while it is stored.
Result<std::optional<std::string>> listName(sql::Conn& conn, int64_t listId) {
    auto row = readRow(conn, Collection::lists, listId);
    if (!row) return row.error();
    // No stored list gives nothing, which entries keep as NULL; a list that is there but
    // unreadable or nameless gives "". The two outcomes stay apart in the entry's listName.
    if (!*row) return std::optional<std::string>();
    auto list = parseStored((*row)->data);
    return std::optional<std::string>(list ? stringMember(*list, "name") : std::string());
}

using EntryRow = SavedBin::Entry;

// Builds the answer for one entry. An absent listId or listName becomes JSON null rather than a
// missing key, so the object has the same keys for each kind.
json::Value entryJson(const EntryRow& e) {
    auto optInt = [](const std::optional<int64_t>& v) { return v ? json::Value(*v) : json::Value(nullptr); };
    auto optText = [](const std::optional<std::string>& v) { return v ? json::Value(*v) : json::Value(nullptr); };
    return json::Value(json::Object{
        {"id", e.id},
        {"kind", e.kind},
        {"docId", e.docId},
        {"name", e.name},
        {"listId", optInt(e.listId)},
        {"listName", optText(e.listName)},
        {"deletedAt", e.deletedAt},
        {"counts", json::Object{{"lists", e.lists}, {"fields", e.fields}, {"items", e.items}}},
    });
}

// entryFrom reads these by position, so the two must change together. insertEntry's statement
// lists the same columns in the same order.
constexpr const char* kEntryColumns = "id, kind, docId, name, listId, listName, deletedAt, lists, fields, items";

// Column numbers follow kEntryColumns: 0 is id, 4 and 5 are the two that may be NULL, and 7 to 9
// are the counts.
EntryRow entryFrom(const sql::Stmt& st) {
    return EntryRow{st.columnInt64(0),  std::string(st.columnText(1)),
                    st.columnInt64(2),  std::string(st.columnText(3)),
                    optionalInt(st, 4), optionalText(st, 5),
                    st.columnInt64(6),  st.columnInt64(7),
                    st.columnInt64(8),  st.columnInt64(9)};
}

// An id that no entry has gives an empty optional, not an error, leaving the caller to decide what
// a missing entry means.
Result<std::optional<EntryRow>> readEntry(sql::Conn& conn, int64_t entryId) {
    std::optional<EntryRow> out;
    Status s = each(
        conn, std::string("SELECT ") + kEntryColumns + " FROM trash WHERE id=?",
        [&](sql::Stmt& st) { st.bind(1, entryId); },
        [&](sql::Stmt& st) {
            out = entryFrom(st);
            return Status();
        });
    if (!s) return s.error();
    return out;
}

// Stores the entry's row: under a new id, given back in `e.id`, or under its
// own with `keepId` (a bin put back after a restore).
Status insertEntry(sql::Conn& conn, EntryRow& e, bool keepId = false) {
    Status s = sql::run(conn,
                        "INSERT INTO trash (id, kind, docId, name, listId, listName, deletedAt, lists, fields, items)"
                        " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                        [&](sql::Stmt& st) {
                            // A NULL for the INTEGER PRIMARY KEY makes SQLite choose the next id.
                            bindOptional(st, 1, keepId ? std::optional<int64_t>(e.id) : std::nullopt);
                            st.bind(2, std::string_view(e.kind));
                            st.bind(3, e.docId);
                            st.bind(4, std::string_view(e.name));
                            bindOptional(st, 5, e.listId);
                            bindOptional(st, 6, e.listName);
                            st.bind(7, e.deletedAt);
                            st.bind(8, e.lists);
                            st.bind(9, e.fields);
                            st.bind(10, e.items);
                        });
    // The id is read on the same connection straight after the insert, before another insert could
    // replace it. With keepId it is the value that `e` already had.
    if (s) e.id = sqlite3_last_insert_rowid(conn.db());
    return s;
}

// The entry must be inserted before its rows, because they need its id, but the counts are known
// only after the rows are taken. This second write fills them in.
Status setCounts(sql::Conn& conn, const EntryRow& e) {
    return sql::run(conn, "UPDATE trash SET lists=?, fields=?, items=? WHERE id=?", [&](sql::Stmt& st) {
        st.bind(1, e.lists);
        st.bind(2, e.fields);
        st.bind(3, e.items);
        st.bind(4, e.id);
    });
}

// Moves the rows of `c` that `where` (one `?`, bound to `value`) selects
// into entry `entryId`, and gives how many they were.
Result<int64_t> takeRows(sql::Conn& conn, int64_t entryId, Collection c, const char* where, int64_t value) {
    // Copies first and deletes second, with the same condition, so both statements meet the same
    // rows as long as they run in one transaction. `where` is pasted into the statement text and
    // must be fixed text; callers pass "id=?" or "listId=?". Taking the items of list 3 copies
    // them with part 2 and entry `entryId`, then deletes them from items.
    const std::string table = collectionName(c);
    Status s = sql::run(conn,
                        "INSERT INTO trash_rows (entryId, part, id, listId, data) SELECT ?, ?, id, " +
                            std::string(hasListId(c) ? "listId" : "NULL") + ", data FROM " + table + " WHERE " + where,
                        [&](sql::Stmt& st) {
                            st.bind(1, entryId);
                            st.bind(2, static_cast<int64_t>(partOf(c)));
                            // The `?` inside `where` comes after the two in the SELECT list, hence
                            // parameter 3 here and parameter 1 in the DELETE.
                            st.bind(3, value);
                        });
    if (!s) return s.error();
    // Read before the DELETE, which sets the connection's change count anew.
    const int64_t taken = sqlite3_changes(conn.db());
    s = sql::run(conn, "DELETE FROM " + table + " WHERE " + where, [&](sql::Stmt& st) { st.bind(1, value); });
    if (!s) return s.error();
    return taken;
}

// Records both texts of a row changed in place. `after` is what lets putBackChanged tell whether
// anything has written the row since.
Status keepChanged(sql::Conn& conn, int64_t entryId, Part part, int64_t id, std::optional<int64_t> listId,
                   const std::string& before, const std::string& after) {
    return sql::run(conn, "INSERT INTO trash_rows (entryId, part, id, listId, data, after) VALUES (?, ?, ?, ?, ?, ?)",
                    [&](sql::Stmt& st) {
                        st.bind(1, entryId);
                        st.bind(2, static_cast<int64_t>(part));
                        st.bind(3, id);
                        bindOptional(st, 4, listId);
                        st.bind(5, std::string_view(before));
                        st.bind(6, std::string_view(after));
                    });
}

// A field's values leave the items of its list with it: each item that has
// the field's key is written without it, and kept as it was.
Result<int64_t> takeValues(sql::Conn& conn, int64_t entryId, int64_t fieldId, int64_t listId) {
    const std::string key = std::to_string(fieldId);
    // For field 7 this is the text "7": with its quotes, so an item that holds only key "17" does
    // not match. It is a cheap test that spares most parsing; a hit may still come from elsewhere
    // in the document, so the parsed `data` object decides.
    const std::string quoted = "\"" + key + "\":";
    struct Changed {
        int64_t id;
        std::string before, after;
    };
    // The changes are gathered first and written after the scan has ended, since updating a table
    // while a SELECT steps through it leaves open which version of a row the scan meets.
    std::vector<Changed> changed;
    Status s = each(
        conn, "SELECT id, data FROM items WHERE listId=?", [&](sql::Stmt& st) { st.bind(1, listId); },
        [&](sql::Stmt& st) {
            const std::string_view text = st.columnText(1);
            if (text.find(quoted) == std::string_view::npos) return Status();  // not even the key's text
            auto item = parseStored(text);
            if (!item) return Status();  // an unreadable item keeps what it holds
            auto data = item->find("data");
            if (data == item->end() || !data->second.is<json::Object>()) return Status();
            // Zero erased means the key's text stood somewhere other than in `data`, so the item
            // is neither rewritten nor counted.
            if (data->second.as<json::Object>().erase(key) == 0) return Status();
            changed.push_back({st.columnInt64(0), std::string(text), json::toText(json::Value(std::move(*item)))});
            return Status();
        });
    if (!s) return s.error();
    for (Changed& c : changed) {
        if (s = keepChanged(conn, entryId, itemValue, c.id, listId, c.before, c.after); !s) return s.error();
        if (s = writeRow(conn, Collection::items, c.id, listId, c.after); !s) return s.error();
    }
    // Counts the items that lost a value. They stay in their table, unlike the items counted for a
    // deleted list.
    return static_cast<int64_t>(changed.size());
}

// A group's dependants: the other group documents of its name, and the lists
// that name it, which become ungrouped (groupName null, as the page writes).
Status takeGroupDependants(sql::Conn& conn, EntryRow& e) {
    // stringMember gives "" for a missing name, so an empty name would match each nameless group
    // and each ungrouped list.
    if (e.name.empty()) return {};
    std::vector<int64_t> sameName;
    struct Changed {
        int64_t id;
        std::string before, after;
    };
    std::vector<Changed> lists;
    Status s = each(
        conn, "SELECT id, data FROM groups", [](sql::Stmt&) {},
        [&](sql::Stmt& st) {
            auto g = parseStored(st.columnText(1));
            // moveDocument has already taken the deleted group itself out of the table, so only
            // its namesakes are found here.
            if (g && stringMember(*g, "name") == e.name) sameName.push_back(st.columnInt64(0));
            return Status();
        });
    if (!s) return s;
    s = each(
        conn, "SELECT id, data FROM lists", [](sql::Stmt&) {},
        [&](sql::Stmt& st) {
            auto list = parseStored(st.columnText(1));
            // Unreadable lists are passed over and keep their text.
            if (!list || stringMember(*list, "groupName") != e.name) return Status();
            list->insert_or_assign("groupName", json::Value(nullptr));
            lists.push_back({st.columnInt64(0), std::string(st.columnText(1)), json::toText(json::Value(*list))});
            return Status();
        });
    if (!s) return s;
    for (int64_t id : sameName) {
        if (auto taken = takeRows(conn, e.id, Collection::groups, "id=?", id); !taken) return taken.error();
    }
    for (const Changed& c : lists) {
        if (s = keepChanged(conn, e.id, listGroup, c.id, std::nullopt, c.before, c.after); !s) return s;
        if (s = writeRow(conn, Collection::lists, c.id, 0, c.after); !s) return s;
    }
    // Only the lists are counted; the namesake groups are kept in trash_rows but appear in no
    // count.
    e.lists = static_cast<int64_t>(lists.size());
    return {};
}

// Moves document `id` of the kind's collection into a new entry stamped
// `now`; nothing (and no entry) when there is no such document.
Result<std::optional<EntryRow>> moveDocument(sql::Conn& conn, Kind kind, int64_t id, bool withDependents, int64_t now) {
    const Collection c = collectionOf(kind);
    auto row = readRow(conn, c, id);
    if (!row) return row.error();
    if (!*row) return std::optional<EntryRow>();
    auto doc = parseStored((*row)->data);
    // A document whose text is no object stops the move before anything is written, so the row
    // stays in its table.
    if (!doc) return doc.error();

    EntryRow e;
    e.kind = kindName(kind);
    e.docId = id;
    e.deletedAt = now;
    // An item has no name of its own, so itemName works one out from the list's fields; the other
    // kinds carry a `name` member. The name is stored in the entry because the fields it came from
    // may be gone by the time the bin is shown.
    if (kind == Kind::item) {
        auto name = itemName(conn, (*row)->listId, *doc);
        if (!name) return name.error();
        e.name = std::move(*name);
    } else {
        e.name = stringMember(*doc, "name");
    }
    if (hasListId(c)) {
        e.listId = (*row)->listId;
        // The list's name is kept for the same reason. It stays empty when the list is not stored,
        // and the move goes on regardless.
        auto ln = listName(conn, (*row)->listId);
        if (!ln) return ln.error();
        e.listName = std::move(*ln);
    }
    // The entry goes in before any of its rows, since takeRows and keepChanged need the new e.id.
    if (Status s = insertEntry(conn, e); !s) return s.error();
    auto taken = takeRows(conn, e.id, c, "id=?", id);
    if (!taken) return taken.error();

    switch (kind) {
        case Kind::item: e.items = 1; break;
        case Kind::list: {
            e.lists = 1;
            // Without dependents only the list row moves, and its fields and items stay in their
            // tables.
            if (!withDependents) break;
            auto fields = takeRows(conn, e.id, Collection::fields, "listId=?", id);
            if (!fields) return fields.error();
            auto items = takeRows(conn, e.id, Collection::items, "listId=?", id);
            if (!items) return items.error();
            e.fields = *fields;
            e.items = *items;
            break;
        }
        case Kind::field: {
            e.fields = 1;
            if (!withDependents) break;
            // The field's values are cut out of the items of the list named by the row's listId
            // column, not by the document text. The items count then says how many items were
            // changed.
            auto values = takeValues(conn, e.id, id, (*row)->listId);
            if (!values) return values.error();
            e.items = *values;
            break;
        }
        case Kind::group:
            // A group has no count of its own: its entry shows only the lists that it was taken
            // off.
            if (!withDependents) break;
            if (Status s = takeGroupDependants(conn, e); !s) return s.error();
            break;
    }
    if (e.lists || e.fields || e.items) {
        if (Status s = setCounts(conn, e); !s) return s.error();
    }
    return std::optional<EntryRow>(std::move(e));
}

Status removeEntry(sql::Conn& conn, int64_t entryId) {
    // The rows go first and the entry last, both inside the caller's transaction. Removing an id
    // that is not there is no error.
    Status s = sql::run(conn, "DELETE FROM trash_rows WHERE entryId=?", [&](sql::Stmt& st) { st.bind(1, entryId); });
    if (!s) return s;
    return sql::run(conn, "DELETE FROM trash WHERE id=?", [&](sql::Stmt& st) { st.bind(1, entryId); });
}

// Whether a group of this name is there to return to: a group document, or
// a stored active list that carries it (the sidebar's sections come from
// those), other than list `except`.
Result<bool> groupExists(sql::Conn& conn, const std::string& name, int64_t except) {
    bool found = false;
    Status s = each(
        conn, "SELECT data FROM groups", [](sql::Stmt&) {},
        [&](sql::Stmt& st) {
            // A hit ends the parsing but not the scan, as `each` has no early end other than a
            // failure.
            if (found) return Status();
            auto g = parseStored(st.columnText(0));
            found = g && stringMember(*g, "name") == name;
            return Status();
        });
    if (!s) return s.error();
    if (found) return true;
    s = each(
        conn, "SELECT id, data FROM lists WHERE id<>?", [&](sql::Stmt& st) { st.bind(1, except); },
        [&](sql::Stmt& st) {
            if (found) return Status();
            auto list = parseStored(st.columnText(1));
            if (!list || stringMember(*list, "groupName") != name) return Status();
            auto archived = list->find("archived");
            // Only the boolean true makes a list archived: a list without the key, or with
            // "archived": "yes", counts as active and keeps the group alive.
            found = archived == list->end() || !(archived->second.is<bool>() && archived->second.as<bool>());
            return Status();
        });
    if (!s) return s.error();
    return found;
}

// The rows an entry changed in place go back: as they were when nothing has
// written them since, else only the entry's own part (the value of the field
// where the item has none, the group where the list has none).
Status putBackChanged(sql::Conn& conn, const EntryRow& e) {
    struct Row {
        int64_t part, id;
        std::optional<int64_t> listId;
        std::string before, after;
    };
    // Collected before any write, because the loop below changes tables and runs further
    // statements.
    std::vector<Row> rows;
    Status s = each(
        conn, "SELECT part, id, listId, data, after FROM trash_rows WHERE entryId=? AND part>=4 ORDER BY rowid",
        [&](sql::Stmt& st) { st.bind(1, e.id); },
        [&](sql::Stmt& st) {
            rows.push_back({st.columnInt64(0), st.columnInt64(1), optionalInt(st, 2), std::string(st.columnText(3)),
                            std::string(st.columnText(4))});
            return Status();
        });
    if (!s) return s;
    const std::string fieldKey = std::to_string(e.docId);
    for (Row& r : rows) {
        // Part 4 refers to items, part 5 to lists; the query above lets no other part through as
        // long as these are the only parts from 4 up.
        const Collection c = r.part == itemValue ? Collection::items : Collection::lists;
        auto current = readRow(conn, c, r.id);
        if (!current) return current.error();
        if (!*current) continue;  // gone since: nothing to put back into
        // Field values mean something only within the field's own list, so an item that now
        // belongs to another list is left alone.
        if (c == Collection::items && (*current)->listId != r.listId.value_or(0)) continue;  // moved away
        std::string text;
        // Example for field 7: the item went from {"data":{"7":"x","8":"y"}} to
        // {"data":{"8":"y"}}. If it still has that second text, the first is written back whole.
        // If it now holds {"data":{"8":"z"}}, only key "7" is added, giving "7":"x" beside
        // "8":"z", so the newer edit survives.
        if ((*current)->data == r.after) {
            text = std::move(r.before);
        } else {
            auto now = parseStored((*current)->data);
            auto before = parseStored(r.before);
            // When either text cannot be read there is nothing to merge, and the row stays as it
            // stands.
            if (!now || !before) continue;
            if (c == Collection::items) {
                // takeValues kept only items whose `data` is an object holding this key, so both
                // `at` calls find what they ask for.
                auto& was = before->at("data").as<json::Object>();
                auto data = now->find("data");
                if (data == now->end() || !data->second.is<json::Object>()) continue;
                auto& values = data->second.as<json::Object>();
                if (values.count(fieldKey)) continue;  // written since: the newer value stays
                values.insert_or_assign(fieldKey, was.at(fieldKey));
            } else {
                if (!stringMember(*now, "groupName").empty()) continue;  // put in another group since
                // e.name is the group's own name, the same one by which takeGroupDependants found
                // the list.
                now->insert_or_assign("groupName", json::Value(e.name));
            }
            text = json::toText(json::Value(std::move(*now)));
        }
        if (s = writeRow(conn, c, r.id, (*current)->listId, text); !s) return s;
    }
    return {};
}

// Puts one entry's rows back. A taken id refuses the whole restore.
Status putBackEntry(sql::Conn& conn, const EntryRow& e, std::optional<Failure>& refused, bool& ungrouped) {
    // All four tables are checked before the first insert, so that a clash is reported with the
    // document's number instead of as a primary key error from the engine. Parts 4 and 5 take no
    // part: their rows are expected to be in place still.
    for (Collection c : {Collection::lists, Collection::fields, Collection::items, Collection::groups}) {
        auto taken = oneInt(conn,
                            std::string("SELECT r.id FROM trash_rows r JOIN ") + collectionName(c) +
                                " t ON t.id=r.id WHERE r.entryId=? AND r.part=? LIMIT 1",
                            [&](sql::Stmt& st) {
                                st.bind(1, e.id);
                                st.bind(2, static_cast<int64_t>(partOf(c)));
                            });
        if (!taken) return taken.error();
        if (*taken) {
            refused = Failure{409,
                              std::string(kindText(partOf(c))) + " " + std::to_string(**taken) +
                                  " 的编号已被占用（例如被导入的数据），无法恢复",
                              **taken};
            // `refused` carries the answer for the user, while the returned error makes
            // store_.change undo whatever was written so far, including a list entry put back just
            // before.
            return Error{refused->message};
        }
    }
    for (Collection c : {Collection::lists, Collection::fields, Collection::items, Collection::groups}) {
        // The same column list serves the INSERT and the SELECT, so the order of the columns
        // cannot drift apart.
        const char* columns = hasListId(c) ? "id, listId, data" : "id, data";
        std::string text = std::string("INSERT INTO ") + collectionName(c) + " (" + columns + ") SELECT ";
        text += columns;
        text += " FROM trash_rows WHERE entryId=? AND part=? ORDER BY id";
        Status s = sql::run(conn, text, [&](sql::Stmt& st) {
            st.bind(1, e.id);
            st.bind(2, static_cast<int64_t>(partOf(c)));
        });
        if (!s) return s;
    }
    Status s;
    if (e.kind == kindName(Kind::list)) {
        // Back into its group if that is still there, else ungrouped.
        auto row = readRow(conn, Collection::lists, e.docId);
        if (!row) return row.error();
        if (*row) {
            auto list = parseStored((*row)->data);
            const std::string group = list ? stringMember(*list, "groupName") : std::string();
            if (!group.empty()) {
                // The list itself is already back in its table and names the group, so it has to
                // be excluded; otherwise it would prove its own group's existence.
                auto exists = groupExists(conn, group, e.docId);
                if (!exists) return exists.error();
                if (!*exists) {
                    list->insert_or_assign("groupName", json::Value(nullptr));
                    if (s = writeRow(conn, Collection::lists, e.docId, 0, json::toText(json::Value(*list))); !s)
                        return s;
                    // Only ever set, not cleared: restore passes the same flag for the list's
                    // entry and for the entry asked for, and either may raise it.
                    ungrouped = true;
                }
            }
        }
    }
    // Runs after the inserts and before removeEntry, which deletes the rows it reads.
    if (s = putBackChanged(conn, e); !s) return s;
    return removeEntry(conn, e.id);
}

// Equality of two JSON values as the page reads them: numbers by value,
// whatever their text, and objects whatever their key order.
double numberOf(const json::Value& v) {
    if (v.is<double>()) return v.as<double>();
    if (v.is<int64_t>()) return static_cast<double>(v.as<int64_t>());
    // The remaining kind keeps its number as text. As doubles, 1, 1.0 and 1e0 are all equal,
    // whichever way each was stored.
    return std::strtod(v.as<json::Literal>().text.c_str(), nullptr);
}
bool isNumber(const json::Value& v) { return v.is<double>() || v.is<int64_t>() || v.is<json::Literal>(); }

bool sameValue(const json::Value& a, const json::Value& b) {
    // Numbers are compared before the kinds are, since 1 and 1.0 may be held as different
    // alternatives and would fail the index test below.
    if (isNumber(a) && isNumber(b)) return numberOf(a) == numberOf(b);
    if (a.v.index() != b.v.index()) return false;
    if (a.is<json::Array>()) {
        const auto& x = a.as<json::Array>();
        const auto& y = b.as<json::Array>();
        if (x.size() != y.size()) return false;
        for (size_t i = 0; i < x.size(); ++i) {
            if (!sameValue(x[i], y[i])) return false;
        }
        return true;
    }
    if (a.is<json::Object>()) {
        const auto& x = a.as<json::Object>();
        const auto& y = b.as<json::Object>();
        if (x.size() != y.size()) return false;
        // Walks both objects in step and compares key with key. The sizes are equal by now, so the
        // second iterator cannot run past its end.
        for (auto ix = x.begin(), iy = y.begin(); ix != x.end(); ++ix, ++iy) {
            if (ix->first != iy->first || !sameValue(ix->second, iy->second)) return false;
        }
        return true;
    }
    // Kinds without nested values fall to the value's own equality.
    return a == b;
}

}  // namespace

// Inverse of kindName, for names that come from outside; an unknown name gives nothing.
std::optional<Kind> kindNamed(std::string_view name) {
    for (Kind k : {Kind::item, Kind::list, Kind::field, Kind::group}) {
        if (name == kindName(k)) return k;
    }
    return std::nullopt;
}

// These words are also stored in trash.kind and compared there (restore looks for kind='list' in
// SQL), so changing one would orphan entries already in a bin.
const char* kindName(Kind k) {
    switch (k) {
        case Kind::item: return "item";
        case Kind::list: return "list";
        case Kind::field: return "field";
        case Kind::group: return "group";
    }
    return "";
}

// Inverse of collectionOf. The return after the switch is reached only by a value outside the
// enumeration.
Kind kindOf(Collection c) {
    switch (c) {
        case Collection::lists: return Kind::list;
        case Collection::fields: return Kind::field;
        case Collection::items: return Kind::item;
        case Collection::groups: return Kind::group;
    }
    return Kind::item;
}

// The clock is passed in, so deletion times and expiry both follow whatever source the owner
// chooses.
Bin::Bin(Store& store, std::function<int64_t()> clock) : store_(store), clock_(std::move(clock)) {}

namespace {

// Removes the entries older than kKeepMillis at `now`, once a day at most.
Status purgeIfDue(sql::Conn& conn, std::optional<int64_t>& lastPurge, int64_t now) {
    // Skips while less than a day has passed: after a purge at 1,000 the next one runs from
    // 86,401,000 on. A clock that was set back fails the last test and purges at once, instead of
    // waiting until it has caught up.
    if (lastPurge && now - *lastPurge < kDayMillis && now >= *lastPurge) return {};
    const int64_t before = now - kKeepMillis;
    // The rows must go first, because the subquery finds them through the entries that the second
    // statement deletes. An entry exactly kKeepMillis old is still kept.
    Status s = sql::run(conn, "DELETE FROM trash_rows WHERE entryId IN (SELECT id FROM trash WHERE deletedAt<?)",
                        [&](sql::Stmt& st) { st.bind(1, before); });
    if (!s) return s;
    s = sql::run(conn, "DELETE FROM trash WHERE deletedAt<?", [&](sql::Stmt& st) { st.bind(1, before); });
    if (s) lastPurge = now;
    return s;
}

}  // namespace

// Called at the start of each change below, on the change's own connection, so the work that
// follows finds the tables in place. The caller passes one `now`, which moving operations also use
// as the deletion time.
Status Bin::prepare(sql::Conn& conn, int64_t now) {
    if (!ready_) {
        if (Status s = conn.exec(kSchema); !s) return s;
        ready_ = true;
    }
    return purgeIfDue(conn, lastPurge_, now);
}

Status Bin::open() { return purgeExpiredDaily(); }

Status Bin::purgeExpiredDaily() {
    // Despite its daily limit this may be called at any rate: purgeIfDue returns early when the
    // last purge is recent.
    return store_.change([&](sql::Conn& conn) { return prepare(conn, clock_()); });
}

Outcome<json::Value> Bin::entries() {
    json::Array out;
    // Listing goes through a write change rather than a plain read, since prepare may have to make
    // the tables and delete expired entries first.
    Status s = store_.change([&](sql::Conn& conn) -> Status {
        if (Status p = prepare(conn, clock_()); !p) return p;
        // Newest first; the id settles the order of entries deleted in the same millisecond.
        return each(
            conn, std::string("SELECT ") + kEntryColumns + " FROM trash ORDER BY deletedAt DESC, id DESC",
            [](sql::Stmt&) {},
            [&](sql::Stmt& st) {
                out.push_back(entryJson(entryFrom(st)));
                return Status();
            });
    });
    if (!s) return engine(s);
    return json::Value(std::move(out));
}

Outcome<json::Value> Bin::moveToBin(Kind kind, int64_t id, bool withDependents) {
    std::optional<EntryRow> made;
    Status s = store_.change([&](sql::Conn& conn) -> Status {
        const int64_t now = clock_();
        if (Status p = prepare(conn, now); !p) return p;
        auto moved = moveDocument(conn, kind, id, withDependents, now);
        if (!moved) return moved.error();
        // Empty when there was no such document. That is not an error inside the change, so the
        // 404 is made after it.
        made = std::move(*moved);
        return Status();
    });
    if (!s) return engine(s);
    if (!made)
        return Failure{
            404, std::string("没有编号为 ") + std::to_string(id) + " 的" + kindText(partOf(collectionOf(kind))), id};
    return entryJson(*made);
}

Status Bin::deleteById(Collection c, int64_t id) {
    return store_.change([&](sql::Conn& conn) -> Status {
        const int64_t now = clock_();
        if (Status p = prepare(conn, now); !p) return p;
        // Moves the document alone, without dependents. A missing document is success here, unlike
        // in moveToBin: only the status is passed on.
        return moveDocument(conn, kindOf(c), id, false, now).status();
    });
}

Outcome<json::Value> Bin::restore(int64_t entryId) {
    std::optional<Failure> refused;
    json::Value answer;
    Status s = store_.change([&](sql::Conn& conn) -> Status {
        if (Status p = prepare(conn, clock_()); !p) return p;
        auto entry = readEntry(conn, entryId);
        if (!entry) return entry.error();
        if (!*entry) {
            refused = Failure{404, "回收站中没有编号为 " + std::to_string(entryId) + " 的项", entryId};
            return Error{refused->message};
        }
        const EntryRow& e = **entry;
        std::optional<EntryRow> listEntry;
        // Items and fields need their list to return to, so a binned list comes back first. A list
        // or group entry has no such need.
        if ((e.kind == kindName(Kind::item) || e.kind == kindName(Kind::field)) && e.listId) {
            auto list = readRow(conn, Collection::lists, *e.listId);
            if (!list) return list.error();
            if (!*list) {
                // Its list is in the bin (the newest entry of it) or gone for good.
                auto listEntryId =
                    oneInt(conn, "SELECT id FROM trash WHERE kind='list' AND docId=? ORDER BY id DESC LIMIT 1",
                           [&](sql::Stmt& st) { st.bind(1, *e.listId); });
                if (!listEntryId) return listEntryId.error();
                // The list is neither stored nor in the bin, so the item or field would come back
                // as an orphan; the restore is refused with 409.
                if (!*listEntryId) {
                    refused = Failure{409,
                                      std::string("所属的列表已被彻底删除，无法恢复此") +
                                          (e.kind == kindName(Kind::item) ? "事项" : "字段"),
                                      *e.listId};
                    return Error{refused->message};
                }
                auto le = readEntry(conn, **listEntryId);
                if (!le) return le.error();
                listEntry = std::move(*le);
            }
        }
        bool ungrouped = false;
        json::Array restored{json::Value(json::Object{{"kind", e.kind}, {"id", e.docId}})};
        if (listEntry) {
            // The list must come first, and not only as the parent. If field 7 was binned and then
            // its list with item 40, this step brings item 40 back, and only then can the field's
            // entry return its value to that item.
            if (Status p = putBackEntry(conn, *listEntry, refused, ungrouped); !p) return p;
            restored.push_back(json::Value(json::Object{{"kind", listEntry->kind}, {"id", listEntry->docId}}));
        }
        if (Status p = putBackEntry(conn, e, refused, ungrouped); !p) return p;
        answer = json::Value(json::Object{{"entry", entryJson(e)},
                                          {"restored", std::move(restored)},
                                          {"listRestored", listEntry.has_value()},
                                          {"ungrouped", ungrouped}});
        return Status();
    });
    // `refused` is tested before `s`, because a refusal also ends the change with an error and
    // would otherwise be reported as status 500.
    if (refused) return *refused;
    if (!s) return engine(s);
    return answer;
}

Outcome<json::Value> Bin::purge(int64_t entryId) {
    std::optional<EntryRow> gone;
    Status s = store_.change([&](sql::Conn& conn) -> Status {
        if (Status p = prepare(conn, clock_()); !p) return p;
        auto entry = readEntry(conn, entryId);
        if (!entry) return entry.error();
        // Taken before the removal, as the answer describes the entry that is gone.
        gone = std::move(*entry);
        if (!gone) return Status();
        return removeEntry(conn, entryId);
    });
    if (!s) return engine(s);
    if (!gone) return Failure{404, "回收站中没有编号为 " + std::to_string(entryId) + " 的项", entryId};
    return entryJson(*gone);
}

Outcome<int64_t> Bin::empty() {
    int64_t count = 0;
    Status s = store_.change([&](sql::Conn& conn) -> Status {
        if (Status p = prepare(conn, clock_()); !p) return p;
        auto n = oneInt(conn, "SELECT count(*) FROM trash", [](sql::Stmt&) {});
        if (!n) return n.error();
        // Counted before the deletion in the same change, so the number matches what is removed.
        count = n->value_or(0);
        return conn.exec("DELETE FROM trash_rows; DELETE FROM trash;");
    });
    if (!s) return engine(s);
    return count;
}

// Undoes a batch of edits as one change. For each op, `expected` is what should be stored now
// (nothing means no document) and `previous` is what to store instead (nothing means the document
// goes to the bin).
Outcome<json::Value> Bin::revert(const std::vector<RevertOp>& ops) {
    std::set<std::pair<int, int64_t>> seen;
    for (const RevertOp& op : ops) {
        // A document named twice would be checked once against the same stored state for each op,
        // although the first write makes the second check outdated. Such a batch is refused before
        // the database is touched.
        if (!seen.insert({static_cast<int>(op.collection), op.id}).second)
            return Failure{
                400, std::string("同一文档出现了两次: ") + collectionName(op.collection) + " " + std::to_string(op.id),
                op.id};
    }
    std::optional<Failure> refused;
    Status s = store_.change([&](sql::Conn& conn) -> Status {
        const int64_t now = clock_();
        if (Status p = prepare(conn, now); !p) return p;
        // Every check first, against what is stored before any op writes.
        for (const RevertOp& op : ops) {
            auto row = readRow(conn, op.collection, op.id);
            if (!row) return row.error();
            bool same = false;
            if (!op.expected) {
                // An edit that deleted the document is undone only while the id is still free.
                same = !*row;
            } else if (*row) {
                auto stored = json::canonicalStored((*row)->data, op.id);
                if (!stored) return stored.error();
                auto value = json::parseAll(stored->text);
                if (!value) return value.error();
                json::Object expected = *op.expected;
                // The id is set from the op, so a caller's copy without `id`, or with a differing
                // one, does not count as a modification.
                expected.insert_or_assign("id", json::Value(op.id));
                same = sameValue(*value, json::Value(std::move(expected)));
            }
            if (!same) {
                refused = Failure{
                    409,
                    std::string(collectionName(op.collection)) + " " + std::to_string(op.id) + " 已被修改，无法撤销",
                    op.id};
                return Error{refused->message};
            }
        }
        for (const RevertOp& op : ops) {
            // Read again although the check loop has read it, because an earlier op of this batch
            // may have moved or rewritten the row since.
            auto row = readRow(conn, op.collection, op.id);
            if (!row) return row.error();
            if (!op.previous) {
                // Taken by an earlier op's dependants, or never there.
                if (!*row) continue;
                // Undoing a creation goes through the bin, with dependents, so the document can
                // still be restored afterwards.
                auto moved = moveDocument(conn, kindOf(op.collection), op.id, true, now);
                if (!moved) return moved.error();
                continue;
            }
            json::Object doc = *op.previous;
            doc.insert_or_assign("id", json::Value(op.id));
            // Keeps the listId column in step with the document text; a document without a
            // readable listId gets 0.
            const int64_t listId = json::getID64(doc, "listId").first;
            std::string text = json::toText(json::Value(std::move(doc)));
            // A row that is gone, whether deleted by the edit or taken by an earlier op, is
            // inserted under its old id; one that is still there is overwritten.
            Status w = *row ? writeRow(conn, op.collection, op.id, listId, text)
                            : insertRow(conn, op.collection, op.id, listId, text);
            if (!w) return w;
        }
        return Status();
    });
    if (refused) return *refused;
    if (!s) return engine(s);
    return json::Value(json::Object{{"ok", true}});
}

DailyPurge::DailyPurge(Bin& bin) : bin_(bin) {
    thread_ = std::thread([this] {
        std::unique_lock lock(mu_);
        // Looks once an hour, though purgeIfDue does the work at most daily, so a failed attempt
        // is repeated soon. wait_for gives false on a timeout, which runs the body, and true once
        // stopping_ is set, which ends the thread. The predicate also absorbs spurious wakeups.
        while (!wake_.wait_for(lock, std::chrono::hours(1), [this] { return stopping_; })) {
            // The mutex is free during the purge, so stop can set its flag meanwhile; the next
            // wait_for tests the predicate before sleeping and returns at once.
            lock.unlock();
            // A failure (a busy database) is tried again at the next look.
            (void)bin_.purgeExpiredDaily();
            lock.lock();
        }
    });
}

DailyPurge::~DailyPurge() { stop(); }

void DailyPurge::stop() {
    {
        std::lock_guard lock(mu_);
        // Set under the mutex, so the thread cannot miss it between testing the predicate and
        // going to sleep.
        stopping_ = true;
    }
    wake_.notify_all();
    // Waits for a purge in progress to end, after which the thread no longer uses the bin.
    // joinable makes a second call, such as the destructor's after an explicit stop, do nothing.
    if (thread_.joinable()) thread_.join();
}

int64_t binClock() {
    // The file is read anew at each call, so changing the number in it moves the bin's time while
    // the process runs. An unset or empty variable, a missing file or text that is no integer all
    // fall back to the system clock.
    if (const char* file = std::getenv("QUILLMARK_TRASH_CLOCK"); file && *file) {
        std::ifstream in(file);
        int64_t t = 0;
        if (in >> t) return t;
    }
    return nowMillis();
}

Result<SavedBin> saveBin(const std::string& dbPath) {
    SavedBin saved;
    std::ifstream probe(dbPath);
    // A missing database file gives an empty bin, not an error.
    if (!probe) return saved;
    auto conn = sql::Conn::open(dbPath, SQLITE_OPEN_READONLY, "");
    if (!conn) return conn.error();
    auto tables =
        oneInt(**conn, "SELECT count(*) FROM sqlite_master WHERE type='table' AND name IN ('trash','trash_rows')",
               [](sql::Stmt&) {});
    if (!tables) return tables.error();
    // Without both tables the file has no bin yet, and selecting from them would fail.
    if (tables->value_or(0) != 2) return saved;
    Status s = each(
        **conn, std::string("SELECT ") + kEntryColumns + " FROM trash", [](sql::Stmt&) {},
        [&](sql::Stmt& st) {
            saved.entries.push_back(entryFrom(st));
            return Status();
        });
    if (!s) return s.error();
    // In rowid order, so that putBackBin inserts the rows in the same sequence and putBackChanged
    // later meets them in their original order.
    s = each(
        **conn, "SELECT entryId, part, id, listId, data, after FROM trash_rows ORDER BY rowid", [](sql::Stmt&) {},
        [&](sql::Stmt& st) {
            saved.rows.push_back(SavedBin::Row{st.columnInt64(0), st.columnInt64(1), st.columnInt64(2),
                                               optionalInt(st, 3), std::string(st.columnText(4)), optionalText(st, 5)});
            return Status();
        });
    if (!s) return s.error();
    return saved;
}

Status putBackBin(const std::string& dbPath, const SavedBin& saved) {
    auto conn = sql::Conn::open(dbPath);
    if (!conn) return conn.error();
    sql::Conn& c = **conn;
    if (Status s = c.exec(kSchema); !s) return s;
    // Opens its own connection by path, outside any Store. The old bin is deleted and the saved
    // one inserted in one transaction, which is committed only after the last row is in.
    auto txn = sql::Transaction::begin(c);
    if (!txn) return txn.error();
    if (Status s = c.exec("DELETE FROM trash_rows; DELETE FROM trash;"); !s) return s;
    // A copy on purpose: insertEntry takes a changeable entry and assigns its id. Here keepId
    // stores each entry under its old number, which the entryId of the saved rows refers to.
    for (SavedBin::Entry e : saved.entries) {
        if (Status s = insertEntry(c, e, true); !s) return s;
    }
    for (const SavedBin::Row& r : saved.rows) {
        Status s =
            sql::run(c, "INSERT INTO trash_rows (entryId, part, id, listId, data, after) VALUES (?, ?, ?, ?, ?, ?)",
                     [&](sql::Stmt& st) {
                         st.bind(1, r.entryId);
                         st.bind(2, r.part);
                         st.bind(3, r.id);
                         bindOptional(st, 4, r.listId);
                         st.bind(5, std::string_view(r.data));
                         bindOptional(st, 6, r.after);
                     });
        if (!s) return s;
    }
    return txn->commit();
}

}  // namespace qm::trash
