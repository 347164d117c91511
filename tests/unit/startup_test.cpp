/*
 * Tests setup_app and handle_run_event against a fake shell backend: loading config.json from
 * beside the executable and restoring the stored window size within the monitor's work area,
 * creating the tray, choosing the wallpaper to put back from the desktop and from a wallpaper
 * record, copying aside a wallpaper file the system rewrites, and putting the saved wallpaper back
 * when an exit is requested. Start builds the App on a fake backend and fills a StartupPlatform
 * whose callbacks log every wallpaper read, set and adoption. Each test makes a fresh Start in its
 * own temporary folder and calls setup() first; only then are wallpaperChanges or run events
 * driven, since both need the AppState that setup registers.
 */
#include "startup.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app_state.hpp"
#include "case_name.hpp"
#include "config/config.hpp"
#include "fake_app.hpp"
#include "file_text.hpp"
#include "temp_folder.hpp"
#include "tessel/fatal.hpp"
#include "wallpaper/wallpaper_copy.hpp"
#include "wallpaper/wallpaper_record.hpp"

namespace muralto {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using testing_support::FakeBackend;
using testing_support::FakeWindow;
using Log = std::vector<std::string>;
using testing_support::read_file;
using testing_support::TempFolder;
using testing_support::write_file;

// The program as it starts in `folder`, with a window registered under the main label.
struct Start {
    // The backend is declared before app, so it already exists when the App is built on it here.
    explicit Start(const fs::path& folder) : backend(testing_support::make_backend()), app(backend) {
        // Registered under the label setup looks for; a test that replaces this entry sees what
        // happens without a main window.
        window = std::make_shared<FakeWindow>("muralto_desk");
        backend->windows["muralto_desk"] = window;
        // The executable is placed in folder, so config.json, the wallpaper record and any copy
        // are read and written there.
        platform.exe_path = [exe = folder / "muralto_desk"]() -> std::expected<fs::path, std::error_code> {
            return exe;
        };
        // Counts reads and returns start_wallpaper as it is when setup asks, so a test may change
        // it after construction.
        platform.get_current_wallpaper = [this]() -> std::optional<fs::path> {
            ++wallpaper_reads;
            return start_wallpaper;
        };
        // Every set is logged; sets_succeed decides the result, which lets a test make the
        // put-back fail.
        platform.set_wallpaper = [this](const fs::path& path) {
            wallpapers_set.push_back(path);
            return sets_succeed;
        };
        // Reports the same path as the desktop read, with start_settings, or nothing when no
        // wallpaper can be read.
        platform.found_wallpaper = [this]() -> std::optional<FoundWallpaper> {
            if (!start_wallpaper)
                return std::nullopt;
            return FoundWallpaper{start_wallpaper->string(), start_settings};
        };
        platform.adopt_found_wallpaper = [this](const FoundWallpaper& found) {
            adopted.push_back(found);
            return adopt_succeeds;
        };
        // The handlers share the platform's executable path and wallpaper setter, so a put-back
        // started from the tray's quit also lands in wallpapers_set.
        platform.handlers.exe_path = platform.exe_path;
        platform.handlers.set_wallpaper = platform.set_wallpaper;
    }

    // Runs setup_app and returns what it printed on standard error.
    std::string setup() {
        ::testing::internal::CaptureStderr();
        // Output is captured only around setup_app; when setup_app throws, the capture stays open
        // and the test must close it itself.
        result = setup_app(app, platform);
        return ::testing::internal::GetCapturedStderr();
    }

    // The program is asked to end, as by the tray's "quit".
    void request_exit() {
        // An exit request with code 0, delivered through handle_run_event as the shell would
        // deliver it.
        tessel::RunEvent event = tessel::run_event::ExitRequested{0, {}};
        handle_run_event(app, event, platform);
    }

