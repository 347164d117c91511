// The read-modify-write of config.json over a temporary folder that stands in for the executable's: what
// the change sees, what is written and handed on, what a refusal or a failed write leaves, and the lock
// held from the read until the record is handed on.
#include "config/config_update.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <mutex>
#include <optional>

#include "config/config_lock.hpp"
#include "file_text.hpp"
#include "temp_folder.hpp"

namespace muralto {
namespace {

namespace fs = std::filesystem;
using testing_support::read_file;

// Whether another thread could take the config.json lock right now.
bool lock_is_free() {
    // Tried from a new thread, so the answer also counts a lock held by the calling thread; get()
    // waits for that thread to finish.
    return std::async(std::launch::async,
                      [] {
                          std::unique_lock lock(config_file_mutex(), std::try_to_lock);
                          return lock.owns_lock();
                      })
        .get();
}

class ConfigUpdateTest : public testing::Test {
  protected:
    ExePathLookup exe_path() const {
        // The folder path is captured by value, so the lookup stays usable on its own. The tests
        // expect config.json to sit beside this executable path.
        return [exe = folder_.path() / "muralto_desk"]() -> std::expected<fs::path, std::error_code> {
            return exe;
        };
    }
    fs::path config_file() const { return folder_.path() / "config.json"; }
    void store(const AppConfig& config) {
        // value() throws if the record cannot be written, which stops the test before any update
        // runs.
        std::ofstream(config_file()) << config_to_pretty_json(config).value();
    }

    testing_support::TempFolder folder_{"muralto-config-update-"};
};

TEST_F(ConfigUpdateTest, TheChangeGetsTheStoredRecordAndTheWrittenOneIsHandedOn) {
    AppConfig before = default_config();
    before.interval = 90;
    store(before);
    std::optional<AppConfig> handed_on;
    // The change edits the loaded record in place. The record is then written, and the publish
    // callback receives the written record together with the write's result.
    const auto updated = update_config_file(
        exe_path(),
        [&](ConfigLoad& stored) -> std::expected<void, std::string> {
            EXPECT_EQ(stored.outcome, ConfigLoadOutcome::Loaded);
            EXPECT_EQ(stored.path, config_file());
            EXPECT_EQ(stored.config.interval, 90u);
            stored.config.interval = 120;
            return {};
        },
        [&](AppConfig& written, const ConfigWriteResult& write) {
            EXPECT_TRUE(write);
            handed_on = written;
        });
    ASSERT_TRUE(updated) << updated.error();
    ASSERT_TRUE(handed_on);
    EXPECT_EQ(handed_on->interval, 120u);
    EXPECT_EQ(config_from_json(read_file(config_file()))->interval, 120u);
}

TEST_F(ConfigUpdateTest, AnAbsentFileGivesTheDefaultRecordAndIsMade) {
    const auto updated = update_config_file(
        exe_path(),
        [](ConfigLoad& stored) -> std::expected<void, std::string> {
            EXPECT_EQ(stored.outcome, ConfigLoadOutcome::Absent);
            // The records are compared by their written form.
            EXPECT_EQ(config_to_json(stored.config).value(), config_to_json(default_config()).value());
            stored.config.random = false;
            return {};
        },
        [](AppConfig&, const ConfigWriteResult&) {});
    ASSERT_TRUE(updated) << updated.error();
    EXPECT_EQ(config_from_json(read_file(config_file()))->random, false);
}

TEST_F(ConfigUpdateTest, ARefusalWritesNothingAndHandsNothingOn) {
    store(default_config());
    const std::string before = read_file(config_file());
    bool handed_on = false;
    const auto updated = update_config_file(
        exe_path(),
        [](ConfigLoad& stored) -> std::expected<void, std::string> {
            // This edit must not reach the file, because the change refuses.
            stored.config.interval = 999;
            return std::unexpected(std::string("not today"));
        },
        [&](AppConfig&, const ConfigWriteResult&) { handed_on = true; });
    ASSERT_FALSE(updated);
    // The change's refusal text comes back unchanged as the update's error.
    EXPECT_EQ(updated.error(), "not today");
    EXPECT_FALSE(handed_on);
    EXPECT_EQ(read_file(config_file()), before);
}

TEST_F(ConfigUpdateTest, AFailedWriteIsHandedOnAndReportedInTheWritersWords) {
    fs::create_directory(config_file()); // a folder of that name cannot be replaced by the file
    std::optional<ConfigWriteResult> seen;
    const auto updated = update_config_file(
        exe_path(),
        [](ConfigLoad& stored) -> std::expected<void, std::string> {
            // A folder in place of the file reads as ReadFailed. Because the change accepts, a
            // write is still attempted.
            EXPECT_EQ(stored.outcome, ConfigLoadOutcome::ReadFailed);
            return {};
        },
        [&](AppConfig&, const ConfigWriteResult& write) { seen = write; });
    ASSERT_TRUE(seen);
    ASSERT_FALSE(*seen) << "the folder was replaced";
    ASSERT_FALSE(updated);
    // Even when the write fails, the publish callback is still called, and the update's error is
    // the writer's error put into words.
    EXPECT_EQ(updated.error(), write_error_text(seen->error()));
    EXPECT_TRUE(updated.error().starts_with("write error: ")) << updated.error();
}

TEST_F(ConfigUpdateTest, AFileThatCannotBeLocatedReachesTheChangeWithoutAPath) {
    const ExePathLookup unlocated = []() -> std::expected<fs::path, std::error_code> {
        return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
    };
    const auto updated = update_config_file(
        unlocated,
        [](ConfigLoad& stored) -> std::expected<void, std::string> {
            EXPECT_EQ(stored.outcome, ConfigLoadOutcome::ExePathUnavailable);
            // Without an executable path there is no config path; publish must not run after the
            // refusal.
            EXPECT_TRUE(stored.path.empty());
            return std::unexpected(std::string("nowhere"));
        },
        [](AppConfig&, const ConfigWriteResult&) { ADD_FAILURE() << "handed on"; });
    EXPECT_EQ(updated.error(), "nowhere");
}

// Another change waits from the read until the record is handed on, and not longer.
TEST_F(ConfigUpdateTest, TheLockIsHeldFromTheReadUntilTheRecordIsHandedOn) {
    // Both start as true, so a callback that never runs leaves a failing value.
    bool free_in_change = true, free_in_publish = true;
    const auto updated = update_config_file(
        exe_path(),
        [&](ConfigLoad&) -> std::expected<void, std::string> {
            free_in_change = lock_is_free();
            return {};
        },
        [&](AppConfig&, const ConfigWriteResult&) { free_in_publish = lock_is_free(); });
    ASSERT_TRUE(updated) << updated.error();
    EXPECT_FALSE(free_in_change);
    EXPECT_FALSE(free_in_publish);
    // Once the update returns, the lock is free again.
    EXPECT_TRUE(lock_is_free());
}

} // namespace
} // namespace muralto
