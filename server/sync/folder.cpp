/*
 * Defines how sync files are named, framed, written and read back. A writer passes its JSON text
 * through frame and writeAtomically; a reader starts from listFolder, then readFramed checks the
 * file on disk and unframe checks its header, length and checksum before the body is given out.
 * The reading side tells a file still arriving from a damaged one, because the first may be whole
 * in a later round. Links are not followed for the folders listed or the files opened, and names
 * that do not fit the exact pattern are ignored.
 */
#include "folder.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <system_error>

#include "ids.h"

namespace qm::sync {

namespace fs = std::filesystem;

namespace {

using json::Object;
using json::Value;

// The word stands in the header and unframe compares it, so a snapshot put among the change files
// is rejected.
const char* kindWord(Kind k) {
    switch (k) {
        case Kind::computer: return "computer";
        case Kind::changes: return "changes";
        case Kind::snapshot: return "snapshot";
    }
    return "";
}

// Entry i holds the result of eight single-bit steps on the byte i, worked out at compile time.
// Example: 128 is halved seven times to 1, and the eighth step finds the low bit set, so entry 128
// is 0xEDB88320.
constexpr std::array<uint32_t, 256> makeCrcTable() {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[i] = c;
    }
    return t;
}
constexpr auto kCrcTable = makeCrcTable();

Framed problem(Framed::State s, std::string why) {
    Framed f;
    f.state = s;
    f.problem = std::move(why);
    return f;
}

bool isHexId(std::string_view s) { return parseComputer(s).has_value(); }

// "<12 digits><ext>" -> seq; anything else (a conflict copy among them) none.
std::optional<int64_t> seqOf(std::string_view name, std::string_view ext) {
    // The exact length comes first, so the digits can never overflow: twelve give at most
    // 999999999999. "000000000042.qmc" gives 42, while "000000000042 (1).qmc" fails here. Zero is
    // refused because positions use it for nothing applied yet.
    if (name.size() != 12 + ext.size() || !name.ends_with(ext)) return std::nullopt;
    int64_t v = 0;
    for (char c : name.substr(0, 12)) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    return v > 0 ? std::optional<int64_t>(v) : std::nullopt;
}

// The entries of `dir` that are plain folders (or files), never through a
// link; a missing or unreadable folder has none.
std::vector<fs::directory_entry> entries(const fs::path& dir, bool folders) {
    std::vector<fs::directory_entry> out;
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(dir, ec))) return out;
    // The error_code forms keep a folder that changes during the walk from throwing; an error ends
    // the walk with the entries found so far.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::file_status st = it->symlink_status(ec);
        if (ec) break;
        if (folders ? fs::is_directory(st) : fs::is_regular_file(st)) out.push_back(*it);
    }
    return out;
}

void listSeqs(const fs::path& dir, std::string_view ext, std::map<std::string, std::vector<int64_t>>& out) {
    for (const auto& d : entries(dir, true)) {
        const std::string computer = d.path().filename().string();
        if (!isHexId(computer)) continue;
        std::vector<int64_t> seqs;
        for (const auto& f : entries(d.path(), false)) {
            if (auto s = seqOf(f.path().filename().string(), ext)) seqs.push_back(*s);
        }
        // Directory order is unspecified, and exchange relies on ascending numbers for its binary
        // search, for back() as the newest and for applying in order. A computer without matching
        // files gets no entry.
        std::sort(seqs.begin(), seqs.end());
        if (!seqs.empty()) out[computer] = std::move(seqs);
    }
}

}  // namespace

