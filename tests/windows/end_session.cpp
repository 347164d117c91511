// Ends the session for the program's main window as Windows does at a logoff: WM_QUERYENDSESSION, then
// WM_ENDSESSION with wParam TRUE, each sent and answered. Prints the desktop wallpaper as it is once
// the second has been answered, before anything else may run: the program must have put its own back
// by then, as Windows may end it at any moment afterwards.
//   end_session.exe "<window title>"
#include <windows.h>

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t** argv) {
    if (argc != 2)
        return 2;
    HWND window = FindWindowW(nullptr, argv[1]);
    if (!window) {
        std::fprintf(stderr, "no window of that title\n");
        return 3;
    }
    DWORD_PTR answer = 0;
    if (!SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_BLOCK, 30000, &answer)) {
        std::fprintf(stderr, "WM_QUERYENDSESSION was not answered\n");
        return 4;
    }
    if (answer != TRUE) {
        std::fprintf(stderr, "the program refused the end of the session\n");
        return 5;
    }
    if (!SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_BLOCK, 30000, &answer)) {
        std::fprintf(stderr, "WM_ENDSESSION was not answered\n");
        return 6;
    }
    wchar_t wallpaper[MAX_PATH] = {};
    if (!SystemParametersInfoW(SPI_GETDESKWALLPAPER, MAX_PATH, wallpaper, 0))
        return 7;
    char text[4 * MAX_PATH] = {};
    WideCharToMultiByte(CP_UTF8, 0, wallpaper, -1, text, static_cast<int>(sizeof text), nullptr, nullptr);
    std::printf("%s\n", text);
    return 0;
}
