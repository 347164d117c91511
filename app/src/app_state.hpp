// The state the event-loop thread and the scheduler task share. Every member but the notifier sits behind
// its own lock. Locks are taken only in this order, and released in reverse:
//   currentConfig before resyncPending;
//   scheduleActive before resyncPending before nextIndex before currentTarget.
// savedWallpaper is never held together with another lock, and nothing takes currentConfig or
// scheduleActive while holding another lock of this record. No lock the event-loop thread takes is held
// across a wallpaper call; passRunning, which only the scheduler takes, is taken before all of them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>

#include "config/config.hpp"
#include "tessel/mutex.hpp"
#include "tessel/notify.hpp"
#include "tessel/state.hpp"
#include "wallpaper/wallpaper_record.hpp"

namespace muralto {

struct AppState {
    // `loaded` is the configuration read at start-up; `saved` the wallpaper found then, if it could be read.
    // The record is taken over, not copied: its target list may hold a great many paths.
    AppState(AppConfig loaded, std::optional<std::filesystem::path> saved);

    tessel::Mutex<AppConfig> currentConfig;
    tessel::Notify wakeNotifier;
    tessel::Mutex<std::optional<std::filesystem::path>> savedWallpaper;
    tessel::Mutex<std::optional<std::uint64_t>> nextIndex;
    tessel::Mutex<std::optional<std::filesystem::path>> currentTarget;
    tessel::Mutex<bool> scheduleActive;
    tessel::Mutex<bool> resyncPending;
    // Held by the scheduler for a whole pass, wallpaper calls included, so that passes never overlap.
    std::mutex passRunning;
    // The scheduler's wallpaper changes and the put-back at the end, with the record they keep.
    WallpaperChanges wallpaperChanges;
};

// The registered AppState; a fatal stop when none has been registered yet.
AppState& app_state(const tessel::StateRegistry& registry);

} // namespace muralto
