/*
 * Tests that path_text turns a native path into UTF-8 text, keeping valid sequences and putting
 * U+FFFD (EF BF BD) in place of each bad part. A cut-off sequence gives one replacement, while an
 * overlong encoding and an encoded surrogate give one per byte.
 */
#include "path_text.hpp"

#include <gtest/gtest.h>

namespace muralto {
namespace {

TEST(PathText, ReplacesWhatIsNotUtf8AndKeepsTheRest) {
    struct Case {
        const char* name;
        std::string native;
        std::string text;
    } const cases[] = {
        {"ascii", "/pics/a.jpg", "/pics/a.jpg"},
        {"multibyte", "/p/\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80", "/p/\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80"},
        {"stray byte", "/p/a\xFF.jpg", "/p/a\xEF\xBF\xBD.jpg"},
        {"cut sequence at end, one replacement", "/p/\xE6\x97", "/p/\xEF\xBF\xBD"},
        {"overlong slash", "/p/\xC0\xAF", "/p/\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"encoded surrogate", "/p/\xED\xA0\x80", "/p/\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(path_text(std::filesystem::path(c.native)), c.text) << c.name;
    }
}

} // namespace
} // namespace muralto