    std::shared_ptr<FakeBackend> backend;
    tessel::App app;
    std::shared_ptr<FakeWindow> window;
    StartupPlatform platform;
    // The picture the desktop shows at start; nullopt makes both the read and found_wallpaper
    // report nothing.
    std::optional<fs::path> start_wallpaper = fs::path("/walls/start.png");
    int wallpaper_reads = 0;
    std::vector<std::pair<std::string, std::string>> start_settings{
        {"picture-uri", "file:///walls/start.png"}};
    std::vector<fs::path> wallpapers_set;
    bool sets_succeed = true;
    std::vector<FoundWallpaper> adopted;
    bool adopt_succeeds = true;
    // setup_app's result; an error string means setup failed without throwing.
    std::expected<void, std::string> result;
};

// Differs from default_config in interval, random and targets, so a fallback to the defaults is
// seen.
AppConfig stored_config() {
    AppConfig config = default_config();
    config.interval = 30;
    config.random = false;
    config.fileTargets = {"/pics/a.png"};
    return config;
}

// ---- loading the configuration and restoring the window ----

struct LoadCase {
    const char* name;
    std::optional<std::string> file; // nothing: absent; "/" a folder named config.json
    std::string printed;             // what standard error must start with ("" for nothing at all)
    AppConfig expected;
    // The window calls expected, in the order FakeWindow logs them.
    Log window_log;
};

AppConfig sized(AppConfig config, std::optional<std::uint32_t> width, std::optional<std::uint32_t> height,
                std::optional<bool> minimized = std::nullopt) {
    // All three window fields are replaced, so a nullopt clears whatever config already held.
    config.windowWidth = width;
    config.windowHeight = height;
    config.windowMinimized = minimized;
    return config;
}

// Zero sizes come back as 400x300, the minimum; width or height alone asks for no size; the
// minimized flag is stored but only the size is applied; an unparsable or unreadable file leaves
// the defaults in use and prints one line.
const LoadCase kLoadCases[] = {
    {"absent", std::nullopt, "config.json not found. Creating default config.\n", default_config(), {}},
    {"stored without window keys", *config_to_pretty_json(stored_config()), "", stored_config(), {}},
    {"stored size comes back",
     *config_to_pretty_json(sized(stored_config(), 1000, 700)),
     "",
     sized(stored_config(), 1000, 700),
     {"set_size 1000x700"}},
    {"zero comes back as the minimum",
     *config_to_pretty_json(sized(stored_config(), 0, 0)),
     "",
     sized(stored_config(), 0, 0),
     {"set_size 400x300"}},
    {"width alone asks nothing",
     *config_to_pretty_json(sized(stored_config(), 1000, std::nullopt)),
     "",
     sized(stored_config(), 1000, std::nullopt),
     {}},
    {"height alone asks nothing",
     *config_to_pretty_json(sized(stored_config(), std::nullopt, 700)),
     "",
     sized(stored_config(), std::nullopt, 700),
     {}},
    {"minimized is not applied",
     *config_to_pretty_json(sized(stored_config(), 800, 600, true)),
     "",
     sized(stored_config(), 800, 600, true),
     {"set_size 800x600"}},
    {"unparsable", std::string("{\"interval\": 5,"), "failed to parse config.json: ", default_config(), {}},
    {"unreadable", std::string("/"), "failed to read config.json: ", default_config(), {}},
};

// Lets gtest print a case by its name rather than its bytes.
void PrintTo(const LoadCase& c, std::ostream* out) {
    *out << c.name;
}

class SetupLoad : public ::testing::TestWithParam<LoadCase> {};

TEST_P(SetupLoad, LoadsTheConfigurationAndRestoresTheSize) {
    const LoadCase& c = GetParam();
    TempFolder folder;
    const fs::path file = folder.path() / "config.json";
    // "/" means a folder is made where config.json goes, so reading it fails.
    if (c.file == "/") {
        fs::create_directory(file);
    } else if (c.file) {
        write_file(file, *c.file);
    }
    Start start(folder.path());
    const std::string printed = start.setup();
    ASSERT_TRUE(start.result) << start.result.error();

    if (c.printed.empty()) {
        EXPECT_EQ(printed, "");
    } else {
        // rfind from 0 checks that printed starts with the expected text; the rest of the line
        // carries a cause that varies.
        EXPECT_EQ(printed.rfind(c.printed, 0), 0u) << printed;
        // The only newline must be the last character, so exactly one line was printed.
        EXPECT_EQ(printed.find('\n'), printed.size() - 1) << "more than one line: " << printed;
    }
    EXPECT_EQ(start.window->log, c.window_log);

    // setup placed AppState in the backend's registry.
    AppState& state = app_state(start.backend->registry);
    EXPECT_EQ(*state.currentConfig.lock(), c.expected);
    // resyncPending starts equal to the loaded random flag.
    EXPECT_EQ(*state.resyncPending.lock(), c.expected.random);
    // The wallpaper read at start is saved in every case, whatever became of the config.
    EXPECT_EQ(*state.savedWallpaper.lock(), fs::path("/walls/start.png"));

    // Only an absent file is replaced by the defaults; an existing file, even an unparsable one,
    // is left byte for byte, and a folder stays a folder.
    if (!c.file) {
        EXPECT_EQ(read_file(file), *config_to_pretty_json(default_config()))
            << "the default file was not written";
    } else if (c.file == "/") {
        EXPECT_TRUE(fs::is_directory(file));
    } else {
        EXPECT_EQ(read_file(file), *c.file) << "setup rewrote an existing file";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SetupLoad, ::testing::ValuesIn(kLoadCases), testing_support::CaseName());

TEST(SetupApp, ReadsTheWallpaperBeforeTheConfigurationIsTouched) {
    TempFolder folder;
    Start start(folder.path());
    // The folder starts empty and setup writes the default file when none exists, so this check
    // fails if the wallpaper is read only after that file is written.
    start.platform.get_current_wallpaper = [&]() -> std::optional<fs::path> {
        EXPECT_FALSE(fs::exists(folder.path() / "config.json")) << "the default file came first";
        return fs::path("/walls/start.png");
    };
    start.setup();
    ASSERT_TRUE(start.result);
    EXPECT_EQ(*app_state(start.backend->registry).savedWallpaper.lock(), fs::path("/walls/start.png"));
}

TEST(SetupApp, AnUnreadableWallpaperSavesNothing) {
    TempFolder folder;
    Start start(folder.path());
    start.start_wallpaper = std::nullopt;
    start.setup();
    ASSERT_TRUE(start.result);
    // A failed wallpaper read leaves savedWallpaper empty, and setup still succeeds.
    EXPECT_FALSE(app_state(start.backend->registry).savedWallpaper.lock()->has_value());
}

TEST(SetupApp, TheDefaultFileThatCannotBeWrittenIsReportedAndTheDefaultsServe) {
    TempFolder folder;
    // The executable points into a folder that does not exist, so writing the default file fails.
    Start start(folder.path() / "gone");
    const std::string printed = start.setup();
    ASSERT_TRUE(start.result);
    const std::string notice =
        "config.json not found. Creating default config.\nfailed to create config.json: ";
    EXPECT_EQ(printed.rfind(notice, 0), 0u) << printed;
    // Two lines: the not-found notice and the write failure; the defaults stay in use.
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 2) << printed;
    EXPECT_EQ(*app_state(start.backend->registry).currentConfig.lock(), default_config());
}

TEST(SetupApp, WithoutAMainWindowNoSizeIsAsked) {
    TempFolder folder;
    write_file(folder.path() / "config.json", *config_to_pretty_json(sized(stored_config(), 1000, 700)));
    Start start(folder.path());
    auto stray = std::make_shared<FakeWindow>("other");
    // The main label now maps to a window of another label; neither it nor the original window is
    // asked for a size.
    start.backend->windows["muralto_desk"] = stray;
    start.setup();
    ASSERT_TRUE(start.result);
    EXPECT_TRUE(stray->log.empty());
    EXPECT_TRUE(start.window->log.empty());
}

// What the stored size becomes on a monitor whose work area is `area` (nothing: the shell cannot tell).
TEST(SetupApp, StoredSizeComesBackOnlyWithinTheWorkArea) {
    struct Case {
        const char* name;
        std::uint32_t width, height;
        std::optional<tessel::PhysicalSize> area;
        Log window_log;
    } cases[] = {
        {"fits", 1000, 700, tessel::PhysicalSize{1280, 800}, {"set_size 1000x700"}},
        {"larger than the monitor", 100000, 100000, tessel::PhysicalSize{1280, 800}, {"set_size 1280x800"}},
        {"the largest stored number",
         4294967295u,
         4294967295u,
         tessel::PhysicalSize{2560, 1440},
         {"set_size 2560x1440"}},
        {"one side too large", 3000, 500, tessel::PhysicalSize{1280, 800}, {"set_size 1280x500"}},
        {"below the minimum", 10, 4294967295u, tessel::PhysicalSize{1280, 800}, {"set_size 400x800"}},
        {"a monitor smaller than the minimum",
         1000,
         700,
         tessel::PhysicalSize{320, 240},
         {"set_size 400x300"}},
        {"no work area known", 1000, 700, std::nullopt, {}},
    };
    for (const auto& c : cases) {
        TempFolder folder;
        write_file(folder.path() / "config.json",
                   *config_to_pretty_json(sized(stored_config(), c.width, c.height)));
        Start start(folder.path());
        start.window->area = c.area;
        start.setup();
        ASSERT_TRUE(start.result) << c.name;
        EXPECT_EQ(start.window->log, c.window_log) << c.name;
        // Clamping changes only the window; the config keeps the stored width.
        EXPECT_EQ(app_state(start.backend->registry).currentConfig.lock()->windowWidth, c.width)
            << c.name << ": the stored value itself is kept";
    }
}

TEST(SetupApp, NoExecutablePathIsAFatalStop) {
    // "/" is never read: the executable path fails first.
    Start start("/");
    start.platform.exe_path = []() -> std::expected<fs::path, std::error_code> {
        return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
    };
    try {
        start.setup();
        FAIL() << "no fatal stop";
    } catch (const tessel::FatalStop& stop) {
        // setup_app throws FatalStop whose message starts with this prefix.
        EXPECT_EQ(std::string(stop.what()).rfind("failed to get current_exe: ", 0), 0u) << stop.what();
    }
    (void)::testing::internal::GetCapturedStderr();
    // No AppState is registered, so the stop comes before the state exists.
    EXPECT_EQ(start.backend->registry.try_get<AppState>(), nullptr);
}

// ---- the tray ----

TEST(SetupApp, CreatesTheTrayWithShowSeparatorQuitAndTheWindowIcon) {
    TempFolder folder;
    Start start(folder.path());
    start.setup();
    ASSERT_TRUE(start.result) << start.result.error();
    ASSERT_EQ(start.backend->trays.size(), 1u);
    const tessel::TrayIconDesc& desc = start.backend->trays.front();
    ASSERT_TRUE(desc.menu);
    // Entries compare as a whole and in order: show, a separator, then quit.
    const std::vector<tessel::MenuEntry> expected{
        tessel::MenuItem{"show", "表示", true, std::nullopt},
        tessel::Separator{},
        tessel::MenuItem{"quit", "閉じる", true, std::nullopt},
    };
    EXPECT_EQ(desc.menu->entries, expected);
    // The tray takes the backend's default window icon and is given no id or tooltip.
    EXPECT_EQ(desc.icon, start.backend->icon);
    EXPECT_FALSE(desc.id);
    EXPECT_FALSE(desc.tooltip);
    EXPECT_NE(start.backend->registry.try_get<tessel::TrayIcon>(), nullptr) << "the tray icon was not kept";
}

TEST(SetupApp, TheTrayCallbacksReachTheHandlers) {
    TempFolder folder;
    Start start(folder.path());
    start.setup();
    ASSERT_TRUE(start.result);
    tessel::TrayIconDesc& desc = start.backend->trays.front();

    auto tray = start.backend->registry.try_get<tessel::TrayIcon>();
    ASSERT_NE(tray, nullptr);
    tessel::tray_event::DoubleClick left;
    // With the fake window's defaults, a double-click queries visibility and minimization, then
    // hides the window.
    desc.on_tray_icon_event(*tray, left);
    EXPECT_EQ(start.window->log, (Log{"is_visible", "is_minimized", "hide"}));

    // quit puts the start wallpaper back through the handlers' setter and exits with code 0.
    desc.on_menu_event(start.app, {"quit"});
    EXPECT_EQ(start.wallpapers_set, std::vector<fs::path>{"/walls/start.png"});
    EXPECT_EQ(start.backend->exit_codes, std::vector<int>{0});
}

TEST(SetupApp, AMenuThatCannotBeMadeIsReturnedAsTheError) {
    TempFolder folder;
    Start start(folder.path());
    // With loop_thread false the fake cannot build the menu, so setup returns an error and no tray
    // is made.
    start.backend->loop_thread = false;
    start.setup();
    ASSERT_FALSE(start.result);
    EXPECT_FALSE(start.result.error().empty());
    EXPECT_TRUE(start.backend->trays.empty());
    // Nothing is undone: the state was registered before the menu was made.
    EXPECT_NE(start.backend->registry.try_get<AppState>(), nullptr);
}

TEST(SetupApp, ATrayThatCannotBeMadeIsReturnedAsTheError) {
    TempFolder folder;
    Start start(folder.path());
    // Tray creation fails with this text, which comes back unchanged as setup's error; no TrayIcon
    // is stored.
    start.backend->tray_error = "no tray";
    start.setup();
    ASSERT_FALSE(start.result);
    EXPECT_EQ(start.result.error(), "no tray");
    EXPECT_EQ(start.backend->registry.try_get<tessel::TrayIcon>(), nullptr);
}

TEST(SetupApp, NoDefaultWindowIconIsAFatalStop) {
    TempFolder folder;
    Start start(folder.path());
    // Without a default window icon setup throws; the open capture is closed afterwards.
    start.backend->icon = std::nullopt;
    EXPECT_THROW(start.setup(), tessel::FatalStop);
    (void)::testing::internal::GetCapturedStderr();
}

// ---- the start-up record ----

const WallpaperRecord kUsersRecord{{"/walls/users.png", {{"picture-uri", "file:///walls/users.png"}}},
                                   "/walls/start.png"};

struct RecordCase {
    const char* name;
    std::optional<std::string> record_text; // beside config.json before the start; nothing: no file
    bool record_is_a_folder;
    bool adopt_succeeds;
    fs::path saved;                      // what the run puts back
    std::vector<FoundWallpaper> adopted; // taken from the record
};

// The startup entry is adopted only when the record's last path is the desktop's, a doubled
// separator counting as equal. A stale, malformed, cut, oversized or folder record is ignored and
// the desktop's wallpaper saved. A failed adoption is still attempted but saves the desktop's
// wallpaper.
const RecordCase kRecordCases[] = {
    {"no record: what the desktop shows", std::nullopt, false, true, "/walls/start.png", {}},
    {"the desktop shows the record's last picture: the record's start-up wallpaper",
     wallpaper_record_json(kUsersRecord),
     false,
     true,
     "/walls/users.png",
     {kUsersRecord.startup}},
    {"the same path spelled with a doubled separator",
     wallpaper_record_json({kUsersRecord.startup, "/walls//start.png"}),
     false,
     true,
     "/walls/users.png",
     {kUsersRecord.startup}},
    {"stale: the user changed the wallpaper since",
     wallpaper_record_json({kUsersRecord.startup, "/walls/other.png"}),
     false,
     true,
     "/walls/start.png",
     {}},
    {"unreadable: not a record",
     std::string("{\"startup\": 1, \"last\": \"/walls/start.png\"}"),
     false,
     true,
     "/walls/start.png",
     {}},
    {"unreadable: cut short",
     wallpaper_record_json(kUsersRecord).substr(0, 30),
     false,
     true,
     "/walls/start.png",
     {}},
    {"unreadable: far too large for a record",
     std::string(200000, ' ') + wallpaper_record_json(kUsersRecord),
     false,
     true,
     "/walls/start.png",
     {}},
    {"unreadable: a folder of that name", std::nullopt, true, true, "/walls/start.png", {}},
    {"settings this system cannot take",
     wallpaper_record_json(kUsersRecord),
     false,
     false,
     "/walls/start.png",
     {kUsersRecord.startup}},
};

class SetupRecord : public ::testing::TestWithParam<RecordCase> {};

TEST_P(SetupRecord, TheWallpaperToPutBackComesFromTheRecordOnlyWhenTheDesktopShowsItsLastPicture) {
    const RecordCase& c = GetParam();
    TempFolder folder;
    // The record lives in the same folder as config.json.
    const fs::path record_file = folder.path() / kWallpaperRecordName;
    if (c.record_text)
        write_file(record_file, *c.record_text);
    if (c.record_is_a_folder)
        fs::create_directory(record_file);
    Start start(folder.path());
    start.adopt_succeeds = c.adopt_succeeds;
    start.setup();
    ASSERT_TRUE(start.result);
    AppState& state = app_state(start.backend->registry);
    EXPECT_EQ(*state.savedWallpaper.lock(), c.saved);
    EXPECT_EQ(start.adopted, c.adopted);
    // Setup only decides what to put back; it sets nothing.
    EXPECT_TRUE(start.wallpapers_set.empty()) << "start-up sets nothing";

    // With a folder in the record's place no record can be written, so the rest is skipped.
    if (c.record_is_a_folder)
        return;
    // The first picture the program sets is recorded, with the wallpaper this run puts back.
    ASSERT_TRUE(state.wallpaperChanges.begin_change(fs::path("/pics/a.png")));
    state.wallpaperChanges.end_change();
    const auto written = read_wallpaper_record(record_file);
    ASSERT_TRUE(written);
    EXPECT_EQ(written->last, "/pics/a.png");
    EXPECT_EQ(written->startup.text, c.saved.string());
    // Settings come from the record when it was adopted, otherwise from what found_wallpaper
    // reported.
    EXPECT_EQ(written->startup.settings,
              c.saved == "/walls/users.png" ? kUsersRecord.startup.settings : start.start_settings);
}

INSTANTIATE_TEST_SUITE_P(Cases, SetupRecord, ::testing::ValuesIn(kRecordCases), testing_support::CaseName());

TEST(SetupApp, WithoutAWallpaperAtStartUpNoRecordIsKept) {
    TempFolder folder;
    Start start(folder.path());
    start.start_wallpaper = std::nullopt;
    start.setup();
    ASSERT_TRUE(start.result);
    AppState& state = app_state(start.backend->registry);
    // With nothing saved at start there is nothing to restore, so a change writes no record.
    ASSERT_TRUE(state.wallpaperChanges.begin_change(fs::path("/pics/a.png")));
    state.wallpaperChanges.end_change();
    EXPECT_FALSE(fs::exists(folder.path() / kWallpaperRecordName));
}

TEST(HandleRunEvent, TheRecordGoesOnlyOnceTheWallpaperIsBack) {
    for (const bool back : {true, false}) {
        SCOPED_TRACE(back ? "put back" : "the set failed");
        TempFolder folder;
        Start start(folder.path());
        start.setup();
        ASSERT_TRUE(start.result);
        AppState& state = app_state(start.backend->registry);
        ASSERT_TRUE(state.wallpaperChanges.begin_change(fs::path("/pics/a.png")));
        state.wallpaperChanges.end_change();
        // The record exists once the first change has ended.
        ASSERT_TRUE(fs::exists(folder.path() / kWallpaperRecordName));
        start.sets_succeed = back;
        start.request_exit();
        EXPECT_EQ(start.wallpapers_set, std::vector<fs::path>{"/walls/start.png"});
        // On exit the record is removed only if the set succeeded, so a failed put-back leaves it
        // for the next start.
        EXPECT_EQ(fs::exists(folder.path() / kWallpaperRecordName), !back);
        // Nothing is set once the put-back has begun.
        EXPECT_FALSE(state.wallpaperChanges.begin_change(fs::path("/pics/b.png")));
    }
}

// ---- a start-up wallpaper that the system rewrites ----

// The desktop as Windows shows a picture chosen in Settings: from TranscodedWallpaper in the Themes folder
// of the roaming application data folder, here a folder of the test's that a fake of the system's calls
// names. The file holds `users`; the program's pictures are other bytes. The program has run there before.
struct RewrittenDesktop {
    // roaming is declared before file, so it is ready when file is built from it.
    explicit RewrittenDesktop(const fs::path& folder)
        : roaming(folder / "Roaming"),
          file(roaming / "Microsoft" / "Windows" / "Themes" / "TranscodedWallpaper") {
        // A stored config is written so the start loads it rather than creating defaults.
        write_file(folder / "config.json", *config_to_pretty_json(stored_config()));
        fs::create_directories(file.parent_path());
        write_file(file, users);
        // The fake's roaming folder lies in the test folder, and its case comparison is exact.
        calls.roaming_app_data = [this] { return std::optional(roaming.u16string()); };
        calls.same_ignoring_case = [](std::u16string_view a, std::u16string_view b) { return a == b; };
    }

