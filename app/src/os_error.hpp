// The display text of an operating-system error: the system's message for the code, then the code.
#pragma once

#include <string>
#include <system_error>

namespace muralto {

// "Permission denied (os error 13)".
std::string os_error_text(std::error_code error);

// The same for an errno value.
std::string os_error_text(int errno_value);

} // namespace muralto
