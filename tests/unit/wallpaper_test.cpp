/*
 * Sets and reads the desktop wallpaper through the settings, each test in its own folder under the
 * keyfile settings home. Each test checks what reaches standard error: nothing on success, and one
 * line naming the failure when a set or get fails.
 */
#include "wallpaper/wallpaper.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include <gio/gio.h>

#include "keyfile_settings.hpp"

namespace muralto {
namespace {

namespace fs = std::filesystem;

class Wallpaper : public ::testing::Test {
  protected:
    void SetUp() override {
        // A folder per test name, so the pictures of different tests do not share a path.
        folder_ = testing_support::keyfile_settings_home() /
                  ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::create_directories(folder_);
    }

    fs::path folder_;
};

TEST_F(Wallpaper, SetThenGetGivesThePathAndWritesNothing) {
    const fs::path picture = folder_ / "a.png";
    std::ofstream(picture) << "x";
    ::testing::internal::CaptureStderr();
    set_wallpaper(picture);
    const auto current = get_current_wallpaper();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ASSERT_TRUE(current);
    EXPECT_EQ(*current, picture);
}

TEST_F(Wallpaper, FailedSetIsOneLineOnStandardError) {
    ::testing::internal::CaptureStderr();
    set_wallpaper(folder_ / "missing.png");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "failed to set wallpaper: No such file or directory (os error 2)\n");
}

TEST_F(Wallpaper, PathThatIsNotTextIsSetUnderItsReplacedText) {
    // The replaced text names another file, which does not exist, so the system refuses it.
    const fs::path odd = folder_ / "bad\xFF.png";
    std::ofstream(odd) << "x";
    ::testing::internal::CaptureStderr();
    set_wallpaper(odd);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "failed to set wallpaper: No such file or directory (os error 2)\n");
}

TEST_F(Wallpaper, FailedGetIsOneLineAndNothing) {
    {
        std::unique_ptr<GSettings, void (*)(gpointer)> settings(
            g_settings_new("org.gnome.desktop.background"), g_object_unref);
        // Stores a URI that get_current_wallpaper cannot turn back into a path; the expected error
        // line gives the reason.
        g_settings_set_string(settings.get(), "picture-uri", "file:///tmp/%FE.png");
        // Flushes the write before the settings object is dropped and the wallpaper read back.
        g_settings_sync();
    }
    ::testing::internal::CaptureStderr();
    const auto current = get_current_wallpaper();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "failed to get current wallpaper: invalid utf-16: lone surrogate found\n");
    EXPECT_FALSE(current);
}

} // namespace
} // namespace muralto
