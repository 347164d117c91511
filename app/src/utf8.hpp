// UTF-8 checks for texts and file names: strict validity, and the lossy form that replaces what is not
// valid by U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace muralto {

// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Appends the UTF-8 encoding of one code point.
void append_utf8(std::string& out, char32_t code_point);

// The bytes with each maximal ill-formed subsequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

} // namespace muralto
