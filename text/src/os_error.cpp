// The one form every caller uses for an operating-system error, and the system's message for a code.
#include "text/os_error.hpp"

namespace text {

std::string os_error_text(std::string_view message, std::int64_t code) {
    return std::string(message) + " (os error " + std::to_string(code) + ")";
}

std::string os_error_text(std::error_code error) {
#ifdef _WIN32
    // Windows codes carry the system's own message; the C library knows only errno texts.
    if (error.category() == std::system_category()) {
        const auto code = static_cast<std::uint32_t>(error.value());
        return os_error_text(system_message(code), code);
    }
#endif
    return os_error_text(error.message(), error.value());
}

std::string errno_text(int errno_value) {
#ifdef _WIN32
    // errno values are the C library's, not the system's codes.
    return os_error_text(std::error_code(errno_value, std::generic_category()));
#else
    return os_error_text(std::error_code(errno_value, std::system_category()));
#endif
}

#ifdef _WIN32
std::string system_error_text(std::uint32_t code) {
    return os_error_text(std::error_code(static_cast<int>(code), std::system_category()));
}
#endif

} // namespace text
