// Tests of the Windows bindings against the real system calls: the named thread with its reserved
// stack and description, the wallpaper through SystemParametersInfoW with the file Windows rewrites, and
// the system's message texts.
// What the system cannot be made to do here (refuse a wallpaper, hold an unpaired surrogate in a file
// name) is tested through the call table and on in-memory paths instead.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "desktop_wallpaper.hpp"
#include "tessel/thread.hpp"
#include "text/os_error.hpp"
#include "text/utf8.hpp"

extern "C" __declspec(dllimport) HRESULT WINAPI GetThreadDescription(HANDLE thread, PWSTR* description);

namespace muralto {
namespace {

struct ThreadReport {
    std::wstring description;
    std::size_t touched = 0;
};

// Uses most of an 8 MiB stack: a thread with the default 1 MiB reservation would overflow here.
[[gnu::noinline]] std::size_t use_stack(std::size_t bytes) {
    volatile char block[6 * 1024 * 1024];
    std::memset(const_cast<char*>(block), 1, bytes);
    std::size_t sum = 0;
    for (std::size_t i = 0; i < bytes; i += 4096)
        sum += static_cast<unsigned char>(block[i]);
    return sum;
}

TEST(WindowsThread, RunsOnAnEightMebibyteStackUnderItsWholeName) {
    const std::string name = "generated tessel context creation";
    auto thread = tessel::spawn_named(
        tessel::ThreadOptions{name, 8 * 1024 * 1024},
        [](int input) {
            ThreadReport report;
            PWSTR description = nullptr;
            if (SUCCEEDED(GetThreadDescription(GetCurrentThread(), &description)) && description != nullptr) {
                report.description = description;
                LocalFree(description);
            }
            report.touched = use_stack(6 * 1024 * 1024) / static_cast<std::size_t>(input);
            return report;
        },
        1);
    ASSERT_TRUE(thread.has_value()) << thread.error();
    const auto report = thread->join();
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->description, L"generated tessel context creation");
    EXPECT_EQ(report->touched, 6u * 1024 * 1024 / 4096);
}

TEST(WindowsThread, RefusedStartGivesTheSystemsError) {
    // More than a 64-bit address space can reserve.
    auto thread = tessel::spawn_named(
        tessel::ThreadOptions{"too big", std::size_t{1} << 62}, [](int v) { return v; }, 0);
    ASSERT_FALSE(thread.has_value());
    EXPECT_NE(thread.error().find(" (os error "), std::string::npos) << thread.error();
}

TEST(WindowsThread, FatalStopInTheBodyIsAnAbnormalEnd) {
    auto thread = tessel::spawn_named(
        tessel::ThreadOptions{"generated tessel context creation", 8 * 1024 * 1024},
        [](int) -> int { throw std::runtime_error("stopped"); }, 0);
    ASSERT_TRUE(thread.has_value());
    ::testing::internal::CaptureStderr();
    const auto result = thread->join();
    const std::string report = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(result.has_value());
    EXPECT_NE(report.find("generated tessel context creation"), std::string::npos) << report;
}

TEST(WindowsWallpaper, SetThenGetGivesTheSamePathBack) {
    // The test's Wine prefix (or user profile) keeps the setting; the system is asked to change nothing
    // else. Wine accepts any text, so the path need not exist.
    const auto previous = get_desktop_wallpaper();
    ASSERT_TRUE(previous.has_value()) << previous.error().display_text();
    const std::string path = "C:\\pictures\\\xC3\xA9t\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80.bmp";
    const auto set = set_desktop_wallpaper(path);
    if (!set) {
        GTEST_SKIP() << "this system refuses a missing file: " << set.error().display_text();
    }
    const auto got = get_desktop_wallpaper();
    ASSERT_TRUE(got.has_value()) << got.error().display_text();
    EXPECT_EQ(*got, path);
    (void)set_desktop_wallpaper(*previous);
}

TEST(WindowsSystemMessage, IsTheSystemsTextWithoutTheLineBreak) {
    const std::string message = text::system_message(ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(message.empty());
    EXPECT_EQ(message.find_first_of("\r\n"), std::string::npos) << message;
    EXPECT_NE(message.back(), ' ') << message;
    EXPECT_EQ(text::system_error_text(ERROR_ACCESS_DENIED),
              text::system_message(ERROR_ACCESS_DENIED) + " (os error 5)");
}

TEST(WindowsSystemMessage, UnknownCodeNamesTheCode) {
    const std::string message = text::system_message(0x20001234u);
    EXPECT_NE(message.find(std::to_string(0x20001234u)), std::string::npos) << message;
}

// The real call table reports a failure of the system as the wallpaper component expects.
TEST(WindowsWallpaper, SystemTableReportsTheLastError) {
    const Win32WallpaperCalls& calls = system_wallpaper_calls();
    SetLastError(ERROR_INVALID_PARAMETER);
    EXPECT_EQ(calls.get_last_error(), static_cast<std::uint32_t>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(calls.message_text(ERROR_INVALID_PARAMETER), text::system_message(ERROR_INVALID_PARAMETER));
}

// The file Windows rewrites lies in the roaming folder the environment names too; the system compares
// names with its own table of letter cases, beyond ASCII.
TEST(WindowsWallpaper, SystemTableFindsTheFileWindowsRewrites) {
    const Win32WallpaperCalls& calls = system_wallpaper_calls();
    const std::optional<std::u16string> roaming = calls.roaming_app_data();
    ASSERT_TRUE(roaming && !roaming->empty());
    std::wstring environment(32768, L'\0');
    environment.resize(GetEnvironmentVariableW(L"APPDATA", environment.data(), 32768));
    EXPECT_TRUE(calls.same_ignoring_case(*roaming, reinterpret_cast<const char16_t*>(environment.c_str())));
    EXPECT_TRUE(calls.same_ignoring_case(u"C:\\Users\\\u00c9MILE", u"c:\\users\\\u00e9mile"));
    EXPECT_FALSE(calls.same_ignoring_case(u"C:\\Users\\emile", u"C:\\Users\\\u00e9mile"));
    EXPECT_FALSE(calls.same_ignoring_case(u"Themes", u"Themes\\"));

    const std::string themes = text::utf8_from_utf16_lossy(*roaming) + "\\MICROSOFT\\windows\\Themes\\";
    EXPECT_TRUE(is_rewritten_desktop_wallpaper(themes + "transcodedWallpaper"));
    EXPECT_FALSE(is_rewritten_desktop_wallpaper(themes + "CachedFiles\\CachedImage_1920_1080_POS4.jpg"));
}

} // namespace
} // namespace muralto
