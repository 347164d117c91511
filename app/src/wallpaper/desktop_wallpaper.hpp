// The desktop wallpaper of the current user, read and written in one place. Failures come back as values;
// this component keeps no state and knows nothing of the rest of the program.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace muralto {

struct WallpaperError {
    enum class Kind { OsError, InvalidUtf16 };

    Kind kind = Kind::OsError;
    // OsError only: the system's error code and its message text, taken right after the failure.
    std::uint32_t code = 0;
    std::string message;

    // "<message> (os error <code>)", or "invalid utf-16: lone surrogate found".
    std::string display_text() const;
};

// Texts are UTF-8. An empty text stands for "no picture".
std::expected<void, WallpaperError> set_desktop_wallpaper(std::string_view path_text);
std::expected<std::string, WallpaperError> get_desktop_wallpaper();

// The Windows system calls the Windows form of the two operations goes through; tests fill the table
// with fakes.
struct Win32WallpaperCalls {
    // SystemParametersInfoW(uiAction, uiParam, pvParam, fWinIni) -> BOOL
    std::function<int(std::uint32_t action, std::uint32_t ui_param, void* pv_param, std::uint32_t win_ini)>
        system_parameters_info;
    // GetLastError()
    std::function<std::uint32_t()> get_last_error;
    // The system's message text for an error code (FormatMessageW).
    std::function<std::string(std::uint32_t code)> message_text;
};

inline constexpr std::uint32_t kSpiSetDeskWallpaper = 20;
inline constexpr std::uint32_t kSpiGetDeskWallpaper = 115;
inline constexpr std::uint32_t kSpifUpdateIniFile = 1;
inline constexpr std::uint32_t kSpifSendChange = 2;
inline constexpr std::uint32_t kWallpaperBufferUnits = 260;

std::expected<void, WallpaperError> set_desktop_wallpaper_win32(const Win32WallpaperCalls& calls,
                                                                std::string_view path_text);
std::expected<std::string, WallpaperError> get_desktop_wallpaper_win32(const Win32WallpaperCalls& calls);

#ifdef _WIN32
// The table filled from user32 and kernel32, with FormatMessageW for the message texts.
const Win32WallpaperCalls& system_wallpaper_calls();
#endif

#ifndef _WIN32
// The GSettings form, against a named schema: tests name one that is not installed.
inline constexpr const char* kBackgroundSchema = "org.gnome.desktop.background";
std::expected<void, WallpaperError> set_desktop_wallpaper_gnome(const char* schema_id,
                                                                std::string_view path_text);
std::expected<std::string, WallpaperError> get_desktop_wallpaper_gnome(const char* schema_id);
#endif

} // namespace muralto
