/*
 * Tests scheduler_pass, scheduler_wait and scheduler_loop against World, a fake platform. World
 * provides a settable local time, records each wallpaper set, counts reads of the current desktop
 * wallpaper, scripts random picks and supplies a FakeClock. A pass works on the AppState fields
 * currentConfig, scheduleActive, resyncPending, nextIndex and currentTarget under their locks. It
 * either shows the next target or puts the saved wallpaper back once, then returns the wait before
 * the next pass. The loop alternates passes with waits on wakeNotifier. The later tests run passes
 * beside other threads to check lock handling, that wallpaper calls never overlap, and that the
 * wallpaper record names each target before it is set.
 */
#include "scheduler.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bounded_wait.hpp"
#include "temp_folder.hpp"
#include "tessel/fatal.hpp"
#include "tessel/runtime.hpp"

namespace muralto {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using Paths = std::vector<fs::path>;

// The date is fixed at 2024-01-01, so only the time of day changes between passes.
LocalDateTime at(int h, int m) {
    return LocalDateTime(local_days(year(2024) / January / 1).time_since_epoch() + hours(h) + minutes(m));
}

// Gives distinct paths "/pics/0.png", "/pics/1.png" and so on, all in one folder, which the edit
// test uses to recognise any target.
Paths targets(std::size_t count) {
    Paths list;
    for (std::size_t i = 0; i < count; ++i)
        list.push_back("/pics/" + std::to_string(i) + ".png");
    return list;
}

// The platform as the scheduler sees it: a settable local time, a recorded wallpaper, scripted random
// picks and a fake clock for the waits.
struct World {
    tessel::FakeClock clock;
    LocalDateTime now = at(12, 0);
    std::optional<fs::path> desktop = fs::path("/desktop/now.png");
    // Each pick_index call takes the front entry, and an empty queue gives 0.
    std::deque<std::size_t> picks;
    Paths shown;
    // Counts get_current_wallpaper calls; a nonzero count shows that the pass relocated its
    // position from the desktop.
    int reads = 0;
    // Runs inside the wallpaper call after the path is recorded, so a test can act while a pass is
    // mid-call.
    std::function<void(const fs::path&)> on_set;

