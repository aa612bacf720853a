/* Tells Quillmark's tray window that the user clicked its balloon, the way
 * the Windows shell does: the icon's callback message with the event
 * NIN_BALLOONUSERCLICK. Wine draws balloons but reports no click on them,
 * so the smoke test stands in for the shell here.
 *
 * Exit status 0 when the message was posted, 1 when no tray window was found.
 */
#include <windows.h>

#include <shellapi.h>

int main(void) {
    /* The tray's window class and callback message (server/platform/tray_windows.cpp). */
    const UINT iconMessage = WM_APP + 1;
    const UINT iconId = 1;
    HWND tray = FindWindowW(L"QuillmarkTray", NULL);
    if (!tray) return 1;
    return PostMessageW(tray, iconMessage, iconId, NIN_BALLOONUSERCLICK) ? 0 : 1;
}
