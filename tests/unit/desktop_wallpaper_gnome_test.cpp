/*
 * Tests of the GNOME wallpaper functions against GSettings, whose keyfile backend keeps its
 * settings under the folder that testing_support::keyfile_settings_home returns. Each test gets
 * its own folder named after the test, and makes files there that hold text rather than a picture.
 * read_key and write_key go to the background schema directly through GSettings, apart from the
 * code under test, to plant values or check what it stored. The later tests follow one
 * GnomeWallpaper from its first get, through a set of the program's own picture, back to the text
 * it first found, and across runs through found() and adopt().
 */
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

class GnomeSettings : public ::testing::Test {
  protected:
    void SetUp() override {
        (void)testing_support::keyfile_settings_home();
        // One folder per test name, so tests that reuse a file name such as "kept.png" or
        // "own.png" never see each other's files.
        folder_ = testing_support::keyfile_settings_home() /
                  ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::create_directories(folder_);
    }

    fs::path make_file(const std::string& name) {
        const fs::path path = folder_ / name;
        // Text, not picture data: every set in these tests that should succeed does so with such a
        // file.
        std::ofstream(path) << "not really a picture";
        return path;
    }

    // Reads the key as GSettings itself reports it. The returned string is newly allocated by
    // GLib, so it is copied before g_free releases it.
    static std::string read_key(const char* key) {
        std::unique_ptr<GSettings, void (*)(gpointer)> settings(g_settings_new(kBackgroundSchema),
                                                                g_object_unref);
        gchar* value = g_settings_get_string(settings.get(), key);
        std::string text = value;
        g_free(value);
        return text;
    }

    // g_settings_sync pushes the write out before returning, so the next GSettings object, or the
    // code under test, reads the planted value.
    static void write_key(const char* key, const char* value) {
        std::unique_ptr<GSettings, void (*)(gpointer)> settings(g_settings_new(kBackgroundSchema),
                                                                g_object_unref);
        g_settings_set_string(settings.get(), key, value);
        g_settings_sync();
    }

    fs::path folder_;
};

TEST_F(GnomeSettings, SetsBothPicturesAsFileUrisAndReadsThePathBack) {
    const fs::path picture = make_file("sea view \xC3\xA9.png");
    ASSERT_TRUE(set_desktop_wallpaper(picture.string()));

    const std::string uri = read_key("picture-uri");
    // A local file becomes a file URI. The space and the two UTF-8 bytes of "é" come out as %20
    // and %C3%A9, and the dark key gets the same URI.
    EXPECT_EQ(uri.rfind("file:///", 0), 0u) << uri;
    EXPECT_NE(uri.find("sea%20view%20%C3%A9.png"), std::string::npos) << uri;
    EXPECT_EQ(read_key("picture-uri-dark"), uri);

    const auto back = get_desktop_wallpaper();
    ASSERT_TRUE(back) << back.error().display_text();
    EXPECT_EQ(*back, picture.string());
}

// Counts how often the keyfile is replaced during one set: both keys must reach the file in a
// single rewrite.
TEST_F(GnomeSettings, OneSetRewritesTheSettingsFileOnce) {
    const fs::path picture = make_file("once.png");
    // The first set makes the settings folder exist, so it can be watched; its own rewrites happen
    // before the watch starts.
    ASSERT_TRUE(set_desktop_wallpaper(make_file("before.png").string()));
    const fs::path store = testing_support::keyfile_settings_home() / "glib-2.0" / "settings";
    ASSERT_TRUE(fs::is_directory(store)) << store;

    // Non-blocking, so the read loop below ends with what is already queued instead of waiting for
    // further events.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, store.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE), 0);
    ASSERT_TRUE(set_desktop_wallpaper(picture.string()));

    int rewrites = 0;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;) {
        for (char* at = buffer; at < buffer + n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            // Only renames onto "keyfile" are counted; IN_CLOSE_WRITE events and other names pass
            // without effect.
            if ((event->mask & IN_MOVED_TO) && std::string(event->name) == "keyfile")
                ++rewrites;
            // Each event is its fixed header followed by `len` bytes of name, so this steps to the
            // next event in the buffer.
            at += sizeof(inotify_event) + event->len;
        }
    }
    ::close(watch);
    EXPECT_EQ(rewrites, 1);
    EXPECT_EQ(read_key("picture-uri"), read_key("picture-uri-dark"));
}

TEST_F(GnomeSettings, RelativePathIsStoredAsTheFileItNamesNow) {
    const fs::path picture = make_file("relative.jpg");
    const fs::path before = fs::current_path();
    // The relative name is resolved against the working folder at the time of the set; the old
    // folder is restored before any assertion can end the test.
    fs::current_path(folder_);
    const auto set = set_desktop_wallpaper("relative.jpg");
    fs::current_path(before);
    ASSERT_TRUE(set) << set.error().display_text();
    EXPECT_EQ(*get_desktop_wallpaper(), picture.string());
}

