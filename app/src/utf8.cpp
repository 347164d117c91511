// UTF-8 validation and lossy repair.
#include "utf8.hpp"

#include <cstddef>

namespace muralto {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed sequence that starts at `at`, or 0 when the bytes there are ill-formed;
// `bad` then holds how many bytes form the maximal ill-formed subpart (at least 1).
std::size_t sequence_length(std::string_view s, std::size_t at, std::size_t& bad) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = byte(at);
    // Defaults to one byte, so a byte that cannot lead a sequence (0x80–0xC1, 0xF5–0xFF) is
    // replaced on its own.
    bad = 1;
    if (lead < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // A second byte of at least 0xA0 after 0xE0 rules out overlong three-byte forms, and at
        // most 0x9F after 0xED rules out the surrogates.
        if (lead == 0xE0)
            low = 0xA0;
        if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        // After 0xF0 the floor 0x90 rules out overlong four-byte forms, and after 0xF4 the ceiling
        // 0x8F keeps the value at or below U+10FFFF.
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        // Input ending mid-sequence counts the bytes seen so far as one bad part: a trailing E2 82
        // gives bad 2.
        if (at + i >= s.size()) {
            bad = i;
            return 0;
        }
        const unsigned char next = byte(at + i);
        // The narrowed range holds for the second byte only; later continuation bytes take the
        // full 0x80–0xBF.
        const unsigned char lo = i == 1 ? low : 0x80;
        const unsigned char hi = i == 1 ? high : 0xBF;
        if (next < lo || next > hi) {
            bad = i;
            return 0;
        }
    }
    return length;
}

} // namespace

bool is_valid_utf8(std::string_view bytes) {
    std::size_t bad = 0;
    // Stops at the first ill-formed byte; an empty input is valid.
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
            // Skipping the whole bad part turns E2 82 41 into U+FFFD followed by "A", not two
            // replacements.
            at += bad;
        } else {
            out += bytes.substr(at, length);
            at += length;
        }
    }
    return out;
}

// Picks the byte count by threshold: U+20AC encodes as E2 82 AC.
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

} // namespace muralto
