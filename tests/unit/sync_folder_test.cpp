// The folder's files on a real file system: framing, what is read and what
// is passed over, and exchange rounds between computers that share a folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "exchange.h"
#include "folder.h"
#include "sync_test_util.h"

namespace qm::sync {
namespace {

namespace fs = std::filesystem;
using json::Object;
using testing::everything;
using testing::parseObject;
using testing::tempFolder;
using S = Framed::State;

// Files framed by frame or written by exchange rounds are cut, altered, misnamed or linked in a
// real temporary folder, and the tests check what unframe, listFolder, readFramed and exchange
// make of them. The first tests call these functions directly. The SharedFolder tests hold each
// computer as a SyncState in memory and run rounds on one folder, so what one round writes is what
// a later round of another computer reads, and the order of rounds matters. Wall time stands still
// at kNow, so no outcome depends on time passing.
constexpr int64_t kNow = 1766041234567;

void put(const fs::path& p, std::string_view bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(SyncFrame, AFileIsWholeOnlyWithEveryByteOfItsHeader) {
    const std::string body = R"({"computer":"0000000000001111","中":"<&>"})";
    const std::string file = frame(Kind::changes, body);
    EXPECT_TRUE(file.starts_with("QMSYNC 1 changes " + std::to_string(body.size()) + " ")) << file;
    const Framed whole = unframe(file, Kind::changes);
    ASSERT_EQ(whole.state, S::whole) << whole.problem;
    EXPECT_EQ(whole.body, body);
    // Every cut a delivery in progress can leave is only not whole yet.
    for (size_t n = 0; n < file.size(); ++n)
        EXPECT_EQ(unframe(file.substr(0, n), Kind::changes).state, S::incomplete) << n;

    // One changed bit leaves the length as the header states it, so the checksum alone can tell
    // this file from a whole one.
    std::string flipped = file;
    flipped.back() ^= 0x01;
    // These must not be taken for files still arriving, as waiting would not mend them. A header
    // line that ends in a newline but lacks its checksum is already a bad header, and an intact
    // changes file is one too when a snapshot is asked for.
    struct Case {
        std::string bytes;
        Kind kind;
        const char* problem;
    } cases[] = {
        {file + " ", Kind::changes, "longer than its header says"},
        {flipped, Kind::changes, "checksum does not match"},
        {file, Kind::snapshot, "bad header"},
        {"QMSYNC 1 changes 2\n{}", Kind::changes, "bad header"},
        {"{\"lists\":[]}\n", Kind::changes, "not a Quillmark sync file"},
        {std::string(100, 'x'), Kind::changes, "not a Quillmark sync file"},
        {"QMSYNC x changes 2 00000000\n{}", Kind::changes, "not a Quillmark sync file"},
    };
    for (const Case& c : cases) {
        const Framed f = unframe(c.bytes, c.kind);
        EXPECT_EQ(f.state, S::invalid) << c.bytes;
        EXPECT_EQ(f.problem, c.problem) << c.bytes;
    }

    std::string newer = file;
    // "QMSYNC " takes indexes 0 to 6, so index 7 is the format digit. Nothing else changes, and
    // that digit has to give tooNew, not invalid, so that the user is told to update.
    newer[7] = '2';
    const Framed f = unframe(newer, Kind::changes);
    EXPECT_EQ(f.state, S::tooNew);
    EXPECT_EQ(f.problem, "同步文件夹由较新版本的 Quillmark 写入（格式 2，这个版本只能读格式 1）：请先更新 Quillmark");
}

TEST(SyncFolder, OnlyOurOwnNamesAreReadAndLinksAreNeverFollowed) {
    const fs::path dir = tempFolder();
    const fs::path q = dir / "Quillmark";
    const fs::path outside = dir / "outside";
    const std::string a = "00000000000000aa", b = "00000000000000bb";
    const std::string valid = frame(Kind::changes, "{}");
    // The content is valid throughout, so the name decides. Of these eleven names the first two
    // pass: twelve digits above zero, then .qmc. 00000000007 is one digit short and 000000000000
    // is number zero.
    for (const char* name :
         {"000000000001.qmc", "000000000002.qmc", "000000000002 (1).qmc", "000000000002.sync-conflict-20261218-1.qmc",
          "~000000000003.qmc", ".000000000004.qmc.qmtmp", ".syncthing.000000000005.qmc.tmp", "000000000006.qmc.tmp",
          "00000000007.qmc", "000000000000.qmc", "notes.txt"})
        put(q / "changes" / a / name, valid);
    // Folder names are held to the same strictness: the id in capitals does not count as another
    // spelling of it, and a conflict copy of a whole folder is passed over.
    put(q / "changes" / "00000000000000AA" / "000000000001.qmc", valid);
    put(q / "changes" / (a + " (1)") / "000000000001.qmc", valid);
    put(q / "snapshots" / a / "000000000009.qms", valid);
    put(q / "computers" / (a + ".json"), valid);
    put(q / "computers" / (a + " (1).json"), valid);
    put(q / "computers" / (b + ".json.tmp"), valid);
    // Links, to a folder and to a file outside: not listed, not read.
    put(outside / "000000000001.qmc", valid);
    // The target holds a well-named, valid file, so following this link would add b with file 1 to
    // l.changes.
    fs::create_directory_symlink(outside, q / "changes" / b);
    fs::create_symlink(outside / "000000000001.qmc", q / "changes" / a / "000000000010.qmc");

    const Listing l = listFolder(q);
    EXPECT_EQ(l.computers, std::vector<std::string>{a});
    EXPECT_EQ(l.changes, (std::map<std::string, std::vector<int64_t>>{{a, {1, 2}}}));
    EXPECT_EQ(l.snapshots, (std::map<std::string, std::vector<int64_t>>{{a, {9}}}));

    // The listing already left this link out; readFramed refuses it again by itself when handed
    // the path.
    EXPECT_EQ(readFramed(q / "changes" / a / "000000000010.qmc", Kind::changes).problem, "not a plain file");
    fs::create_directory_symlink(outside, dir / "linked");
    EXPECT_TRUE(listFolder(dir / "linked").changes.empty());

    // A file over 64 MB is not read (sparse: no 64 MB written).
    const fs::path big = q / "changes" / a / "000000000011.qmc";
    put(big, valid);
    // One byte over is the smallest size refused. The reason given is the size and not "longer
    // than its header says", so the limit comes before any judgement of the content.
    fs::resize_file(big, kMaxFileBytes + 1);
    EXPECT_EQ(readFramed(big, Kind::changes).problem, "larger than 64 MB");
    fs::remove_all(dir);
}

TEST(SyncFolder, WritesLeaveNoTemporaryFile) {
    const fs::path dir = tempFolder();
    ASSERT_TRUE(writeAtomically(dir / "x", "000000000001.qmc", "one").ok());
    // The same name again: the second write has to replace the first file, not fail on it or add
    // another beside it.
    ASSERT_TRUE(writeAtomically(dir / "x", "000000000001.qmc", "two").ok());
    std::vector<std::string> names;
    // directory_iterator lists dot files as well, so a leftover temporary file would show up here.
    for (const auto& e : fs::directory_iterator(dir / "x")) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"000000000001.qmc"});
    EXPECT_EQ(slurp(dir / "x" / "000000000001.qmc"), "two");
    fs::remove_all(dir);
}

// Two computers on one folder (as if the sync service had already carried
// every file), one of them writing an item.
class SharedFolder : public ::testing::Test {
protected:
    // q is just a path at this point; the first round or put of a test creates the folder.
    void SetUp() override {
        dir = tempFolder();
        q = dir / "Quillmark";
    }
    void TearDown() override { fs::remove_all(dir); }
    // Tests leave `every` at 0 while change files have to stay in place, and pass 1 where the
    // computer should write a snapshot.
    Round round(SyncState& s, int every = 0) { return exchange(s, q, RoundOptions{"电脑 " + s.self(), kNow, every}); }
    // The item exists in memory alone until a round for `s` puts it into the folder.
    void write(SyncState& s, const std::string& text) {
        const int64_t id = s.newId();
        ASSERT_TRUE(s.localChange("items", id, parseObject(text), kNow));
    }

