// The tray on Windows: a notification-area icon owned by a hidden window whose
// message loop runs on the thread that calls run(). Either mouse button opens
// the menu at the pointer; an entry's tooltip shows beside it while hovered.
//
// The manifest makes the program per-monitor DPI aware, so Windows does not
// scale what it draws: every size in pixels here is worked out for the DPI of
// the monitor it shows on.
// windows.h first: the headers after it depend on its definitions.
#include <windows.h>

#include <commctrl.h>
#include <shellapi.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <thread>

#include "tray.h"
#include "tray_clicks.h"
#include "win_text.h"

namespace qm::tray {
namespace {

constexpr UINT kIconMessage = WM_APP + 1;  // mouse events on the icon
constexpr UINT kQuitMessage = WM_APP + 2;
constexpr UINT kUpdateMessage = WM_APP + 3;   // icon or tooltip changed
constexpr UINT kBalloonMessage = WM_APP + 4;  // a notification to show
constexpr UINT kIconId = 1;
constexpr UINT kFirstCommand = 100;  // menu command = kFirstCommand + entry index
constexpr wchar_t kClassName[] = L"QuillmarkTray";

struct Entry {
    std::wstring title;
    std::wstring tooltip;
    bool separator = false;
    bool checkable = false;
    bool checked = false;
};

// Everything the window thread and the callers' threads share.
struct State {
    std::mutex mu;
    HWND hwnd = nullptr;
    HWND tip = nullptr;
    HICON icon = nullptr;
    bool ownIcon = false;      // the stock placeholder must not be destroyed
    int iconSize = 0;          // the pixels `icon` was made at
    std::vector<uint8_t> ico;  // the ICO file the icon is made from
    bool icoChanged = false;
    std::vector<HICON> retired;  // replaced icons, destroyed once the shell has the new one
    std::wstring tooltip;
    std::vector<Entry> entries;
    std::wstring balloonTitle, balloonText;  // the notification waiting to be shown
    bool quitAsked = false;
    UINT taskbarCreated = 0;
    ClickChannel clicks;
};

State& state() {
    static State s;
    return s;
}

NOTIFYICONDATAW iconOf(HWND hwnd) {
    NOTIFYICONDATAW nid{};
    nid.cbSize = sizeof nid;
    nid.hWnd = hwnd;
    nid.uID = kIconId;
    return nid;
}

// Caller holds mu.
NOTIFYICONDATAW iconData(const State& s) {
    NOTIFYICONDATAW nid = iconOf(s.hwnd);
    nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    nid.uCallbackMessage = kIconMessage;
    nid.hIcon = s.icon;
    // szTip holds 127 characters; never cut a surrogate pair in two.
    size_t n = std::min(s.tooltip.size(), std::size(nid.szTip) - 1);
    if (n > 0 && n < s.tooltip.size() && IS_HIGH_SURROGATE(s.tooltip[n - 1])) --n;
    s.tooltip.copy(nid.szTip, n);
    return nid;
}

// --- Pixel sizes for a monitor's DPI ----------------------------------------
// GetDpiForMonitor (shcore, Windows 8.1) and GetSystemMetricsForDpi (user32,
// Windows 10 1607) are looked up at run time: no import the exe could fail to
// start without.

template <typename Fn>
Fn procAddress(const wchar_t* dll, const char* name) {
    HMODULE module = GetModuleHandleW(dll);
    if (!module) module = LoadLibraryW(dll);
    FARPROC proc = module ? GetProcAddress(module, name) : nullptr;
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(proc));
}

UINT systemDpi() {
    HDC dc = GetDC(nullptr);
    const int dpi = dc ? GetDeviceCaps(dc, LOGPIXELSX) : 0;
    if (dc) ReleaseDC(nullptr, dc);
    return dpi > 0 ? dpi : USER_DEFAULT_SCREEN_DPI;
}

UINT monitorDpi(HMONITOR monitor) {
    using Fn = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
    static const Fn getDpiForMonitor = procAddress<Fn>(L"shcore.dll", "GetDpiForMonitor");
    UINT x = 0, y = 0;
    constexpr int kEffectiveDpi = 0;  // MDT_EFFECTIVE_DPI: the user's scaling
    if (getDpiForMonitor && monitor && SUCCEEDED(getDpiForMonitor(monitor, kEffectiveDpi, &x, &y)) && x > 0) return x;
    return systemDpi();
}

// `px` pixels at 100 % scaling (96 DPI), at `dpi`.
int scaled(int px, UINT dpi) { return MulDiv(px, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI); }

int smallIconSize(UINT dpi) {
    using Fn = int(WINAPI*)(int, UINT);
    static const Fn getSystemMetricsForDpi = procAddress<Fn>(L"user32.dll", "GetSystemMetricsForDpi");
    if (getSystemMetricsForDpi) return getSystemMetricsForDpi(SM_CXSMICON, dpi);
    // A DPI-aware program's GetSystemMetrics answers for the system DPI.
    return MulDiv(GetSystemMetrics(SM_CXSMICON), static_cast<int>(dpi), static_cast<int>(systemDpi()));
}

// The notification area is on the taskbar of the primary monitor.
HMONITOR trayMonitor() {
    if (HWND taskbar = FindWindowW(L"Shell_TrayWnd", nullptr))
        return MonitorFromWindow(taskbar, MONITOR_DEFAULTTOPRIMARY);
    return MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
}

// Adds or updates the icon with the current image and tooltip. Only the
// window's thread talks to the shell, so no lock is held while the shell
// works and no icon is destroyed while the shell may still read it.
void notifyShell(State& s, DWORD op) {
    std::vector<HICON> retired;
    NOTIFYICONDATAW nid{};
    {
        std::lock_guard lock(s.mu);
        if (!s.hwnd) return;
        nid = iconData(s);
        retired.swap(s.retired);
    }
    Shell_NotifyIconW(op, &nid);
    for (HICON icon : retired) DestroyIcon(icon);
}

// Shows the waiting notification as a balloon from the icon (a toast on
// Windows 10 and 11), with the program's own icon beside its title.
void showBalloon(State& s) {
    NOTIFYICONDATAW nid{};
    {
        std::lock_guard lock(s.mu);
        if (!s.hwnd || s.balloonText.empty()) return;
        nid = iconOf(s.hwnd);
        nid.uFlags = NIF_INFO;
        nid.dwInfoFlags = NIIF_USER;
        nid.hBalloonIcon = s.icon;
        // szInfoTitle holds 63 characters, szInfo 255: ours are far shorter.
        s.balloonTitle.substr(0, std::size(nid.szInfoTitle) - 1).copy(nid.szInfoTitle, std::size(nid.szInfoTitle) - 1);
        s.balloonText.substr(0, std::size(nid.szInfo) - 1).copy(nid.szInfo, std::size(nid.szInfo) - 1);
        s.balloonText.clear();
    }
    Shell_NotifyIconW(NIM_MODIFY, &nid);
}

void removeIcon(HWND hwnd) {
    NOTIFYICONDATAW nid = iconOf(hwnd);
    Shell_NotifyIconW(NIM_DELETE, &nid);
}

uint32_t le(std::span<const uint8_t> b, size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | b[at + i];
    return v;
}

// The largest image of an ICO file, from its bitmap header (or PNG
// signature) on: what CreateIconFromResourceEx reads.
std::optional<std::span<const uint8_t>> largestImage(std::span<const uint8_t> ico) {
    if (ico.size() < 6 || le(ico, 0, 2) != 0 || le(ico, 2, 2) != 1) return std::nullopt;
    const size_t count = le(ico, 4, 2);
    if (ico.size() < 6 + 16 * count) return std::nullopt;
    std::optional<std::span<const uint8_t>> best;
    unsigned bestWidth = 0;
    for (size_t i = 0; i < count; ++i) {
        const size_t e = 6 + 16 * i;
        const unsigned width = ico[e] ? ico[e] : 256;
        const uint64_t size = le(ico, e + 8, 4), offset = le(ico, e + 12, 4);
        if (size == 0 || offset + size > ico.size() || width <= bestWidth) continue;
        best = ico.subspan(offset, size);
        bestWidth = width;
    }
    return best;
}

// On the window's thread: makes the icon again when its image has changed or
// the notification area's small-icon size has (a new DPI). The image is drawn
// by the system at that size rather than left to the shell's coarser
// scaling. Returns whether the icon changed.
bool refreshIcon(State& s) {
    const int size = smallIconSize(monitorDpi(trayMonitor()));
    std::vector<uint8_t> ico;
    {
        std::lock_guard lock(s.mu);
        if (s.ico.empty() || (!s.icoChanged && size == s.iconSize)) return false;
        ico = s.ico;
        s.icoChanged = false;
    }
    const auto image = largestImage(ico);
    if (!image) return false;
    HICON icon = CreateIconFromResourceEx(const_cast<uint8_t*>(image->data()), static_cast<DWORD>(image->size()), TRUE,
                                          0x00030000, size, size, LR_DEFAULTCOLOR);
    if (!icon) return false;
    std::lock_guard lock(s.mu);
    if (s.ownIcon) s.retired.push_back(s.icon);
    s.icon = icon;
    s.ownIcon = true;
    s.iconSize = size;
    return true;
}

// Win32 menus take `&` as the mark of a keyboard shortcut.
std::wstring menuText(const std::wstring& title) {
    std::wstring out;
    for (wchar_t c : title) {
        if (c == L'&') out += L'&';
        out += c;
    }
    return out;
}

// Menus have no tooltips of their own: a tracking tooltip is placed beside
// the hovered entry instead.
TTTOOLINFOW tipTool(HWND owner, const wchar_t* text) {
    TTTOOLINFOW ti{};
    // The size every version of the common controls accepts: 6 when the
    // manifest is honoured, 5 when it is not.
    ti.cbSize = TTTOOLINFOW_V2_SIZE;
    ti.uFlags = TTF_TRACK | TTF_ABSOLUTE;
    ti.hwnd = owner;
    ti.uId = 1;
    ti.lpszText = const_cast<wchar_t*>(text);
    return ti;
}

HWND createTip(HWND owner) {
    INITCOMMONCONTROLSEX icc{sizeof icc, ICC_BAR_CLASSES};
    InitCommonControlsEx(&icc);
    HWND tip = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP,
                               CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, owner, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
    if (!tip) return nullptr;
    TTTOOLINFOW ti = tipTool(owner, L"");
    SendMessageW(tip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
    return tip;
}

void hideTip(HWND owner, HWND tip) {
    if (!tip) return;
    TTTOOLINFOW ti = tipTool(owner, nullptr);
    SendMessageW(tip, TTM_TRACKACTIVATE, FALSE, reinterpret_cast<LPARAM>(&ti));
}

// Beside the entry, on the side of the menu where the screen has room: the
// tray usually sits at the right edge.
void showTip(HWND owner, HWND tip, HMENU menu, UINT pos, const std::wstring& text) {
    // A null window makes the popup menu's own window the reference, so the
    // rectangle comes in screen coordinates.
    RECT item;
    if (!tip || !GetMenuItemRect(nullptr, menu, pos, &item)) return hideTip(owner, tip);
    HMONITOR monitor = MonitorFromRect(&item, MONITOR_DEFAULTTONEAREST);
    const UINT dpi = monitorDpi(monitor);
    const int gap = scaled(4, dpi);
    TTTOOLINFOW ti = tipTool(owner, text.c_str());
    SendMessageW(tip, TTM_SETMAXTIPWIDTH, 0, scaled(480, dpi));
    SendMessageW(tip, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&ti));
    SendMessageW(tip, TTM_TRACKPOSITION, 0, MAKELPARAM(item.right + gap, item.top));
    SendMessageW(tip, TTM_TRACKACTIVATE, TRUE, reinterpret_cast<LPARAM>(&ti));

    RECT r;
    MONITORINFO mi{};
    mi.cbSize = sizeof mi;
    if (!GetWindowRect(tip, &r) || !GetMonitorInfoW(monitor, &mi)) return;
    // The tooltip may already have pushed itself back onto the screen, over
    // the menu; decide by its width alone.
    const int width = r.right - r.left;
    if (item.right + gap + width > mi.rcWork.right) {
        const int x = std::max<int>(mi.rcWork.left, item.left - width - gap);
        SendMessageW(tip, TTM_TRACKPOSITION, 0, MAKELPARAM(x, item.top));
    }
}

void onMenuSelect(HWND hwnd, WPARAM wp, LPARAM lp) {
    State& s = state();
    const UINT cmd = LOWORD(wp), flags = HIWORD(wp);
    HMENU menu = reinterpret_cast<HMENU>(lp);
    std::wstring text;
    if (menu && !(flags & (MF_POPUP | MF_SEPARATOR)) && cmd >= kFirstCommand) {
        std::lock_guard lock(s.mu);
        const size_t i = cmd - kFirstCommand;
        if (i < s.entries.size()) text = s.entries[i].tooltip;
    }
    if (text.empty()) return hideTip(hwnd, s.tip);
    showTip(hwnd, s.tip, menu, cmd - kFirstCommand, text);
}

void showMenu(HWND hwnd) {
    State& s = state();
    HMENU menu = CreatePopupMenu();
    if (!menu) return;
    {
        std::lock_guard lock(s.mu);
        for (size_t i = 0; i < s.entries.size(); ++i) {
            const Entry& e = s.entries[i];
            if (e.separator) AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
            else
                AppendMenuW(menu, MF_STRING | (e.checked ? MF_CHECKED : MF_UNCHECKED), kFirstCommand + i,
                            menuText(e.title).c_str());
        }
    }
    POINT at;
    GetCursorPos(&at);
    // Without being the foreground window the menu would not close when the
    // user clicks elsewhere; the WM_NULL afterwards lets the next click on
    // the icon open it again (a long-standing shell quirk).
    SetForegroundWindow(hwnd);
    const UINT cmd = GetMenuItemCount(menu) > 0
                         ? TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, at.x, at.y, 0, hwnd, nullptr)
                         : 0;
    PostMessageW(hwnd, WM_NULL, 0, 0);
    hideTip(hwnd, s.tip);
    DestroyMenu(menu);
    if (cmd >= kFirstCommand) s.clicks.deliver(static_cast<ItemId>(cmd - kFirstCommand));
}

