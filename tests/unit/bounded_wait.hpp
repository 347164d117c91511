// A bound for the tests' blocking waits: a wait that regresses into waiting for ever ends the test
// program with a message instead of hanging the suite.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>

namespace testing_support {

inline constexpr std::chrono::seconds kWaitBound{20};

// Runs `body` on a thread of its own and waits for it at most `bound`. A blocked thread cannot be taken
// back, so on a timeout the program ends at once, naming what did not end.
inline void ends_within(const char* what, const std::function<void()>& body,
                        std::chrono::seconds bound = kWaitBound) {
    auto ended = std::async(std::launch::async, body);
    if (ended.wait_for(bound) != std::future_status::ready) {
        std::fprintf(stderr, "%s did not end within %lld s\n", what, static_cast<long long>(bound.count()));
        std::fflush(stderr);
        std::_Exit(1);
    }
    ended.get();
}

} // namespace testing_support
