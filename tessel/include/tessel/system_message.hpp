// The operating system's own message for one of its error codes, as UTF-8 (Windows: FormatMessageW).
#pragma once

#include <cstdint>
#include <string>

namespace tessel {

// The message without the line break the system ends it with. A code the system has no message for
// gives a text that names the code and why the lookup failed.
std::string system_message(std::uint32_t code);

// "<system message> (os error <code>)".
std::string os_error_text(std::uint32_t code);

} // namespace tessel