LRESULT CALLBACK windowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    State& s = state();
    switch (msg) {
        case kIconMessage:
            if (LOWORD(lp) == WM_LBUTTONUP || LOWORD(lp) == WM_RBUTTONUP) showMenu(hwnd);
            if (LOWORD(lp) == NIN_BALLOONUSERCLICK) s.clicks.deliver(kNotificationClicked);
            return 0;
        case kBalloonMessage: showBalloon(s); return 0;
        case WM_MENUSELECT: onMenuSelect(hwnd, wp, lp); return 0;
        case WM_CLOSE:  // e.g. taskkill without /f: leave as "退出" would
            quit();
            return 0;
        case kUpdateMessage:
            refreshIcon(s);
            notifyShell(s, NIM_MODIFY);
            return 0;
        case WM_DPICHANGED:
        case WM_DISPLAYCHANGE:
        case WM_SETTINGCHANGE:
            // Scaling or screens changed: the small-icon size may have too.
            if (refreshIcon(s)) notifyShell(s, NIM_MODIFY);
            break;
        case kQuitMessage:
            removeIcon(hwnd);
            DestroyWindow(hwnd);
            return 0;
        case WM_DESTROY: PostQuitMessage(0); return 0;
        default: break;
    }
    if (msg != 0 && msg == s.taskbarCreated) {
        // Explorer restarted (or started after us, or again for a new
        // scaling): the icon must be added again.
        refreshIcon(s);
        notifyShell(s, NIM_ADD);
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

HWND createWindow() {
    HINSTANCE inst = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = windowProc;
    wc.hInstance = inst;
    wc.lpszClassName = kClassName;
    RegisterClassExW(&wc);
    // A hidden top-level window rather than a message-only one: only a
    // top-level window can take the foreground for the menu and hears the
    // TaskbarCreated broadcast.
    return CreateWindowExW(WS_EX_TOOLWINDOW, kClassName, L"Quillmark", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, inst,
                           nullptr);
}

}  // namespace

