/*
 * Runs one round in a fixed order: list the folder, read the others' computer files, write own
 * batches, take in the others' snapshots and batches, then write a snapshot when due, remove what
 * it covers and publish the own computer file. The folder is listed once, at the start, so a file
 * that appears during the round is first seen by the next one. SyncState decides what is ready and
 * changes the documents, while Round gathers the outcome. Setting refused or unavailable ends the
 * round early.
 */
#include "exchange.h"

#include <algorithm>
#include <set>
#include <system_error>

namespace qm::sync {

namespace fs = std::filesystem;

namespace {

// Reads and decodes one framed JSON file; a problem goes into the round.
template <class T, class Decode>
std::optional<T> readFile(const fs::path& file, Kind kind, Decode decode, Round& round) {
    const Framed f = readFramed(file, kind);
    // Only a whole frame goes on to the decoding. Of the other states, tooNew alone fills
    // round.refused, which callers test to end the round.
    switch (f.state) {
        case Framed::State::incomplete: round.incomplete.push_back(file.string()); return std::nullopt;
        case Framed::State::tooNew: round.refused = f.problem; return std::nullopt;
        case Framed::State::invalid: round.invalid.emplace_back(file.string(), f.problem); return std::nullopt;
        case Framed::State::whole: break;
    }
    auto v = json::parseAll(f.body);
    if (!v) {
        round.invalid.emplace_back(file.string(), v.message());
        return std::nullopt;
    }
    auto t = decode(*v);
    if (!t) {
        round.invalid.emplace_back(file.string(), t.message());
        return std::nullopt;
    }
    return std::move(*t);
}

// The last batch applied from computer c. An unknown computer gives 0, so its first needed batch
// is 1, the lowest number seqOf accepts.
int64_t position(const Positions& p, const std::string& c) {
    auto it = p.find(c);
    return it == p.end() ? 0 : it->second;
}

void add(Round& round, std::vector<std::pair<DocKey, Effect>>&& effects) {
    for (auto& e : effects) round.effects.push_back(std::move(e));
}

}  // namespace

Round exchange(SyncState& state, const fs::path& q, const RoundOptions& opt) {
    Round round;
    const std::string& self = state.self();
    std::error_code ec;
    // A folder that does not exist passes this test, and the first write below creates it.
    if (fs::is_symlink(q, ec)) {
        round.unavailable = q.string() + " is a link";
        return round;
    }
    Listing listing = listFolder(q);

    // The others' computer files first: a newer format refuses the round
    // before this computer writes anything.
    for (const std::string& c : listing.computers) {
        if (c == self) continue;
        auto info = readFile<ComputerInfo>(q / "computers" / (c + ".json"), Kind::computer, computerFromJson, round);
        if (!round.refused.empty()) return round;
        if (info && info->computer == c) round.computers[c] = std::move(*info);
    }

    // Own files out.
    for (const Batch& b : state.outgoing()) {
        const fs::path dir = q / "changes" / self;
        if (Status s = writeAtomically(dir, seqName(b.origin.seq, ".qmc"),
                                       frame(Kind::changes, json::toText(toJson(b))), opt.durable);
            !s) {
            round.unavailable = s.message();
            return round;
        }
        // Marked only once the file is in place. The first failed write ends the round, leaving
        // this batch and those after it unmarked.
        state.written(b.origin.seq);
        ++round.written;
    }

    // Others' files in, until nothing more is ready.
    std::set<std::string> others;
    // A computer may have only snapshots left, its change files having been removed, so both
    // listings are joined.
    for (const auto& [c, seqs] : listing.changes) others.insert(c);
    for (const auto& [c, seqs] : listing.snapshots) others.insert(c);
    others.erase(self);
    std::map<std::pair<std::string, int64_t>, Batch> loaded;
    std::set<std::pair<std::string, int64_t>> unreadable;
    // A batch that is not ready may become so once another computer's batch is applied, so the
    // passes repeat until one makes no progress.
    for (bool progress = true; progress && round.refused.empty();) {
        progress = false;
        for (const std::string& c : others) {
            const int64_t need = position(state.applied(), c) + 1;
            const auto& seqs = listing.changes[c];
            // A file missing, or not valid, is passed by the owner's snapshot
            // once one covers it: the owner removes only covered files, and
            // a damaged delivery stops only its own computer's files.
            const bool present =
                std::binary_search(seqs.begin(), seqs.end(), need) && !unreadable.contains(std::make_pair(c, need));
            const auto& snaps = listing.snapshots[c];
            // The listing is sorted, so back() is the newest snapshot. Example: with 4 applied,
            // file 5 missing and snapshots 3 and 9 present, snapshot 9 is read.
            if (!present && !snaps.empty() && snaps.back() >= need) {
                auto snap = readFile<Snapshot>(q / "snapshots" / c / seqName(snaps.back(), ".qms"), Kind::snapshot,
                                               snapshotFromJson, round);
                if (snap && snap->computer == c) {
                    add(round, state.mergeSnapshot(*snap));
                    ++round.snapshotsMerged;
                    progress = true;
                }
                continue;
            }
            for (int64_t seq : seqs) {
                // The position is asked again for each file, because applyBatch and mergeSnapshot
                // change what state holds.
                if (seq <= position(state.applied(), c)) continue;
                const auto key = std::make_pair(c, seq);
                if (unreadable.contains(key)) continue;
                auto it = loaded.find(key);
                if (it == loaded.end()) {
                    auto b =
                        readFile<Batch>(q / "changes" / c / seqName(seq, ".qmc"), Kind::changes, batchFromJson, round);
                    if (!round.refused.empty()) return round;
                    // The batch must carry the computer and number of its own path, so a file
                    // copied into another folder or renamed is never applied.
                    if (!b || b->origin.computer != c || b->origin.seq != seq) {
                        unreadable.insert(key);
                        // Another pass is needed for the snapshot branch to see this file as not
                        // present. Example: 3 applied, file 4 damaged, newest snapshot 7: the next
                        // pass needs 4 and reads snapshot 7 instead.
                        if (!snaps.empty() && snaps.back() >= seq) progress = true;
                        break;  // later files of this computer wait for it
                    }
                    it = loaded.emplace(key, std::move(*b)).first;
                }
                // The decoded batch stays in loaded, so a later pass tests it again without
                // reading the file.
                if (state.readiness(it->second) != SyncState::Readiness::apply) break;
                add(round, state.applyBatch(it->second));
                ++round.applied;
                loaded.erase(it);
                progress = true;
            }
        }
    }
    if (!round.refused.empty()) return round;

    // A snapshot when due, then what it covers goes.
    const int64_t ownSnap = listing.snapshots.contains(self) ? listing.snapshots[self].back() : 0;
    int64_t snapSeq = ownSnap;
    // With snapshotEvery 10 and the last snapshot at 15, the next is due at ownSeq 25. snapSeq
    // moves on only when the write succeeds, so a failed snapshot never causes the removal of
    // files it would have covered.
    if (opt.snapshotEvery > 0 && state.ownSeq() - ownSnap >= opt.snapshotEvery) {
        const Snapshot s = state.snapshot();
        if (writeAtomically(q / "snapshots" / self, seqName(s.seq, ".qms"),
                            frame(Kind::snapshot, json::toText(toJson(s))), opt.durable))
            snapSeq = s.seq;
    }
    // Batches written in this round are not in the listing, so those the new snapshot covers stay
    // until a later round. A failed removal is likewise tried again then.
    for (int64_t seq : removableChanges(listing.changes[self], snapSeq))
        fs::remove(q / "changes" / self / seqName(seq, ".qmc"), ec);
    for (int64_t seq : listing.snapshots[self])
        if (seq < snapSeq) fs::remove(q / "snapshots" / self / seqName(seq, ".qms"), ec);

    // Built after everything else, so that it reports the positions and the snapshot as this round
    // leaves them.
    ComputerInfo me{self, opt.name, state.number(), state.ownSeq(), snapSeq, state.applied(), opt.nowMs};
    if (Status s = writeAtomically(q / "computers", self + ".json", frame(Kind::computer, json::toText(toJson(me))),
                                   opt.durable);
        !s)
        round.unavailable = s.message();
    return round;
}

}  // namespace qm::sync