    // The lambdas capture this, so World must outlive the platform it returns.
    SchedulerPlatform platform() {
        SchedulerPlatform p;
        p.local_now = [this] { return now; };
        p.set_wallpaper = [this](const fs::path& path) {
            shown.push_back(path);
            if (on_set)
                on_set(path);
        };
        p.get_current_wallpaper = [this] {
            ++reads;
            return desktop;
        };
        p.pick_index = [this](std::size_t count) {
            const std::size_t pick = picks.empty() ? 0 : picks.front();
            if (!picks.empty())
                picks.pop_front();
            // Also checks that every index the pass receives lies below the count it asked for.
            EXPECT_LT(pick, count);
            return pick;
        };
        p.clock = &clock;
        return p;
    }
};

AppConfig in_order(Paths list) {
    AppConfig config = default_config();
    config.random = false;
    config.fileTargets = std::move(list);
    return config;
}

// saved is what goes back when the window closes or the list empties; std::nullopt means there is
// nothing to put back.
std::unique_ptr<AppState> state_for(const AppConfig& config, std::optional<fs::path> saved = "/saved.png") {
    return std::make_unique<AppState>(config, std::move(saved));
}

// The returned wait is discarded; these passes run back to back with no waiting.
void run_passes(AppState& state, World& world, int passes) {
    const SchedulerPlatform platform = world.platform();
    for (int i = 0; i < passes; ++i)
        (void)scheduler_pass(state, platform);
}

// Positions run 0, 1, 2, 0, 1 over three targets, and list order never reads the desktop. After
// five passes currentTarget is list[1], the last one shown.
TEST(SchedulerPass, ListOrderStartsAtTheFirstTargetAndWrapsAround) {
    World world;
    auto state = state_for(in_order(targets(3)));
    run_passes(*state, world, 5);
    const Paths list = targets(3);
    EXPECT_EQ(world.shown, (Paths{list[0], list[1], list[2], list[0], list[1]}));
    EXPECT_EQ(world.reads, 0);
    EXPECT_TRUE(*state->scheduleActive.lock());
    EXPECT_EQ(*state->currentTarget.lock(), list[1]);
}

// nextIndex 4 against a two-target list gives 4 % 2 = 0, so list[0] is shown and the position
// becomes 1.
TEST(SchedulerPass, ShrunkListTakesThePositionModuloItsLength) {
    World world;
    auto state = state_for(in_order(targets(5)));
    *state->nextIndex.lock() = 4;
    state->currentConfig.lock()->fileTargets = targets(2);
    run_passes(*state, world, 1);
    EXPECT_EQ(world.shown, Paths{targets(2)[0]});
    EXPECT_EQ(*state->nextIndex.lock(), 1u);
}

// Scripted picks 2, 2, 0 show that repeats are allowed. A random pass clears nextIndex and sets
// resyncPending, so a later switch to list order has to relocate.
TEST(SchedulerPass, RandomPicksFromTheWholeListAndAsksForAResync) {
    World world;
    AppConfig config = in_order(targets(3));
    config.random = true;
    auto state = state_for(config);
    *state->nextIndex.lock() = 1;
    world.picks = {2, 2, 0};
    run_passes(*state, world, 3);
    const Paths list = targets(3);
    EXPECT_EQ(world.shown, (Paths{list[2], list[2], list[0]}));
    EXPECT_FALSE(state->nextIndex.lock()->has_value());
    EXPECT_TRUE(*state->resyncPending.lock());
    EXPECT_EQ(*state->currentTarget.lock(), list[0]);
}

TEST(SchedulerPass, ThreadGeneratorReachesEveryTargetAndNothingElse) {
    World world;
    AppConfig config = in_order(targets(3));
    config.random = true;
    auto state = state_for(config);
    SchedulerPlatform platform = world.platform();
    // Swaps in the default platform's pick_index so the real generator is used.
    platform.pick_index = SchedulerPlatform().pick_index;
    // 200 uniform picks miss one of three targets with a chance of about 1e-35.
    for (int i = 0; i < 200; ++i)
        (void)scheduler_pass(*state, platform);
    for (const fs::path& target : targets(3)) {
        EXPECT_NE(std::count(world.shown.begin(), world.shown.end(), target), 0) << target;
    }
    const Paths list = targets(3);
    EXPECT_TRUE(std::all_of(world.shown.begin(), world.shown.end(), [&](const fs::path& shown) {
        return std::find(list.begin(), list.end(), shown) != list.end();
    }));
}

// At 10:00 list[0] is shown. At 18:00 the first pass puts "/saved.png" back and the second does
// nothing. On reopening at 09:30 the kept position gives list[1].
TEST(SchedulerPass, ClosingWindowRestoresOnceAndListOrderResumesWhenItReopens) {
    World world;
    AppConfig config = in_order(targets(3));
    config.startDt = "09:00";
    config.endDt = "17:00";
    auto state = state_for(config);
    const Paths list = targets(3);

    world.now = at(10, 0);
    run_passes(*state, world, 1);
    world.now = at(18, 0);
    run_passes(*state, world, 2);
    EXPECT_FALSE(*state->scheduleActive.lock());
    world.now = at(9, 30);
    run_passes(*state, world, 1);
    EXPECT_EQ(world.shown, (Paths{list[0], "/saved.png", list[1]}));
}

// An empty weekly list is never inside, so an inactive schedule neither shows a target nor
// restores anything.
TEST(SchedulerPass, OutsideTheWindowWhileInactiveDoesNothing) {
    World world;
    AppConfig config = in_order(targets(2));
    config.weekly = std::vector<std::string>{};
    auto state = state_for(config);
    run_passes(*state, world, 2);
    EXPECT_TRUE(world.shown.empty());
    EXPECT_FALSE(*state->scheduleActive.lock());
}

// With no saved wallpaper, closing the window at 18:00 sets nothing but still clears
// scheduleActive.
TEST(SchedulerPass, WithoutASavedWallpaperNothingIsPutBackButTheFlagClears) {
    World world;
    AppConfig config = in_order(targets(2));
    config.endDt = "17:00";
    auto state = state_for(config, std::nullopt);
    run_passes(*state, world, 1);
    world.now = at(18, 0);
    run_passes(*state, world, 1);
    EXPECT_EQ(world.shown, Paths{targets(2)[0]});
    EXPECT_FALSE(*state->scheduleActive.lock());
}

// After list[0] and list[1], emptying the list restores once and forgets both the position and the
// current target.
TEST(SchedulerPass, EmptiedListRestoresOnceAndForgetsThePosition) {
    World world;
    auto state = state_for(in_order(targets(3)));
    run_passes(*state, world, 2);
    state->currentConfig.lock()->fileTargets.clear();
    run_passes(*state, world, 2);
    const Paths list = targets(3);
    EXPECT_EQ(world.shown, (Paths{list[0], list[1], "/saved.png"}));
    EXPECT_FALSE(*state->scheduleActive.lock());
    EXPECT_FALSE(state->nextIndex.lock()->has_value());
    EXPECT_FALSE(state->currentTarget.lock()->has_value());

    // New targets start over at the first while no resync is pending...
    state->currentConfig.lock()->fileTargets = targets(5);
    run_passes(*state, world, 1);
    EXPECT_EQ(world.shown.back(), targets(5)[0]);
    EXPECT_EQ(world.reads, 0);
}

// With no position and a pending resync the desktop is read once. It names targets(5)[1], so the
// pass shows [2] and clears the flag.
TEST(SchedulerPass, EmptiedListWithResyncPendingRelocatesFromTheDesktop) {
    World world;
    auto state = state_for(in_order(targets(3)));
    run_passes(*state, world, 1);
    state->currentConfig.lock()->fileTargets.clear();
    run_passes(*state, world, 1);
    *state->resyncPending.lock() = true;
    state->currentConfig.lock()->fileTargets = targets(5);
    world.desktop = targets(5)[1];
    run_passes(*state, world, 1);
    EXPECT_EQ(world.reads, 1);
    EXPECT_EQ(world.shown.back(), targets(5)[2]);
    EXPECT_FALSE(*state->resyncPending.lock());
}

// A currentTarget in the list is the reference without reading the desktop. One that has gone from
// the list starts at 0, again without a read. With no currentTarget the desktop is read once and
// matched with same_target_path, so "/pics//./1.png/" finds index 1 and shows 2. A desktop at the
// last index wraps to 0, and one that is unknown or unreadable gives 0. nextIndex then ends at
// shown + 1 mod 5.
TEST(SchedulerPass, RelocatingFindsThePlaceAfterTheReference) {
    const Paths list = targets(5);
    struct Case {
        const char* name;
        std::optional<fs::path> current;
        std::optional<fs::path> desktop;
        std::size_t shown;
        int reads;
    } const cases[] = {
        {"last target in the list", list[2], "/elsewhere.png", 3, 0},
        {"last target gone from the list", fs::path("/gone.png"), list[1], 0, 0},
        {"desktop is the last position", std::nullopt, list[4], 0, 1},
        {"desktop spelled differently", std::nullopt, fs::path("/pics//./1.png/"), 2, 1},
        {"desktop unknown", std::nullopt, fs::path("/other.png"), 0, 1},
        {"desktop unreadable", std::nullopt, std::nullopt, 0, 1},
    };
    for (const Case& c : cases) {
        World world;
        world.desktop = c.desktop;
        auto state = state_for(in_order(list));
        *state->resyncPending.lock() = true;
        *state->currentTarget.lock() = c.current;
        run_passes(*state, world, 1);
        EXPECT_EQ(world.shown, Paths{list[c.shown]}) << c.name;
        EXPECT_EQ(world.reads, c.reads) << c.name;
        EXPECT_EQ(*state->nextIndex.lock(), (c.shown + 1) % list.size()) << c.name;
    }
}

// A known nextIndex of 3 is used as it stands despite the pending resync and a currentTarget of
// [0]; the flag is still cleared.
TEST(SchedulerPass, PendingResyncWithAKnownPositionDoesNotRelocate) {
    World world;
    auto state = state_for(in_order(targets(4)));
    *state->resyncPending.lock() = true;
    *state->nextIndex.lock() = 3;
    *state->currentTarget.lock() = targets(4)[0];
    run_passes(*state, world, 1);
    EXPECT_EQ(world.shown, Paths{targets(4)[3]});
    EXPECT_FALSE(*state->resyncPending.lock());
}

// The wait is min(interval, 60) seconds, except that 0 also waits 60: 300 gives 60 and 1 gives 1.
TEST(SchedulerPass, WaitIsTheIntervalButAtMostAMinute) {
    struct Case {
        std::uint64_t interval;
        seconds wait;
    } const cases[] = {
        {0, seconds(60)}, {1, seconds(1)}, {30, seconds(30)}, {60, seconds(60)}, {300, seconds(60)}};
    for (const Case& c : cases) {
        World world;
        AppConfig config = in_order(targets(1));
        config.interval = c.interval;
        auto state = state_for(config);
        EXPECT_EQ(scheduler_pass(*state, world.platform()), c.wait) << "interval " << c.interval;
    }
}

TEST(SchedulerWait, StoredSignalEndsItAtOnce) {
    tessel::FakeClock clock;
    tessel::Notify notify;
    notify.notify_one();
    const tessel::TimePoint start = clock.now();
    EXPECT_EQ(scheduler_wait(tessel::Sleep(clock, seconds(60)), notify.notified()), WaitOutcome::Signal);
    EXPECT_EQ(clock.now(), start);
}

// Two notify_one calls store one signal, not two, so only the first wait ends early and the clock
// moves by one full 30 seconds.
TEST(SchedulerWait, TwoSignalsGiveOneEarlyEndThenAFullWait) {
    tessel::FakeClock clock;
    tessel::Notify notify;
    notify.notify_one();
    notify.notify_one();
    const tessel::TimePoint start = clock.now();
    EXPECT_EQ(scheduler_wait(tessel::Sleep(clock, seconds(30)), notify.notified()), WaitOutcome::Signal);
    EXPECT_EQ(scheduler_wait(tessel::Sleep(clock, seconds(30)), notify.notified()), WaitOutcome::Sleep);
    EXPECT_EQ(clock.now() - start, seconds(30));
}

// The loop never returns; the fake wallpaper call ends it with a fatal stop after a few passes.
struct LoopRun {
    World world;
    tessel::StateRegistry registry;
    // The fake-clock time since start at each wallpaper call.
    std::vector<tessel::Duration> shown_at;
};

// The first pass runs at 0 s, and the two signals sent during it give a single extra pass, also at
// 0 s. The passes after that come 20 s apart. The fourth call throws FatalStop, which leaves
// scheduler_loop here because it runs outside a Runtime.
TEST(SchedulerLoop, FirstPassIsImmediateAndTwoSignalsDuringAPassGiveOneExtraPass) {
    LoopRun run;
    AppConfig config = in_order(targets(3));
    config.interval = 20;
    // app_state reaches this AppState through the registry, from the test thread as well as from
    // on_set.
    run.registry.emplace<AppState>(config, std::nullopt);
    const tessel::TimePoint start = run.world.clock.now();
    run.world.on_set = [&](const fs::path&) {
        run.shown_at.push_back(run.world.clock.now() - start);
        if (run.shown_at.size() == 1) {
            app_state(run.registry).wakeNotifier.notify_one();
            app_state(run.registry).wakeNotifier.notify_one();
        }
        if (run.shown_at.size() == 4)
            tessel::fatal("enough passes");
    };
    EXPECT_THROW(scheduler_loop(run.registry, run.world.platform()), tessel::FatalStop);
    EXPECT_EQ(run.shown_at,
              (std::vector<tessel::Duration>{seconds(0), seconds(0), seconds(20), seconds(40)}));
}

TEST(SchedulerLoop, FatalStopEndsTheTaskAloneAndLeavesTheLocksItHeldBroken) {
    World world;
    tessel::StateRegistry registry;
    AppConfig config = in_order(targets(2));
    config.random = true;
    registry.emplace<AppState>(config, fs::path("/saved.png"));

    tessel::Runtime runtime(world.clock);
    SchedulerPlatform platform = world.platform();
    // The pick is made while the pass holds its four locks.
    platform.pick_index = [](std::size_t) -> std::size_t { tessel::fatal("pick stopped"); };
    ::testing::internal::CaptureStderr();
    tessel::Task task = runtime.spawn([&] { scheduler_loop(registry, platform); });
    task.join();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "pick stopped\n");
    EXPECT_TRUE(world.shown.empty());

