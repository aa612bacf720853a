// Start at login on Linux: the XDG autostart file in a temporary home, its
// place, its Exec line for awkward paths, a moved executable, and entries
// edited by hand or by the desktop.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "autostart.h"

namespace {

namespace fs = std::filesystem;
using qm::autostart::enabled;
using qm::autostart::setEnabled;

// Drives the autostart switch against real files and reads back what it wrote. The fixture gives
// each test an empty temporary home through HOME and XDG_CONFIG_HOME, so the entry lands there and
// not in the user's own configuration. These variables belong to the whole process, so the tests
// must run one after another within it. A test either turns the entry on and inspects the file, or
// plants a file with writeFile and asks isOn how it is read.
std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The stream is a temporary, closed at the end of its statement, so the text is in the file before
// the caller asks about it.
void writeFile(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// An error is recorded as a failure and also returned as false, so a test that expects "off"
// cannot pass because of an error.
bool isOn(const std::string& exe) {
    qm::Result<bool> on = enabled(exe);
    EXPECT_TRUE(on.ok()) << (on.ok() ? "" : on.message());
    return on.ok() && *on;
}

// A fresh HOME with no XDG_CONFIG_HOME; both put back afterwards.
class Autostart : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"HOME", "XDG_CONFIG_HOME"}) {
            const char* v = std::getenv(name);
            // Copied into a string, since a later setenv can invalidate the pointer from getenv.
            // nullopt keeps "not set" apart from "set but empty", which TearDown restores
            // differently.
            saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
        }
        // mkdtemp writes the final name into its argument, so this must be a writable array and
        // not a string literal.
        char tmpl[] = "/tmp/qm-autostart-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        home_ = tmpl;
        setenv("HOME", home_.c_str(), 1);
        unsetenv("XDG_CONFIG_HOME");
    }
    void TearDown() override {
        for (auto& [name, v] : saved_) {
            if (v) setenv(name.c_str(), v->c_str(), 1);
            else unsetenv(name.c_str());
        }
        // With an error code, a folder that cannot be removed does not throw out of the teardown.
        std::error_code ec;
        fs::remove_all(home_, ec);
    }
    fs::path entry() const { return home_ / ".config/autostart/quillmark.desktop"; }

    fs::path home_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(Autostart, OnWritesAnEntryStartingThisPathAndOffRemovesIt) {
    const std::string exe = "/opt/quillmark/quillmark";
    EXPECT_FALSE(isOn(exe));
    ASSERT_TRUE(setEnabled(exe, true).ok());
    // Compares the whole file, so a changed, added or reordered line fails here.
    EXPECT_EQ(readFile(entry()),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=Quillmark\n"
              "Comment=待办事项管理\n"
              "Exec=\"/opt/quillmark/quillmark\"\n"
              "Terminal=false\n"
              "X-GNOME-Autostart-enabled=true\n");
    EXPECT_TRUE(isOn(exe));
    ASSERT_TRUE(setEnabled(exe, false).ok());
    EXPECT_FALSE(fs::exists(entry()));
    EXPECT_FALSE(isOn(exe));
    EXPECT_TRUE(setEnabled(exe, false).ok()) << "off with no entry is no error";
    // Equality with the end iterator means the folder is empty.
    EXPECT_EQ(fs::directory_iterator(entry().parent_path()), fs::directory_iterator()) << "no temp file left";
}