void run(std::function<void()> onReady, std::function<void()> onExit) {
    State& s = state();
    s.taskbarCreated = RegisterWindowMessageW(L"TaskbarCreated");
    HWND hwnd = createWindow();
    if (hwnd) {
        HWND tip = createTip(hwnd);
        {
            std::lock_guard lock(s.mu);
            s.hwnd = hwnd;
            s.tip = tip;
        }
        refreshIcon(s);
        bool quitEarly;
        {
            std::lock_guard lock(s.mu);
            if (!s.icon) s.icon = LoadIconW(nullptr, MAKEINTRESOURCEW(32512));  // IDI_APPLICATION
            quitEarly = s.quitAsked;
        }
        notifyShell(s, NIM_ADD);
        PostMessageW(hwnd, kBalloonMessage, 0, 0);  // one asked for before the icon existed
        if (quitEarly) PostMessageW(hwnd, kQuitMessage, 0, 0);

        std::thread ready([&onReady] {
            if (onReady) onReady();
        });
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        ready.join();
    }
    s.clicks.close();
    {
        std::lock_guard lock(s.mu);
        s.hwnd = nullptr;
        s.tip = nullptr;
        if (s.ownIcon) DestroyIcon(s.icon);
        for (HICON icon : s.retired) DestroyIcon(icon);
        s.retired.clear();
        s.icon = nullptr;
        s.ownIcon = false;
        s.iconSize = 0;
        s.icoChanged = !s.ico.empty();
    }
    if (onExit) onExit();
}