// The standard CRC-32, a byte at a time: the register starts with all bits set and is inverted at
// the end. "123456789" gives 0xCBF43926.
uint32_t crc32(std::string_view bytes) {
    uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : bytes) c = kCrcTable[(c ^ b) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

std::string frame(Kind kind, std::string_view body) {
    // The longest header, newline included, is 58 bytes, so the buffer holds it with room to
    // spare. The same bound lets unframe treat 64 bytes without a newline as no header at all.
    char head[96];
    std::snprintf(head, sizeof head, "QMSYNC %d %s %zu %08x\n", kFormatVersion, kindWord(kind), body.size(),
                  crc32(body));
    std::string out(head);
    out += body;
    return out;
}

Framed unframe(std::string_view bytes, Kind expected) {
    using S = Framed::State;
    const size_t eol = bytes.find('\n');
    // An empty file or one holding just "QMS" is a prefix of a real header and counts as
    // incomplete; one starting with other letters is invalid.
    if (eol == std::string_view::npos) {
        // A header cut short by a delivery in progress, or no header at all.
        if (std::string_view("QMSYNC ").starts_with(bytes.substr(0, 7)) && bytes.size() < 64)
            return problem(S::incomplete, "incomplete");
        return problem(S::invalid, "not a Quillmark sync file");
    }
    const std::string_view head = bytes.substr(0, eol);
    if (!head.starts_with("QMSYNC ")) return problem(S::invalid, "not a Quillmark sync file");
    // Fields: version kind length crc.
    std::vector<std::string_view> f;
    // Starts after the seven bytes of "QMSYNC ". The <= lets a trailing space yield an empty last
    // field, so such a header has five fields and fails the count below.
    for (size_t i = 7; i <= head.size();) {
        size_t j = head.find(' ', i);
        if (j == std::string_view::npos) j = head.size();
        f.push_back(head.substr(i, j - i));
        i = j + 1;
    }
    int version = 0;
    if (f.empty() || std::from_chars(f[0].data(), f[0].data() + f[0].size(), version).ec != std::errc() || version < 1)
        return problem(S::invalid, "not a Quillmark sync file");
    // Tested before the remaining fields, so a newer format that lays out the rest of its header
    // differently is still reported as too new and not as a bad header.
    if (version > kFormatVersion) {
        Framed t =
            problem(S::tooNew, "同步文件夹由较新版本的 Quillmark 写入（格式 " + std::to_string(version) +
                                   "，这个版本只能读格式 " + std::to_string(kFormatVersion) + "）：请先更新 Quillmark");
        t.version = version;
        return t;
    }
    uint64_t length = 0;
    uint32_t crc = 0;
    if (f.size() != 4 || f[1] != kindWord(expected) ||
        std::from_chars(f[2].data(), f[2].data() + f[2].size(), length).ec != std::errc() || f[3].size() != 8 ||
        std::from_chars(f[3].data(), f[3].data() + 8, crc, 16).ec != std::errc())
        return problem(S::invalid, "bad header");
    const std::string_view body = bytes.substr(eol + 1);
    // Length is compared before the checksum, as a partial body would fail the checksum and look
    // damaged. If the header says 100, then 60 bytes are incomplete and 101 are invalid.
    if (body.size() < length) return problem(S::incomplete, "incomplete");
    if (body.size() > length) return problem(S::invalid, "longer than its header says");
    if (crc32(body) != crc) return problem(S::invalid, "checksum does not match");
    Framed ok;
    ok.state = S::whole;
    ok.version = version;
    ok.body = std::string(body);
    return ok;
}

Framed readFramed(const fs::path& file, Kind expected) {
    using S = Framed::State;
    std::error_code ec;
    // symlink_status looks at the link itself, so a link to a regular file is refused, as is a
    // file that has vanished since the listing.
    const fs::file_status st = fs::symlink_status(file, ec);
    if (ec || !fs::is_regular_file(st)) return problem(S::invalid, "not a plain file");
    const uintmax_t size = fs::file_size(file, ec);
    if (ec) return problem(S::invalid, ec.message());
    // Checked before the buffer is sized, so an oversized file costs no memory.
    if (size > kMaxFileBytes) return problem(S::invalid, "larger than 64 MB");
    // O_NOFOLLOW: a link put in its place after the check is not opened.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return problem(S::invalid, "cannot be opened");
    std::string bytes;
    bytes.resize(static_cast<size_t>(size));
    size_t got = 0;
    // One read may return fewer bytes than asked. If the file has shrunk since its size was taken,
    // the loop stops early and the resize below drops the unfilled tail, leaving unframe to find
    // the body too short.
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    bytes.resize(got);
    return unframe(bytes, expected);
}

// The bytes go to a temporary file in the same folder, which is then renamed over the final name.
// A reader therefore finds the old file or the new one, never a half-written one. Each failure
// after the open removes the temporary file.
Status writeAtomically(const fs::path& dir, const std::string& name, std::string_view bytes, bool durable) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return Error{dir.string() + ": " + ec.message()};
    // A dot name with our own ending: sync services and our listing pass it
    // over, and a crash leaves only a stray temporary file.
    const fs::path tmp = dir / ("." + name + ".qmtmp");
    // O_TRUNC reuses a temporary file left by an earlier crash, without keeping its old bytes.
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return Error{tmp.string() + ": cannot be written"};
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            ::close(fd);
            fs::remove(tmp, ec);
            return Error{tmp.string() + ": write failed"};
        }
        done += static_cast<size_t>(n);
    }
    // The sync comes before the rename, so the final name does not point at contents that have yet
    // to reach the disk. Without durable this wait is skipped.
    const bool synced = !durable || ::fsync(fd) == 0;
    ::close(fd);
    if (!synced) {
        fs::remove(tmp, ec);
        return Error{tmp.string() + ": write failed"};
    }
    fs::rename(tmp, dir / name, ec);
    if (ec) {
        fs::remove(tmp, ec);
        return Error{(dir / name).string() + ": " + ec.message()};
    }
    return {};
}

