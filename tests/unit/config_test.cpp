#include "config.hpp"

#include <gtest/gtest.h>

namespace muralto {
namespace {

TEST(DefaultConfig, HoldsTheDocumentedDefaults) {
    const AppConfig config = default_config();
    EXPECT_EQ(config.interval, 60u);
    EXPECT_TRUE(config.random);
    EXPECT_TRUE(config.fileTargets.empty());
    EXPECT_FALSE(config.startDt.has_value());
}

} // namespace
} // namespace muralto
