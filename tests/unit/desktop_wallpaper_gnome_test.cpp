#include "desktop_wallpaper.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gio/gio.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include "keyfile_settings.hpp"

namespace muralto {
namespace {

namespace fs = std::filesystem;

class GnomeWallpaper : public ::testing::Test {
  protected:
    void SetUp() override {
        (void)testing_support::keyfile_settings_home();
        folder_ = testing_support::keyfile_settings_home() /
                  ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::create_directories(folder_);
    }

    fs::path make_file(const std::string& name) {
        const fs::path path = folder_ / name;
        std::ofstream(path) << "not really a picture";
        return path;
    }

    static std::string read_key(const char* key) {
        std::unique_ptr<GSettings, void (*)(gpointer)> settings(g_settings_new(kBackgroundSchema),
                                                                g_object_unref);
        gchar* value = g_settings_get_string(settings.get(), key);
        std::string text = value;
        g_free(value);
        return text;
    }

    static void write_key(const char* key, const char* value) {
        std::unique_ptr<GSettings, void (*)(gpointer)> settings(g_settings_new(kBackgroundSchema),
                                                                g_object_unref);
        g_settings_set_string(settings.get(), key, value);
        g_settings_sync();
    }

    fs::path folder_;
};

TEST_F(GnomeWallpaper, SetsBothPicturesAsFileUrisAndReadsThePathBack) {
    const fs::path picture = make_file("sea view \xC3\xA9.png");
    ASSERT_TRUE(set_desktop_wallpaper(picture.string()));

    const std::string uri = read_key("picture-uri");
    EXPECT_EQ(uri.rfind("file:///", 0), 0u) << uri;
    EXPECT_NE(uri.find("sea%20view%20%C3%A9.png"), std::string::npos) << uri;
    EXPECT_EQ(read_key("picture-uri-dark"), uri);

    const auto back = get_desktop_wallpaper();
    ASSERT_TRUE(back) << back.error().display_text();
    EXPECT_EQ(*back, picture.string());
}

TEST_F(GnomeWallpaper, OneSetRewritesTheSettingsFileOnce) {
    const fs::path picture = make_file("once.png");
    ASSERT_TRUE(set_desktop_wallpaper(make_file("before.png").string()));
    const fs::path store = testing_support::keyfile_settings_home() / "glib-2.0" / "settings";
    ASSERT_TRUE(fs::is_directory(store)) << store;

    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, store.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE), 0);
    ASSERT_TRUE(set_desktop_wallpaper(picture.string()));

    int rewrites = 0;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;) {
        for (char* at = buffer; at < buffer + n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            if ((event->mask & IN_MOVED_TO) && std::string(event->name) == "keyfile")
                ++rewrites;
            at += sizeof(inotify_event) + event->len;
        }
    }
    ::close(watch);
    EXPECT_EQ(rewrites, 1);
    EXPECT_EQ(read_key("picture-uri"), read_key("picture-uri-dark"));
}

TEST_F(GnomeWallpaper, RelativePathIsStoredAsTheFileItNamesNow) {
    const fs::path picture = make_file("relative.jpg");
    const fs::path before = fs::current_path();
    fs::current_path(folder_);
    const auto set = set_desktop_wallpaper("relative.jpg");
    fs::current_path(before);
    ASSERT_TRUE(set) << set.error().display_text();
    EXPECT_EQ(*get_desktop_wallpaper(), picture.string());
}

TEST_F(GnomeWallpaper, FileThatCannotBeOpenedIsRefusedWithTheSystemErrorAndChangesNothing) {
    const fs::path picture = make_file("kept.png");
    ASSERT_TRUE(set_desktop_wallpaper(picture.string()));

    const auto refused = set_desktop_wallpaper((folder_ / "gone.png").string());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, WallpaperError::Kind::OsError);
    EXPECT_EQ(refused.error().code, static_cast<std::uint32_t>(ENOENT));
    EXPECT_EQ(refused.error().display_text(), "No such file or directory (os error 2)");
    EXPECT_EQ(*get_desktop_wallpaper(), picture.string());
}

