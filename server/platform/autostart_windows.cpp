// Autostart on Windows: the current user's Run key, which Explorer reads at
// login. No administrator rights are needed for it.
// windows.h first: the headers after it depend on its definitions.
#include <windows.h>

#include <algorithm>

#include "autostart.h"
#include "win_text.h"

namespace qm::autostart {
namespace {

constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
// Where Task Manager's "Disable" on the Startup tab keeps its choice, without
// touching the Run value.
constexpr wchar_t kApprovedKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
constexpr wchar_t kValue[] = L"Quillmark";

// Closes a registry key on every way out.
struct Key {
    HKEY h = nullptr;
    ~Key() {
        if (h) RegCloseKey(h);
    }
};

// The value's data, "" for none; REG_EXPAND_SZ comes expanded.
Result<std::wstring> runValue() {
    Key key;
    LSTATUS rc = RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_QUERY_VALUE, &key.h);
    if (rc == ERROR_FILE_NOT_FOUND) return std::wstring();
    if (rc != ERROR_SUCCESS) return Error{win::systemMessage(static_cast<DWORD>(rc))};
    DWORD type = 0, bytes = 0;
    std::wstring data;
    // The value may grow between the two calls; a few tries settle it.
    for (int tries = 0; tries < 4; ++tries) {
        rc = RegQueryValueExW(key.h, kValue, nullptr, &type, nullptr, &bytes);
        if (rc == ERROR_FILE_NOT_FOUND) return std::wstring();
        if (rc != ERROR_SUCCESS) break;
        data.assign(bytes / sizeof(wchar_t) + 1, L'\0');
        bytes = static_cast<DWORD>(data.size() * sizeof(wchar_t));
        rc = RegQueryValueExW(key.h, kValue, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &bytes);
        if (rc != ERROR_MORE_DATA) break;
    }
    if (rc == ERROR_FILE_NOT_FOUND) return std::wstring();
    if (rc != ERROR_SUCCESS) return Error{win::systemMessage(static_cast<DWORD>(rc))};
    if (type != REG_SZ && type != REG_EXPAND_SZ) return std::wstring();  // not a command Windows would run
    // The data need not end in a null; it ends at the first one or its size.
    data.resize(wcsnlen(data.c_str(), std::min<size_t>(data.size(), bytes / sizeof(wchar_t))));
    if (type == REG_EXPAND_SZ) {
        const DWORD n = ExpandEnvironmentStringsW(data.c_str(), nullptr, 0);
        std::wstring expanded(n, L'\0');
        if (n && ExpandEnvironmentStringsW(data.c_str(), expanded.data(), n) == n) {
            expanded.resize(n - 1);
            return expanded;
        }
    }
    return data;
}

// The program a command line starts: its first argument, quoted or not.
std::wstring program(const std::wstring& command) {
    if (command.starts_with(L'"')) {
        const size_t end = command.find(L'"', 1);
        return command.substr(1, end == std::wstring::npos ? std::wstring::npos : end - 1);
    }
    return command.substr(0, command.find_first_of(L" \t"));
}

// Windows paths ignore case; no other normalisation: the value is ours.
bool samePath(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

// Task Manager writes 12 bytes: an even first byte enables, an odd one
// disables (with the time of the change after it).
bool disabledByTaskManager() {
    BYTE data[32];
    DWORD bytes = sizeof data;
    if (RegGetValueW(HKEY_CURRENT_USER, kApprovedKey, kValue, RRF_RT_REG_BINARY, nullptr, data, &bytes) !=
        ERROR_SUCCESS)
        return false;
    return bytes > 0 && (data[0] & 1) != 0;
}

Status deleteValue(const wchar_t* key) {
    const LSTATUS rc = RegDeleteKeyValueW(HKEY_CURRENT_USER, key, kValue);
    if (rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND) return {};
    return Error{win::systemMessage(static_cast<DWORD>(rc))};
}

}  // namespace

Result<bool> enabled(const std::string& exePath) {
    Result<std::wstring> value = runValue();
    if (!value) return value.error();
    if (value->empty() || !samePath(program(*value), win::toWide(exePath))) return false;
    return !disabledByTaskManager();
}

Status setEnabled(const std::string& exePath, bool on) {
    if (!on) {
        if (Status s = deleteValue(kRunKey); !s) return s;
        return deleteValue(kApprovedKey);
    }
    // Quoted: the path may hold spaces, and unquoted Windows would try its
    // prefixes as programs.
    const std::wstring command = L"\"" + win::toWide(exePath) + L"\"";
    const LSTATUS rc = RegSetKeyValueW(HKEY_CURRENT_USER, kRunKey, kValue, REG_SZ, command.c_str(),
                                       static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
    if (rc != ERROR_SUCCESS) return Error{win::systemMessage(static_cast<DWORD>(rc))};
    // Turned on here wins over a "Disable" from Task Manager.
    return deleteValue(kApprovedKey);
}

}  // namespace qm::autostart
