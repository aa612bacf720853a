// The merge rules: a document as every computer holds it for sync, and the
// pure functions that change it. The same changes, in any order, any number
// of times, give the same replica on every computer.
//
// A replica keeps each member of a document (a top-level key; an item's
// value of field F as the member "data/F"; whether it is deleted as
// "$deleted") as its heads: the writes of that member none of which was made
// by a computer that had seen another. Usually one; two or more when two
// computers changed the member before either saw the other's change. The
// head with the latest stamp (hlc.h) wins and is the member's value; the
// others are the losing values, kept and shown (materialize puts them in the
// document's `syncConflicts`) until someone on some computer picks one. A
// write is seen by another when the other computer had applied the change
// file that carried it (its `seen` positions, which change files carry, or
// the same computer's later file).
//
// Every change to a live document also writes "$deleted" = false, so a
// delete and a concurrent edit are one member's two writes: the later one
// wins. An edit later than a delete brings the document back (with the
// delete kept as a losing head, which says so); a delete later than an edit
// puts the document, edit included, in the recycle bin.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hlc.h"
#include "json.h"
#include "result.h"

namespace qm::sync {

// Computer id text -> the highest seq of its change files applied, all
// before it applied too.
using Positions = std::map<std::string, int64_t, std::less<>>;

inline constexpr std::string_view kDeletedMember = "$deleted";
inline constexpr std::string_view kDataPrefix = "data/";
// Members the merge makes and every computer derives alike; never merged.
inline constexpr std::string_view kConflictsKey = "syncConflicts";
inline constexpr std::string_view kNumberKey = "autoNumber";

// The change file that carried a write: its computer and its seq.
struct Origin {
    std::string computer;
    int64_t seq = 0;
    bool operator==(const Origin&) const = default;
};

// One write of one member.
struct Version {
    std::optional<json::Value> value;  // none: the member was removed
    Hlc at;
    Origin origin;
    // What the writing computer had applied of the others when it wrote.
    std::shared_ptr<const Positions> seen;
};

// Whether the computer that wrote `later` had seen `earlier` when it did.
bool saw(const Version& later, const Version& earlier);

struct Replica {
    std::string coll;  // lists, fields, items or groups
    int64_t id = 0;
    Hlc born;  // the earliest stamp of any of its changes: its creation
    // Member -> heads, the winner first (latest stamp first).
    std::map<std::string, std::vector<Version>, std::less<>> members;

    bool alive() const;
};

// One document's change in a change file: the members written, all with
// the stamp `at`.
struct Op {
    std::string coll;
    int64_t id = 0;
    Hlc at;
    std::map<std::string, std::optional<json::Value>, std::less<>> set;
};

// What applying writes did to a replica, for the caller's report.
struct Effect {
    bool changed = false;      // some member's heads changed
    bool wasAlive = false;     // before
    bool alive = false;        // after
    bool newConflict = false;  // a member gained a losing head
};

// Applies one op, carried by the file `origin` whose writer had applied
// `seen`. A write already held (the same file's) is a no-op, so a file
// applied twice changes nothing.
Effect applyOp(Replica& r, const Op& op, const Origin& origin, const std::shared_ptr<const Positions>& seen);

// Takes in every write `from` holds (a snapshot's replica of the same
// document): afterwards `into` is what applying both sets of changes gives.
Effect mergeReplica(Replica& into, const Replica& from);

// The members a local write changed: `doc` is the document as the store now
// holds it (nullopt: deleted), against what `r` (null for a document sync
// has not seen) holds. Members whose losing values the user dismissed (their
// records gone from the document's `syncConflicts`) are written again with
// their current value, which settles them. Empty when nothing changed.
std::map<std::string, std::optional<json::Value>, std::less<>> diffLocal(const Replica* r,
                                                                         const std::optional<json::Object>& doc);

// The document a replica stands for: each member's winning value, `id`,
// item values gathered into `data`, and `syncConflicts` when a member has
// losing values: [{"member","field" (items' values),"value" (absent when the
// losing write removed it),"computer","computerName" (from `names`, when
// known),"at" (epoch ms),"hlc"}], winner's member order, latest first.
json::Object materialize(const Replica& r, const std::map<std::string, std::string>& names = {});

// The text forms, in change files and snapshots.
json::Value toJson(const Positions& p);
Result<Positions> positionsFromJson(const json::Value& v);
json::Value toJson(const Op& op);
Result<Op> opFromJson(const json::Value& v);
json::Value toJson(const Replica& r);
Result<Replica> replicaFromJson(const json::Value& v);

// Whether `coll` is one of the four collections.
bool knownCollection(std::string_view coll);

}  // namespace qm::sync
