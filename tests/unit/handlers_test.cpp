/*
 * Drives the window-event, tray-menu and tray-icon handlers against logging windows, a backend
 * with a real state registry, and temporary folders. platform_in points the executable path into a
 * temporary folder, so config.json is read and written there, and it collects wallpaper calls.
 * Resize cases check that the window's own answers are merged into the file's settings and into
 * AppState's currentConfig, or that both stay as they were. With a PendingResize registered and
 * run_later captured by Later, a burst waits for its last timer, records on a worker, and is
 * awaited with wait_for_records. Tray cases check which window calls and exit codes each menu id
 * and icon event produce.
 */
#include "handlers.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "app_state.hpp"
#include "case_name.hpp"
#include "commands.hpp"
#include "config/config.hpp"
#include "fake_app.hpp"
#include "file_text.hpp"
#include "temp_folder.hpp"

namespace muralto {
namespace {

namespace fs = std::filesystem;
using testing_support::FakeBackend;
using testing_support::FakeTray;
using testing_support::FakeWindow;
using Log = std::vector<std::string>;
using testing_support::read_file;
using testing_support::TempFolder;
using testing_support::write_file;

// exe_path always answers exe_folder/muralto_desk, so the handlers find config.json in exe_folder.
// run_later is left unset here. The resize cases that use this platform alone see the size
// recorded during the handle_window_event call itself.
HandlerPlatform platform_in(const fs::path& exe_folder, std::vector<fs::path>* wallpapers = nullptr) {
    HandlerPlatform platform;
    platform.exe_path = [exe = exe_folder / "muralto_desk"]() -> std::expected<fs::path, std::error_code> {
        return exe;
    };
    platform.set_wallpaper = [wallpapers](const fs::path& path) {
        if (wallpapers)
            wallpapers->push_back(path);
    };
    return platform;
}

// It differs from the defaults in four fields, so a test can tell whether a record kept the file's
// own settings or fell back to the defaults.
AppConfig edited_config() {
    AppConfig config = default_config();
    config.interval = 30;
    config.random = false;
    config.startDt = "08:00";
    config.fileTargets = {"/pics/a.png", "/pics/b.jpg"};
    return config;
}

AppConfig with_window(AppConfig config, std::uint32_t width, std::uint32_t height, bool minimized) {
    config.windowWidth = width;
    config.windowHeight = height;
    config.windowMinimized = minimized;
    return config;
}

// ---- close request ----

// The window goes to the tray only where a tray shows the icon; otherwise it is minimized, so that it
// can still be found.
TEST(HandleWindowEvent, CloseHidesOrMinimizesAndCancelsTheCloseEvenWhenThatFails) {
    enum class Tray { None, Unseen, Shown };
    struct Case {
        const char* name;
        Tray tray;
        Log log;
    } const cases[] = {
        {"no tray icon", Tray::None, {"minimize"}},
        {"a tray icon nobody shows", Tray::Unseen, {"minimize"}},
        {"a tray icon in a tray", Tray::Shown, {"hide"}},
    };
    for (const Case& c : cases) {
        // Each case runs with window operations succeeding and failing. The log is the same either
        // way, and the close is prevented in both.
        for (const bool fails : {false, true}) {
            auto backend = testing_support::make_backend();
            tessel::StateRegistry& registry = backend->registry;
            if (c.tray != Tray::None) {
                auto tray = std::make_shared<FakeTray>(backend);
                tray->embedded = c.tray == Tray::Shown;
                registry.emplace<tessel::TrayIcon>(tray);
            }
            FakeWindow window("muralto_desk");
            window.fail_operations = fails;
            tessel::window_event::CloseRequested close;
            handle_window_event(window, close, registry);
            EXPECT_EQ(window.log, c.log) << c.name << ", fails: " << fails;
            EXPECT_TRUE(close.request.is_prevented()) << c.name << ", fails: " << fails;
        }
    }
}

// Moves, focus, scale, drag-and-drop, theme and destroy events call nothing on the window. They
// create no config file and leave currentConfig as it was.
TEST(HandleWindowEvent, OtherEventsTouchNothing) {
    TempFolder folder;
    tessel::StateRegistry registry;
    registry.emplace<AppState>(edited_config(), std::nullopt);
    FakeWindow window("muralto_desk");
    const tessel::WindowEvent events[] = {
        tessel::window_event::Moved{{10, 10}},
        tessel::window_event::Destroyed{},
        tessel::window_event::Focused{true},
        tessel::window_event::ScaleFactorChanged{2.0, {1840, 1360}},
        tessel::window_event::DragDrop{tessel::drag_drop::Leave{}},
        tessel::window_event::ThemeChanged{},
    };
    for (const auto& event : events)
        handle_window_event(window, event, registry, platform_in(folder.path()));
    EXPECT_TRUE(window.log.empty());
    EXPECT_FALSE(fs::exists(folder.path() / "config.json"));
    EXPECT_EQ(*app_state(registry).currentConfig.lock(), edited_config());
}

// ---- resize ----

enum class FileBefore { Absent, Edited, Unparsable, Folder };

// One resize scenario. minimized_answers feeds the window's queue, one answer per is_minimized
// query. The expected queries show that the handling asks is_minimized, then inner_size, then
// is_minimized again, and stops early on a minimized window or a missing size.
struct ResizeCase {
    const char* name;
    FileBefore file;
    std::deque<std::optional<bool>> minimized_answers; // nothing: the query fails
    bool fail_inner_size;
    // What the file and currentConfig hold afterwards; nothing: both unchanged.
    std::optional<AppConfig> recorded;
    Log queries;
};

// It differs from the defaults only in interval 5, so currentConfig still equal to kRunning shows
// nothing was recorded. Any recorded config is built from the file or the defaults and differs
// from it.
const AppConfig kRunning = [] {
    AppConfig config = default_config();
    config.interval = 5;
    return config;
}();

// Trace of "minimized between the two questions": the first answer is false, so the size 1000 x
// 700 is read. The second answer is true, so the record keeps that size with windowMinimized true.
const ResizeCase kResizeCases[] = {
    {"first resize creates the file from the defaults",
     FileBefore::Absent,
     {false, false},
     false,
     with_window(default_config(), 1000, 700, false),
     {"is_minimized", "inner_size", "is_minimized"}},
    {"the file's own settings reach currentConfig",
     FileBefore::Edited,
     {false, false},
     false,
     with_window(edited_config(), 1000, 700, false),
     {"is_minimized", "inner_size", "is_minimized"}},
    {"a minimized window is not recorded", FileBefore::Edited, {true}, false, std::nullopt, {"is_minimized"}},
    {"minimized between the two questions",
     FileBefore::Edited,
     {false, true},
     false,
     with_window(edited_config(), 1000, 700, true),
     {"is_minimized", "inner_size", "is_minimized"}},
    {"failing minimized questions count as not minimized",
     FileBefore::Edited,
     {std::nullopt, std::nullopt},
     false,
     with_window(edited_config(), 1000, 700, false),
     {"is_minimized", "inner_size", "is_minimized"}},
    {"no inner size ends the handling",
     FileBefore::Edited,
     {false},
     true,
     std::nullopt,
     {"is_minimized", "inner_size"}},
    {"an unparsable file is left alone",
     FileBefore::Unparsable,
     {false, false},
     false,
     std::nullopt,
     {"is_minimized", "inner_size", "is_minimized"}},
    {"an unreadable file is left alone",
     FileBefore::Folder,
     {false, false},
     false,
     std::nullopt,
     {"is_minimized", "inner_size", "is_minimized"}},
};

// Lets gtest print a failing case by its name instead of its bytes.
void PrintTo(const ResizeCase& c, std::ostream* out) {
    *out << c.name;
}

class Resize : public ::testing::TestWithParam<ResizeCase> {};

TEST_P(Resize, RecordsTheInnerSizeOrLeavesEverythingAsItWas) {
    const ResizeCase& c = GetParam();
    TempFolder folder;
    const fs::path file = folder.path() / "config.json";
    std::string before;
    // The Folder case puts a directory where config.json should be, so reading it fails while the
    // path still exists.
    switch (c.file) {
    case FileBefore::Absent:
        break;
    case FileBefore::Edited:
        before = *config_to_pretty_json(edited_config());
        break;
    case FileBefore::Unparsable:
        before = "{\"interval\": 5,";
        break;
    case FileBefore::Folder:
        fs::create_directory(file);
        break;
    }
    // Absent and Folder leave `before` empty, so no file is written for them.
    if (!before.empty())
        write_file(file, before);

    tessel::StateRegistry registry;
    registry.emplace<AppState>(kRunning, std::nullopt);
    FakeWindow window("muralto_desk");
    window.size = {1000, 700};
    window.minimized_answers = c.minimized_answers;
    window.fail_inner_size = c.fail_inner_size;

    // The size the event carries is not the one recorded: the window is asked.
    handle_window_event(window, tessel::window_event::Resized{{1, 1}}, registry, platform_in(folder.path()));

    EXPECT_EQ(window.log, c.queries);
    AppState& state = app_state(registry);
    if (c.recorded) {
        EXPECT_EQ(read_file(file), *config_to_pretty_json(*c.recorded));
        EXPECT_EQ(*state.currentConfig.lock(), *c.recorded);
    } else {
        if (c.file == FileBefore::Absent) {
            EXPECT_FALSE(fs::exists(file));
        }
        if (!before.empty()) {
            EXPECT_EQ(read_file(file), before);
        }
        if (c.file == FileBefore::Folder) {
            EXPECT_TRUE(fs::is_directory(file));
        }
        EXPECT_EQ(*state.currentConfig.lock(), kRunning);
    }
    // After emplacing, resyncPending holds the running config's random flag, and a resize must
    // leave it so.
    EXPECT_EQ(*state.resyncPending.lock(), kRunning.random) << "a resize must not touch the resync flag";
}

// Each instance is named by testing_support::CaseName.
INSTANTIATE_TEST_SUITE_P(Cases, Resize, ::testing::ValuesIn(kResizeCases), testing_support::CaseName());

// The resize writes the file but must not notify wakeNotifier. A poll that is not ready shows no
// signal is waiting. forget_waker drops the waker the poll registered before `waker` goes out of
// scope.
TEST(HandleWindowEvent, ResizeDoesNotWakeTheScheduler) {
    TempFolder folder;
    tessel::StateRegistry registry;
    registry.emplace<AppState>(kRunning, std::nullopt);
    FakeWindow window("muralto_desk");
    handle_window_event(window, tessel::window_event::Resized{}, registry, platform_in(folder.path()));
    ASSERT_TRUE(fs::exists(folder.path() / "config.json"));
    tessel::Waker waker;
    auto wait = app_state(registry).wakeNotifier.notified();
    EXPECT_FALSE(wait.poll(waker)) << "a resize left a wake-up signal behind";
    wait.forget_waker();
}

// The missing folder means no file is read, so the defaults are used and the write fails.
// currentConfig still becomes the defaults at 800 x 600.
TEST(HandleWindowEvent, AFailedWriteStillReplacesCurrentConfig) {
    TempFolder folder;
    tessel::StateRegistry registry;
    registry.emplace<AppState>(kRunning, std::nullopt);
    FakeWindow window("muralto_desk");
    window.size = {800, 600};
    // The executable's folder does not exist: the file counts as absent and cannot be written.
    handle_window_event(window, tessel::window_event::Resized{}, registry,
                        platform_in(folder.path() / "gone"));
    EXPECT_EQ(*app_state(registry).currentConfig.lock(), with_window(default_config(), 800, 600, false));
}

// Waits for the resize records handed to the worker.
void wait_for_records(const tessel::StateRegistry& registry) {
    // Waits up to 20 s for the worker. An ASSERT failure returns only from this helper.
    ASSERT_TRUE(registry.try_get<PendingResize>()->wait_until_idle(std::chrono::seconds(20)))
        << "the resize record did not finish within 20 s";
}

// The shell's timer, turned by hand: what was asked to run later, and after how long.
struct Later {
    // Each run_later call is appended with its delay. Nothing runs until the test calls the stored
    // work itself.
    std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> queued;
    HandlerPlatform with(HandlerPlatform platform) {
        platform.run_later = [this](std::chrono::milliseconds delay, std::function<void()> work) {
            queued.emplace_back(delay, std::move(work));
        };
        return platform;
    }
};

// Twenty resizes run from 601 x 401 up to 620 x 420, and then one more reports a minimized window.
TEST(HandleWindowEvent, ABurstOfResizesIsRecordedOnceWithItsLastSizeWhenItSettles) {
    TempFolder folder;
    const fs::path file = folder.path() / "config.json";
    write_file(file, *config_to_pretty_json(edited_config()));
    tessel::StateRegistry registry;
    registry.emplace<AppState>(kRunning, std::nullopt);
    registry.emplace<PendingResize>();
    FakeWindow window("muralto_desk");
    Later later;
    const HandlerPlatform platform = later.with(platform_in(folder.path()));

    for (std::uint32_t step = 1; step <= 20; ++step) {
        window.size = {600 + step, 400 + step};
        handle_window_event(window, tessel::window_event::Resized{}, registry, platform);
    }
    // One minimized report in the burst is not recorded, as a single one would not be.
    window.minimized_answers = {true};
    handle_window_event(window, tessel::window_event::Resized{}, registry, platform);

    // Twenty timers for twenty-one events: the minimized report queues none.
    ASSERT_EQ(later.queued.size(), 20u);
    EXPECT_EQ(read_file(file), *config_to_pretty_json(edited_config())) << "written during the burst";
    // Every timer asks for kResizeSettleTime. Running all but the last must write nothing, because
    // each was overtaken by a later resize.
    for (std::size_t i = 0; i + 1 < later.queued.size(); ++i) {
        EXPECT_EQ(later.queued[i].first, kResizeSettleTime);
        later.queued[i].second();
    }
    EXPECT_EQ(read_file(file), *config_to_pretty_json(edited_config())) << "an earlier resize's timer wrote";
    EXPECT_EQ(*app_state(registry).currentConfig.lock(), kRunning);

    // The last timer hands the 620 x 420 record to the worker, and the test waits for it before
    // checking the file.
    later.queued.back().second();
    wait_for_records(registry);
    const AppConfig last = with_window(edited_config(), 620, 420, false);
    EXPECT_EQ(read_file(file), *config_to_pretty_json(last));
    EXPECT_EQ(*app_state(registry).currentConfig.lock(), last);
    // Running the same timer again, and calling record_pending_resize, must find nothing left to
    // record.
    later.queued.back().second();
    record_pending_resize(registry, platform);
    EXPECT_EQ(*app_state(registry).currentConfig.lock(), last) << "recorded twice";
}

// record_pending_resize records the waiting size at once, before its timer fires. The timer run
// afterwards leaves the same config in place.
TEST(HandleWindowEvent, APendingResizeIsRecordedWhenAskedBeforeItSettles) {
    TempFolder folder;
    tessel::StateRegistry registry;
    registry.emplace<AppState>(kRunning, std::nullopt);
    registry.emplace<PendingResize>();
    FakeWindow window("muralto_desk");
    window.size = {800, 600};
    Later later;
    handle_window_event(window, tessel::window_event::Resized{}, registry,
                        later.with(platform_in(folder.path())));
    EXPECT_FALSE(fs::exists(folder.path() / "config.json"));
    record_pending_resize(registry, platform_in(folder.path()));
    const AppConfig recorded = with_window(default_config(), 800, 600, false);
    EXPECT_EQ(read_file(folder.path() / "config.json"), *config_to_pretty_json(recorded));
    later.queued.back().second();
    EXPECT_EQ(*app_state(registry).currentConfig.lock(), recorded);
}

// Each case gets its own executable folder. A `before` of "/" creates a directory named
// config.json, and an empty `before` with a missing folder makes the write fail.
TEST(HandleWindowEvent, AResizeThatCannotBeRecordedSaysSo) {
    TempFolder folder;
    struct Case {
        const char* name;
        fs::path exe_folder;
        std::string before; // "/": a folder named config.json
        std::string printed;
    } const cases[] = {
        {"unwritable", folder.path() / "gone", "", "failed to record the window size: write error: "},
        {"unparsable", folder.path() / "a", "{\"interval\": 5,",
         "failed to record the window size: failed to parse config.json: "},
        {"unreadable", folder.path() / "b", "/",
         "failed to record the window size: failed to read config.json: "},
    };
    for (const auto& c : cases) {
        if (c.before == "/") {
            fs::create_directories(c.exe_folder / "config.json");
        } else if (!c.before.empty()) {
            fs::create_directories(c.exe_folder);
            write_file(c.exe_folder / "config.json", c.before);
        }
        tessel::StateRegistry registry;
        registry.emplace<AppState>(kRunning, std::nullopt);
        FakeWindow window("muralto_desk");
        ::testing::internal::CaptureStderr();
        handle_window_event(window, tessel::window_event::Resized{}, registry, platform_in(c.exe_folder));
        const std::string printed = ::testing::internal::GetCapturedStderr();
        // rfind with position 0 returns 0 only when the output starts with the expected prefix.
        EXPECT_EQ(printed.rfind(c.printed, 0), 0u) << c.name << ": " << printed;
        // The only newline must be the last character, so the message is exactly one line.
        EXPECT_EQ(printed.find('\n'), printed.size() - 1) << c.name << ": not one line: " << printed;
    }
}

// With no executable path there is no file to merge into, and currentConfig stays kRunning.
TEST(HandleWindowEvent, NoExecutablePathDropsTheResize) {
    tessel::StateRegistry registry;
    registry.emplace<AppState>(kRunning, std::nullopt);
    FakeWindow window("muralto_desk");
    HandlerPlatform platform;
    platform.exe_path = []() -> std::expected<fs::path, std::error_code> {
        return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
    };
    handle_window_event(window, tessel::window_event::Resized{}, registry, platform);
    EXPECT_EQ(*app_state(registry).currentConfig.lock(), kRunning);
}

// Twenty thousand targets make the file large, so the worker's read, parse and rewrite overlap
// save_config. After each round, the file must hold the saved interval, and currentConfig must
// equal what the file holds.
TEST(HandleWindowEvent, ASaveWhileASizeIsBeingRecordedIsNotLost) {
    TempFolder folder;
    const fs::path file = folder.path() / "config.json";
    // Enough targets that the record's read, parse and rewrite overlap the save.
    AppConfig listed = edited_config();
    for (int i = 0; i < 20000; ++i)
        listed.fileTargets.push_back("/pics/set/photo_" + std::to_string(i) + ".jpg");
    write_file(file, *config_to_pretty_json(listed));
    tessel::StateRegistry registry;
    registry.emplace<AppState>(kRunning, std::nullopt);
    registry.emplace<PendingResize>();
    FakeWindow window("muralto_desk");
    Later later;
    const HandlerPlatform platform = later.with(platform_in(folder.path()));
    // Gives save_config the same executable path, so it writes the same config.json the resize
    // record uses.
    const CommandEnv env{platform.exe_path, [&registry]() -> AppState& { return app_state(registry); }};

    for (std::uint32_t round = 1; round <= 5; ++round) {
        window.size = {700 + round, 500 + round};
        handle_window_event(window, tessel::window_event::Resized{}, registry, platform);
        later.queued.back().second(); // the record starts on the worker
        AppConfig saved = listed;
        saved.interval = 100 + round;
        ASSERT_TRUE(save_config(env, saved)) << "round " << round;
        wait_for_records(registry);

        const ConfigLoad stored = load_config_at(file);
        ASSERT_EQ(stored.outcome, ConfigLoadOutcome::Loaded) << "round " << round;
        EXPECT_EQ(stored.config.interval, saved.interval)
            << "round " << round << ": the record wrote back the settings it had read before the save";
        EXPECT_EQ(*app_state(registry).currentConfig.lock(), stored.config) << "round " << round;
    }
}

// ---- main window ----

TEST(MainWindow, OnlyTheWindowThatCarriesTheLabelOfItsView) {
    // main_window takes the window registered under the view label muralto_desk only when that
    // window's own label is also muralto_desk.
    auto backend = testing_support::make_backend();
    tessel::App app(backend);
    EXPECT_EQ(main_window(app), nullptr) << "no view registered";

    backend->windows["muralto_desk"] = std::make_shared<FakeWindow>("other");
    EXPECT_EQ(main_window(app), nullptr) << "the view sits in a window of another label";

    auto window = std::make_shared<FakeWindow>("muralto_desk");
    backend->windows["muralto_desk"] = window;
    EXPECT_EQ(main_window(app), window);
}

// ---- tray menu ----

struct MenuCase {
    const char* id;
    bool has_window;
    bool operations_fail;
    Log window_log;
    std::vector<int> exit_codes;
};

// Only the exact lowercase ids act. "show" without a window calls nothing. "quit" exits with 0,
// and with no saved wallpaper it sets none.
const MenuCase kMenuCases[] = {
    {"show", true, false, {"unminimize", "show", "set_focus"}, {}},
    {"show", true, true, {"unminimize", "show", "set_focus"}, {}},
    {"show", false, false, {}, {}},
    {"quit", false, false, {}, {0}},
    {"Show", true, false, {}, {}},
    {"QUIT", true, false, {}, {}},
    {"hide", true, false, {}, {}},
    {"", true, false, {}, {}},
};

TEST(HandleTrayMenu, ActsOnExactlyTheTwoIds) {
    for (const MenuCase& c : kMenuCases) {
        SCOPED_TRACE(std::string("id '") + c.id + "' window " + (c.has_window ? "yes" : "no") +
                     (c.operations_fail ? ", operations fail" : ""));
        auto backend = testing_support::make_backend();
        backend->registry.emplace<AppState>(default_config(), std::nullopt);
        auto window = std::make_shared<FakeWindow>("muralto_desk");
        window->fail_operations = c.operations_fail;
        if (c.has_window)
            backend->windows["muralto_desk"] = window;
        tessel::App app(backend);
        std::vector<fs::path> wallpapers;
        // No config file is needed for these ids, so the executable folder does not exist.
        handle_tray_menu(app, {c.id}, platform_in("/nonexistent", &wallpapers));
        EXPECT_EQ(window->log, c.window_log);
        EXPECT_EQ(backend->exit_codes, c.exit_codes);
        EXPECT_TRUE(wallpapers.empty());
    }
}

// The saved wallpaper must be set before exit is requested. Reading savedWallpaper from inside the
// callback shows that the handler no longer holds its lock during the call.
TEST(HandleTrayMenu, QuitPutsTheSavedWallpaperBackBeforeItAsksToExit) {
    auto backend = testing_support::make_backend();
    backend->registry.emplace<AppState>(default_config(), fs::path("/walls/start.png"));
    tessel::App app(backend);
    std::vector<fs::path> wallpapers;
    HandlerPlatform platform = platform_in("/nonexistent");
    platform.set_wallpaper = [&](const fs::path& path) {
        EXPECT_TRUE(backend->exit_codes.empty()) << "exit was asked for before the restore";
        // The lock is free again while the wallpaper is set.
        EXPECT_EQ(*app_state(backend->registry).savedWallpaper.lock(), path);
        wallpapers.push_back(path);
    };
    handle_tray_menu(app, {"quit"}, platform);
    EXPECT_EQ(wallpapers, std::vector<fs::path>{"/walls/start.png"});
    EXPECT_EQ(backend->exit_codes, std::vector<int>{0});
}

// ---- tray icon ----

struct IconCase {
    const char* name;
    tessel::TrayIconEvent event;
    std::optional<bool> visible;   // nothing: the query fails
    std::optional<bool> minimized; // nothing: the query fails
    Log window_log;
};

const Log kAsked{"is_visible", "is_minimized"};
// Both questions are asked before any action, as in kHidden.
const Log kBroughtBack{"is_visible", "is_minimized", "unminimize", "show", "set_focus"};
const Log kHidden{"is_visible", "is_minimized", "hide"};

tessel::TrayIconEvent double_click(tessel::MouseButton button) {
    tessel::tray_event::DoubleClick event;
    event.button = button;
    return event;
}

tessel::TrayIconEvent click(tessel::MouseButton button) {
    tessel::tray_event::Click event;
    event.button = button;
    return event;
}

// A window that is visible and not minimized is hidden, and any other is brought back. A failing
// visibility query counts as hidden, and a failing minimized query counts as not minimized.
const IconCase kIconCases[] = {
    {"left double-click on a shown window hides it", double_click(tessel::MouseButton::Left), true, false,
     kHidden},
    {"left double-click on a hidden window brings it back", double_click(tessel::MouseButton::Left), false,
     false, kBroughtBack},
    {"left double-click on a minimized window brings it back", double_click(tessel::MouseButton::Left), true,
     true, kBroughtBack},
    {"a failing visible question counts as hidden", double_click(tessel::MouseButton::Left), std::nullopt,
     false, kBroughtBack},
    {"a failing minimized question counts as not minimized", double_click(tessel::MouseButton::Left), true,
     std::nullopt, kHidden},
    {"right double-click", double_click(tessel::MouseButton::Right), true, false, {}},
    {"middle double-click", double_click(tessel::MouseButton::Middle), false, false, {}},
    {"left click", click(tessel::MouseButton::Left), false, false, {}},
    {"right click", click(tessel::MouseButton::Right), false, false, {}},
    {"pointer enter", tessel::tray_event::Enter{}, false, false, {}},
    {"pointer move", tessel::tray_event::Move{}, false, false, {}},
    {"pointer leave", tessel::tray_event::Leave{}, false, false, {}},
};

TEST(HandleTrayIcon, OnlyALeftDoubleClickTogglesTheWindow) {
    for (const IconCase& c : kIconCases) {
        SCOPED_TRACE(c.name);
        auto backend = testing_support::make_backend();
        auto window = std::make_shared<FakeWindow>("muralto_desk");
        window->visible = c.visible;
        window->minimized = c.minimized;
        backend->windows["muralto_desk"] = window;
        // The tray is created through the backend, so handle_tray_icon reaches the app, and from
        // it the window, through the tray's app handle.
        auto tray = backend->create_tray_icon({});
        ASSERT_TRUE(tray);
        handle_tray_icon(*tray, c.event);
        EXPECT_EQ(window->log, c.window_log);
    }
}

// The window under the view label carries another label, so there is no main window and nothing is
// called on it.
TEST(HandleTrayIcon, WithoutAMainWindowNothingHappens) {
    auto backend = testing_support::make_backend();
    auto stray = std::make_shared<FakeWindow>("other");
    backend->windows["muralto_desk"] = stray;
    auto tray = backend->create_tray_icon({});
    ASSERT_TRUE(tray);
    handle_tray_icon(*tray, double_click(tessel::MouseButton::Left));
    EXPECT_TRUE(stray->log.empty());
}

} // namespace
} // namespace muralto
