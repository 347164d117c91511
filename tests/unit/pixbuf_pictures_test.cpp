// GdkPixbuf's side of the thumbnails: a large photo decoded small, files that are not pictures the page
// shows (text, SVG, a cut-off JPEG, a FIFO, a folder) refused without blocking, and small files that
// declare huge pictures refused before their pixels are allocated.
#include "gtk/pixbuf_pictures.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "crafted_pictures.hpp"
#include "file_text.hpp"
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
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    ASSERT_TRUE(
        gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png->data()), png->size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr))
        << "the PNG text does not decode";
    EXPECT_EQ(gdk_pixbuf_get_width(gdk_pixbuf_loader_get_pixbuf(loader)), 240);
    g_object_unref(loader);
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
    muralto::testing_support::write_file(
        dir / "cut.jpg", muralto::testing_support::read_file(dir / "whole.jpg").substr(0, 600));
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

long resident_kib() {
    long pages = 0, resident = 0;
    std::ifstream("/proc/self/statm") >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

long peak_resident_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

bool webp_loader_present() {
    GSList* formats = gdk_pixbuf_get_formats();
    bool found = false;
    for (GSList* f = formats; f && !found; f = f->next) {
        gchar* name = gdk_pixbuf_format_get_name(static_cast<GdkPixbufFormat*>(f->data));
        found = std::string_view(name) == "webp";
        g_free(name);
    }
    g_slist_free(formats);
    return found;
}

TEST(PixbufDecoder, RefusesPicturesThatDeclareMoreThanTheBudgetWithoutAllocatingThem) {
    using namespace muralto::testing_support;
    muralto::testing_support::TempFolder temp;
    struct Case {
        const char* name;
        std::string bytes;
        bool webp;
        bool refused;
    } cases[] = {
        // Whole pictures that decode as they are, a little over the budget: 72 MP.
        {"bomb.png", one_bit_png(9000, 8000), false, true},
        {"screen.gif", one_pixel_gif(9000, 8000), false, true},
        {"bomb.webp", grey_webp(9000, 8000), true, true},
        // The sizes of the files that were seen to take gigabytes.
        {"huge.png", one_bit_png(30000, 30000, false), false, true},
        {"huge.gif", one_pixel_gif(30000, 30000), false, true},
        {"huge.webp", grey_webp(16383, 16383), true, true},
        // Below the budget the same kinds of file decode.
        {"fine.png", one_bit_png(3000, 2000), false, false},
        {"fine.gif", one_pixel_gif(3000, 2000), false, false},
        {"fine.webp", grey_webp(3000, 2000), true, false},
    };
    const bool webp = webp_loader_present();
    for (const auto& c : cases)
        std::ofstream(temp.path() / c.name, std::ios::binary) << c.bytes;
    PixbufDecoder decoder;
    // The peak of this process so far, or what it holds now and a good margin, whichever is higher:
    // a bomb decoded even once takes far more.
    const long allowed = std::max(peak_resident_kib(), resident_kib() + 100 * 1024);
    for (const auto& c : cases) {
        if (c.webp && !webp)
            continue;
        const auto picture = decoder.decode_file(temp.path() / c.name, 256);
        EXPECT_EQ(!picture, c.refused) << c.name;
        if (picture) {
            EXPECT_LE(std::max(picture->width(), picture->height()), 256) << c.name;
        }
        EXPECT_LE(peak_resident_kib(), allowed) << c.name << " took its declared size in memory";
    }
}

} // namespace
} // namespace tessel::gtk
