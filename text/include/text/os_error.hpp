// The display form of an operating-system error: the system's message, then its code.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

namespace text {

// "Permission denied (os error 13)" from "Permission denied" and 13.
std::string os_error_text(std::string_view message, std::int64_t code);

// The same with the system's own message for the code: on Windows the system's text for its codes
// (std::system_category), the C library's for errno values.
std::string os_error_text(std::error_code error);

// The same for an errno value.
std::string errno_text(int errno_value);

#ifdef _WIN32
// The system's message for one of its codes (FormatMessageW), as UTF-8, without the line break the
// system ends it with. A code the system has no message for gives a text that names the code and why
// the lookup failed.
std::string system_message(std::uint32_t code);

// os_error_text for one of the system's codes (GetLastError()).
std::string system_error_text(std::uint32_t code);
#endif

} // namespace text
