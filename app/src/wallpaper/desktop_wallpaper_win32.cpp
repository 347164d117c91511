// The wallpaper through SystemParametersInfoW: the path as zero-terminated UTF-16 for the set action, and
// a 260-unit buffer decoded strictly for the get action. The calls come from a table so that this compiles
// and is tested everywhere; the Windows build fills it from user32 and kernel32.
#include <cstdint>
#include <string>
#include <vector>

#include "desktop_wallpaper.hpp"
#include "utf8.hpp"

namespace muralto {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Reads one code point from UTF-8; a malformed sequence yields U+FFFD and consumes one byte.
char32_t next_code_point(std::string_view text, std::size_t& at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) {
        ++at;
        return lead;
    }
    std::size_t length = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, value = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, value = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, value = lead & 0x07, minimum = 0x10000;
    } else {
        ++at;
        return kReplacement;
    }
    if (at + length > text.size()) {
        ++at;
        return kReplacement;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) {
            ++at;
            return kReplacement;
        }
        value = (value << 6) | (byte(at + i) & 0x3F);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        ++at;
        return kReplacement;
    }
    at += length;
    return value;
}

std::vector<char16_t> to_utf16_with_terminator(std::string_view text) {
    std::vector<char16_t> units;
    units.reserve(text.size() + 1);
    for (std::size_t at = 0; at < text.size();) {
        const char32_t cp = next_code_point(text, at);
        if (cp >= 0x10000) {
            units.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
            units.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        } else {
            units.push_back(static_cast<char16_t>(cp));
        }
    }
    units.push_back(u'\0');
    return units;
}

// Strict: any unpaired surrogate fails the whole decode.
std::expected<std::string, WallpaperError> from_utf16_strict(const std::vector<char16_t>& units) {
    std::string out;
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char16_t unit = units[i];
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (i + 1 == units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) {
                return std::unexpected(WallpaperError{WallpaperError::Kind::InvalidUtf16, 0, {}});
            }
            append_utf8(out, 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(units[i + 1]) - 0xDC00));
            ++i;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            return std::unexpected(WallpaperError{WallpaperError::Kind::InvalidUtf16, 0, {}});
        } else {
            append_utf8(out, unit);
        }
    }
    return out;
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
    std::vector<char16_t> buffer = to_utf16_with_terminator(path_text);
    const int result = calls.system_parameters_info(kSpiSetDeskWallpaper, 0, buffer.data(),
                                                    kSpifUpdateIniFile | kSpifSendChange);
    // Only exactly 1 is success; some drivers return other non-zero values on failure.
    if (result != 1)
        return std::unexpected(last_os_error(calls));
    return {};
}

std::expected<std::string, WallpaperError> get_desktop_wallpaper_win32(const Win32WallpaperCalls& calls) {
    std::vector<char16_t> buffer(kWallpaperBufferUnits, u'\0');
    const int result =
        calls.system_parameters_info(kSpiGetDeskWallpaper, kWallpaperBufferUnits, buffer.data(), 0);
    if (result != 1)
        return std::unexpected(last_os_error(calls));
    auto text = from_utf16_strict(buffer);
    if (!text)
        return text;
    while (!text->empty() && text->back() == '\0')
        text->pop_back();
    return text;
}

} // namespace muralto
