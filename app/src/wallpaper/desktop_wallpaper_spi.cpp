// The wallpaper through SystemParametersInfoW, platform-neutral: the path as zero-terminated UTF-16 for the
// set action, a 260-unit buffer decoded strictly for the get action, and the test for the file Windows
// rewrites. The calls come from a table so that this compiles and is tested everywhere; the Windows build
// fills it from user32, kernel32 and shell32.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "desktop_wallpaper.hpp"
#include "text/utf8.hpp"

namespace muralto {
namespace {

std::u16string zero_terminated_utf16(std::string_view text) {
    std::u16string units = text::utf16_from_utf8(text);
    units.push_back(u'\0');
    return units;
}

// The path as Windows takes it apart: a slash separates as a backslash does, and a run of separators
// counts as one (but for the pair that begins a network path).
std::u16string with_plain_separators(std::u16string_view path) {
    std::u16string plain;
    for (std::size_t i = 0; i < path.size(); ++i) {
        const char16_t unit = path[i] == u'/' ? u'\\' : path[i];
        if (unit == u'\\' && i > 1 && plain.back() == u'\\')
            continue;
        plain.push_back(unit);
    }
    return plain;
}

WallpaperError last_os_error(const Win32WallpaperCalls& calls) {
    const std::uint32_t code = calls.get_last_error();
    return WallpaperError{WallpaperError::Kind::OsError, code, calls.message_text(code)};
}

} // namespace

std::expected<void, WallpaperError> set_desktop_wallpaper_win32(const Win32WallpaperCalls& calls,
                                                                std::string_view path_text) {
    // The system would read the path only up to the NUL: another file.
    if (path_text.find('\0') != std::string_view::npos) {
        constexpr std::uint32_t kErrorInvalidName = 123;
        return std::unexpected(WallpaperError{WallpaperError::Kind::OsError, kErrorInvalidName,
                                              calls.message_text(kErrorInvalidName)});
    }
    std::u16string buffer = zero_terminated_utf16(path_text);
    // SPIF_SENDCHANGE would broadcast the change and wait for every top-level window to answer, ours
    // too, whose thread may be waiting for the caller: the change is announced without waiting instead.
    const int result =
        calls.system_parameters_info(kSpiSetDeskWallpaper, 0, buffer.data(), kSpifUpdateIniFile);
    // Only exactly 1 is success; some drivers return other non-zero values on failure.
    if (result != 1)
        return std::unexpected(last_os_error(calls));
    calls.announce_change(kSpiSetDeskWallpaper);
    return {};
}

std::expected<std::string, WallpaperError> get_desktop_wallpaper_win32(const Win32WallpaperCalls& calls) {
    std::vector<char16_t> buffer(kWallpaperBufferUnits, u'\0');
    const int result =
        calls.system_parameters_info(kSpiGetDeskWallpaper, kWallpaperBufferUnits, buffer.data(), 0);
    if (result != 1)
        return std::unexpected(last_os_error(calls));
    // Strict over the whole buffer: a stray surrogate after the zero unit fails the decode too.
    auto decoded = text::utf8_from_utf16(std::u16string_view(buffer.data(), buffer.size()));
    if (!decoded)
        return std::unexpected(WallpaperError{WallpaperError::Kind::InvalidUtf16, 0, {}});
    while (!decoded->empty() && decoded->back() == '\0')
        decoded->pop_back();
    return std::move(*decoded);
}

bool is_rewritten_wallpaper_win32(const Win32WallpaperCalls& calls, std::string_view text) {
    if (text.empty())
        return false;
    const std::optional<std::u16string> roaming = calls.roaming_app_data();
    if (!roaming || roaming->empty())
        return false;
    const std::u16string rewritten =
        with_plain_separators(*roaming + u"\\Microsoft\\Windows\\Themes\\TranscodedWallpaper");
    return calls.same_ignoring_case(with_plain_separators(text::utf16_from_utf8(text)), rewritten);
}

} // namespace muralto