// The scheduler sets targets while it holds its locks: a pipe must not make it wait for a writer, and a
// path with a NUL must not reach the system, which would see the file before the NUL.
TEST_F(GnomeWallpaper, SpecialFilesAndPathsWithANulAreRefusedWithoutWaiting) {
    const fs::path picture = make_file("kept.png");
    ASSERT_TRUE(set_desktop_wallpaper(picture.string()));
    ASSERT_EQ(::mkfifo((folder_ / "pipe.png").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", folder_ / "zero.png");
    fs::create_directory(folder_ / "folder.png");
    struct Case {
        std::string path;
        std::string display;
    } const cases[] = {
        {(folder_ / "pipe.png").string(), "not a regular file (os error 22)"},
        {(folder_ / "zero.png").string(), "not a regular file (os error 22)"},
        {(folder_ / "folder.png").string(), "not a regular file (os error 22)"},
        {picture.string() + std::string(1, '\0') + ".jpg", "Invalid argument (os error 22)"},
    };
    for (const Case& c : cases) {
        const auto refused = set_desktop_wallpaper(c.path);
        ASSERT_FALSE(refused) << c.path;
        EXPECT_EQ(refused.error().display_text(), c.display);
        EXPECT_EQ(*get_desktop_wallpaper(), picture.string());
    }
}

// The keyfile backend keeps a value it could not write in memory and reports nothing. Root may write a
// read-only file, so a folder stands in the settings file's place.
TEST_F(GnomeWallpaper, ASettingTheBackendCouldNotStoreIsReported) {
    ASSERT_TRUE(set_desktop_wallpaper(make_file("before.png").string()));
    const fs::path store = testing_support::keyfile_settings_home() / "glib-2.0" / "settings" / "keyfile";
    ASSERT_TRUE(fs::remove(store));
    fs::create_directory(store);
    const auto refused = set_desktop_wallpaper(make_file("after.png").string());
    fs::remove(store);
    ASSERT_FALSE(refused) << "the lost setting was not noticed";
    EXPECT_EQ(refused.error().display_text(), "the setting \"picture-uri\" was not stored (os error 5)");
}

TEST_F(GnomeWallpaper, EmptyTextClearsThePicture) {
    ASSERT_TRUE(set_desktop_wallpaper(make_file("a.png").string()));
    ASSERT_TRUE(set_desktop_wallpaper(""));
    EXPECT_EQ(read_key("picture-uri"), "");
    const auto back = get_desktop_wallpaper();
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, "");
}

TEST_F(GnomeWallpaper, MissingSchemaIsAnOsErrorNamingIt) {
    const auto picture = make_file("b.png");
    const auto set = set_desktop_wallpaper_gnome("org.example.NotInstalled", picture.string());
    const auto get = get_desktop_wallpaper_gnome("org.example.NotInstalled");
    for (const auto* error : {&set.error(), &get.error()}) {
        EXPECT_EQ(error->kind, WallpaperError::Kind::OsError);
        EXPECT_EQ(error->display_text(),
                  "settings schema \"org.example.NotInstalled\" is not installed (os error 2)");
    }
}

TEST_F(GnomeWallpaper, StoredValuesThisProgramCannotHoldAreErrors) {
    struct Case {
        const char* uri;
        std::string display;
    } const cases[] = {
        {"https://example.invalid/a.png",
         "the desktop background is not a local file: https://example.invalid/a.png (os error 22)"},
        {"file:///tmp/%FF.png", "invalid utf-16: lone surrogate found"},
    };
    for (const Case& c : cases) {
        write_key("picture-uri", c.uri);
        const auto back = get_desktop_wallpaper();
        ASSERT_FALSE(back) << c.uri;
        EXPECT_EQ(back.error().display_text(), c.display);
    }
}

} // namespace
} // namespace muralto
