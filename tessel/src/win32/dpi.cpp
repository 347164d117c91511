/*
 * Finds a window's or the system's DPI by trying newer user32 entry points first, then older
 * sources: GetDpiForWindow, then shcore's GetDpiForMonitor, then GetDpiForSystem, then the
 * screen's device caps, and finally the default of 96. Each entry point is looked up once and kept
 * in a function-local static. outer_for_client takes the same approach, falling back to
 * AdjustWindowRectEx.
 */
#include "win32/dpi.hpp"

#include <shellscalingapi.h>

#include "win32/system_entry.hpp"

namespace tessel::win32 {
namespace {

UINT screen_dpi() noexcept {
    HDC screen = GetDC(nullptr);
    const int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSX) : 0;
    if (screen)
        ReleaseDC(nullptr, screen);
    return dpi > 0 ? static_cast<UINT>(dpi) : USER_DEFAULT_SCREEN_DPI;
}

// Windows 8.1 to 10 1511: a monitor's DPI is shcore's. Loaded from the system folder only, once.
UINT monitor_dpi(HWND hwnd) noexcept {
    using GetDpiForMonitorFn = HRESULT WINAPI(HMONITOR, MONITOR_DPI_TYPE, UINT*, UINT*);
    static GetDpiForMonitorFn* const get = []() -> GetDpiForMonitorFn* {
        // When shcore.dll cannot be loaded from System32, `get` stays null and monitor_dpi returns
        // 0.
        if (!LoadLibraryExW(L"shcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32))
            return nullptr;
        return system_entry<GetDpiForMonitorFn>(L"shcore.dll", "GetDpiForMonitor");
    }();
    UINT x = 0, y = 0;
    // A return of 0 means "unknown", so the caller falls back to the system DPI.
    if (!get || FAILED(get(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), MDT_EFFECTIVE_DPI, &x, &y)) ||
        x == 0)
        return 0;
    return x;
}

} // namespace

UINT window_dpi(HWND hwnd) noexcept {
    static auto* const get = system_entry<decltype(GetDpiForWindow)>(L"user32.dll", "GetDpiForWindow");
    // The monitor path is tried only when GetDpiForWindow is missing; if that call exists but
    // returns 0, the system DPI is used directly.
    if (get) {
        if (const UINT dpi = get(hwnd))
            return dpi;
    } else if (const UINT dpi = monitor_dpi(hwnd)) {
        return dpi;
    }
    return system_dpi();
}

UINT system_dpi() noexcept {
    static auto* const get = system_entry<decltype(GetDpiForSystem)>(L"user32.dll", "GetDpiForSystem");
    if (get) {
        if (const UINT dpi = get())
            return dpi;
    }
    return screen_dpi();
}

RECT outer_for_client(RECT client, DWORD style, DWORD ex_style, UINT dpi) noexcept {
    static auto* const adjust =
        system_entry<decltype(AdjustWindowRectExForDpi)>(L"user32.dll", "AdjustWindowRectExForDpi");
    RECT r = client;
    if (adjust && adjust(&r, style, FALSE, ex_style, dpi))
        return r;
    // r is reset to the client rectangle so that the older call starts from the input, not from
    // whatever the failed call left behind.
    r = client;
    AdjustWindowRectEx(&r, style, FALSE, ex_style);
    return r;
}

} // namespace tessel::win32
