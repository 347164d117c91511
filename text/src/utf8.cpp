// UTF-8 validation and lossy repair, and the conversions to and from UTF-16.
#include "text/utf8.hpp"

#include <cstddef>

namespace text {
namespace {

// U+FFFD encoded as UTF-8, appended once for each ill-formed run in the lossy form.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
constexpr char32_t kReplacementCodePoint = 0xFFFD;

// Length of the well-formed sequence that starts at `at`, or 0 when the bytes there are ill-formed;
// `bad` then holds how many bytes form the maximal ill-formed subpart (at least 1).
std::size_t sequence_length(std::string_view s, std::size_t at, std::size_t& bad) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = byte(at);
    // This default covers the cases that fail at the lead byte itself, including continuation
    // bytes 0x80 to 0xBF met on their own.
    bad = 1;
    if (lead < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // 0xC0 and 0xC1 could only start overlong two-byte forms, and 0xF5 and above would pass
    // U+10FFFF, so they fall to the rejecting branch.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // Only the second byte's range depends on the lead: 0xE0 needs at least 0xA0 (no overlong
        // forms), 0xED at most 0x9F (no surrogates), 0xF0 at least 0x90, and 0xF4 at most 0x8F
        // (nothing above U+10FFFF).
        if (lead == 0xE0)
            low = 0xA0;
        if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        // A truncated sequence counts the lead and the valid continuations seen as one bad run:
        // "E2 82" at the end gives bad = 2, so a single U+FFFD replaces both.
        if (at + i >= s.size()) {
            bad = i;
            return 0;
        }
        const unsigned char next = byte(at + i);
        const unsigned char lo = i == 1 ? low : 0x80;
        const unsigned char hi = i == 1 ? high : 0xBF;
        // The offending byte is not consumed: "E0 80" gives bad = 1, so the lead alone is replaced
        // and 0x80 is then checked as its own bad byte.
        if (next < lo || next > hi) {
            bad = i;
            return 0;
        }
    }
    return length;
}

bool is_high_surrogate(char32_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool is_low_surrogate(char32_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Decodes UTF-16 units; an unpaired surrogate ends the decode with nothing when strict, and is U+FFFD
// otherwise.
template <class Unit> std::optional<std::string> from_utf16(std::basic_string_view<Unit> units, bool strict) {
    std::string out;
    out.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        const auto unit = static_cast<char32_t>(units[i]);
        if (is_high_surrogate(unit) && i + 1 < units.size() &&
            is_low_surrogate(static_cast<char32_t>(units[i + 1]))) {
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            append_utf8(out,
                        0x10000 + ((unit - 0xD800) << 10) + (static_cast<char32_t>(units[i + 1]) - 0xDC00));
            ++i;
        } else if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
            if (strict)
                return std::nullopt;
            append_utf8(out, kReplacementCodePoint);
        } else {
            append_utf8(out, unit);
        }
    }
    return out;
}

// Encodes UTF-8 as UTF-16, each maximal ill-formed subsequence as U+FFFD.
template <class Unit> std::basic_string<Unit> to_utf16(std::string_view s) {
    std::basic_string<Unit> units;
    // Each sequence yields no more units than it has bytes (four bytes give two units, a bad run
    // one), so this reserve always suffices.
    units.reserve(s.size());
    std::size_t bad = 0;
    for (std::size_t at = 0; at < s.size();) {
        const std::size_t length = sequence_length(s, at, bad);
        // This stays U+FFFD when the sequence is ill-formed.
        char32_t cp = kReplacementCodePoint;
        if (length == 0) {
            at += bad;
        } else {
            const auto lead = static_cast<unsigned char>(s[at]);
            // The lead keeps only its payload bits (7, 5, 4 or 3 by length), and each continuation
            // adds six: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
            cp = length == 1   ? lead
                 : length == 2 ? (lead & 0x1F)
                 : length == 3 ? (lead & 0x0F)
                               : (lead & 0x07);
            for (std::size_t i = 1; i < length; ++i)
                cp = (cp << 6) | (static_cast<unsigned char>(s[at + i]) & 0x3F);
            at += length;
        }
        // Above U+FFFF the code point is split in two: 0x1F600 - 0x10000 = 0xF600 gives 0xD800 +
        // 0x3D and 0xDC00 + 0x200.
        if (cp >= 0x10000) {
            units += static_cast<Unit>(0xD800 + ((cp - 0x10000) >> 10));
            units += static_cast<Unit>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            units += static_cast<Unit>(cp);
        }
    }
    return units;
}

} // namespace

// Empty input is valid, and the scan stops at the first ill-formed sequence.
bool is_valid_utf8(std::string_view bytes) {
    std::size_t bad = 0;
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t length = sequence_length(bytes, at, bad);
        if (length == 0) {
            return false;
        }
        at += length;
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t bad = 0;
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t length = sequence_length(bytes, at, bad);
        if (length == 0) {
            out += kReplacement;
            at += bad;
        } else {
            out += bytes.substr(at, length);
            at += length;
        }
    }
    return out;
}

// The byte count follows the code point's size: below 0x80 one byte, below 0x800 two, below
// 0x10000 three, and otherwise four, with the top three bits in the lead.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::optional<std::string> utf8_from_utf16(std::u16string_view units) {
    return from_utf16(units, true);
}

std::string utf8_from_utf16_lossy(std::u16string_view units) {
    // The lossy decode never returns nothing, so the dereference always has a value.
    return *from_utf16(units, false);
}

std::u16string utf16_from_utf8(std::string_view bytes) {
    return to_utf16<char16_t>(bytes);
}

#ifdef _WIN32
std::optional<std::string> utf8_from_utf16(std::wstring_view units) {
    return from_utf16(units, true);
}

std::string utf8_from_utf16_lossy(std::wstring_view units) {
    return *from_utf16(units, false);
}

std::wstring wide_from_utf8(std::string_view bytes) {
    return to_utf16<wchar_t>(bytes);
}
#endif

} // namespace text
