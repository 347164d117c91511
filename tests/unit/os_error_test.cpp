// Tests of the operating-system error text.
#include "os_error.hpp"

#include <cerrno>

#include <gtest/gtest.h>

namespace muralto {
namespace {

TEST(OsErrorText, GivesTheSystemMessageAndTheCode) {
    EXPECT_EQ(os_error_text(EACCES), "Permission denied (os error 13)");
    EXPECT_EQ(os_error_text(std::error_code(ENOENT, std::system_category())), "No such file or directory (os error 2)");
}

} // namespace
} // namespace muralto
