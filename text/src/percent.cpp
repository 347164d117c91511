// Percent-decoding for addresses.
#include "text/percent.hpp"

namespace text {
namespace {

// Either letter case is accepted, and -1 marks a character that is not a hexadecimal digit.
int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

std::optional<std::string> percent_decode(std::string_view encoded) {
    std::string decoded;
    decoded.reserve(encoded.size());
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        char c = encoded[i];
        if (c == '%') {
            // Both digits must exist: for "a%2" (size 3) the "%" at index 1 has 1 + 2 >= 3, so
            // nothing is returned.
            if (i + 2 >= encoded.size())
                return std::nullopt;
            const int high = hex_value(encoded[i + 1]);
            const int low = hex_value(encoded[i + 2]);
            if (high < 0 || low < 0)
                return std::nullopt;
            // "%2F" gives 2 * 16 + 15 = 47, which is a "/".
            c = static_cast<char>(high * 16 + low);
            i += 2;
        }
        // Checked after decoding, so a literal NUL and "%00" are both refused.
        if (c == '\0')
            return std::nullopt;
        decoded.push_back(c);
    }
    return decoded;
}

} // namespace text
