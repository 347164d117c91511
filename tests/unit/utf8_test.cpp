// Tests of the UTF-8 checks.
#include "utf8.hpp"

#include <gtest/gtest.h>

namespace muralto {
namespace {

// valid is what is_valid_utf8 should say of the bytes, and lossy what utf8_lossy should make of
// them.
struct Utf8Case {
    const char* name;
    std::string bytes;
    bool valid;
    std::string lossy;
};

// Lets gtest print a case by its name instead of its raw bytes.
void PrintTo(const Utf8Case& c, std::ostream* os) {
    *os << c.name;
}

class Utf8Test : public testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Test, ChecksAndRepairs) {
    EXPECT_EQ(is_valid_utf8(GetParam().bytes), GetParam().valid);
    EXPECT_EQ(utf8_lossy(GetParam().bytes), GetParam().lossy);
}

const std::string kFffd = "\xEF\xBF\xBD";

// The expected repairs give one replacement per byte of an overlong, surrogate or out-of-range
// sequence. A sequence that is only cut short, whether at the end or by an ASCII byte, gets a
// single replacement. Valid input passes unchanged.
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8Test,
    testing::Values(Utf8Case{"Empty", "", true, ""}, Utf8Case{"Ascii", "a/b.png", true, "a/b.png"},
                    Utf8Case{"FourLengths", "a\xC3\xA9\xE5\xA3\x81\xF0\x9F\x98\x80", true,
                             "a\xC3\xA9\xE5\xA3\x81\xF0\x9F\x98\x80"},
                    Utf8Case{"StrayContinuation", "a\x80z", false, "a" + kFffd + "z"},
                    Utf8Case{"OverlongSlash", "\xC0\xAF", false, kFffd + kFffd},
                    Utf8Case{"Surrogate", "\xED\xA0\x80", false, kFffd + kFffd + kFffd},
                    Utf8Case{"AboveUnicode", "\xF4\x90\x80\x80", false, kFffd + kFffd + kFffd + kFffd},
                    Utf8Case{"TruncatedAtEnd", "x\xE5\xA3", false, "x" + kFffd},
                    Utf8Case{"TruncatedBeforeAscii", "\xF0\x9F\x98!", false, kFffd + "!"}),
    [](const testing::TestParamInfo<Utf8Case>& info) { return std::string(info.param.name); });

} // namespace
} // namespace muralto
