// Dots per inch of a window and of the system, and a window's outer size for a client size, on every
// build of Windows 10: the calls made for them arrived with version 1607 and are looked up at run time.
#pragma once

#include <windows.h>

namespace tessel::win32 {

// The window's DPI; before 1607 that of its monitor, and failing that the system's.
UINT window_dpi(HWND hwnd) noexcept;
// The system DPI, which the primary monitor has at sign-in.
UINT system_dpi() noexcept;
// The outer rectangle of a window whose client area is `client`, with the frame drawn at `dpi`. Before
// 1607 frames are drawn at the system DPI whatever the monitor, so that is what is measured there.
RECT outer_for_client(RECT client, DWORD style, DWORD ex_style, UINT dpi) noexcept;

} // namespace tessel::win32
