// The shared folder: the files each computer writes under `Quillmark/`, how
// they are framed so that a half-delivered one is known, and what is read
// from the folder and what is left alone. docs/sync-format.md describes the
// format for people; this header for the code.
//
//   Quillmark/computers/<computer>.json              one per computer, only it writes it
//   Quillmark/changes/<computer>/<seq>.qmc            its change files, never changed once written
//   Quillmark/snapshots/<computer>/<seq>.qms          its whole state, covering its files to <seq>
//
// <computer> is 16 lowercase hex digits, <seq> 12 decimal digits. Every file
// is written under a temporary name in the same folder and renamed when
// whole. Anything else (conflict copies such as "x (1).qmc" or
// "*.sync-conflict-*", "~*", temporary and hidden files, links, folders
// that are links) is not read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"
#include "state.h"

namespace qm::sync {

inline constexpr int kFormatVersion = 1;
inline constexpr uint64_t kMaxFileBytes = uint64_t{64} << 20;

enum class Kind { computer, changes, snapshot };

// "QMSYNC <version> <kind> <length> <crc32>\n" followed by exactly <length>
// bytes of JSON (kind: computer, changes or snapshot; crc32 as 8 lowercase
// hex digits, of the JSON bytes).
std::string frame(Kind kind, std::string_view body);

struct Framed {
    enum class State { whole, incomplete, invalid, tooNew } state = State::invalid;
    std::string body;     // whole: the JSON
    std::string problem;  // incomplete, invalid, tooNew: why, for the state line
    int version = 0;
};
// Reads framed bytes. Fewer bytes than the header declares: incomplete (a
// sync service still delivering it), retried later. More, a checksum that
// does not match, a header that is not ours or of another kind: invalid. A
// version above kFormatVersion: tooNew, whose problem says to update.
Framed unframe(std::string_view bytes, Kind expected);

// The CRC-32 (IEEE 802.3) of `bytes`.
uint32_t crc32(std::string_view bytes);

// Reads a file of the folder: only a regular file that is not a link and
// holds at most kMaxFileBytes (else invalid, naming the file), then unframe.
Framed readFramed(const std::filesystem::path& file, Kind expected);

// Writes `bytes` to `dir`/`name` through a temporary name beside it, made
// durable (unless `durable` is false: tests that write thousands) and
// renamed over `name` when whole.
Status writeAtomically(const std::filesystem::path& dir, const std::string& name, std::string_view bytes,
                       bool durable = true);

struct Listing {
    std::vector<std::string> computers;                     // computer files
    std::map<std::string, std::vector<int64_t>> changes;    // computer -> seqs, ascending
    std::map<std::string, std::vector<int64_t>> snapshots;  // computer -> seqs, ascending
};
// The files of `quillmark` (the folder's Quillmark/) whose names are ours;
// everything else is passed over. A Quillmark/ that is a link, or missing,
// lists nothing.
Listing listFolder(const std::filesystem::path& quillmark);

std::string seqName(int64_t seq, std::string_view ext);  // "000000000017.qmc"

// The file describing one computer.
struct ComputerInfo {
    std::string computer;
    std::string name;
    int64_t number = 0;    // its id block (ids.h)
    int64_t seq = 0;       // its last change file
    int64_t snapshot = 0;  // its newest snapshot's seq, 0 for none
    Positions applied;     // what it has applied of each other computer
    int64_t wroteAt = 0;   // epoch ms
};
json::Value toJson(const ComputerInfo& c);
Result<ComputerInfo> computerFromJson(const json::Value& v);

// The own change files that may go: those a snapshot of this computer's own
// (the newest whole one, `snapshotSeq`) covers. Every computer, a new one
// too, can rebuild what they held from that snapshot, so none is needed.
std::vector<int64_t> removableChanges(const std::vector<int64_t>& ownSeqs, int64_t snapshotSeq);

}  // namespace qm::sync
