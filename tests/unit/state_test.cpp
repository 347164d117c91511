/*
 * Checks StateRegistry, which keeps at most one value per type: emplace stores a value and returns
 * true only if none of that type is there yet, and try_get returns a pointer to the stored value
 * or nullptr.
 */
#include "tessel/state.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tessel {
namespace {

struct First {
    std::string name;
};
struct Second {
    int value = 0;
};

TEST(StateRegistry, MissingTypeGivesNothing) {
    StateRegistry registry;
    registry.emplace<Second>(Second{3});
    EXPECT_EQ(registry.try_get<First>(), nullptr);
}

TEST(StateRegistry, FirstRegistrationWinsAndStaysInPlace) {
    StateRegistry registry;
    EXPECT_TRUE(registry.emplace<First>(First{"kept"}));
    First* kept = registry.try_get<First>();
    EXPECT_FALSE(registry.emplace<First>(First{"dropped"}));
    // A refused emplace must leave the first value where it was, so a pointer taken earlier still
    // points at it.
    ASSERT_EQ(registry.try_get<First>(), kept);
    EXPECT_EQ(kept->name, "kept");
}

TEST(StateRegistry, TypesAreKeptApart) {
    StateRegistry registry;
    registry.emplace<First>(First{"a"});
    registry.emplace<Second>(Second{7});
    EXPECT_EQ(registry.try_get<First>()->name, "a");
    EXPECT_EQ(registry.try_get<Second>()->value, 7);
}

} // namespace
} // namespace tessel
