// The one form every caller uses for an operating-system error.
#include "text/os_error.hpp"

namespace text {

std::string os_error_text(std::string_view message, std::int64_t code) {
    return std::string(message) + " (os error " + std::to_string(code) + ")";
}

} // namespace text
