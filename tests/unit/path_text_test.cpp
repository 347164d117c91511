#include "path_text.hpp"

#include <gtest/gtest.h>

namespace muralto {
namespace {

#ifdef _WIN32
TEST(PathText, ReplacesUnpairedSurrogatesAndKeepsTheRest) {
    struct Case {
        const char* name;
        std::wstring native;
        std::string text;
    } const cases[] = {
        {"ascii", L"C:\\pics\\a.jpg", "C:\\pics\\a.jpg"},
        {"pair and BMP", L"C:\\p\\\u00e9\u65e5\xD83D\xDE00", "C:\\p\\\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80"},
        {"lone high", L"C:\\p\\a\xD800.jpg", "C:\\p\\a\xEF\xBF\xBD.jpg"},
        {"lone low", L"C:\\p\\a\xDC00.jpg", "C:\\p\\a\xEF\xBF\xBD.jpg"},
        {"high at end", L"C:\\p\\\xDBFF", "C:\\p\\\xEF\xBF\xBD"},
        {"two highs then low", L"\xD800\xD800\xDC00", "\xEF\xBF\xBD\xF0\x90\x80\x80"},
        {"reversed pair", L"\xDC00\xD800", "\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(path_text(std::filesystem::path(c.native)), c.text) << c.name;
    }
}
#else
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
#endif

} // namespace
} // namespace muralto
