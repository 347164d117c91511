/*
 * Checks that paths_from_uris keeps only file URIs with no host or localhost, in any case of
 * scheme. Their paths are percent-decoded and a trailing slash is kept. Bad escapes, other hosts
 * and other schemes are dropped.
 */
#include "page/uri_list.hpp"

#include <gtest/gtest.h>

namespace tessel {
namespace {

TEST(PathsFromUris, KeepsLocalFilesAndDecodesThem) {
    const std::vector<std::string> uris{
        "file:///tmp/t/img%20dir/a%23b.png",
        "file://localhost/tmp/x.jpg",
        "FILE:///up/CASE",
        "https://example.com/a.png",
        "file://otherhost/tmp/y.png",
        "file:///bad%zz",
        "file:///tmp/dir/",
    };
    const std::vector<std::filesystem::path> expected{"/tmp/t/img dir/a#b.png", "/tmp/x.jpg", "/up/CASE",
                                                      "/tmp/dir/"};
    EXPECT_EQ(paths_from_uris(uris), expected);
}

} // namespace
} // namespace tessel
