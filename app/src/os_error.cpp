// Composes operating-system error texts, so that every caller shows the same words.
#include "os_error.hpp"

#include "text/os_error.hpp"

#ifdef _WIN32
#include "tessel/system_message.hpp"
#endif

namespace muralto {

std::string os_error_text(std::error_code error) {
#ifdef _WIN32
    // Windows codes carry the system's own message; the C library knows only errno texts.
    if (error.category() == std::system_category()) {
        return tessel::os_error_text(static_cast<std::uint32_t>(error.value()));
    }
#endif
    return text::os_error_text(error.message(), error.value());
}

std::string os_error_text(int errno_value) {
#ifdef _WIN32
    // errno values are the C library's, not the system's codes.
    return os_error_text(std::error_code(errno_value, std::generic_category()));
#else
    return os_error_text(std::error_code(errno_value, std::system_category()));
#endif
}

} // namespace muralto
