// The desktop wallpaper of the current user, read and written in one place. Failures come back as values;
// this component knows nothing of the rest of the program. Its GSettings form keeps what it found at its
// first read, so that the user's own settings can be put back exactly.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// What the first successful read found, in the form that puts it back exactly: its text and, where the
// system keeps more than a path (GNOME's two picture keys), each stored setting by name.
struct FoundWallpaper {
    std::string text;
    std::vector<std::pair<std::string, std::string>> settings;

    bool operator==(const FoundWallpaper&) const = default;
};
// Nothing before a read has succeeded.
std::optional<FoundWallpaper> found_desktop_wallpaper();
// Takes `found` (kept from an earlier run) as what the first read found, so that setting its text puts
// its settings back. False, changing nothing, when the settings are not this system's.
bool adopt_found_desktop_wallpaper(const FoundWallpaper& found);

// Whether the wallpaper's text names a file that the system itself rewrites with every picture set, so
// that setting the text again later would not bring back what it showed. Never so for GSettings.
bool is_rewritten_desktop_wallpaper(std::string_view text);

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
    // Tells every top-level window that a setting changed, without waiting for any of them
    // (SendNotifyMessageW to HWND_BROADCAST with WM_SETTINGCHANGE and the action).
    std::function<void(std::uint32_t action)> announce_change;
    // The user's roaming application data folder (SHGetKnownFolderPath with FOLDERID_RoamingAppData);
    // nothing when the system does not tell it.
    std::function<std::optional<std::u16string>()> roaming_app_data;
    // Whether two texts are the same as the file system compares names, letter case aside
    // (CompareStringOrdinal ignoring case).
    std::function<bool(std::u16string_view a, std::u16string_view b)> same_ignoring_case;
};

inline constexpr std::uint32_t kSpiSetDeskWallpaper = 20;
inline constexpr std::uint32_t kSpiGetDeskWallpaper = 115;
inline constexpr std::uint32_t kSpifUpdateIniFile = 1;
inline constexpr std::uint32_t kWallpaperBufferUnits = 260;

std::expected<void, WallpaperError> set_desktop_wallpaper_win32(const Win32WallpaperCalls& calls,
                                                                std::string_view path_text);
std::expected<std::string, WallpaperError> get_desktop_wallpaper_win32(const Win32WallpaperCalls& calls);

// Whether `text` names TranscodedWallpaper in the Themes folder of the roaming application data folder:
// the file Windows shows a picture chosen in Settings, a slideshow or a spotlight picture from, and
// overwrites with every picture set afterwards. Compared as Windows compares paths: letter case aside,
// either separator, a run of separators as one.
bool is_rewritten_wallpaper_win32(const Win32WallpaperCalls& calls, std::string_view text);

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

// Both picture keys exactly as stored; the dark one only where the schema has it.
struct GnomePictures {
    std::string light;
    std::optional<std::string> dark;

    bool operator==(const GnomePictures&) const = default;
};
std::expected<GnomePictures, WallpaperError> read_gnome_pictures(const char* schema_id);
std::expected<void, WallpaperError> write_gnome_pictures(const char* schema_id,
                                                         const GnomePictures& pictures);

// The GSettings form that keeps the keys of its first successful read. Setting the text that read gave
// writes those keys back as they were, whatever they hold and whether or not their files exist now;
// any other text sets both keys to that picture. A background that is not a local file reads as its
// URI, so it too can be handed back. Safe to call from several threads.
class GnomeWallpaper {
  public:
    explicit GnomeWallpaper(const char* schema_id) : schema_id_(schema_id) {}

    std::expected<void, WallpaperError> set(std::string_view path_text);
    std::expected<std::string, WallpaperError> get();
    std::optional<FoundWallpaper> found();
    bool adopt(const FoundWallpaper& found);

  private:
    struct Found {
        std::string text;
        GnomePictures pictures;
    };

    const char* schema_id_;
    std::mutex mutex_;
    std::optional<Found> first_;
};
#endif

} // namespace muralto
