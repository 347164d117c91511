// Semantic version texts.
#include <gtest/gtest.h>

#include "tessel/context.hpp"

namespace {

// One table row: the text handed to parse_semver and the SemVer it must yield, or nullopt where
// the text must be rejected.
struct VersionCase {
    const char* text;
    std::optional<tessel::SemVer> expected;
};

TEST(ParseSemver, AcceptsOnlyStrictVersions) {
    // Rejected rows cover a missing or extra part, a leading zero in a core number or a numeric
    // pre-release part, an empty part after a sign, a prefix or leading space, an empty core part,
    // the empty text and a number too large to hold.
    const VersionCase cases[] = {
        {"1.1.0", tessel::SemVer{1, 1, 0, "", ""}},
        {"0.0.0", tessel::SemVer{0, 0, 0, "", ""}},
        {"10.20.30", tessel::SemVer{10, 20, 30, "", ""}},
        {"1.0.0-alpha.1", tessel::SemVer{1, 0, 0, "alpha.1", ""}},
        {"1.0.0+build.5", tessel::SemVer{1, 0, 0, "", "build.5"}},
        {"1.0.0-rc.1+001", tessel::SemVer{1, 0, 0, "rc.1", "001"}},
        {"1.1", std::nullopt},
        {"1.1.0.0", std::nullopt},
        {"01.1.0", std::nullopt},
        {"1.1.0-", std::nullopt},
        {"1.1.0-01", std::nullopt},
        {"1.1.0+", std::nullopt},
        {"v1.1.0", std::nullopt},
        {" 1.1.0", std::nullopt},
        {"1..0", std::nullopt},
        {"", std::nullopt},
        {"99999999999999999999.0.0", std::nullopt},
    };
    for (const auto& c : cases) {
        // Streaming the text onto a failure names the row that failed, since all rows share one
        // test.
        EXPECT_EQ(tessel::parse_semver(c.text), c.expected) << "\"" << c.text << "\"";
    }
}

} // namespace
