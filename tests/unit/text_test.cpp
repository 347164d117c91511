// Tests of the text conversions: UTF-8 checks and repair, UTF-16 both ways, path texts,
// percent-decoding, Base64 and the operating-system error form.
#include "text/base64.hpp"
#include "text/os_error.hpp"
#include "text/path_text.hpp"
#include "text/percent.hpp"
#include "text/utf8.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "case_name.hpp"

namespace text {
namespace {

// The UTF-8 encoding of U+FFFD. Lossy conversions put this replacement character in place of bad
// input.
const std::string kFffd = "\xEF\xBF\xBD";

// One UTF-8 case holds the raw bytes, whether they are valid, and the text expected after repair.
struct Utf8Case {
    const char* name;
    std::string bytes;
    bool valid;
    std::string lossy;
};

// Lets gtest show a case by its name instead of printing its bytes, which may not be valid text.
void PrintTo(const Utf8Case& c, std::ostream* os) {
    *os << c.name;
}

class Utf8Test : public testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Test, ChecksAndRepairs) {
    EXPECT_EQ(is_valid_utf8(GetParam().bytes), GetParam().valid);
    EXPECT_EQ(utf8_lossy(GetParam().bytes), GetParam().lossy);
    // The way to UTF-16 repairs the same way, and the way back gives the repaired text.
    EXPECT_EQ(utf8_from_utf16(utf16_from_utf8(GetParam().bytes)), GetParam().lossy);
}

// The expected repairs give one U+FFFD per bad piece. A well-started but cut-off sequence such as
// E5 A3 becomes one replacement. Bytes that cannot continue a valid sequence each become their
// own: C0 AF gives two, and ED A0 80 gives three because A0 may not follow ED. F4 90 80 80 gives
// four, since it would be above U+10FFFF.
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8Test,
    testing::Values(Utf8Case{"Empty", "", true, ""}, Utf8Case{"Ascii", "a/b.png", true, "a/b.png"},
                    Utf8Case{"FourLengths", "a\xC3\xA9\xE5\xA3\x81\xF0\x9F\x98\x80", true,
                             "a\xC3\xA9\xE5\xA3\x81\xF0\x9F\x98\x80"},
                    Utf8Case{"StrayContinuation", "a\x80z", false, "a" + kFffd + "z"},
                    Utf8Case{"StrayByte", "/p/a\xFF.jpg", false, "/p/a" + kFffd + ".jpg"},
                    Utf8Case{"OverlongSlash", "\xC0\xAF", false, kFffd + kFffd},
                    Utf8Case{"Surrogate", "\xED\xA0\x80", false, kFffd + kFffd + kFffd},
                    Utf8Case{"AboveUnicode", "\xF4\x90\x80\x80", false, kFffd + kFffd + kFffd + kFffd},
                    Utf8Case{"TruncatedAtEnd", "x\xE5\xA3", false, "x" + kFffd},
                    Utf8Case{"TruncatedBeforeAscii", "\xF0\x9F\x98!", false, kFffd + "!"}),
    muralto::testing_support::CaseName{});

TEST(Utf16, EncodesPairsAndDecodesStrictlyOrLossily) {
    // A code point above U+FFFF, four bytes in UTF-8, must come out as a surrogate pair of two
    // UTF-16 units.
    EXPECT_EQ(utf16_from_utf8("C:\\\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80"), u"C:\\\u00e9\u65e5\U0001F600");
    // strict must be nullopt whenever any surrogate is unpaired. lossy replaces each unpaired unit
    // with U+FFFD. In the case of two highs then a low, the first high is followed by another high
    // and so stands alone, while the second pairs with the low to give U+10000.
    struct Case {
        const char* name;
        std::u16string units;
        std::optional<std::string> strict;
        std::string lossy;
    } const cases[] = {
        {"ascii", u"C:\\pics\\a.jpg", "C:\\pics\\a.jpg", "C:\\pics\\a.jpg"},
        {"pair and BMP", u"\u00e9\u65e5\xD83D\xDE00", "\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80",
         "\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80"},
        {"lone high", u"a\xD800.jpg", std::nullopt, "a" + kFffd + ".jpg"},
        {"lone low", u"a\xDC00.jpg", std::nullopt, "a" + kFffd + ".jpg"},
        {"high at end", u"p\xDBFF", std::nullopt, "p" + kFffd},
        {"two highs then low", u"\xD800\xD800\xDC00", std::nullopt, kFffd + "\xF0\x90\x80\x80"},
        {"reversed pair", u"\xDC00\xD800", std::nullopt, kFffd + kFffd},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(utf8_from_utf16(c.units), c.strict) << c.name;
        EXPECT_EQ(utf8_from_utf16_lossy(c.units), c.lossy) << c.name;
    }
}

