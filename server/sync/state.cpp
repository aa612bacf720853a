/*
 * Keeps one computer's replicas in step with those of the others. A local write is diffed against
 * its replica, applied to it at once and gathered in the pending batch; sealing moves that batch
 * to a queue, where it stays until it is reported written. Incoming batches are meant to pass
 * readiness before applyBatch, while a snapshot is merged without that check; both paths seal the
 * pending batch first. What the store should show is derived from the replicas, where deleted
 * documents remain.
 */
#include "state.h"

#include <algorithm>

namespace qm::sync {

namespace {

using json::Array;
using json::Object;
using json::Value;

}  // namespace

Value toJson(const Batch& b) {
    Array ops;
    ops.reserve(b.ops.size());
    for (const Op& op : b.ops) ops.push_back(toJson(op));
    return Object{
        {"computer", b.origin.computer}, {"seq", b.origin.seq}, {"seen", toJson(b.seen)}, {"changes", std::move(ops)}};
}

Result<Batch> batchFromJson(const Value& v) {
    if (!v.is<Object>()) return Error{"not an object"};
    const Object& o = v.as<Object>();
    Batch b;
    auto c = o.find("computer");
    if (c == o.end() || !c->second.is<std::string>() || !parseComputer(c->second.as<std::string>()))
        return Error{"no computer"};
    b.origin.computer = c->second.as<std::string>();
    auto [seq, ok] = json::getID64(o, "seq");
    // Seqs start at 1, since the first batch takes ownSeq_ + 1 with ownSeq_ at 0; in readiness, 0
    // stands for nothing applied yet.
    if (!ok || seq < 1) return Error{"no seq"};
    b.origin.seq = seq;
    auto seen = o.find("seen");
    if (seen == o.end()) return Error{"no seen positions"};
    auto p = positionsFromJson(seen->second);
    if (!p) return p.error();
    b.seen = std::move(*p);
    auto ch = o.find("changes");
    if (ch == o.end() || !ch->second.is<Array>()) return Error{"no changes"};
    for (const Value& opv : ch->second.as<Array>()) {
        auto op = opFromJson(opv);
        // One unreadable op refuses the whole batch: applying the rest would still move applied_
        // to its seq, and the op left out would count as applied.
        if (!op) return op.error();
        b.ops.push_back(std::move(*op));
    }
    return b;
}

Value toJson(const Snapshot& s) {
    Array rs;
    rs.reserve(s.replicas.size());
    for (const Replica& r : s.replicas) rs.push_back(toJson(r));
    return Object{{"computer", s.computer}, {"seq", s.seq}, {"seen", toJson(s.seen)}, {"documents", std::move(rs)}};
}

Result<Snapshot> snapshotFromJson(const Value& v) {
    if (!v.is<Object>()) return Error{"not an object"};
    const Object& o = v.as<Object>();
    Snapshot s;
    auto c = o.find("computer");
    if (c == o.end() || !c->second.is<std::string>() || !parseComputer(c->second.as<std::string>()))
        return Error{"no computer"};
    s.computer = c->second.as<std::string>();
    auto [seq, ok] = json::getID64(o, "seq");
    // Unlike a batch, a snapshot may have seq 0: its computer may not have sealed a change of its
    // own yet.
    if (!ok || seq < 0) return Error{"no seq"};
    s.seq = seq;
    auto seen = o.find("seen");
    if (seen == o.end()) return Error{"no seen positions"};
    auto p = positionsFromJson(seen->second);
    if (!p) return p.error();
    s.seen = std::move(*p);
    auto docs = o.find("documents");
    if (docs == o.end() || !docs->second.is<Array>()) return Error{"no documents"};
    for (const Value& rv : docs->second.as<Array>()) {
        auto r = replicaFromJson(rv);
        if (!r) return r.error();
        s.replicas.push_back(std::move(*r));
    }
    return s;
}

SyncState::SyncState(uint64_t computer, int64_t number)
    : self_(computerText(computer)), number_(number), clock_(computer) {}

int64_t SyncState::newId() {
    const int64_t id = nextId(number_, largestOwnId_);
    if (id) largestOwnId_ = id;
    return id;
}

bool SyncState::localChange(const std::string& coll, int64_t id, const std::optional<Object>& doc, int64_t nowMs) {
    if (!knownCollection(coll)) return false;
    const DocKey key{coll, id};
    auto it = replicas_.find(key);
    // The diff comes before replicas_[key] below, so a write that changes nothing leaves no empty
    // replica for an unknown document.
    auto set = diffLocal(it == replicas_.end() ? nullptr : &it->second, doc);
    if (set.empty()) return false;
    if (numberOf(id) == number_) largestOwnId_ = std::max(largestOwnId_, id);
    if (!pending_) {
        // What this computer had applied when the first of these changes was
        // made: an earlier claim than the truth, never a later one, since a
        // batch applied meanwhile seals the pending one first.
        pending_ = Batch{Origin{self_, ownSeq_ + 1}, applied_, {}};
        pendingSeen_ = std::make_shared<const Positions>(applied_);
    }
    Op op{coll, id, clock_.stamp(nowMs), std::move(set)};
    Replica& r = replicas_[key];
    r.coll = coll;
    r.id = id;
    // Applied before the op is moved into the batch, since the move empties its members. The
    // origin already names the seq the batch will be sealed with.
    applyOp(r, op, pending_->origin, pendingSeen_);
    pending_->ops.push_back(std::move(op));
    return true;
}

// With ownSeq_ at 4 the pending batch has seq 5; sealing makes ownSeq_ 5, so the next change opens
// batch 6. The reset is needed because a moved-from optional still counts as filled, and later
// changes would join the emptied batch.
void SyncState::seal() {
    if (!pending_) return;
    ownSeq_ = pending_->origin.seq;
    sealed_.push_back(std::move(*pending_));
    pending_.reset();
}

// The reference is to the queue itself, which written() and any later seal alter, so don't call
// into those while looping over it. A batch is offered again until written() drops it.
const std::vector<Batch>& SyncState::outgoing() {
    seal();
    return sealed_;
}

void SyncState::written(int64_t seq) {
    std::erase_if(sealed_, [&](const Batch& b) { return b.origin.seq <= seq; });
}

// With a computer's position at 3, its batch 3 is already applied, 5 waits for 4, and 4 goes on to
// the check of what its writer had seen.
SyncState::Readiness SyncState::readiness(const Batch& b) const {
    if (b.origin.computer == self_) return Readiness::alreadyApplied;
    auto it = applied_.find(b.origin.computer);
    const int64_t at = it == applied_.end() ? 0 : it->second;
    if (b.origin.seq <= at) return Readiness::alreadyApplied;
    if (b.origin.seq != at + 1) return Readiness::waiting;
    for (const auto& [c, seq] : b.seen) {
        // This computer's own position is kept in ownSeq_, not in applied_, so it is compared
        // apart.
        if (c == self_) {
            if (seq > ownSeq_) return Readiness::waiting;
            continue;
        }
        auto a = applied_.find(c);
        if ((a == applied_.end() ? 0 : a->second) < seq) return Readiness::waiting;
    }
    return Readiness::apply;
}

std::vector<std::pair<DocKey, Effect>> SyncState::applyBatch(const Batch& b) {
    // Sealed before applied_ moves: a local edit made after this batch would otherwise join a
    // pending one whose `seen` lacks it, and look concurrent with the values it replaced.
    seal();
    std::vector<std::pair<DocKey, Effect>> out;
    auto seen = std::make_shared<const Positions>(b.seen);
    for (const Op& op : b.ops) {
        clock_.observe(op.at);
        const DocKey key{op.coll, op.id};
        Replica& r = replicas_[key];
        r.coll = op.coll;
        r.id = op.id;
        if (numberOf(op.id) == number_) largestOwnId_ = std::max(largestOwnId_, op.id);
        // Each op gives an entry, changed or not, so a document with two ops here is listed twice;
        // mergeSnapshot lists just the changed ones.
        out.emplace_back(key, applyOp(r, op, b.origin, seen));
    }
    applied_[b.origin.computer] = b.origin.seq;
    return out;
}

Snapshot SyncState::snapshot() const {
    Snapshot s{self_, ownSeq_, applied_, {}};
    s.replicas.reserve(replicas_.size());
    // Pending writes are in the replicas already, with origin seq ownSeq_ + 1, while the
    // snapshot's `seq` names the last sealed batch.
    for (const auto& [key, r] : replicas_) s.replicas.push_back(r);
    return s;
}

std::vector<std::pair<DocKey, Effect>> SyncState::mergeSnapshot(const Snapshot& s) {
    seal();
    std::vector<std::pair<DocKey, Effect>> out;
    for (const Replica& from : s.replicas) {
        if (!knownCollection(from.coll)) continue;
        const DocKey key{from.coll, from.id};
        Replica& r = replicas_[key];
        r.coll = from.coll;
        r.id = from.id;
        const Effect e = mergeReplica(r, from);
        if (e.changed) out.emplace_back(key, e);
        for (const auto& [member, heads] : from.members)
            for (const Version& v : heads) clock_.observe(v.at);
        if (numberOf(from.id) == number_) largestOwnId_ = std::max(largestOwnId_, from.id);
    }
    // A snapshot may be behind on some computers, so positions only rise: 7 here against 5 there
    // stays 7.
    for (const auto& [c, seq] : s.seen) {
        if (c == self_) continue;
        applied_[c] = std::max(applied_[c], seq);
    }
    // This computer's own snapshot read back raises ownSeq_, so batches opened afterwards are
    // numbered past the files it covers.
    if (s.computer == self_) {
        ownSeq_ = std::max(ownSeq_, s.seq);
    } else {
        applied_[s.computer] = std::max(applied_[s.computer], s.seq);
    }
    return out;
}

// A list with no replica here is not dead, so items that arrive before their list are still shown.
bool SyncState::listDead(int64_t listId) const {
    auto it = replicas_.find(DocKey{"lists", listId});
    return it != replicas_.end() && !it->second.alive();
}

std::vector<Object> SyncState::visible(const std::string& coll, const std::map<std::string, std::string>& names) const {
    std::map<int64_t, int64_t> numbers;
    if (coll == "items") {
        // Births are taken from every item replica, deleted ones and those of dead lists too, so
        // deleting an item does not change what the numbers are worked out from.
        std::vector<Birth> births;
        for (auto it = replicas_.lower_bound(DocKey{coll, INT64_MIN}); it != replicas_.end() && it->first.first == coll;
             ++it)
            births.push_back(Birth{it->first.second, it->second.born});
        numbers = autoNumbers(births);
    }
    std::vector<Object> out;
    // Keys sort by collection, then id: starting at the lowest possible id and stopping at the
    // next collection visits just `coll`, in id order.
    for (auto it = replicas_.lower_bound(DocKey{coll, INT64_MIN}); it != replicas_.end() && it->first.first == coll;
         ++it) {
        const Replica& r = it->second;
        if (!r.alive()) continue;
        Object doc = materialize(r, names);
        if (coll == "items" || coll == "fields") {
            if (listDead(json::getID64(doc, "listId").first)) continue;
        }
        if (coll == "items") doc[std::string(kNumberKey)] = numbers[r.id];
        out.push_back(std::move(doc));
    }
    return out;
}

// The complement of visible() over the four collections: the two tests must change together, or a
// document could be in both or in neither. Names are not passed to materialize, as only `listId`
// is read.
std::vector<DocKey> SyncState::binned() const {
    std::vector<DocKey> out;
    for (const auto& [key, r] : replicas_) {
        if (!r.alive()) {
            out.push_back(key);
            continue;
        }
        if (key.first == "items" || key.first == "fields") {
            const Object doc = materialize(r);
            if (listDead(json::getID64(doc, "listId").first)) out.push_back(key);
        }
    }
    return out;
}

}  // namespace qm::sync