// Exec quotes the path whole; inside the quotes " ` $ \ take a backslash,
// then every backslash of the value is doubled, and % is doubled.
TEST_F(Autostart, ExecLineQuotesAndEscapesThePath) {
    // In the second case the quote first becomes \" and then, with its backslash doubled, \\". A
    // backslash in a path thus ends up as four, while a tab is written as a single \t.
    struct Case {
        std::string exe;
        std::string exec;
    } cases[] = {
        {"/home/u/待办 数据/quillmark", R"("/home/u/待办 数据/quillmark")"},
        {R"(/a/b"c)", R"("/a/b\\"c")"},
        {"/a/$HOME/`x`", R"("/a/\\$HOME/\\`x\\`")"},
        {R"(/a/back\slash)", R"("/a/back\\\\slash")"},
        {"/a/100%/q", R"("/a/100%%/q")"},
        {"/a/tab\there", R"("/a/tab\there")"},
        {"/a/it's;&|<>~*?#()", R"x("/a/it's;&|<>~*?#()")x"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(setEnabled(c.exe, true).ok()) << c.exe;
        // The line feeds on both sides make the match cover the whole Exec line, not a part of it.
        EXPECT_NE(readFile(entry()).find("\nExec=" + c.exec + "\n"), std::string::npos) << readFile(entry());
        EXPECT_TRUE(isOn(c.exe)) << c.exe;
        // A path one byte longer or shorter must read as off, so the comparison has to cover the
        // whole path and not a prefix.
        EXPECT_FALSE(isOn(c.exe + "x")) << c.exe;
        EXPECT_FALSE(isOn(c.exe.substr(0, c.exe.size() - 1))) << c.exe;
    }
}

TEST_F(Autostart, AMovedExecutableShowsOffAndTurningItOnPointsTheEntryHere) {
    const std::string oldExe = "/home/u/Downloads/quillmark", newExe = "/home/u/apps/quillmark";
    ASSERT_TRUE(setEnabled(oldExe, true).ok());
    EXPECT_FALSE(isOn(newExe));
    // Both paths share one entry file, so writing the new path takes the old one out.
    ASSERT_TRUE(setEnabled(newExe, true).ok());
    EXPECT_TRUE(isOn(newExe));
    EXPECT_FALSE(isOn(oldExe));
}

TEST_F(Autostart, TheEntryLivesUnderXdgConfigHomeWhenItIsAnAbsolutePath) {
    const std::string exe = "/usr/bin/quillmark";
    const fs::path config = home_ / "elsewhere";
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    ASSERT_TRUE(setEnabled(exe, true).ok());
    EXPECT_TRUE(fs::exists(config / "autostart/quillmark.desktop"));
    EXPECT_FALSE(fs::exists(entry()));
    EXPECT_TRUE(isOn(exe));

    // A relative one is no base directory at all: ~/.config instead.
    setenv("XDG_CONFIG_HOME", "relative/config", 1);
    // Off, although the entry written above still exists under "elsewhere": only the folder now in
    // force is looked at.
    EXPECT_FALSE(isOn(exe));
    ASSERT_TRUE(setEnabled(exe, true).ok());
    EXPECT_TRUE(fs::exists(entry()));
}

// Entries as a user or a desktop may leave them.
TEST_F(Autostart, EntriesEditedElsewhereAreReadAsTheSessionWouldRunThem) {
    const std::string exe = "/opt/q/quillmark";
    struct Case {
        const char* name;
        std::string text;
        bool on;
    } cases[] = {
        {"unquoted, with arguments", "[Desktop Entry]\nType=Application\nExec=/opt/q/quillmark --x %U\n", true},
        {"spaces around =", "[Desktop Entry]\nExec = \"/opt/q/quillmark\"\n", true},
        {"CRLF line ends", "[Desktop Entry]\r\nExec=/opt/q/quillmark\r\n", true},
        {"hidden", "[Desktop Entry]\nExec=/opt/q/quillmark\nHidden=true\n", false},
        {"turned off in GNOME", "[Desktop Entry]\nExec=/opt/q/quillmark\nX-GNOME-Autostart-enabled=false\n", false},
        {"Exec of another group", "[Desktop Entry]\nName=Q\n[Desktop Action x]\nExec=/opt/q/quillmark\n", false},
        {"commented out", "[Desktop Entry]\n#Exec=/opt/q/quillmark\n", false},
        {"another program", "[Desktop Entry]\nExec=/opt/q/quillmark2\n", false},
        {"empty file", "", false},
    };
    // Each case overwrites the entry of the one before, so none depends on what an earlier case
    // left.
    for (const Case& c : cases) {
        writeFile(entry(), c.text);
        EXPECT_EQ(isOn(exe), c.on) << c.name;
    }
}

TEST_F(Autostart, AConfigFolderThatCannotBeMadeIsAnError) {
    const fs::path blocker = home_ / "a-file";
    // A regular file stands where the configuration folder should be, so no folder can be created
    // below it.
    writeFile(blocker, "x");
    setenv("XDG_CONFIG_HOME", blocker.c_str(), 1);
    qm::Status s = setEnabled("/usr/bin/quillmark", true);
    ASSERT_FALSE(s.ok());
    EXPECT_NE(s.message().find(blocker.string()), std::string::npos) << s.message();
    // Asking is no error in the same situation: isOn would record a failure if enabled returned
    // one.
    EXPECT_FALSE(isOn("/usr/bin/quillmark"));
}

}  // namespace
