// Strict conversions between native paths and UTF-8.
#include "path_utf8.hpp"

#include "utf8.hpp"

namespace muralto {

#ifdef _WIN32
namespace {

bool is_high(char32_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool is_low(char32_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

} // namespace

// This joins surrogate pairs the same way path_text does, but one unpaired surrogate makes the
// whole path have no text. The reserve is only a lower bound, since each unit gives at least one
// byte.
std::optional<std::string> path_utf8(const std::filesystem::path& path) {
    const std::wstring& units = path.native();
    std::string out;
    out.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        const auto unit = static_cast<char32_t>(units[i]);
        if (is_high(unit) && i + 1 < units.size() && is_low(static_cast<char32_t>(units[i + 1]))) {
            append_utf8(out,
                        0x10000 + ((unit - 0xD800) << 10) + (static_cast<char32_t>(units[i + 1]) - 0xDC00));
            ++i;
        } else if (is_high(unit) || is_low(unit)) {
            return std::nullopt;
        } else {
            append_utf8(out, unit);
        }
    }
    return out;
}

std::filesystem::path path_from_utf8(std::string_view text) {
    // Texts reach here from the JSON reader, which admits valid UTF-8 only; anything else is repaired
    // rather than guessed at.
    const std::string valid = is_valid_utf8(text) ? std::string(text) : utf8_lossy(text);
    // Each code point gives at least one byte and at most two units, and never more units than
    // bytes, so the byte count is enough room.
    std::wstring units;
    units.reserve(valid.size());
    for (std::size_t at = 0; at < valid.size();) {
        const auto lead = static_cast<unsigned char>(valid[at]);
        // The input is valid UTF-8 by now, so the lead byte alone gives the length and the
        // continuation bytes are there. For the bytes 0xC3 0xA9, length is 2 and cp is (0x03 << 6)
        // | 0x29 = 0xE9.
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t cp = length == 1   ? lead
                      : length == 2 ? (lead & 0x1F)
                      : length == 3 ? (lead & 0x0F)
                                    : (lead & 0x07);
        for (std::size_t i = 1; i < length; ++i)
            cp = (cp << 6) | (static_cast<unsigned char>(valid[at + i]) & 0x3F);
        at += length;
        // Code points beyond the 16-bit range become a surrogate pair. For 0x1F600, the offset
        // 0xF600 gives a high unit of 0xD800 + 0x3D and a low unit of 0xDC00 + 0x200.
        if (cp >= 0x10000) {
            units += static_cast<wchar_t>(0xD800 + ((cp - 0x10000) >> 10));
            units += static_cast<wchar_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            units += static_cast<wchar_t>(cp);
        }
    }
    return std::filesystem::path(std::move(units));
}

#else

// On Linux the bytes are the text, so valid bytes come back as they are.
std::optional<std::string> path_utf8(const std::filesystem::path& path) {
    if (!is_valid_utf8(path.native()))
        return std::nullopt;
    return path.native();
}

std::filesystem::path path_from_utf8(std::string_view text) {
    // No check is done here. Any byte string is a Linux path.
    return std::filesystem::path(std::string(text));
}

#endif

} // namespace muralto
