#include "tessel/mutex.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tessel {
namespace {

TEST(Mutex, GuardGivesTheValueAndAnOrdinaryReleaseLeavesTheLockWhole) {
    Mutex<std::string> text("a");
    {
        auto guard = text.lock();
        *guard += "b";
    }
    EXPECT_FALSE(text.is_broken());
    EXPECT_EQ(*text.lock(), "ab");
}

TEST(Mutex, FatalStopWhileHeldBreaksTheLockAndTheNextTakeIsFatal) {
    Mutex<int> number(1);
    EXPECT_THROW(
        {
            auto guard = number.lock();
            *guard = 2;
            fatal("half done");
        },
        FatalStop);
    EXPECT_TRUE(number.is_broken());
    EXPECT_THROW((void)number.lock(), FatalStop);
    // The mark stays: a second try fails the same way.
    EXPECT_THROW((void)number.lock(), FatalStop);
}

TEST(Mutex, LockTakenAndReleasedInsideUnwindingIsNotBroken) {
    // A destructor that runs during unwinding may use a lock normally; only a lock held across the
    // point where the stop began is in doubt.
    Mutex<int> counter(0);
    struct Cleanup {
        Mutex<int>& counter;
        ~Cleanup() { *counter.lock() += 1; }
    };
    EXPECT_THROW(
        {
            Cleanup cleanup{counter};
            fatal("stop");
        },
        FatalStop);
    EXPECT_FALSE(counter.is_broken());
    EXPECT_EQ(*counter.lock(), 1);
}

TEST(Mutex, LockHeldByAnOuterFrameIsBrokenEvenWhenTheStopIsCaughtFurtherIn) {
    Mutex<int> outer(0);
    Mutex<int> inner(0);
    {
        auto held = outer.lock();
        try {
            auto inner_guard = inner.lock();
            fatal("caught below the outer guard");
        } catch (const FatalStop&) {
        }
    }
    EXPECT_TRUE(inner.is_broken());
    EXPECT_FALSE(outer.is_broken());
}

} // namespace
} // namespace tessel