Listing listFolder(const fs::path& q) {
    Listing l;
    for (const auto& f : entries(q / "computers", false)) {
        const std::string n = f.path().filename().string();
        // Sixteen characters of id and five of ".json" make 21, so a conflict copy with anything
        // added to its name is passed over.
        if (n.size() == 16 + 5 && n.ends_with(".json") && isHexId(n.substr(0, 16)))
            l.computers.push_back(n.substr(0, 16));
    }
    std::sort(l.computers.begin(), l.computers.end());
    listSeqs(q / "changes", ".qmc", l.changes);
    listSeqs(q / "snapshots", ".qms", l.snapshots);
    return l;
}

// Zero padding makes the names sort in number order and gives seqOf its twelve digits: 42 becomes
// "000000000042" plus the ending.
std::string seqName(int64_t seq, std::string_view ext) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%012lld", static_cast<long long>(seq));
    return std::string(buf) + std::string(ext);
}

Value toJson(const ComputerInfo& c) {
    return Object{{"computer", c.computer}, {"name", c.name},         {"number", c.number},
                  {"seq", c.seq},           {"snapshot", c.snapshot}, {"applied", toJson(c.applied)},
                  {"wroteAt", c.wroteAt}};
}

// Only the computer id is required. A name that is not text is left empty and a missing applied
// stays empty, but an applied that does not parse, or a number outside 0 to kMaxNumber, rejects
// the whole file.
Result<ComputerInfo> computerFromJson(const Value& v) {
    if (!v.is<Object>()) return Error{"not an object"};
    const Object& o = v.as<Object>();
    ComputerInfo c;
    auto id = o.find("computer");
    if (id == o.end() || !id->second.is<std::string>() || !isHexId(id->second.as<std::string>()))
        return Error{"no computer"};
    c.computer = id->second.as<std::string>();
    if (auto n = o.find("name"); n != o.end() && n->second.is<std::string>()) c.name = n->second.as<std::string>();
    c.number = json::getID64(o, "number").first;
    c.seq = json::getID64(o, "seq").first;
    c.snapshot = json::getID64(o, "snapshot").first;
    c.wroteAt = json::getID64(o, "wroteAt").first;
    if (auto a = o.find("applied"); a != o.end()) {
        auto p = positionsFromJson(a->second);
        if (!p) return p.error();
        c.applied = std::move(*p);
    }
    if (c.number < 0 || c.number > kMaxNumber) return Error{"bad number"};
    return c;
}

// The snapshot's own number is covered too: from 3, 4, 5 and 6 with a snapshot at 5, the first
// three are returned. With 0, meaning no snapshot, nothing is, as listed numbers start at 1.
std::vector<int64_t> removableChanges(const std::vector<int64_t>& ownSeqs, int64_t snapshotSeq) {
    std::vector<int64_t> out;
    for (int64_t s : ownSeqs)
        if (s <= snapshotSeq) out.push_back(s);
    return out;
}

}  // namespace qm::sync