    AppState& state = app_state(registry);
    EXPECT_TRUE(state.scheduleActive.is_broken());
    EXPECT_TRUE(state.resyncPending.is_broken());
    EXPECT_TRUE(state.nextIndex.is_broken());
    EXPECT_TRUE(state.currentTarget.is_broken());
    // The event-loop side still gets at what the task did not hold.
    EXPECT_EQ(state.currentConfig.lock()->fileTargets.size(), 2u);
    EXPECT_EQ(*state.savedWallpaper.lock(), fs::path("/saved.png"));
    EXPECT_THROW((void)state.resyncPending.lock(), tessel::FatalStop);
}

TEST(SchedulerLoop, BrokenConfigurationLockEndsTheTaskBeforeAnyWallpaperCall) {
    World world;
    tessel::StateRegistry registry;
    registry.emplace<AppState>(in_order(targets(2)), std::nullopt);
    AppState& state = app_state(registry);
    // Holding the configuration's guard through fatal leaves that Mutex broken; the caught
    // FatalStop lets the test go on.
    try {
        auto config = state.currentConfig.lock();
        tessel::fatal("stopped while replacing the configuration");
    } catch (const tessel::FatalStop&) {
    }

    tessel::Runtime runtime(world.clock);
    const SchedulerPlatform platform = world.platform();
    ::testing::internal::CaptureStderr();
    runtime.spawn([&] { scheduler_loop(registry, platform); }).join();
    // The loop stops at its first lock of the configuration with kBrokenLockMessage.
    // scheduleActive staying unbroken shows that the configuration is locked before the other
    // fields.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              std::string(tessel::Mutex<AppConfig>::kBrokenLockMessage) + "\n");
    EXPECT_TRUE(world.shown.empty());
    EXPECT_FALSE(state.scheduleActive.is_broken());
}

