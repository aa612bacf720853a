// Autostart on Linux: an XDG autostart desktop entry, which desktop sessions
// (GNOME, KDE, Xfce and others) run at login.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>

#include "autostart.h"

namespace qm::autostart {
namespace {

namespace fs = std::filesystem;

Result<fs::path> entryPath() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // XDG's base directory rules: a relative XDG_CONFIG_HOME is invalid and ignored.
    if (config && config[0] == '/') return fs::path(config) / "autostart" / "quillmark.desktop";
    const char* home = std::getenv("HOME");
    if (!home || !*home) return Error{"neither XDG_CONFIG_HOME nor HOME is set"};
    return fs::path(home) / ".config" / "autostart" / "quillmark.desktop";
}

std::string systemError(const std::string& what, const fs::path& path) {
    return what + " " + path.string() + ": " + std::strerror(errno);
}

// The program as the Exec key gives it, quoted whole: inside the quotes `"`,
// `` ` ``, `$` and `\` take a backslash; then, as for every string value, a
// backslash is doubled and control characters are escaped; `%` is doubled,
// or it would start a field code.
std::string execValue(const std::string& program) {
    std::string quoted = "\"";
    for (char c : program) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    std::string out;
    for (char c : quoted) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            case '%': out += "%%"; break;
            default: out += c;
        }
    }
    return out;
}

// A string value with its escapes (\s \n \t \r \\) undone.
std::string unescapeString(std::string_view v) {
    std::string out;
    for (size_t i = 0; i < v.size(); ++i) {
        if (v[i] != '\\' || i + 1 == v.size()) {
            out += v[i];
            continue;
        }
        switch (char c = v[++i]) {
            case 's': out += ' '; break;
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            default: out += c;
        }
    }
    return out;
}

// The program an Exec value runs: its first argument, unquoted, with `%%`
// back to `%`.
std::string execProgram(std::string_view value) {
    const std::string v = unescapeString(value);
    std::string arg;
    size_t i = 0;
    if (!v.empty() && v[0] == '"') {
        for (i = 1; i < v.size() && v[i] != '"'; ++i) {
            if (v[i] == '\\' && i + 1 < v.size()) ++i;
            arg += v[i];
        }
    } else {
        arg = v.substr(0, v.find_first_of(" \t"));
    }
    std::string out;
    for (i = 0; i < arg.size(); ++i) {
        out += arg[i];
        if (arg[i] == '%' && i + 1 < arg.size() && arg[i + 1] == '%') ++i;
    }
    return out;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

}  // namespace

Result<bool> enabled(const std::string& exePath) {
    Result<fs::path> path = entryPath();
    if (!path) return path.error();
    std::error_code ec;
    if (!fs::exists(*path, ec)) {
        if (ec) return Error{"cannot read " + path->string() + ": " + ec.message()};
        return false;
    }
    std::ifstream in(*path, std::ios::binary);
    if (!in) return Error{systemError("cannot read", *path)};
    bool inEntry = false, startsUs = false, hidden = false;
    std::string line;
    while (std::getline(in, line)) {
        const std::string_view l = trim(line);
        if (l.starts_with('[')) {
            inEntry = l == "[Desktop Entry]";
            continue;
        }
        const size_t eq = l.find('=');
        if (!inEntry || l.starts_with('#') || eq == std::string_view::npos) continue;
        const std::string_view key = trim(l.substr(0, eq)), value = trim(l.substr(eq + 1));
        if (key == "Exec") startsUs = execProgram(value) == exePath;
        // Sessions skip an entry that is hidden, or turned off in GNOME's way.
        if (key == "Hidden") hidden = value == "true";
        if (key == "X-GNOME-Autostart-enabled" && value == "false") hidden = true;
    }
    return startsUs && !hidden;
}

Status setEnabled(const std::string& exePath, bool on) {
    Result<fs::path> path = entryPath();
    if (!path) return path.status();
    std::error_code ec;
    if (!on) {
        if (!fs::remove(*path, ec) && ec) return Error{"cannot remove " + path->string() + ": " + ec.message()};
        return {};
    }
    fs::create_directories(path->parent_path(), ec);
    if (ec) return Error{"cannot create " + path->parent_path().string() + ": " + ec.message()};
    std::ostringstream entry;
    entry << "[Desktop Entry]\n"
          << "Type=Application\n"
          << "Name=Quillmark\n"
          << "Comment=待办事项管理\n"
          << "Exec=" << execValue(exePath) << "\n"
          << "Terminal=false\n"
          << "X-GNOME-Autostart-enabled=true\n";
    // Written beside and renamed over, so a session never reads half a file.
    const fs::path temp = path->string() + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!(out << entry.str()) || !out.flush()) return Error{systemError("cannot write", temp)};
    }
    fs::rename(temp, *path, ec);
    if (ec) {
        fs::remove(temp, ec);
        return Error{"cannot write " + path->string() + ": " + ec.message()};
    }
    return {};
}

}  // namespace qm::autostart
