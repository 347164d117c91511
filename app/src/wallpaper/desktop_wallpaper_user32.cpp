// The Windows binding of the wallpaper component: the real SystemParametersInfoW, GetLastError, the
// system's message text, the roaming folder and the file system's comparison behind the call table, and
// the operations over it.
#include <windows.h>

#include <shlobj.h>

#include <mutex>
#include <optional>

#include "desktop_wallpaper.hpp"
#include "text/os_error.hpp"

namespace muralto {

const Win32WallpaperCalls& system_wallpaper_calls() {
    static const Win32WallpaperCalls calls{
        [](std::uint32_t action, std::uint32_t ui_param, void* pv_param, std::uint32_t win_ini) {
            return static_cast<int>(SystemParametersInfoW(action, ui_param, pv_param, win_ini));
        },
        [] { return static_cast<std::uint32_t>(GetLastError()); },
        [](std::uint32_t code) { return text::system_message(code); },
        [](std::uint32_t action) {
            // Posted, not sent: no window is waited for. The message carries no text, as a
            // notification across processes cannot carry a pointer.
            (void)SendNotifyMessageW(HWND_BROADCAST, WM_SETTINGCHANGE, action, 0);
        },
        []() -> std::optional<std::u16string> {
            PWSTR folder = nullptr;
            // The folder as it is configured, whether or not it exists now.
            const HRESULT result =
                SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DONT_VERIFY, nullptr, &folder);
            std::optional<std::u16string> text;
            if (SUCCEEDED(result) && folder)
                text.emplace(reinterpret_cast<const char16_t*>(folder));
            CoTaskMemFree(folder);
            return text;
        },
        [](std::u16string_view a, std::u16string_view b) {
            if (a.size() > 0x7FFFFFFF || b.size() > 0x7FFFFFFF)
                return false;
            return CompareStringOrdinal(reinterpret_cast<LPCWCH>(a.data()), static_cast<int>(a.size()),
                                        reinterpret_cast<LPCWCH>(b.data()), static_cast<int>(b.size()),
                                        TRUE) == CSTR_EQUAL;
        },
    };
    return calls;
}

std::expected<void, WallpaperError> set_desktop_wallpaper(std::string_view path_text) {
    return set_desktop_wallpaper_win32(system_wallpaper_calls(), path_text);
}

namespace {

// Windows puts a wallpaper back from its path alone.
struct Found {
    std::mutex mutex;
    std::optional<FoundWallpaper> first;
};

Found& found_at_first_read() {
    static Found found;
    return found;
}

} // namespace

std::expected<std::string, WallpaperError> get_desktop_wallpaper() {
    auto text = get_desktop_wallpaper_win32(system_wallpaper_calls());
    if (text) {
        Found& found = found_at_first_read();
        std::lock_guard lock(found.mutex);
        if (!found.first)
            found.first = FoundWallpaper{*text, {}};
    }
    return text;
}

std::optional<FoundWallpaper> found_desktop_wallpaper() {
    Found& found = found_at_first_read();
    std::lock_guard lock(found.mutex);
    return found.first;
}

bool is_rewritten_desktop_wallpaper(std::string_view text) {
    return is_rewritten_wallpaper_win32(system_wallpaper_calls(), text);
}

bool adopt_found_desktop_wallpaper(const FoundWallpaper& adopted) {
    if (!adopted.settings.empty())
        return false;
    Found& found = found_at_first_read();
    std::lock_guard lock(found.mutex);
    found.first = adopted;
    return true;
}

} // namespace muralto
