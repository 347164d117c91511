// UTF-8 checks and conversions: strict validity, the lossy form that replaces what is not valid by
// U+FFFD, and UTF-16 both ways (strict and lossy). Windows names are UTF-16 in wchar_t; elsewhere the
// same conversions serve char16_t buffers handed to or taken from Windows calls.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace text {

// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Appends the UTF-8 encoding of one code point.
void append_utf8(std::string& out, char32_t code_point);

// The bytes with each maximal ill-formed subsequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// UTF-16 to UTF-8. Strict: nothing when a surrogate is unpaired. Lossy: each unpaired one is U+FFFD.
std::optional<std::string> utf8_from_utf16(std::u16string_view units);
std::string utf8_from_utf16_lossy(std::u16string_view units);

// UTF-8 to UTF-16; what is not valid UTF-8 becomes U+FFFD, as in utf8_lossy.
std::u16string utf16_from_utf8(std::string_view bytes);

#ifdef _WIN32
// The same for the system's wide strings (UTF-16 in wchar_t).
std::optional<std::string> utf8_from_utf16(std::wstring_view units);
std::string utf8_from_utf16_lossy(std::wstring_view units);
std::wstring wide_from_utf8(std::string_view bytes);
#endif

} // namespace text