    // The start in `start` finds this desktop.
    void shown_by(Start& start) {
        // The desktop reports the system file with no settings, and rewritten_wallpaper asks
        // is_rewritten_wallpaper_win32 with the fake calls whether a path is that file.
        start.start_wallpaper = file;
        start.start_settings = {};
        start.platform.rewritten_wallpaper = [this](std::string_view text) {
            return is_rewritten_wallpaper_win32(calls, text);
        };
    }

    // What Windows does with every picture set.
    void rewrite(std::string_view picture) const { write_file(file, picture); }

    // The contents the system file holds at the start, taken as the user's picture.
    std::string users = "\xFF\xD8\xFF\xE0 the user's own picture";
    fs::path roaming;
    fs::path file;
    Win32WallpaperCalls calls;
};

// Everything in `folder` but its own folders, by name.
std::vector<std::string> files_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (!entry.is_directory())
            names.push_back(entry.path().filename().string());
    }
    // Sorted, so comparisons do not depend on directory order.
    std::ranges::sort(names);
    return names;
}

// The picture's own bytes name the copy, as the system reads it by its content.
TEST(SetupApp, ARewrittenWallpaperIsCopiedAsideAndTheCopyGoesBack) {
    const struct {
        const char* name;
        std::string bytes;
        const char* copy;
    } cases[] = {
        {"jpeg", "\xFF\xD8\xFF\xE1 exif", "startup-wallpaper.jpg"},
        {"png", "\x89PNG\r\n\x1A\n\0\0\0\rIHDR"s, "startup-wallpaper.png"},
        {"bmp", "BM6\0\0\0"s, "startup-wallpaper.bmp"},
        {"another kind", "GIF89a", "startup-wallpaper"},
        {"a png cut short", "\x89PN", "startup-wallpaper"},
        {"nothing in it", "", "startup-wallpaper"},
        {"larger than a piece of the copy", "BM" + std::string(3 * kCopyPiece + 5, '\x7F'),
         "startup-wallpaper.bmp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        RewrittenDesktop desktop(folder.path());
        // users and the system file both hold the case's bytes.
        desktop.users = c.bytes;
        desktop.rewrite(c.bytes);
        Start start(folder.path());
        desktop.shown_by(start);
        // Nothing is printed when the copy succeeds.
        EXPECT_EQ(start.setup(), "");
        ASSERT_TRUE(start.result);
        const fs::path copy = folder.path() / c.copy;
        AppState& state = app_state(start.backend->registry);
        EXPECT_EQ(*state.savedWallpaper.lock(), copy);
        EXPECT_EQ(read_file(copy), c.bytes);
        // Only config.json and the copy are left: no temporary and, before any change, no record.
        EXPECT_EQ(files_in(folder.path()), (std::vector<std::string>{"config.json", c.copy}));

        ASSERT_TRUE(state.wallpaperChanges.begin_change(fs::path("/pics/a.png")));
        state.wallpaperChanges.end_change();
        // After the program's picture overwrites the system file, exit sets the copy, whose bytes
        // are unchanged.
        desktop.rewrite("the program's picture");
        start.request_exit();
        EXPECT_EQ(start.wallpapers_set, std::vector<fs::path>{copy});
        EXPECT_EQ(read_file(copy), c.bytes);
    }
}

// Without a copy the program goes on as it did before there was one, and says why.
TEST(SetupApp, ACopyThatCannotBeMadeIsReportedAndTheFileFoundGoesBack) {
    const struct {
        const char* name;
        std::function<void(const RewrittenDesktop&, const fs::path& folder)> make;
        const char* cause; // a part of the line
    } cases[] = {
        {"the file is not there", [](const RewrittenDesktop& d, const fs::path&) { fs::remove(d.file); },
         "No such file or directory"},
        {"a folder of that name",
         [](const RewrittenDesktop& d, const fs::path&) {
             fs::remove(d.file);
             fs::create_directory(d.file);
         },
         "Is a directory"},
        {"larger than any wallpaper",
         [](const RewrittenDesktop& d, const fs::path&) {
             // One byte above kLargestWallpaperCopy is refused.
             fs::resize_file(d.file, kLargestWallpaperCopy + 1);
         },
         "larger than"},
        {"a folder where the copy goes",
         [](const RewrittenDesktop&, const fs::path& folder) {
             // A folder sits on the name the copy of this desktop's file would take.
             fs::create_directory(folder / "startup-wallpaper.jpg");
         },
         "Is a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        RewrittenDesktop desktop(folder.path());
        c.make(desktop, folder.path());
        Start start(folder.path());
        desktop.shown_by(start);
        const std::string printed = start.setup();
        ASSERT_TRUE(start.result);
        // One line that starts with this prefix and contains the cause.
        EXPECT_EQ(printed.rfind("failed to copy the wallpaper found at start-up: ", 0), 0u) << printed;
        EXPECT_NE(printed.find(c.cause), std::string::npos) << printed;
        EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;
        // savedWallpaper falls back to the system file itself.
        EXPECT_EQ(*app_state(start.backend->registry).savedWallpaper.lock(), desktop.file);
        // files_in skips folders, so a folder placed by the case does not show; no copy or
        // temporary file is left.
        EXPECT_EQ(files_in(folder.path()), std::vector<std::string>{"config.json"})
            << "a copy or its temporary";
    }
}

// A run that ends without putting the wallpaper back leaves the record: the next start puts back the copy,
// which still holds the user's picture, and makes none of the file that now holds the program's.
TEST(SetupApp, AfterACrashTheRecordBringsBackTheCopy) {
    TempFolder folder;
    RewrittenDesktop desktop(folder.path());
    const fs::path copy = folder.path() / "startup-wallpaper.jpg";
    {
        Start crashed(folder.path());
        desktop.shown_by(crashed);
        crashed.setup();
        ASSERT_TRUE(crashed.result);
        AppState& state = app_state(crashed.backend->registry);
        ASSERT_TRUE(state.wallpaperChanges.begin_change(fs::path("/pics/a.png")));
        state.wallpaperChanges.end_change();
        desktop.rewrite("\xFF\xD8\xFF the program's picture");
    }
    const auto record = read_wallpaper_record(folder.path() / kWallpaperRecordName);
    ASSERT_TRUE(record);
    // The record names the copy as the startup wallpaper.
    EXPECT_EQ(record->startup.text, copy.string());

    Start restarted(folder.path());
    desktop.shown_by(restarted);
    // The restart finds on the desktop the picture the record lists as last, so the record's copy
    // is adopted while the system file holds the program's picture.
    restarted.start_wallpaper = fs::path("/pics/a.png");
    // Nothing is printed: no new copy is attempted.
    EXPECT_EQ(restarted.setup(), "");
    ASSERT_TRUE(restarted.result);
    EXPECT_EQ(*app_state(restarted.backend->registry).savedWallpaper.lock(), copy);
    EXPECT_EQ(read_file(copy), desktop.users);
    restarted.request_exit();
    EXPECT_EQ(restarted.wallpapers_set, std::vector<fs::path>{copy});
    EXPECT_EQ(read_file(copy), desktop.users);
}

// Once the copy is back on the desktop it is the user's wallpaper: a start that finds it keeps it as it
// is; only a new picture in the system's own file makes a new copy.
TEST(SetupApp, TheCopyOnTheDesktopIsKeptAsItIs) {
    TempFolder folder;
    RewrittenDesktop desktop(folder.path());
    const fs::path copy = folder.path() / "startup-wallpaper.jpg";
    {
        Start first(folder.path());
        desktop.shown_by(first);
        first.setup();
        ASSERT_TRUE(first.result);
        // The first run puts the copy back on exit.
        first.request_exit();
        ASSERT_EQ(first.wallpapers_set, std::vector<fs::path>{copy});
    }
    // The system rewrites its file from the copy.
    desktop.rewrite("\xFF\xD8\xFF the copy as the system transcoded it");

    Start second(folder.path());
    desktop.shown_by(second);
    // The desktop now reports the copy itself, so it is saved as it is and keeps the user's bytes.
    second.start_wallpaper = copy;
    EXPECT_EQ(second.setup(), "");
    ASSERT_TRUE(second.result);
    EXPECT_EQ(*app_state(second.backend->registry).savedWallpaper.lock(), copy);
    EXPECT_EQ(read_file(copy), desktop.users);
    EXPECT_EQ(files_in(folder.path()), (std::vector<std::string>{"config.json", "startup-wallpaper.jpg"}));

    // The user has chosen another picture in Settings since.
    const std::string chosen = "\xFF\xD8\xFF another picture of the user's";
    // The desktop shows the system file again with new content, so a new copy replaces the old one
    // under the same name.
    desktop.rewrite(chosen);
    Start third(folder.path());
    desktop.shown_by(third);
    third.setup();
    ASSERT_TRUE(third.result);
    EXPECT_EQ(*app_state(third.backend->registry).savedWallpaper.lock(), copy);
    EXPECT_EQ(read_file(copy), chosen);
}

// ---- run events ----

TEST(HandleRunEvent, AnExitRequestPutsTheSavedWallpaperBackAndLetsTheExitProceed) {
    // With nothing saved the exit sets nothing; either way the exit request goes ahead.
    for (const bool saved : {true, false}) {
        SCOPED_TRACE(saved ? "saved" : "nothing saved");
        TempFolder folder;
        Start start(folder.path());
        if (!saved)
            start.start_wallpaper = std::nullopt;
        start.setup();
        ASSERT_TRUE(start.result);
        tessel::run_event::ExitRequested request{0, {}};
        tessel::RunEvent event = request;
        handle_run_event(start.app, event, start.platform);
        EXPECT_EQ(start.wallpapers_set,
                  saved ? std::vector<fs::path>{"/walls/start.png"} : std::vector<fs::path>{});
        EXPECT_FALSE(request.request.is_prevented());
    }
}

TEST(HandleRunEvent, AnExitRequestRecordsTheResizeThatHasNotSettledYet) {
    TempFolder folder;
    Start start(folder.path());
    start.setup();
    ASSERT_TRUE(start.result);
    std::vector<std::function<void()>> timers;
    HandlerPlatform handlers = start.platform.handlers;
    // Resized hands its save to run_later; the timer is kept but never run, so the size is still
    // pending at exit.
    handlers.run_later = [&timers](std::chrono::milliseconds, std::function<void()> work) {
        timers.push_back(std::move(work));
    };
    // The size the window reports when the resize is handled.
    start.window->size = {1111, 777};
    handle_window_event(*start.window, tessel::window_event::Resized{}, start.backend->registry, handlers);
    ASSERT_EQ(timers.size(), 1u);
    tessel::RunEvent event = tessel::run_event::ExitRequested{0, {}};
    handle_run_event(start.app, event, start.platform);
    const AppConfig config = *app_state(start.backend->registry).currentConfig.lock();
    // Exit records the pending size both in the current config and in the file.
    EXPECT_EQ(config.windowWidth, 1111u);
    EXPECT_EQ(config.windowHeight, 777u);
    EXPECT_NE(read_file(folder.path() / "config.json").find("\"windowWidth\": 1111"), std::string::npos);
}

TEST(HandleRunEvent, OtherEventsDoNothing) {
    TempFolder folder;
    Start start(folder.path());
    start.setup();
    ASSERT_TRUE(start.result);
    // Every other event kind, including a quit menu event and a double-click delivered as run
    // events, leaves wallpaper, exit and window untouched, unlike the same inputs given to the
    // tray's own callbacks.
    tessel::RunEvent events[] = {
        tessel::run_event::Exit{},
        tessel::run_event::Resumed{},
        tessel::run_event::MainEventsCleared{},
        tessel::run_event::WindowEvent{"muralto_desk", tessel::window_event::Focused{true}},
        tessel::run_event::MenuEvent{{"quit"}},
        tessel::run_event::TrayIconEvent{tessel::tray_event::DoubleClick{}},
    };
    for (auto& event : events)
        handle_run_event(start.app, event, start.platform);
    EXPECT_TRUE(start.wallpapers_set.empty());
    EXPECT_TRUE(start.backend->exit_codes.empty());
    EXPECT_TRUE(start.window->log.empty());
}

} // namespace
} // namespace muralto
