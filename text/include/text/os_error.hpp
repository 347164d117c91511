// The display form of an operating-system error: the system's message, then its code.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace text {

// "Permission denied (os error 13)" from "Permission denied" and 13.
std::string os_error_text(std::string_view message, std::int64_t code);

} // namespace text
