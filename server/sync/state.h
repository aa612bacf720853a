// One computer's sync state in memory: every document's replica, what it has
// applied of each computer, its clock and the changes it has not written
// out yet. The folder side (folder.h) turns batches into files and back.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "hlc.h"
#include "ids.h"
#include "json.h"
#include "replica.h"

namespace qm::sync {

// What one change file carries: the changes of one computer since its
// previous file, and what it had applied of the others when it made them.
struct Batch {
    Origin origin;
    Positions seen;
    std::vector<Op> ops;
};

// A computer's whole state: every replica it holds, covering its own files up
// to `seq` and the others' up to `seen`.
struct Snapshot {
    std::string computer;
    int64_t seq = 0;
    Positions seen;
    std::vector<Replica> replicas;
};

json::Value toJson(const Batch& b);
Result<Batch> batchFromJson(const json::Value& v);
json::Value toJson(const Snapshot& s);
Result<Snapshot> snapshotFromJson(const json::Value& v);

using DocKey = std::pair<std::string, int64_t>;  // collection, id

class SyncState {
public:
    SyncState(uint64_t computer, int64_t number);

    const std::string& self() const { return self_; }
    int64_t number() const { return number_; }
    Clock& clock() { return clock_; }
    // The last seq of this computer's own files, sealed or written.
    int64_t ownSeq() const { return ownSeq_; }
    const Positions& applied() const { return applied_; }

    // A new id of this computer's block (ids.h).
    int64_t newId();

    // A local write: `doc` as the store now holds it, nullopt when deleted.
    // Gives whether it changed anything sync carries.
    bool localChange(const std::string& coll, int64_t id, const std::optional<json::Object>& doc, int64_t nowMs);
    // The local changes not yet in a batch, sealed into the next one, and
    // every batch sealed before and not yet written, oldest first.
    const std::vector<Batch>& outgoing();
    // The batches up to `seq` are in the folder now.
    void written(int64_t seq);

    enum class Readiness { apply, alreadyApplied, waiting };
    // A batch applies once every file before it of its computer and every
    // file its computer had seen are applied here: so a write is never
    // applied before one its writer had seen.
    Readiness readiness(const Batch& b) const;
    // Applies a ready batch (readiness() == apply), after sealing this
    // computer's pending changes; the effect on each document touched.
    std::vector<std::pair<DocKey, Effect>> applyBatch(const Batch& b);

    Snapshot snapshot() const;
    // Takes in another computer's snapshot (a computer that deleted files
    // this one still needed): afterwards this state holds everything it
    // covers. Gives the documents that changed.
    std::vector<std::pair<DocKey, Effect>> mergeSnapshot(const Snapshot& s);

    // What the store should hold: every live document of `coll` in id order;
    // fields and items of a deleted list go with it. Items carry
    // `autoNumber`.
    std::vector<json::Object> visible(const std::string& coll,
                                      const std::map<std::string, std::string>& names = {}) const;
    // Documents in the recycle bin: deleted, or in a deleted list.
    std::vector<DocKey> binned() const;
    const std::map<DocKey, Replica>& replicas() const { return replicas_; }

private:
    void seal();
    bool listDead(int64_t listId) const;

    std::string self_;
    int64_t number_;
    Clock clock_;
    int64_t ownSeq_ = 0;
    int64_t largestOwnId_ = 0;
    Positions applied_;
    std::map<DocKey, Replica> replicas_;
    std::optional<Batch> pending_;
    std::shared_ptr<const Positions> pendingSeen_;  // shared by the pending writes
    std::vector<Batch> sealed_;
};

}  // namespace qm::sync