void setIcon(const std::vector<uint8_t>& ico) {
    if (!largestImage(ico)) return;
    // The window's thread makes the icon, at its monitor's size.
    State& s = state();
    std::lock_guard lock(s.mu);
    s.ico = ico;
    s.icoChanged = true;
    if (s.hwnd) PostMessageW(s.hwnd, kUpdateMessage, 0, 0);
}

void setTooltip(const std::string& text) {
    State& s = state();
    std::lock_guard lock(s.mu);
    s.tooltip = win::toWide(text);
    if (s.hwnd) PostMessageW(s.hwnd, kUpdateMessage, 0, 0);
}

ItemId addMenuItem(const std::string& title, const std::string& tooltip) {
    State& s = state();
    std::lock_guard lock(s.mu);
    s.entries.push_back({win::toWide(title), win::toWide(tooltip)});
    return static_cast<ItemId>(s.entries.size() - 1);
}

ItemId addCheckItem(const std::string& title, const std::string& tooltip, bool checked) {
    State& s = state();
    std::lock_guard lock(s.mu);
    s.entries.push_back({win::toWide(title), win::toWide(tooltip), false, true, checked});
    return static_cast<ItemId>(s.entries.size() - 1);
}

// The menu is built anew each time it opens, so the mark shows next time.
void setChecked(ItemId item, bool checked) {
    State& s = state();
    std::lock_guard lock(s.mu);
    if (item >= 0 && static_cast<size_t>(item) < s.entries.size() && s.entries[item].checkable)
        s.entries[item].checked = checked;
}

void notify(const std::string& title, const std::string& text) {
    State& s = state();
    std::lock_guard lock(s.mu);
    s.balloonTitle = win::toWide(title);
    s.balloonText = win::toWide(text);
    if (s.hwnd) PostMessageW(s.hwnd, kBalloonMessage, 0, 0);
}

// Every Windows taskbar shows balloons.
bool canNotify() { return true; }

void addSeparator() {
    State& s = state();
    std::lock_guard lock(s.mu);
    s.entries.push_back({{}, {}, true});
}

ItemId waitClick() { return state().clicks.wait(); }

void quit() {
    State& s = state();
    HWND hwnd;
    {
        std::lock_guard lock(s.mu);
        if (s.quitAsked) return;
        s.quitAsked = true;
        hwnd = s.hwnd;
    }
    s.clicks.close();
    if (hwnd) PostMessageW(hwnd, kQuitMessage, 0, 0);
}

}  // namespace qm::tray
