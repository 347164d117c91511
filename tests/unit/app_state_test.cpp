/*
 * Checks that AppState takes its start values from the loaded configuration and the wallpaper it
 * is given. It also checks that app_state returns the first AppState registered in a
 * tessel::StateRegistry, or stops fatally with a message naming the type when none is registered.
 */
#include "app_state.hpp"

#include <gtest/gtest.h>

#include "tessel/fatal.hpp"

namespace muralto {
namespace {

TEST(AppState, StartValuesFollowTheLoadedConfiguration) {
    // Both values of random are tried because resyncPending must start equal to it, while the
    // schedule flag, the next index and the current target start empty either way.
    for (const bool random : {true, false}) {
        AppConfig loaded = default_config();
        loaded.random = random;
        loaded.fileTargets = {"/p/a.png"};
        AppState state(loaded, std::filesystem::path("/w/start.png"));
        EXPECT_EQ(*state.currentConfig.lock(), loaded);
        EXPECT_EQ(*state.savedWallpaper.lock(), std::filesystem::path("/w/start.png"));
        EXPECT_EQ(*state.resyncPending.lock(), random);
        EXPECT_FALSE(*state.scheduleActive.lock());
        EXPECT_FALSE(state.nextIndex.lock()->has_value());
        EXPECT_FALSE(state.currentTarget.lock()->has_value());
    }
}

TEST(AppState, UnreadableStartWallpaperStaysNothing) {
    AppState state(default_config(), std::nullopt);
    EXPECT_FALSE(state.savedWallpaper.lock()->has_value());
}

TEST(AppStateLookup, FindsTheFirstRegisteredRecord) {
    tessel::StateRegistry registry;
    AppConfig first = default_config();
    first.interval = 5;
    registry.emplace<AppState>(first, std::nullopt);
    registry.emplace<AppState>(default_config(), std::nullopt);
    // Two records are registered, and only the first has interval 5, so reading 5 shows that the
    // lookup returned the first one rather than the later default.
    EXPECT_EQ(app_state(registry).currentConfig.lock()->interval, 5u);
}

TEST(AppStateLookup, BeforeRegistrationIsAFatalStopWithItsMessage) {
    tessel::StateRegistry registry;
    try {
        (void)app_state(registry);
        FAIL() << "no fatal stop";
    } catch (const tessel::FatalStop& stop) {
        EXPECT_STREQ(stop.what(), "state() called before manage() for muralto::AppState");
    }
}

} // namespace
} // namespace muralto
