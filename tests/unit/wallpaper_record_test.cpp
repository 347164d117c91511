/*
 * Tests the wallpaper record, which holds the wallpaper found at startup and the last picture the
 * program set. The tests cover its JSON form read back or refused, and how startup_wallpaper uses
 * it. They also cover WallpaperChanges, which writes the record before a change and removes it
 * once the startup wallpaper is put back. A put-back waits, up to a bound, for a change in
 * progress, and no change may begin after it.
 */
#include "wallpaper/wallpaper_record.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bounded_wait.hpp"
#include "file_text.hpp"
#include "temp_folder.hpp"

namespace muralto {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::TempFolder;
using testing_support::write_file;

// The text holds a non-ASCII path and one setting has an empty value; both must survive the round
// trip.
const WallpaperRecord kRecord{{"/home/u/bg \xC3\xA9.png",
                               {{"picture-uri", "file:///home/u/bg%20%C3%A9.png"}, {"picture-uri-dark", ""}}},
                              "/pics/a.png"};

TEST(WallpaperRecord, ReadsBackWhatWasWritten) {
    EXPECT_EQ(wallpaper_record_from_json(wallpaper_record_json(kRecord)), kRecord);
    // Windows-style paths and no settings at all.
    const WallpaperRecord bare{{"C:\\Users\\u\\bg.jpg", {}}, "C:\\pics\\a.jpg"};
    EXPECT_EQ(wallpaper_record_from_json(wallpaper_record_json(bare)), bare);
}

TEST(WallpaperRecord, RefusesWhatIsNotARecord) {
    // Each text lacks something a record needs or has the wrong type. The cases are: no startup,
    // no last, a number for last, no settings, a setting with one element or a number value, and
    // JSON cut short.
    const char* texts[] = {
        "",
        "null",
        "[]",
        R"({"last": "/a.png"})",
        R"({"startup": {"text": "/b.png", "settings": []}})",
        R"({"startup": {"text": "/b.png", "settings": []}, "last": 5})",
        R"({"startup": {"text": "/b.png"}, "last": "/a.png"})",
        R"({"startup": {"text": "/b.png", "settings": [["picture-uri"]]}, "last": "/a.png"})",
        R"({"startup": {"text": "/b.png", "settings": [["picture-uri", 1]]}, "last": "/a.png"})",
        R"({"startup": {"text": "/b.png", "settings": []}, "last": "/a.png")",
    };
    for (const char* text : texts)
        EXPECT_FALSE(wallpaper_record_from_json(text)) << text;
}

TEST(StartupWallpaper, TheRecordCountsOnlyWhileTheDesktopShowsItsLastPicture) {
    const FoundWallpaper shown{"/pics/a.png", {{"picture-uri", "file:///pics/a.png"}}};
    // The shown text equals kRecord.last, so the desktop shows the program's own picture and the
    // record's startup wallpaper is the one kept. With no record, or once the desktop shows
    // something else, what is shown is taken as it is.
    EXPECT_EQ(startup_wallpaper(shown, kRecord), kRecord.startup);
    EXPECT_EQ(startup_wallpaper(shown, std::nullopt), shown);
    const FoundWallpaper changed{"/home/u/new.png", {}};
    EXPECT_EQ(startup_wallpaper(changed, kRecord), changed);
}

struct Changes {
    TempFolder folder;
    // Declared after folder, so folder's path exists when this initializer runs.
    fs::path record = folder.path() / kWallpaperRecordName;
    WallpaperChanges changes;
    // Every test starts with a WallpaperChanges that keeps a record whose startup wallpaper is
    // kRecord's.
    Changes() { changes.keep_record(record, kRecord.startup); }
};

TEST(WallpaperChanges, TheRecordNamesAPictureBeforeItIsSetAndNotThePutBacks) {
    Changes c;
    ASSERT_TRUE(c.changes.begin_change(fs::path("/pics/b.png")));
    EXPECT_EQ(read_wallpaper_record(c.record), (WallpaperRecord{kRecord.startup, "/pics/b.png"}));
    c.changes.end_change();
    // A change with no picture, as a put-back makes, leaves `last` naming /pics/b.png.
    ASSERT_TRUE(c.changes.begin_change(std::nullopt));
    c.changes.end_change();
    EXPECT_EQ(read_wallpaper_record(c.record)->last, "/pics/b.png");
}

// Two instances from one folder: the one that ends first puts the wallpaper back and removes the
// record while the other's picture is being set.
TEST(WallpaperChanges, ARecordRemovedDuringAChangeIsWrittenAgain) {
    Changes c;
    ASSERT_TRUE(c.changes.begin_change(fs::path("/pics/b.png")));
    fs::remove(c.record);
    c.changes.end_change();
    EXPECT_EQ(read_wallpaper_record(c.record), (WallpaperRecord{kRecord.startup, "/pics/b.png"}));
}

TEST(WallpaperChanges, ThePutBackWaitsForTheChangeInProgressAndNoneBeginsAfter) {
    Changes c;
    std::vector<std::string> order;
    std::mutex order_mutex;
    // Appends under a mutex, since the put-back thread and this one both record events.
    auto note = [&](std::string what) {
        const std::lock_guard lock(order_mutex);
        order.push_back(std::move(what));
    };
    ASSERT_TRUE(c.changes.begin_change(fs::path("/pics/b.png")));
    ::testing_support::ends_within("the put-back", [&] {
        std::thread end([&] {
            c.changes.put_back(
                fs::path("/home/u/bg.png"),
                [&](const fs::path& path) {
                    note("set " + path.string());
                    return true;
                },
                10s);
        });
        // Gives the put-back time to start waiting on the open change before that change ends.
        std::this_thread::sleep_for(100ms);
        note("change ends");
        c.changes.end_change();
        end.join();
    });
    EXPECT_EQ(order, (std::vector<std::string>{"change ends", "set /home/u/bg.png"}));
    EXPECT_FALSE(fs::exists(c.record));
    // After the put-back no change may begin, and the refused one must not write the record again.
    EXPECT_FALSE(c.changes.begin_change(fs::path("/pics/c.png")));
    EXPECT_FALSE(fs::exists(c.record));
}

TEST(WallpaperChanges, AChangeThatDoesNotEndDelaysThePutBackOnlyForTheBound) {
    Changes c;
    ASSERT_TRUE(c.changes.begin_change(fs::path("/pics/b.png")));
    std::vector<fs::path> set;
    ::testing_support::ends_within("the put-back", [&] {
        c.changes.put_back(
            fs::path("/home/u/bg.png"),
            [&](const fs::path& path) {
                set.push_back(path);
                return true;
            },
            50ms);
    });
    // The put-back set the picture once the 50 ms bound passed, though the change had not ended.
    EXPECT_EQ(set, std::vector<fs::path>{"/home/u/bg.png"});
    // That change may still land: the record stays for the next start.
    EXPECT_TRUE(fs::exists(c.record));
    // Closes the change left open above.
    c.changes.end_change();
}

} // namespace
} // namespace muralto