    fs::path dir, q;
    SyncState a{0xaa, 1}, b{0xbb, 2};
};

TEST_F(SharedFolder, ANewerFormatIsRefusedBeforeAnythingIsWritten) {
    put(q / "computers" / (b.self() + ".json"), [&] {
        std::string f = frame(Kind::computer, R"({"computer":")" + b.self() + R"("})");
        f[7] = '3';
        return f;
    }());
    // Gives the round something to write; without it the missing changes folder below would prove
    // nothing.
    write(a, R"({"listId":1})");
    const Round r = round(a);
    EXPECT_NE(r.refused.find("格式 3"), std::string::npos) << r.refused;
    EXPECT_FALSE(fs::exists(q / "changes"));
    EXPECT_FALSE(fs::exists(q / "computers" / (a.self() + ".json")));
    EXPECT_EQ(a.outgoing().size(), 1u) << "kept for a later round";
}

TEST_F(SharedFolder, ADamagedFileWaitsForItsOwnersSnapshotAndStopsNoOtherFile) {
    SyncState c{0xcc, 3};
    // A round after each write puts the two items into separate files, numbered 1 and 2, so that
    // one can be damaged while the other stays whole.
    write(a, R"({"listId":1,"n":1})");
    round(a);
    write(a, R"({"listId":1,"n":2})");
    round(a);
    write(c, R"({"listId":1,"n":3})");
    round(c);
    // a's first file arrives damaged.
    const fs::path first = q / "changes" / a.self() / "000000000001.qmc";
    std::string bytes = slurp(first);
    // The length stays right, so the file counts as invalid and not as incomplete.
    bytes[bytes.size() - 3] ^= 0x20;
    put(first, bytes);

    Round r = round(b);
    ASSERT_EQ(r.invalid.size(), 1u);
    EXPECT_EQ(r.invalid[0].first, first.string());
    EXPECT_EQ(r.invalid[0].second, "checksum does not match");
    EXPECT_EQ(r.applied, 1) << "c's file is applied, a's second waits for its first";
    EXPECT_EQ(b.visible("items").size(), 1u);

    // a writes a snapshot, which covers (and removes) its files.
    round(a, 1);
    // The snapshot is made from a's state in memory, which the damage on disk did not touch, so
    // both of a's items survive the removal of their files.
    EXPECT_FALSE(fs::exists(first));
    r = round(b);
    EXPECT_EQ(r.snapshotsMerged, 1);
    // One item from c's file and two from a's snapshot.
    EXPECT_EQ(b.visible("items").size(), 3u);
    round(a);
    round(c);
    round(b);
    EXPECT_EQ(everything(a), everything(b));
    EXPECT_EQ(everything(c), everything(b));
}

TEST_F(SharedFolder, AComputerFileSaysWhatItHasAppliedOfTheOthers) {
    write(a, R"({"listId":1})");
    round(a);
    // b has to run between a's two rounds: it applies a's file and then reports that in its own
    // computer file, which a's second round reads.
    round(b);
    const Round r = round(a);
    ASSERT_TRUE(r.computers.contains(b.self()));
    const ComputerInfo& info = r.computers.at(b.self());
    EXPECT_EQ(info.name, "电脑 " + b.self());
    EXPECT_EQ(info.number, 2);
    // The value is the sequence number of the last file of a that b has applied, here a's first.
    EXPECT_EQ(info.applied.at(a.self()), 1);
    EXPECT_EQ(info.wroteAt, kNow);
}

}  // namespace
}  // namespace qm::sync
