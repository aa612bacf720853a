/*
 * Merges the edits several computers make to a document, member by member. A member keeps as heads
 * the writes that no other head saw: the first, with the latest stamp, wins and the rest are its
 * conflicts. diffLocal turns an edited document into member writes, applyOp or mergeReplica adds
 * writes to a replica, and materialize builds the document back with its conflicts listed. Adding
 * goes through addHead, also when a replica is read from JSON, so the order and pruning of heads
 * rest on that one function.
 */
#include "replica.h"

#include <algorithm>

namespace qm::sync {

namespace {

using json::Array;
using json::Object;
using json::Value;
using Members = std::map<std::string, std::optional<Value>, std::less<>>;

// An empty optional is a removed member and equals just another removal; a JSON null is a value.
// Values are compared by their JSON text.
bool sameValue(const std::optional<Value>& a, const std::optional<Value>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || json::toText(*a) == json::toText(*b);
}

// Null when the member was never written. A non-null result may still hold no value, which means
// the latest write removed the member.
const Version* winner(const Replica& r, std::string_view member) {
    auto it = r.members.find(member);
    return it == r.members.end() || it->second.empty() ? nullptr : &it->second.front();
}

// Adds `v` to a member's heads unless a head already saw it; drops the heads
// it saw. Heads stay ordered latest first. Gives whether anything changed.
bool addHead(std::vector<Version>& heads, const Version& v) {
    for (Version& h : heads) {
        if (h.origin == v.origin) {
            // One file writes a member once per document, but a computer's
            // pending file may take two edits of it: the later stands.
            if (v.at <= h.at) return false;
            h = v;
            std::sort(heads.begin(), heads.end(), [](const Version& a, const Version& b) { return a.at > b.at; });
            return true;
        }
        if (saw(h, v)) return false;
    }
    // With heads from A at seq 5 and B at seq 3, a write from A at seq 6 that saw B up to 3
    // replaces both; having seen B up to 2, it drops A's head and stands beside B's.
    std::erase_if(heads, [&](const Version& h) { return saw(v, h); });
    heads.push_back(v);
    std::sort(heads.begin(), heads.end(), [](const Version& a, const Version& b) { return a.at > b.at; });
    return true;
}

// The losing heads worth showing: those whose value differs from the
// winner's (two computers that both wrote the same value, or both kept a
// document live, disagree about nothing).
std::vector<const Version*> losers(const std::vector<Version>& heads) {
    std::vector<const Version*> out;
    for (size_t i = 1; i < heads.size(); ++i)
        if (!sameValue(heads[i].value, heads.front().value)) out.push_back(&heads[i]);
    return out;
}

// Keys that are not edits of the document. materialize adds the id and the conflicts itself, so
// without this diffLocal would send them back as changes.
bool isDerived(std::string_view key) { return key == "id" || key == kConflictsKey || key == kNumberKey; }

// The hlc texts of the losing values the document still shows.
std::vector<std::string> shownConflicts(const Object& doc) {
    // A missing or malformed list gives an empty result, which diffLocal reads as every conflict
    // dismissed. A document handed to it must still carry the list from materialize if its
    // conflicts are to stay open.
    std::vector<std::string> out;
    auto it = doc.find(kConflictsKey);
    if (it == doc.end() || !it->second.is<Array>()) return out;
    for (const Value& rec : it->second.as<Array>()) {
        if (!rec.is<Object>()) continue;
        auto h = rec.as<Object>().find("hlc");
        if (h != rec.as<Object>().end() && h->second.is<std::string>()) out.push_back(h->second.as<std::string>());
    }
    return out;
}

Result<Hlc> hlcMember(const Object& o, std::string_view key) {
    auto it = o.find(key);
    if (it == o.end() || !it->second.is<std::string>()) return Error{"missing stamp \"" + std::string(key) + "\""};
    auto h = parseHlc(it->second.as<std::string>());
    if (!h) return Error{"bad stamp \"" + it->second.as<std::string>() + "\""};
    return *h;
}

Result<int64_t> intMember(const Object& o, std::string_view key) {
    auto [v, ok] = json::getID64(o, key);
    if (!ok) return Error{"missing integer \"" + std::string(key) + "\""};
    return v;
}

Result<std::string> collMember(const Object& o) {
    auto it = o.find("c");
    if (it == o.end() || !it->second.is<std::string>() || !knownCollection(it->second.as<std::string>()))
        return Error{"unknown collection"};
    return it->second.as<std::string>();
}

}  // namespace

bool knownCollection(std::string_view c) { return c == "lists" || c == "fields" || c == "items" || c == "groups"; }

// A computer knows its own files up to the seq it writes; for another computer the recorded
// positions decide, and one missing from them counts as unseen. When neither write saw the other,
// both stay as heads.
bool saw(const Version& later, const Version& earlier) {
    if (later.origin.computer == earlier.origin.computer) return earlier.origin.seq <= later.origin.seq;
    if (!later.seen) return false;
    auto it = later.seen->find(earlier.origin.computer);
    return it != later.seen->end() && it->second >= earlier.origin.seq;
}

bool Replica::alive() const {
    // Alive takes an explicit false: a replica without that member, or with another type there,
    // counts as not alive.
    const Version* d = winner(*this, kDeletedMember);
    return d && d->value && d->value->is<bool>() && !d->value->as<bool>();
}

Effect applyOp(Replica& r, const Op& op, const Origin& origin, const std::shared_ptr<const Positions>& seen) {
    Effect e;
    e.wasAlive = r.alive();
    if (r.born.isZero() || op.at < r.born) r.born = op.at;
    for (const auto& [member, value] : op.set) {
        auto& heads = r.members[member];
        const size_t before = heads.size();
        if (addHead(heads, Version{value, op.at, origin, seen})) {
            e.changed = true;
            // A head was added and none was dropped for it, so the writes are concurrent. Equal
            // values raise this too, though losers leaves them out. A member's first write does
            // not count.
            if (heads.size() > before && before > 0) e.newConflict = true;
        }
    }
    e.alive = r.alive();
    return e;
}

// Adds the heads of `from` one by one under the same rules as applyOp. Just born and members are
// merged; coll and id of `into` are the caller's to set.
Effect mergeReplica(Replica& into, const Replica& from) {
    Effect e;
    e.wasAlive = into.alive();
    if (!from.born.isZero() && (into.born.isZero() || from.born < into.born)) into.born = from.born;
    for (const auto& [member, versions] : from.members) {
        auto& heads = into.members[member];
        for (const Version& v : versions) {
            const size_t before = heads.size();
            if (addHead(heads, v)) {
                e.changed = true;
                if (heads.size() > before && before > 0) e.newConflict = true;
            }
        }
    }
    e.alive = into.alive();
    return e;
}

// Gives the writes that turn the replica into `doc`: member to new value, or to an empty optional
// for a removal. An empty map means there is nothing to record. No `doc` means the document was
// deleted.
Members diffLocal(const Replica* r, const std::optional<Object>& doc) {
    Members set;
    const bool wasAlive = r && r->alive();
    if (!doc) {
        if (wasAlive) set.emplace(std::string(kDeletedMember), Value(true));
        return set;
    }
    // Members the document holds now.
    Members now;
    for (const auto& [key, value] : *doc) {
        if (isDerived(key)) continue;
        if (key == "data" && value.is<Object>()) {
            // The object's being there is a member of its own (always {}),
            // so an item with no values keeps its empty `data`.
            now.emplace(key, Object{});
            // Fields become members of their own, so two computers editing different fields of one
            // item do not conflict over them.
            for (const auto& [field, v] : value.as<Object>()) now.emplace(std::string(kDataPrefix) + field, v);
        } else {
            now.emplace(key, value);
        }
    }
    for (const auto& [member, value] : now) {
        const Version* w = r ? winner(*r, member) : nullptr;
        if (!w || !sameValue(w->value, value)) set.emplace(member, value);
    }
    if (r) {
        const std::vector<std::string> shown = shownConflicts(*doc);
        for (const auto& [member, heads] : r->members) {
            if (member == kDeletedMember || heads.empty()) continue;
            // The winner must still hold a value, or a removal already recorded would be written
            // again at each diff.
            if (!now.contains(member) && heads.front().value) set.emplace(member, std::nullopt);
            // A losing value no longer shown was dismissed (or taken, when the
            // page wrote it as the value): writing the member again settles it.
            for (const Version* l : losers(heads)) {
                if (std::find(shown.begin(), shown.end(), toText(l->at)) == shown.end()) {
                    auto it = now.find(member);
                    // emplace leaves alone a write already in `set`, which settles the conflict by
                    // itself; otherwise the current value is written once more. One write can
                    // cover all the losing heads, given positions that include them, hence the
                    // break.
                    set.emplace(member, it == now.end() ? std::nullopt : std::optional<Value>(it->second));
                    break;
                }
            }
        }
    }
    // A revived document whose delete record was dismissed is written again
    // as live, which settles the record.
    bool dismissed = false;
    if (r) {
        auto d = r->members.find(kDeletedMember);
        const std::vector<std::string> shown = shownConflicts(*doc);
        if (d != r->members.end())
            for (const Version* l : losers(d->second))
                if (std::find(shown.begin(), shown.end(), toText(l->at)) == shown.end()) dismissed = true;
    }
    // An edit also writes the document as live. If another computer deleted it without seeing the
    // edit, the two meet as heads and the later stamp wins; without this the delete would stand
    // unopposed.
    if (!set.empty() || !wasAlive || dismissed) set.emplace(std::string(kDeletedMember), Value(false));
    return set;
}

Object materialize(const Replica& r, const std::map<std::string, std::string>& names) {
    Object doc;
    Object data;
    bool hasData = false;
    Array conflicts;
    for (const auto& [member, heads] : r.members) {
        if (heads.empty()) continue;
        const bool isData = member.starts_with(kDataPrefix);
        // The delete mark is not shown as a member, yet its losing heads are still listed below.
        // Whether the document is alive is left to the caller.
        if (member != kDeletedMember && heads.front().value) {
            if (isData) {
                data[member.substr(kDataPrefix.size())] = *heads.front().value;
            } else {
                doc[member] = *heads.front().value;
            }
        }
        if (isData) hasData = true;
        for (const Version* l : losers(heads)) {
            const Version& v = *l;
            Object rec;
            rec["member"] = isData ? std::string("data") : member;
            if (isData) rec["field"] = member.substr(kDataPrefix.size());
            // A record without "value" means the losing write removed the member.
            if (v.value) rec["value"] = *v.value;
            rec["computer"] = v.origin.computer;
            if (auto n = names.find(v.origin.computer); n != names.end()) rec["computerName"] = n->second;
            rec["at"] = v.at.wall;
            // diffLocal recognises a conflict still shown by this text, so it must stay the exact
            // stamp.
            rec["hlc"] = toText(v.at);
            conflicts.emplace_back(std::move(rec));
        }
    }
    // The stored "data" object gives way to the fields gathered above. Where fields have heads but
    // "data" has no value, the object is made for them; a "data" that is not an object stays as it
    // is and the fields are left out.
    if (auto d = doc.find("data"); d != doc.end() && d->second.is<Object>()) {
        d->second = std::move(data);
    } else if (hasData && d == doc.end()) {
        doc["data"] = std::move(data);
    }
    if (!conflicts.empty()) doc[std::string(kConflictsKey)] = std::move(conflicts);
    doc["id"] = r.id;
    return doc;
}

Value toJson(const Positions& p) {
    Object o;
    for (const auto& [c, seq] : p) o[c] = seq;
    return o;
}

Result<Positions> positionsFromJson(const Value& v) {
    if (!v.is<Object>()) return Error{"positions are not an object"};
    Positions p;
    for (const auto& [c, seq] : v.as<Object>()) {
        auto [n, ok] = json::getID64(seq);
        // One bad entry refuses the whole map: with a position dropped, saw would take seen writes
        // for concurrent ones.
        if (!ok || n < 0 || !parseComputer(c)) return Error{"bad position of \"" + c + "\""};
        p[c] = n;
    }
    return p;
}

Value toJson(const Op& op) {
    Object o{{"c", op.coll}, {"id", op.id}, {"at", toText(op.at)}};
    Object set;
    Array unset;
    for (const auto& [member, value] : op.set) {
        if (value) {
            set[member] = *value;
        } else {
            // Removals go in a list of names, since null in "set" is a value of its own.
            unset.emplace_back(member);
        }
    }
    o["set"] = std::move(set);
    if (!unset.empty()) o["unset"] = std::move(unset);
    return o;
}

Result<Op> opFromJson(const Value& v) {
    if (!v.is<Object>()) return Error{"a change is not an object"};
    const Object& o = v.as<Object>();
    Op op;
    auto coll = collMember(o);
    if (!coll) return coll.error();
    op.coll = *coll;
    auto id = intMember(o, "id");
    if (!id) return id.error();
    op.id = *id;
    auto at = hlcMember(o, "at");
    if (!at) return at.error();
    op.at = *at;
    auto set = o.find("set");
    if (set == o.end() || !set->second.is<Object>()) return Error{"a change without \"set\""};
    for (const auto& [member, value] : set->second.as<Object>()) op.set.emplace(member, value);
    if (auto unset = o.find("unset"); unset != o.end()) {
        if (!unset->second.is<Array>()) return Error{"\"unset\" is not an array"};
        for (const Value& m : unset->second.as<Array>()) {
            if (!m.is<std::string>()) return Error{"\"unset\" holds a non-string"};
            // A member named in both keeps its value from "set", which was entered first.
            op.set.emplace(m.as<std::string>(), std::nullopt);
        }
    }
    return op;
}

Value toJson(const Replica& r) {
    Object members;
    for (const auto& [member, heads] : r.members) {
        Array hs;
        for (const Version& v : heads) {
            Object h{{"at", toText(v.at)}, {"o", v.origin.computer}, {"q", v.origin.seq}};
            // No "v" marks a removal, and no "s" a write without recorded positions;
            // replicaFromJson reads both absences the same way.
            if (v.value) h["v"] = *v.value;
            if (v.seen) h["s"] = toJson(*v.seen);
            hs.emplace_back(std::move(h));
        }
        members[member] = std::move(hs);
    }
    return Object{{"c", r.coll}, {"id", r.id}, {"born", toText(r.born)}, {"m", std::move(members)}};
}

Result<Replica> replicaFromJson(const Value& v) {
    if (!v.is<Object>()) return Error{"a document is not an object"};
    const Object& o = v.as<Object>();
    Replica r;
    auto coll = collMember(o);
    if (!coll) return coll.error();
    r.coll = *coll;
    auto id = intMember(o, "id");
    if (!id) return id.error();
    r.id = *id;
    auto born = hlcMember(o, "born");
    if (!born) return born.error();
    r.born = *born;
    auto m = o.find("m");
    if (m == o.end() || !m->second.is<Object>()) return Error{"a document without members"};
    for (const auto& [member, hs] : m->second.as<Object>()) {
        if (!hs.is<Array>()) return Error{"member \"" + member + "\" is not an array"};
        for (const Value& h : hs.as<Array>()) {
            if (!h.is<Object>()) return Error{"a write is not an object"};
            const Object& ho = h.as<Object>();
            Version ver;
            auto at = hlcMember(ho, "at");
            if (!at) return at.error();
            ver.at = *at;
            auto oc = ho.find("o");
            if (oc == ho.end() || !oc->second.is<std::string>() || !parseComputer(oc->second.as<std::string>()))
                return Error{"a write without its computer"};
            ver.origin.computer = oc->second.as<std::string>();
            auto q = intMember(ho, "q");
            if (!q) return q.error();
            ver.origin.seq = *q;
            if (auto val = ho.find("v"); val != ho.end()) ver.value = val->second;
            if (auto s = ho.find("s"); s != ho.end()) {
                auto p = positionsFromJson(s->second);
                if (!p) return p.error();
                ver.seen = std::make_shared<const Positions>(std::move(*p));
            }
            // Not a plain push_back: addHead restores the order and drops covered or repeated
            // heads, whatever order the text holds them in.
            addHead(r.members[member], ver);
        }
    }
    return r;
}

}  // namespace qm::sync
