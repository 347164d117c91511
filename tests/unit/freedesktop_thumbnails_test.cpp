// The freedesktop.org thumbnail cache: addresses and names as GLib makes them, freshness, the size
// folders, thumbnails written and found again by the cache's rules, and a cached file that no thumbnail
// of the cache's could be made anew.
#include "page/freedesktop_thumbnails.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "crafted_pictures.hpp"
#include "file_text.hpp"
#include "gtk/pixbuf_pictures.hpp"
#include "temp_folder.hpp"

namespace tessel {
namespace {

namespace fs = std::filesystem;
using muralto::testing_support::read_file;

// Builds the reference address with GLib's own g_filename_to_uri. It returns an empty string when
// GLib refuses the path, and frees GLib's buffer once it has been copied.
std::string glib_uri(const fs::path& file) {
    gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
    std::string text = uri ? uri : "";
    g_free(uri);
    return text;
}

// Each byte value from 1 to 255 sits between two ordinary path characters, so its escaping is
// checked in context. Byte 0 is skipped because a C path string ends there.
TEST(FileUriFor, EscapesEveryByteAsGLibDoes) {
    for (int c = 1; c < 256; ++c) {
        const fs::path file = std::string("/a") + static_cast<char>(c) + "b";
        EXPECT_EQ(file_uri_for(file), glib_uri(file)) << "byte " << c;
    }
    // Covers a space, '#', '%', '?', non-ASCII UTF-8 and brackets.
    for (const fs::path file : {"/tmp/img dir/a#b%20?.png", "/home/u/写真/ü.jpg", "/x/[1];2.jpg"})
        EXPECT_EQ(file_uri_for(file), glib_uri(file)) << file;
}

// The input grows by one letter per round, cycling a to z, from 0 to 199 bytes. This crosses
// several 64-byte MD5 blocks, including the lengths where the padding spills into an extra block.
TEST(Md5Hex, MatchesGLibOverEveryPaddingLength) {
    std::string text;
    for (int n = 0; n < 200; ++n) {
        gchar* expected = g_compute_checksum_for_string(G_CHECKSUM_MD5, text.data(), text.size());
        EXPECT_EQ(md5_hex(text), expected) << "length " << n;
        g_free(expected);
        text.push_back(static_cast<char>('a' + n % 26));
    }
}

// Each boundary is tested on both sides: 128 still fits normal and 129 needs large, 256 fits large
// and 257 moves on, and 1025 is past the largest folder, so no folder is returned.
TEST(ThumbnailFolderFor, PicksTheSmallestFolderThatIsLargeEnough) {
    struct Case {
        int size;
        const char* folder; // nullptr: none
    } cases[] = {{1, "normal"},  {128, "normal"},  {129, "large"},     {240, "large"},
                 {256, "large"}, {257, "x-large"}, {1024, "xx-large"}, {1025, nullptr}};
    for (const auto& c : cases) {
        const auto folder = thumbnail_folder_for(c.size);
        EXPECT_EQ(folder ? std::string(folder->name) : std::string("none"), c.folder ? c.folder : "none")
            << c.size;
    }
}

// URI and MTime must both be present and equal the file's. Size is compared only when it is
// recorded. MTime must be a whole number, so "1700000000.5" counts as stale.
TEST(ThumbnailFresh, NeedsTheSameAddressAndChangeTimeAndASizeThatMatchesWhenGiven) {
    const std::string uri = "file:///p/a.jpg";
    const FileFacts facts{1700000000, 2400000};
    struct Case {
        const char* name;
        std::map<std::string, std::string> text;
        bool fresh;
    } cases[] = {
        {"all three match",
         {{"Thumb::URI", uri}, {"Thumb::MTime", "1700000000"}, {"Thumb::Size", "2400000"}},
         true},
        {"no size recorded", {{"Thumb::URI", uri}, {"Thumb::MTime", "1700000000"}}, true},
        {"another file", {{"Thumb::URI", "file:///p/b.jpg"}, {"Thumb::MTime", "1700000000"}}, false},
        {"changed since", {{"Thumb::URI", uri}, {"Thumb::MTime", "1699999999"}}, false},
        {"other size", {{"Thumb::URI", uri}, {"Thumb::MTime", "1700000000"}, {"Thumb::Size", "1"}}, false},
        {"change time not a number", {{"Thumb::URI", uri}, {"Thumb::MTime", "1700000000.5"}}, false},
        {"no change time", {{"Thumb::URI", uri}}, false},
        {"no address", {{"Thumb::MTime", "1700000000"}}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(thumbnail_fresh(c.text, uri, facts), c.fresh) << c.name;
}

// An ASSERT failure here returns from this helper only, and the calling test carries on.
void write_jpeg(const fs::path& path, int width, int height) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
    gdk_pixbuf_fill(pixbuf, 0x3080c0ff);
    ASSERT_TRUE(gdk_pixbuf_save(pixbuf, path.c_str(), "jpeg", nullptr, nullptr)) << path;
    g_object_unref(pixbuf);
}

// The photo's name holds a space and '#', so the stored name depends on the escaped address. It is
// 600 x 400 and is requested at 240.
TEST(FreedesktopThumbnailCache, WritesByTheRulesAndFindsOnlyAFreshThumbnail) {
    muralto::testing_support::TempFolder temp;
    const fs::path root = temp.path() / "cache" / "thumbnails";
    const fs::path photo = temp.path() / "photos" / "a b#.jpg";
    fs::create_directories(photo.parent_path());
    write_jpeg(photo, 600, 400);
    gtk::PixbufDecoder decoder;
    FreedesktopThumbnailCache cache(root);
    const auto facts = decoder.facts(photo);
    ASSERT_TRUE(facts);
    EXPECT_FALSE(cache.find(photo, *facts, 240)) << "an empty cache holds nothing";

    // stored_size(240) gives the size kept by the folder that serves 240, so the decoded picture
    // already has the dimensions the cache stores.
    const auto picture = decoder.decode_file(photo, *cache.stored_size(240));
    ASSERT_TRUE(picture);
    cache.store(photo, *facts, 240, *picture, decoder);

    // The expected name is the MD5 hex of GLib's address for the photo, with ".png", in the large
    // folder.
    gchar* md5 = g_compute_checksum_for_string(G_CHECKSUM_MD5, glib_uri(photo).c_str(), -1);
    const fs::path expected = root / "large" / (std::string(md5) + ".png");
    g_free(md5);
    ASSERT_TRUE(fs::is_regular_file(expected)) << "not in the large folder under the address's MD5";
    struct stat st {};
    ASSERT_EQ(::stat(expected.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the thumbnail is readable by others";
    ASSERT_EQ(::stat(root.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(expected.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Exactly one entry means any temporary file used while writing is gone.
    EXPECT_EQ(std::distance(fs::directory_iterator(expected.parent_path()), fs::directory_iterator()), 1)
        << "a temporary file was left behind";

    // What another desktop program reads from it.
    GError* error = nullptr;
    GdkPixbuf* stored = gdk_pixbuf_new_from_file(expected.c_str(), &error);
    ASSERT_TRUE(stored) << error->message;
    // 600 x 400 fitted to the large folder's 256: the height is 400 * 256 / 600 = 170.67, stored
    // as 171.
    EXPECT_EQ(gdk_pixbuf_get_width(stored), 256);
    EXPECT_EQ(gdk_pixbuf_get_height(stored), 171);
    EXPECT_STREQ(gdk_pixbuf_get_option(stored, "tEXt::Thumb::URI"), glib_uri(photo).c_str());
    EXPECT_EQ(gdk_pixbuf_get_option(stored, "tEXt::Thumb::MTime"), std::to_string(facts->mtime));
    EXPECT_EQ(gdk_pixbuf_get_option(stored, "tEXt::Thumb::Size"), std::to_string(facts->size));
    EXPECT_STREQ(gdk_pixbuf_get_option(stored, "tEXt::Thumb::Mimetype"), "image/jpeg");
    g_object_unref(stored);

    const auto found = cache.find(photo, *facts, 240);
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, read_file(expected));
    // One second more in the change time makes the record stale. 100 maps to the normal folder,
    // where nothing was written.
    EXPECT_FALSE(cache.find(photo, {facts->mtime + 1, facts->size}, 240)) << "a changed file is not fresh";
    EXPECT_FALSE(cache.find(photo, *facts, 100)) << "the normal folder holds no copy";

    // A FIFO where the thumbnail should be is passed over at once.
    fs::remove(expected);
    // Reading a FIFO with no writer blocks, so this test would hang if find opened the path as an
    // ordinary file.
    ASSERT_EQ(::mkfifo(expected.c_str(), 0600), 0);
    EXPECT_FALSE(cache.find(photo, *facts, 240));
}

// The file lies inside the cache's own large folder. After store, that folder must still hold only
// x.jpg.
TEST(FreedesktopThumbnailCache, KeepsNoThumbnailsOfItsOwnFiles) {
    muralto::testing_support::TempFolder temp;
    const fs::path root = temp.path() / "thumbnails";
    const fs::path inside = root / "large" / "x.jpg";
    fs::create_directories(inside.parent_path());
    write_jpeg(inside, 300, 200);
    gtk::PixbufDecoder decoder;
    FreedesktopThumbnailCache cache(root);
    const auto picture = decoder.decode_file(inside, 256);
    ASSERT_TRUE(picture);
    cache.store(inside, *decoder.facts(inside), 240, *picture, decoder);
    EXPECT_EQ(std::distance(fs::directory_iterator(inside.parent_path()), fs::directory_iterator()), 1);
}

// The planted PNG carries a matching URI and MTime and no Size, so its records alone pass. Its
// 30000 x 30000 header makes find reject it, and make_thumbnail then decodes the photo again.
// Fitted to 128, the photo gives 400 * 128 / 600 = 85.33, so 128 x 85. The new bytes replace the
// planted file, and a later find returns them.
TEST(FreedesktopThumbnailCache, MakesAnewACachedFileLargerThanItsFolderKeeps) {
    muralto::testing_support::TempFolder temp;
    const fs::path root = temp.path() / "thumbnails";
    const fs::path photo = temp.path() / "photo.jpg";
    write_jpeg(photo, 600, 400);
    gtk::PixbufDecoder decoder;
    FreedesktopThumbnailCache cache(root);
    const auto facts = decoder.facts(photo);
    ASSERT_TRUE(facts);
    // The path the cache would use for a request of 120, in the normal folder.
    const auto cached = cache.cached_file(photo, 120);
    ASSERT_TRUE(cached);
    fs::create_directories(cached->parent_path());
    // Fresh by every record the cache keeps, and 30000 x 30000.
    std::ofstream(*cached, std::ios::binary) << muralto::testing_support::one_bit_png(
        30000, 30000, false,
        {{"Thumb::URI", glib_uri(photo)}, {"Thumb::MTime", std::to_string(facts->mtime)}});
    EXPECT_FALSE(cache.find(photo, *facts, 120)) << "a picture far larger than the normal folder's was taken";

    const auto thumbnail = make_thumbnail(photo, 120, decoder, &cache);
    ASSERT_TRUE(thumbnail);
    EXPECT_FALSE(thumbnail->from_cache);
    EXPECT_EQ(png_dimensions(thumbnail->bytes), std::pair(128, 85));
    EXPECT_EQ(read_file(*cached), thumbnail->bytes) << "the cache's copy was not made anew, or not served";
    const auto found = cache.find(photo, *facts, 120);
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, thumbnail->bytes);
}

} // namespace
} // namespace tessel
