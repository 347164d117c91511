/*
 * Checks that content_type_for picks a media type from the path's extension regardless of letter
 * case, and gives application/octet-stream when there is no extension or it is unknown;
 * "/dir.d/noext" shows that a dot in a folder name does not count.
 */
#include "page/content_type.hpp"

#include <gtest/gtest.h>

namespace tessel {
namespace {

TEST(ContentTypeFor, ChoosesByExtensionInAnyCase) {
    struct Case {
        std::string_view path, type;
    } cases[] = {
        {"/index.html", "text/html"},
        {"/main.js", "text/javascript"},
        {"/main.css", "text/css"},
        {"/assets/a.svg", "image/svg+xml"},
        {"/tmp/UP.PNG", "image/png"},
        {"/x/photo.JpEg", "image/jpeg"},
        {"/x/a.webp", "image/webp"},
        {"/x/a.bmp", "image/bmp"},
        {"/x/a.gif", "image/gif"},
        {"/f/migu.ttf", "font/ttf"},
        {"/noext", "application/octet-stream"},
        {"/dir.d/noext", "application/octet-stream"},
        {"/x/a.unknown", "application/octet-stream"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(content_type_for(c.path), c.type) << c.path;
}

} // namespace
} // namespace tessel
