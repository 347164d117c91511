// Composes operating-system error texts, so that every caller shows the same words.
#include "os_error.hpp"

namespace muralto {

std::string os_error_text(std::error_code error) {
    return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

std::string os_error_text(int errno_value) {
    return os_error_text(std::error_code(errno_value, std::system_category()));
}

} // namespace muralto