TEST(SchedulerLoop, RunsAlongsideEditsFromAnotherThread) {
    // The edits take the locks the way the page commands do: the configuration, and inside it the
    // resync flag, then a signal. Run under ThreadSanitizer this checks that nothing is shared unlocked.
    World world;
    tessel::StateRegistry registry;
    registry.emplace<AppState>(in_order(targets(3)), fs::path("/saved.png"));
    std::atomic<bool> stop{false};
    std::atomic<int> passes{0};
    world.on_set = [&](const fs::path&) {
        ++passes;
        if (stop)
            tessel::fatal("edits done");
    };
    tessel::Runtime runtime(world.clock);
    const SchedulerPlatform platform = world.platform();
    ::testing::internal::CaptureStderr();
    tessel::Task task = runtime.spawn([&] { scheduler_loop(registry, platform); });

    AppState& state = app_state(registry);
    for (int edit = 0; edit < 200; ++edit) {
        // Lists of one to four targets, random on every third edit, with resyncPending set while
        // the configuration lock is held.
        AppConfig next = in_order(targets(1 + edit % 4));
        next.random = edit % 3 == 0;
        {
            auto config = state.currentConfig.lock();
            *config = next;
            *state.resyncPending.lock() = next.random;
        }
        state.wakeNotifier.notify_one();
    }
    // on_set throws only once stop is set, so the task ends at the first wallpaper call after it;
    // waiting here makes sure at least one pass ran during the edits.
    while (passes == 0)
        std::this_thread::yield();
    stop = true;
    task.join();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "edits done\n");
    // Every wallpaper shown must be the saved one or a target from some edit's list.
    for (const fs::path& shown : world.shown) {
        EXPECT_TRUE(shown == "/saved.png" || shown.parent_path() == "/pics") << shown;
    }
}

