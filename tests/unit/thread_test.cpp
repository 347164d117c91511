// Named threads: their name and stack as the system sees them, the value a join gives, an abnormal
// end and a failed start.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <pthread.h>

#include <string>

#include "tessel/fatal.hpp"
#include "tessel/thread.hpp"

namespace {

// What look_around saw from inside the spawned thread, handed back through join so the test thread
// can check it.
struct Seen {
    std::string name;
    std::size_t stack_size = 0;
    int input = 0;
};

// Runs as the thread's body: reads the running thread's name as the system keeps it and its stack
// size from the thread's attributes, and returns its argument so the test can see it reached the
// thread unchanged.
Seen look_around(int input) {
    Seen seen;
    char name[64] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    seen.name = name;
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &seen.stack_size);
    pthread_attr_destroy(&attr);
    seen.input = input;
    return seen;
}

TEST(NamedThread, RunsWithTheNameAndStackItWasGiven) {
    // 8 MiB; the checks below accept any reported stack from this size up to 1 MiB above it.
    constexpr std::size_t kStack = 8 * 1024 * 1024;
    auto thread = tessel::spawn_named({"generated tessel context creation", kStack}, look_around, 7);
    ASSERT_TRUE(thread.has_value()) << thread.error();
    const auto seen = thread->join();
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(seen->name, "generated tesse") << "the name cut to the 15 bytes Linux keeps";
    EXPECT_GE(seen->stack_size, kStack);
    EXPECT_LT(seen->stack_size, kStack + 1024 * 1024);
    EXPECT_EQ(seen->input, 7);
}

TEST(NamedThread, ShortensANameOnlyAtACharacterBoundary) {
    // "ü" is two bytes; byte 15 falls inside the second one.
    auto thread = tessel::spawn_named({"abcdefghijklmnü-rest", 0}, look_around, 0);
    ASSERT_TRUE(thread.has_value());
    EXPECT_EQ(thread->join()->name, "abcdefghijklmn");
}

// The body stops through tessel::fatal and never returns, so join yields no value. Standard error,
// captured across the run, must carry both the thread's name and the message.
TEST(NamedThread, AFatalStopEndsTheThreadAbnormallyAndNamesIt) {
    testing::internal::CaptureStderr();
    auto thread = tessel::spawn_named(
        {"worker of tests", 0}, [](int) -> int { tessel::fatal("check failed"); }, 0);
    ASSERT_TRUE(thread.has_value());
    const auto result = thread->join();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(result.has_value());
    EXPECT_THAT(err, testing::HasSubstr("worker of tests"));
    EXPECT_THAT(err, testing::HasSubstr("check failed"));
}

TEST(NamedThread, AFailedStartGivesTheSystemsReason) {
    // No system reserves an exabyte of stack.
    auto thread = tessel::spawn_named({"too big", std::size_t{1} << 60}, look_around, 0);
    ASSERT_FALSE(thread.has_value());
    // A failed start gives no thread, and its error text carries the system's "os error" wording.
    EXPECT_THAT(thread.error(), testing::HasSubstr("os error"));
}

} // namespace
