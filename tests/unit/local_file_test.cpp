/*
 * Checks that local_file_for percent-decodes the request after its leading slash into an absolute
 * file path. A request without the leading slash gives nullopt, and so does a truncated escape or
 * an escape that decodes to NUL.
 */
#include "local_file.hpp"

#include <gtest/gtest.h>

namespace tessel {
namespace {

// %5C decodes to a backslash that stays an ordinary character of the name. "%2" and "%00" give
// nullopt rather than a shortened path.
TEST(LocalFileFor, DecodesTheOneComponentPath) {
    struct Case {
        std::string_view request;
        std::optional<std::filesystem::path> file;
    } cases[] = {
        {"/%2Ftmp%2Fimg%20dir%2Fa%23b.png", "/tmp/img dir/a#b.png"},
        {"/%2Ftmp%2F%E7%94%BB%E5%83%8F.png", "/tmp/\xE7\x94\xBB\xE5\x83\x8F.png"},
        {"/tmp/plain.png", "/tmp/plain.png"},
        {"/%2Fback%5Cslash", "/back\\slash"},
        {"/%2Ftmp%2", std::nullopt},
        {"/%2Ftmp%00x", std::nullopt},
        {"relative", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(local_file_for(c.request), c.file) << c.request;
}

} // namespace
} // namespace tessel