// A wallpaper call may wait for the event-loop thread (Windows announces a change to every window and
// waits for their answers), while that thread waits for the scheduler's locks in a save.
TEST(SchedulerPass, WallpaperCallThatWaitsForASaveDoesNotDeadlock) {
    World world;
    auto state = state_for(in_order(targets(4)));
    // The save thread takes currentConfig and then resyncPending, and the call waits for it to
    // finish. The pass completes within the bound only if it holds neither lock during
    // set_wallpaper.
    world.on_set = [&](const fs::path&) {
        std::thread save([&] {
            auto config = state->currentConfig.lock();
            *state->resyncPending.lock() = true;
        });
        save.join();
    };
    ::testing_support::ends_within("a pass whose wallpaper call waits for a save",
                                   [&] { run_passes(*state, world, 1); });
    EXPECT_EQ(world.shown, Paths{targets(4)[0]});
}

// A save that lands while the wallpaper call runs keeps its resync flag: here a change from random to
// list order, after which list order starts over at the first target rather than after the pick.
TEST(SchedulerPass, SaveDuringTheWallpaperCallKeepsItsResyncFlag) {
    World world;
    AppConfig config = in_order(targets(4));
    config.random = true;
    auto state = state_for(config);
    world.picks = {2};
    world.on_set = [&](const fs::path&) {
        if (world.shown.size() != 1)
            return;
        std::thread save([&] {
            auto stored = state->currentConfig.lock();
            stored->random = false;
            *state->resyncPending.lock() = false;
        });
        save.join();
    };
    ::testing_support::ends_within("two passes with a save between them",
                                   [&] { run_passes(*state, world, 2); });
    EXPECT_EQ(world.shown, (Paths{targets(4)[2], targets(4)[0]}));
}

