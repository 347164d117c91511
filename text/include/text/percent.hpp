// Percent-decoding of the path parts of addresses ("%20" is a space).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace text {

// The bytes that `encoded` stands for; nothing when a "%" is not followed by two hexadecimal digits, or
// when the result would hold a NUL byte (no file or key has one in its name).
std::optional<std::string> percent_decode(std::string_view encoded);

} // namespace text