TEST_F(GnomeSettings, FileThatCannotBeOpenedIsRefusedWithTheSystemErrorAndChangesNothing) {
    const fs::path picture = make_file("kept.png");
    ASSERT_TRUE(set_desktop_wallpaper(picture.string()));

    // The second set fails with ENOENT, shown as the system text plus "(os error 2)", and the
    // first picture stays stored.
    const auto refused = set_desktop_wallpaper((folder_ / "gone.png").string());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, WallpaperError::Kind::OsError);
    EXPECT_EQ(refused.error().code, static_cast<std::uint32_t>(ENOENT));
    EXPECT_EQ(refused.error().display_text(), "No such file or directory (os error 2)");
    EXPECT_EQ(*get_desktop_wallpaper(), picture.string());
}

// The scheduler sets targets while it holds its locks: a pipe must not make it wait for a writer, and a
// path with a NUL must not reach the system, which would see the file before the NUL.
TEST_F(GnomeSettings, SpecialFilesAndPathsWithANulAreRefusedWithoutWaiting) {
    // The fifo, the link to /dev/zero and the folder all exist but are not regular files, so each
    // fails with code 22. The path with a NUL fails with the plain "Invalid argument". After every
    // refusal the kept picture still reads back.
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
TEST_F(GnomeSettings, ASettingTheBackendCouldNotStoreIsReported) {
    ASSERT_TRUE(set_desktop_wallpaper(make_file("before.png").string()));
    // A folder in the keyfile's place makes the backend's write fail while GSettings itself still
    // accepts the value.
    const fs::path store = testing_support::keyfile_settings_home() / "glib-2.0" / "settings" / "keyfile";
    ASSERT_TRUE(fs::remove(store));
    fs::create_directory(store);
    const auto refused = set_desktop_wallpaper(make_file("after.png").string());
    // Removed before the assertions, so a failure does not leave the folder in later tests'
    // settings.
    fs::remove(store);
    ASSERT_FALSE(refused) << "the lost setting was not noticed";
    EXPECT_EQ(refused.error().display_text(), "the setting \"picture-uri\" was not stored (os error 5)");
}

// An empty text is stored as an empty picture-uri, and reading it back gives empty text rather
// than an error.
TEST_F(GnomeSettings, EmptyTextClearsThePicture) {
    ASSERT_TRUE(set_desktop_wallpaper(make_file("a.png").string()));
    ASSERT_TRUE(set_desktop_wallpaper(""));
    EXPECT_EQ(read_key("picture-uri"), "");
    const auto back = get_desktop_wallpaper();
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, "");
}

// Both directions check that the schema is installed first: each gives an OsError with code 2 that
// names the schema.
TEST_F(GnomeSettings, MissingSchemaIsAnOsErrorNamingIt) {
    const auto picture = make_file("b.png");
    const auto set = set_desktop_wallpaper_gnome("org.example.NotInstalled", picture.string());
    const auto get = get_desktop_wallpaper_gnome("org.example.NotInstalled");
    for (const auto* error : {&set.error(), &get.error()}) {
        EXPECT_EQ(error->kind, WallpaperError::Kind::OsError);
        EXPECT_EQ(error->display_text(),
                  "settings schema \"org.example.NotInstalled\" is not installed (os error 2)");
    }
}

TEST_F(GnomeSettings, FileNameThatIsNotTextIsAnError) {
    // %FF decodes to a byte that is not UTF-8, so the read fails with the message below instead of
    // returning a path.
    write_key("picture-uri", "file:///tmp/%FF.png");
    const auto back = get_desktop_wallpaper_gnome(kBackgroundSchema);
    ASSERT_FALSE(back);
    EXPECT_EQ(back.error().display_text(), "invalid utf-16: lone surrogate found");
}

TEST_F(GnomeSettings, BackgroundThatIsNotALocalFileReadsAsItsUri) {
    // A URI that is not a local file is returned unchanged instead of being turned into a path.
    write_key("picture-uri", "https://example.invalid/a.png");
    const auto back = get_desktop_wallpaper_gnome(kBackgroundSchema);
    ASSERT_TRUE(back) << back.error().display_text();
    EXPECT_EQ(*back, "https://example.invalid/a.png");
}

