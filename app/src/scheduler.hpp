// The scheduler task: one pass tests the schedule window and sets the next target, or puts the saved
// wallpaper back; then it waits for the interval (at most a minute) or a wake-up, and starts over.
// All its memory between passes is in AppState.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include "app_state.hpp"
#include "schedule_window.hpp"
#include "tessel/clock.hpp"
#include "tessel/notify.hpp"
#include "tessel/runtime.hpp"
#include "tessel/state.hpp"

namespace muralto {

// What the scheduler needs of the platform. The defaults are the real ones; tests replace them.
struct SchedulerPlatform {
    std::function<LocalDateTime()> local_now;
    std::function<void(const std::filesystem::path&)> set_wallpaper;
    std::function<std::optional<std::filesystem::path>()> get_current_wallpaper;
    // A uniformly chosen position in [0, count), count > 0.
    std::function<std::size_t(std::size_t count)> pick_index;
    // The clock the waits between passes are measured on.
    tessel::Clock* clock;

    SchedulerPlatform();
};

// One pass over `state`, steps and locks in the order the shared state's rules fix. Returns how long to
// wait before the next pass: min(interval, 60) seconds, an interval of 0 counting as 60.
std::chrono::seconds scheduler_pass(AppState& state, const SchedulerPlatform& platform);

enum class WaitOutcome { Sleep, Signal };

// Waits for whichever completes first; both are dropped on return, so a signal the losing wait had
// already received goes back to the notifier.
WaitOutcome scheduler_wait(tessel::Sleep sleep, tessel::Notified notified);

// The task's body: a pass and a wait, forever. AppState is looked up in `registry` on every pass.
[[noreturn]] void scheduler_loop(const tessel::StateRegistry& registry,
                                 const SchedulerPlatform& platform = {});

// Paths equal component by component; doubled and trailing separators and "." after the first
// component do not count. Used to find the list position of the target shown last.
bool same_target_path(const std::filesystem::path& a, const std::filesystem::path& b);

} // namespace muralto
