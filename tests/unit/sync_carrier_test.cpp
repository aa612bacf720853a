// Three computers, each with its own copy of the shared folder, and a carrier
// of our own between the copies that delays, reorders, duplicates and
// half-delivers files and leaves conflict copies and temporary files, as
// sync services do. After a seeded random sequence of a few hundred edits,
// creations and deletes (one computer's clock a day ahead), once the carrier
// has delivered everything, every computer holds the same documents.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <set>

#include "exchange.h"
#include "sync_test_util.h"

namespace qm::sync {
namespace {

namespace fs = std::filesystem;
using json::Object;
using testing::everything;
using testing::parseObject;

constexpr int64_t kNow = 1766041234567;
constexpr int64_t kDay = 86400000;

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void put(const fs::path& p, std::string_view bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

struct Computer {
    SyncState state;
    fs::path folder;  // its copy of the shared folder's Quillmark/
    int64_t skew;     // how far its wall clock is off
};

// Carries each computer's own files to the other copies, badly.
class Carrier {
public:
    Carrier(std::vector<Computer>& computers, std::mt19937_64& rnd) : cs_(computers), rnd_(rnd) {}

    // One pass; `faithful` delivers everything whole (the end of the run).
    void pass(bool faithful) {
        for (size_t from = 0; from < cs_.size(); ++from) {
            for (const fs::path& rel : ownFiles(from)) {
                for (size_t to = 0; to < cs_.size(); ++to) {
                    if (to != from) carry(from, to, rel, faithful);
                }
            }
            // A file its owner removed goes from the copies too, some time later.
            for (size_t to = 0; to < cs_.size(); ++to) {
                if (to == from) continue;
                for (const fs::path& rel : filesOf(to, cs_[from].state.self())) {
                    if (!fs::exists(cs_[from].folder / rel) && (faithful || chance(0.5)))
                        fs::remove(cs_[to].folder / rel);
                }
            }
        }
    }

private:
    bool chance(double p) { return std::uniform_real_distribution<>(0, 1)(rnd_) < p; }

    std::vector<fs::path> filesOf(size_t c, const std::string& owner) {
        std::vector<fs::path> out;
        const fs::path& root = cs_[c].folder;
        if (fs::exists(root / "computers" / (owner + ".json")))
            out.push_back(fs::path("computers") / (owner + ".json"));
        for (const char* sub : {"changes", "snapshots"}) {
            const fs::path d = root / sub / owner;
            if (!fs::exists(d)) continue;
            for (const auto& e : fs::directory_iterator(d)) {
                const std::string n = e.path().filename().string();
                if (n.starts_with(".") || n.find(' ') != std::string::npos ||
                    n.find("sync-conflict") != std::string::npos)
                    continue;
                out.push_back(fs::path(sub) / owner / n);
            }
        }
        std::shuffle(out.begin(), out.end(), rnd_);  // no order of arrival
        return out;
    }
    std::vector<fs::path> ownFiles(size_t c) { return filesOf(c, cs_[c].state.self()); }

    void carry(size_t from, size_t to, const fs::path& rel, bool faithful) {
        const std::string bytes = slurp(cs_[from].folder / rel);
        const fs::path dest = cs_[to].folder / rel;
        const bool same = fs::exists(dest) && slurp(dest) == bytes;
        if (faithful) {
            if (!same) put(dest, bytes);
            return;
        }
        if (same) {
            if (chance(0.05)) put(dest, bytes);  // delivered again
            return;
        }
        const double r = std::uniform_real_distribution<>(0, 1)(rnd_);
        if (r < 0.4) return;  // not yet
        if (r < 0.6) {
            // Half of it, in place, as a service that writes where it reads.
            put(dest, std::string_view(bytes).substr(0, bytes.size() / 2));
        } else {
            put(dest, bytes);
        }
        if (chance(0.1)) {
            // Its own files beside ours: a conflict copy and a temporary file.
            const std::string stem = rel.stem().string(), ext = rel.extension().string();
            put(dest.parent_path() / (stem + " (1)" + ext), "garbage");
            put(dest.parent_path() / (stem + ".sync-conflict-20261218-101010-ABCDEFG" + ext), bytes.substr(1));
            put(dest.parent_path() / (".syncthing." + rel.filename().string() + ".tmp"), bytes.substr(0, 3));
            put(dest.parent_path() / ("~" + rel.filename().string()), bytes);
        }
    }

    std::vector<Computer>& cs_;
    std::mt19937_64& rnd_;
};

// What the page wrote is what the computer holds afterwards: a local write
// always wins where it is made.
void expectHeld(const SyncState& s, const std::string& coll, const Object& written) {
    auto held = testing::docOf(s, coll, json::getID64(written, "id").first);
    ASSERT_TRUE(held) << json::toText(written);
    for (const char* derived : {"syncConflicts", "autoNumber"}) held->erase(derived);
    Object expected = written;
    for (const char* derived : {"syncConflicts", "autoNumber"}) expected.erase(derived);
    EXPECT_EQ(json::toText(*held), json::toText(expected));
}

// A random edit of computer `c`, as its page would make it on what it shows.
void randomEdit(Computer& c, std::mt19937_64& rnd, int64_t now) {
    auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rnd); };
    SyncState& s = c.state;
    const auto lists = s.visible("lists");
    const auto items = s.visible("items");
    const int action = static_cast<int>(pick(100));
    auto word = [&] { return std::string("值") + std::to_string(pick(6)); };
    if (lists.empty() || action < 5) {
        s.localChange("lists", s.newId(), parseObject(R"({"name":"清单","order":1})"), now);
    } else if (items.size() < 3 || action < 25) {
        const int64_t list = json::getID64(lists[pick(lists.size())], "listId").first;
        Object item = parseObject(R"({"createdAt":1,"data":{}})");
        item["listId"] = json::getID64(lists[pick(lists.size())], "id").first + 0 * list;
        testing::setValue(item, std::to_string(pick(3) + 1), word());
        s.localChange("items", s.newId(), item, now);
    } else if (action < 80) {
        Object item = items[pick(items.size())];
        if (item.contains("syncConflicts") && pick(2) == 0) {
            item.erase("syncConflicts");  // 忽略
        } else {
            testing::setValue(item, std::to_string(pick(3) + 1), word());
        }
        s.localChange("items", json::getID64(item, "id").first, item, now);
        expectHeld(s, "items", item);
    } else if (action < 88) {
        Object list = lists[pick(lists.size())];
        list["name"] = word();
        s.localChange("lists", json::getID64(list, "id").first, list, now);
        expectHeld(s, "lists", list);
    } else if (action < 97) {
        s.localChange("items", json::getID64(items[pick(items.size())], "id").first, std::nullopt, now);
    } else {
        s.localChange("lists", json::getID64(lists[pick(lists.size())], "id").first, std::nullopt, now);
    }
}

TEST(SyncCarrier, ThreeComputersAgreeAfterAHostileCarrier) {
    const fs::path dir = testing::tempFolder();
    for (uint64_t seed : {1, 2, 3}) {
        std::mt19937_64 rnd(seed);
        std::vector<Computer> cs;
        cs.push_back({SyncState(0x1001, 11), dir / std::to_string(seed) / "home" / "Quillmark", 0});
        cs.push_back({SyncState(0x2002, 22), dir / std::to_string(seed) / "work" / "Quillmark", -3000});
        cs.push_back({SyncState(0x3003, 33), dir / std::to_string(seed) / "ahead" / "Quillmark", kDay});
        Carrier carrier(cs, rnd);
        auto roundOf = [&](Computer& c, int64_t now) {
            Round r = exchange(c.state, c.folder, RoundOptions{"c", now + c.skew, 7, false});
            EXPECT_TRUE(r.refused.empty() && r.unavailable.empty()) << r.refused << r.unavailable;
            return r;
        };

        int conflictsSeen = 0, incomplete = 0, invalid = 0, snapshots = 0;
        for (int step = 0; step < 400; ++step) {
            const int64_t now = kNow + int64_t{step} * 700;
            Computer& c = cs[std::uniform_int_distribution<size_t>(0, 2)(rnd)];
            randomEdit(c, rnd, now + c.skew);
            if (step % 3 == 0) {
                for (Computer& k : cs) {
                    const Round r = roundOf(k, now);
                    for (const auto& [key, e] : r.effects) conflictsSeen += e.newConflict;
                    incomplete += static_cast<int>(r.incomplete.size());
                    invalid += static_cast<int>(r.invalid.size());
                    snapshots += r.snapshotsMerged;
                }
            }
            carrier.pass(false);
        }
        // Everything delivered, whole, until nothing moves; bounded.
        for (int i = 0; i < 20; ++i) {
            for (Computer& k : cs) roundOf(k, kNow + int64_t{400} * 700);
            carrier.pass(true);
        }
        EXPECT_GT(conflictsSeen, 0) << "the run made concurrent writes of one value";
        EXPECT_GT(incomplete, 0) << "half-delivered files were met";
        EXPECT_GT(snapshots, 0) << "files removed under a snapshot were caught up from it";
        EXPECT_EQ(invalid, 0) << "nothing the carrier made is taken for a damaged file";
        EXPECT_GT(cs[0].state.visible("items").size(), 5u);
        const std::string first = everything(cs[0].state);
        for (Computer& k : cs)
            EXPECT_EQ(everything(k.state), first) << "seed " << seed << " computer " << k.state.self();
        std::cout << "seed " << seed << ": " << cs[0].state.visible("items").size() << " items, " << conflictsSeen
                  << " conflicts, " << incomplete << " incomplete, " << snapshots << " snapshots merged, bin "
                  << cs[0].state.binned().size() << "\n";
    }
    fs::remove_all(dir);
}

}  // namespace
}  // namespace qm::sync