// Each thread runs five random passes. inside counts calls in progress, and most keeps the largest
// count seen; the 20 ms sleep widens the chance of an overlap.
TEST(SchedulerPass, PassesOnTwoThreadsNeverOverlapTheirWallpaperCalls) {
    World world;
    AppConfig config = in_order(targets(3));
    config.random = true;
    auto state = state_for(config);
    std::atomic<int> inside{0};
    std::atomic<int> most{0};
    SchedulerPlatform platform = world.platform();
    platform.pick_index = [](std::size_t) -> std::size_t { return 0; };
    platform.set_wallpaper = [&](const fs::path&) {
        const int now_inside = ++inside;
        int seen = most.load();
        // On failure compare_exchange_weak reloads seen, so the loop ends once most is at least
        // now_inside.
        while (now_inside > seen && !most.compare_exchange_weak(seen, now_inside)) {
        }
        std::this_thread::sleep_for(milliseconds(20));
        --inside;
    };
    auto passes = [&] {
        for (int i = 0; i < 5; ++i)
            (void)scheduler_pass(*state, platform);
    };
    ::testing_support::ends_within("passes on two threads", [&] {
        std::thread other(passes);
        passes();
        other.join();
    });
    EXPECT_EQ(most.load(), 1);
}

// Whatever ends the process while a target is being set, the record already names it as the program's.
TEST(SchedulerPass, TheRecordNamesATargetBeforeItIsSetAndNothingIsSetAfterThePutBack) {
    testing_support::TempFolder folder;
    // The record's path in a temporary folder, with "/saved.png" kept as the wallpaper found at
    // start.
    const fs::path record = folder.path() / kWallpaperRecordName;
    World world;
    AppConfig config = in_order(targets(2));
    config.endDt = "17:00";
    auto state = state_for(config);
    state->wallpaperChanges.keep_record(record, FoundWallpaper{"/saved.png", {}});
    std::vector<std::string> recorded_at_set;
    world.on_set = [&](const fs::path&) {
        const auto kept = read_wallpaper_record(record);
        recorded_at_set.push_back(kept ? kept->last : "no record");
    };
    run_passes(*state, world, 2);
    world.now = at(18, 0);
    run_passes(*state, world, 1); // the window closes: the saved wallpaper goes back
    EXPECT_EQ(world.shown, (Paths{targets(2)[0], targets(2)[1], "/saved.png"}));
    // Each call sees the record already naming the target being set. When "/saved.png" goes back,
    // the record still names "/pics/1.png".
    EXPECT_EQ(recorded_at_set, (std::vector<std::string>{"/pics/0.png", "/pics/1.png", "/pics/1.png"}));

    // A put_back with a callback that always returns true and a zero duration. After it, a pass at
    // noon, inside the window, must set nothing.
    state->wallpaperChanges.put_back(
        fs::path("/saved.png"), [](const fs::path&) { return true; }, std::chrono::milliseconds(0));
    world.now = at(12, 0);
    run_passes(*state, world, 1);
    EXPECT_EQ(world.shown.size(), 3u) << "a pass after the put-back changed the wallpaper";
}

// Paths compare component by component: doubled separators, a "." inside the path and a trailing
// separator are ignored. Case, absolute versus relative, a leading "./" and unresolved ".." still
// differ, and a backslash separates only on Windows.
TEST(SameTargetPath, ComparesComponentByComponent) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    } const cases[] = {
        {"/pics/a.jpg", "/pics/a.jpg", true},
        {"/pics/a.jpg", "/pics//a.jpg", true},
        {"/pics/a.jpg", "/pics/./a.jpg", true},
        {"/pics/a.jpg", "/pics/a.jpg/", true},
        {"/pics/a.jpg", "/Pics/a.jpg", false},
        {"/pics/a.jpg", "pics/a.jpg", false},
        {"./a.jpg", "a.jpg", false},
        {"/pics/../a.jpg", "/a.jpg", false},
#ifdef _WIN32
        {"pics\\a.jpg", "pics/a.jpg", true}, // both separate on Windows
        {"C:\\pics\\a.jpg", "C:/pics//a.jpg\\", true},
#else
        {"pics\\a.jpg", "pics/a.jpg", false}, // only "/" separates here
#endif
    };
    for (const Case& c : cases) {
        EXPECT_EQ(same_target_path(c.a, c.b), c.same) << c.a << " vs " << c.b;
        // Each pair is also checked in reverse order, so the comparison must give the same answer
        // both ways.
        EXPECT_EQ(same_target_path(c.b, c.a), c.same) << c.b << " vs " << c.a;
    }
}

} // namespace
} // namespace muralto