// Whatever both keys held at the first read comes back value for value once that read's text is set,
// after the program has shown a picture of its own.
TEST_F(GnomeSettings, FirstReadComesBackExactlyAfterAnotherPicture) {
    // Each case plants the two keys, reads them through a new GnomeWallpaper, sets the program's
    // own picture, and then sets the text of the first read. That text must restore both keys
    // exactly as planted: a dark key unlike the light one, URIs of missing files (which a plain
    // set refuses with ENOENT), non-file URIs, empty keys, and the escape %6C, which the read
    // decodes to "l".
    const fs::path light = make_file("light.png"), dark = make_file("dark.png");
    const std::string light_uri = "file://" + light.string(), dark_uri = "file://" + dark.string();
    const std::string gone = "file://" + (folder_ / "gone%20away.png").string();
    struct Case {
        const char* name;
        std::string light, dark, text;
    } const cases[] = {
        {"distinct light and dark", light_uri, dark_uri, light.string()},
        {"light file missing", gone, dark_uri, (folder_ / "gone away.png").string()},
        {"both missing", gone, gone, (folder_ / "gone away.png").string()},
        {"not a local file", "https://example.invalid/a.png", "resource:///org/x/dark.png",
         "https://example.invalid/a.png"},
        {"empty light", "", dark_uri, ""},
        {"both empty", "", "", ""},
        {"needless escapes", "file://" + (folder_ / "%6Cight.png").string(), light_uri, light.string()},
    };
    const fs::path own = make_file("own.png");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_key("picture-uri", c.light.c_str());
        write_key("picture-uri-dark", c.dark.c_str());
        // Made anew for every case, so each case's first read is its own.
        GnomeWallpaper wallpaper(kBackgroundSchema);

        const auto found = wallpaper.get();
        ASSERT_TRUE(found) << found.error().display_text();
        EXPECT_EQ(*found, c.text);

        ASSERT_TRUE(wallpaper.set(own.string()));
        EXPECT_EQ(read_key("picture-uri"), "file://" + own.string());
        EXPECT_EQ(read_key("picture-uri-dark"), "file://" + own.string());
        // A later read, of the program's own picture, does not replace what was found first.
        EXPECT_EQ(*wallpaper.get(), own.string());

        const auto put_back = wallpaper.set(c.text);
        ASSERT_TRUE(put_back) << put_back.error().display_text();
        EXPECT_EQ(read_key("picture-uri"), c.light);
        EXPECT_EQ(read_key("picture-uri-dark"), c.dark);
    }
}

// What a run found, kept in its start-up record, is what a later run puts back, key for key.
TEST_F(GnomeSettings, FoundKeysTakenOverByAnotherRunComeBackExactly) {
    const fs::path own = make_file("own.png");
    const std::string users_dark = "resource:///org/x/dark.png";
    write_key("picture-uri", "https://example.invalid/a.png");
    write_key("picture-uri-dark", users_dark.c_str());
    GnomeWallpaper earlier(kBackgroundSchema);
    // Nothing is found before the first get. After it, the record holds that read's text and both
    // keys as they stood.
    EXPECT_FALSE(earlier.found());
    ASSERT_TRUE(earlier.get());
    const auto found = earlier.found();
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, (FoundWallpaper{"https://example.invalid/a.png",
                                      {{"picture-uri", "https://example.invalid/a.png"},
                                       {"picture-uri-dark", users_dark}}}));
    ASSERT_TRUE(earlier.set(own.string()));

    // The next run reads the program's picture first, then takes over the earlier run's find.
    GnomeWallpaper later(kBackgroundSchema);
    ASSERT_EQ(*later.get(), own.string());
    ASSERT_TRUE(later.adopt(*found));
    ASSERT_TRUE(later.set(found->text));
    EXPECT_EQ(read_key("picture-uri"), "https://example.invalid/a.png");
    EXPECT_EQ(read_key("picture-uri-dark"), users_dark);

    // Settings that are not this schema's are refused and change nothing.
    EXPECT_FALSE(later.adopt(FoundWallpaper{"C:\\bg.jpg", {}}));
    // A record with no keys and a record with a key outside the schema are both refused. The check
    // below shows the adopted record stays in place.
    EXPECT_FALSE(
        later.adopt(FoundWallpaper{"/x.png", {{"picture-uri", "file:///x.png"}, {"colour", "red"}}}));
    EXPECT_EQ(later.found(), found);
}

TEST_F(GnomeSettings, WithoutAFirstReadSetIsAPlainSet) {
    // With no get before it, the set overwrites the dark key like any other. A missing file is
    // still refused.
    write_key("picture-uri-dark", "file:///somewhere/dark.png");
    GnomeWallpaper wallpaper(kBackgroundSchema);
    const fs::path own = make_file("plain.png");
    ASSERT_TRUE(wallpaper.set(own.string()));
    EXPECT_EQ(read_key("picture-uri-dark"), "file://" + own.string());
    const auto refused = wallpaper.set((folder_ / "gone.png").string());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, static_cast<std::uint32_t>(ENOENT));
}

// The functions that read and write both keys together check for the schema the same way and give
// the same message.
TEST_F(GnomeSettings, ReadAndWriteOfBothKeysNameAMissingSchema) {
    EXPECT_EQ(read_gnome_pictures("org.example.NotInstalled").error().display_text(),
              "settings schema \"org.example.NotInstalled\" is not installed (os error 2)");
    EXPECT_EQ(write_gnome_pictures("org.example.NotInstalled", {"", ""}).error().display_text(),
              "settings schema \"org.example.NotInstalled\" is not installed (os error 2)");
}

} // namespace
} // namespace muralto
