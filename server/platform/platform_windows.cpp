// The platform layer on Windows: message boxes, the browser through
// `cmd /c start`, and the wide-character command line and module path.
// windows.h first: the headers after it depend on its definitions.
#include <windows.h>

#include <shellapi.h>

#include <algorithm>
#include <memory>
#include <string_view>

#include "platform.h"
#include "win_text.h"

namespace qm::platform {
namespace {

constexpr wchar_t kCaption[] = L"Quillmark";

void messageBox(const std::string& text, UINT icon) {
    // No owner window: the program has none, and the box must not depend on
    // the tray's hidden one.
    MessageBoxW(nullptr, win::toWide(text).c_str(), kCaption, MB_OK | icon);
}

// The URL goes through cmd's parser, where `"` ends the quoting and `%` and
// `!` expand variables even inside quotes; `&`, `|`, `^`, `<` and `>` are
// harmless only because the URL is quoted. Our URLs never need any of the
// dangerous ones, so anything outside the plain URL characters is refused.
bool safeForCmd(std::string_view url) {
    if (!url.starts_with("http://") && !url.starts_with("https://")) return false;
    return std::all_of(url.begin(), url.end(), [](unsigned char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::string_view("-._~:/?#[]@$&'()*+,;=").find(static_cast<char>(c)) != std::string_view::npos;
    });
}

// cmd.exe from the system folder: a bare "cmd" would be looked up in the
// program's own folder first, and that is often Downloads.
std::wstring systemCmd() {
    wchar_t dir[MAX_PATH];
    const UINT n = GetSystemDirectoryW(dir, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return L"C:\\Windows\\System32\\cmd.exe";
    return std::wstring(dir, n) + L"\\cmd.exe";
}

struct LocalFreer {
    void operator()(wchar_t** p) const { LocalFree(p); }
};

}  // namespace

std::vector<std::string> arguments(int, char**) {
    // argv from the C runtime is in the ANSI code page and loses any
    // character outside it; the wide command line keeps every path intact.
    int argc = 0;
    std::unique_ptr<wchar_t*, LocalFreer> argv(CommandLineToArgvW(GetCommandLineW(), &argc));
    std::vector<std::string> args;
    if (!argv) return args;
    for (int i = 1; i < argc; ++i) args.push_back(win::toUtf8(argv.get()[i]));
    return args;
}

std::string executablePath() {
    // Paths may exceed MAX_PATH; grow until the name fits.
    std::wstring buf(MAX_PATH, L'\0');
    for (int tries = 0; tries < 8; ++tries) {
        const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return "";
        if (n < buf.size()) return win::toUtf8(std::wstring_view(buf.data(), n));
        buf.resize(buf.size() * 2);
    }
    return "";
}

void alert(const std::string& text) { messageBox(text, MB_ICONINFORMATION); }

void alertErr(const std::string& text) { messageBox(text, MB_ICONWARNING); }

void report(const std::string& text) { messageBox(text, MB_ICONINFORMATION); }

Status openBrowser(const std::string& url) {
    if (!safeForCmd(url)) return Error{"refusing to pass this URL to cmd: " + url};
    // `start` takes a first quoted argument as the window title, so an empty
    // title goes first and the URL, quoted, second.
    const std::wstring app = systemCmd();
    std::wstring line = L"\"" + app + L"\" /c start \"\" \"" + win::toWide(url) + L"\"";

    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(app.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si,
                        &pi)) {
        return Error{win::systemMessage(GetLastError())};
    }
    // Not waited for: the handles are only closed.
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return Status::Ok();
}

// No console to print on; the tray's tooltip shows the URL.
void announceURL(const std::string&) {}

}  // namespace qm::platform
