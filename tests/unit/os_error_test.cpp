// Tests of the operating-system error text.
#include "os_error.hpp"

#include <cerrno>

#include <gtest/gtest.h>

namespace muralto {
namespace {

TEST(OsErrorText, GivesTheSystemMessageAndTheCode) {
    EXPECT_EQ(os_error_text(EACCES), "Permission denied (os error 13)");
#ifdef _WIN32
    // The system's own wording, which differs between Windows versions, languages and Wine.
    const std::string text = os_error_text(std::error_code(2, std::system_category()));
    EXPECT_TRUE(text.ends_with(" (os error 2)")) << text;
    EXPECT_GT(text.size(), std::string(" (os error 2)").size()) << text;
    EXPECT_EQ(text.find('\r'), std::string::npos) << text;
    EXPECT_EQ(text.find('\n'), std::string::npos) << text;
#else
    EXPECT_EQ(os_error_text(std::error_code(ENOENT, std::system_category())),
              "No such file or directory (os error 2)");
#endif
}

} // namespace
} // namespace muralto
