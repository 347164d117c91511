/*
 * Feeds ActivationPairing a series of activation times and checks which complete a double click. A
 * second activation within the limit (inclusive) pairs with the first, and the next one after a
 * pair starts over. One that comes too late becomes the first of a new pair.
 */
#include "tray_activation.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tessel {
namespace {

using namespace std::chrono_literals;

TEST(ActivationPairing, TwoActivationsWithinTheTimeAreADoubleClickAndAThirdStartsOver) {
    struct Case {
        const char* name;
        std::vector<std::chrono::milliseconds> at;
        std::vector<bool> doubles;
    } const cases[] = {
        {"one", {0ms}, {false}},
        {"two close", {0ms, 150ms}, {false, true}},
        {"two on the limit", {0ms, 400ms}, {false, true}},
        {"two too far apart", {0ms, 401ms}, {false, false}},
        {"three close", {0ms, 100ms, 200ms}, {false, true, false}},
        {"four close: two pairs", {0ms, 100ms, 200ms, 300ms}, {false, true, false, true}},
        {"a late one pairs with the next", {0ms, 1000ms, 1100ms}, {false, false, true}},
    };
    // Only the offsets from a common start matter, so the cases need no real waiting.
    const auto start = ActivationPairing::Clock::now();
    for (const Case& c : cases) {
        ActivationPairing pairing;
        std::vector<bool> doubles;
        for (const auto offset : c.at)
            doubles.push_back(pairing.completes_double_click(start + offset, 400ms));
        EXPECT_EQ(doubles, c.doubles) << c.name;
    }
}

} // namespace
} // namespace tessel