// On Windows the bad path holds a lone surrogate, and elsewhere it holds a stray FF byte.
// path_text repairs such a path, and path_utf8 refuses it with nullopt. The good path goes to text
// and back through path_from_utf8 unchanged.
TEST(PathText, IsLossyWhilePathUtf8IsStrictAndBothRoundTrip) {
#ifdef _WIN32
    const std::filesystem::path good(L"C:\\p\\\u00e9\xD83D\xDE00.jpg");
    const std::filesystem::path bad(L"C:\\p\\a\xD800.jpg");
    const std::string good_text = "C:\\p\\\xC3\xA9\xF0\x9F\x98\x80.jpg";
    const std::string bad_text = "C:\\p\\a" + kFffd + ".jpg";
#else
    const std::filesystem::path good("/p/\xC3\xA9\xF0\x9F\x98\x80.jpg");
    const std::filesystem::path bad("/p/a\xFF.jpg");
    const std::string good_text = "/p/\xC3\xA9\xF0\x9F\x98\x80.jpg";
    const std::string bad_text = "/p/a" + kFffd + ".jpg";
#endif
    EXPECT_EQ(path_text(good), good_text);
    EXPECT_EQ(path_utf8(good), good_text);
    EXPECT_EQ(path_from_utf8(good_text), good);
    EXPECT_EQ(path_text(bad), bad_text);
    EXPECT_EQ(path_utf8(bad), std::nullopt);
}

// Decoding must give nullopt for a lone or cut-off percent sign, for non-hex digits, and for a
// NUL, whether written as %00 or present raw. Both letter cases are accepted, so %2f and %2F each
// give a slash.
TEST(PercentDecode, DecodesEscapesAndRefusesBadOnesAndNul) {
    const struct Case {
        std::string_view encoded;
        std::optional<std::string> decoded;
    } cases[] = {
        {"", ""},
        {"/plain", "/plain"},
        {"/img%20dir/a%23b%2f%2F", "/img dir/a#b//"},
        {"%E7%94%BB", "\xE7\x94\xBB"},
        {"%", std::nullopt},
        {"a%2", std::nullopt},
        {"a%zz", std::nullopt},
        {"a%2g", std::nullopt},
        {"a%00b", std::nullopt},
        {std::string_view("a\0b", 3), std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(percent_decode(c.encoded), c.decoded) << c.encoded;
}

// Every 3 input bytes give 4 characters, and a final 1 or 2 bytes are padded with == or =. FB FF
// splits into the values 62, 63 and 60, so it reaches the last two alphabet characters, + and /.
TEST(Base64, MatchesTheStandardExamples) {
    const std::pair<std::string_view, const char*> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"\xfb\xff", "+/8="},
    };
    for (const auto& [in, out] : cases) {
        const std::vector<std::uint8_t> bytes(in.begin(), in.end());
        EXPECT_EQ(base64_encode(bytes), out) << "input \"" << in << "\"";
    }
}

TEST(OsErrorText, PutsTheCodeAfterTheMessage) {
    EXPECT_EQ(os_error_text("Permission denied", 13), "Permission denied (os error 13)");
    // The largest 32-bit code must be printed in full.
    EXPECT_EQ(os_error_text("Unknown", 4294967295), "Unknown (os error 4294967295)");
}

TEST(OsErrorText, GivesTheSystemMessageAndTheCode) {
    // The expectation relies on EACCES being 13 with the message Permission denied.
    EXPECT_EQ(errno_text(EACCES), "Permission denied (os error 13)");
#ifdef _WIN32
    // The system's own wording, which differs between Windows versions, languages and Wine.
    const std::string text = os_error_text(std::error_code(2, std::system_category()));
    // Only the form is checked: a non-empty message, the code suffix, and no carriage return or
    // line feed left in the text.
    EXPECT_TRUE(text.ends_with(" (os error 2)")) << text;
    EXPECT_GT(text.size(), std::string(" (os error 2)").size()) << text;
    EXPECT_EQ(text.find('\r'), std::string::npos) << text;
    EXPECT_EQ(text.find('\n'), std::string::npos) << text;
#else
    // Outside Windows the message for ENOENT is compared word for word.
    EXPECT_EQ(os_error_text(std::error_code(ENOENT, std::system_category())),
              "No such file or directory (os error 2)");
#endif
}

} // namespace
} // namespace text
