// GdkPixbuf's side of the thumbnails: a large photo decoded small, and files that are not pictures the
// page shows (text, SVG, a cut-off JPEG, a FIFO, a folder) refused without blocking.
#include "gtk/pixbuf_pictures.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "temp_folder.hpp"

namespace tessel::gtk {
namespace {

namespace fs = std::filesystem;

void save(const fs::path& path, const char* type, int width, int height) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
    gdk_pixbuf_fill(pixbuf, 0xc04030ff);
    ASSERT_TRUE(gdk_pixbuf_save(pixbuf, path.c_str(), type, nullptr, nullptr)) << path;
    g_object_unref(pixbuf);
}

TEST(PixbufDecoder, DecodesALargePhotoNoLargerThanAsked) {
    muralto::testing_support::TempFolder temp;
    const fs::path photo = temp.path() / "camera.jpg";
    save(photo, "jpeg", 6000, 4000);
    PixbufDecoder decoder;
    const auto picture = decoder.decode_file(photo, 256);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width(), 256);
    EXPECT_EQ(picture->height(), 171);
    EXPECT_EQ(decoder.media_type(*picture), "image/jpeg");
    const auto png = picture->png(240, {{"Thumb::URI", "file:///x"}});
    ASSERT_TRUE(png);
    EXPECT_EQ(png_dimensions(*png), std::pair(240, 160));
    const auto again = decoder.decode_png(*png);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->width(), 240);
    // Never enlarged.
    EXPECT_EQ(png_dimensions(*picture->png(1000, {})), std::pair(256, 171));
}

TEST(PixbufDecoder, RefusesWhatThePageWouldNotShowAtOnce) {
    muralto::testing_support::TempFolder temp;
    const fs::path dir = temp.path();
    std::ofstream(dir / "notes.jpg") << "not a picture at all\n";
    std::ofstream(dir / "drawing.png")
        << R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"/>)";
    save(dir / "whole.jpg", "jpeg", 800, 600);
    {
        std::ifstream in(dir / "whole.jpg", std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        std::ofstream(dir / "cut.jpg", std::ios::binary) << bytes.substr(0, 600);
    }
    ASSERT_EQ(::mkfifo((dir / "fifo.jpg").c_str(), 0600), 0);
    fs::create_directory(dir / "folder.jpg");
    std::ofstream(dir / "empty.png");
    PixbufDecoder decoder;
    for (const char* name :
         {"notes.jpg", "drawing.png", "cut.jpg", "fifo.jpg", "folder.jpg", "empty.png", "missing.png"})
        EXPECT_FALSE(decoder.decode_file(dir / name, 240)) << name;
    EXPECT_FALSE(decoder.facts(dir / "fifo.jpg"));
    EXPECT_FALSE(decoder.facts(dir / "folder.jpg"));
    EXPECT_TRUE(decoder.facts(dir / "whole.jpg"));
}

} // namespace
} // namespace tessel::gtk
