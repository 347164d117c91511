// The main window's event handler (close hides, a resize is remembered in config.json and AppState),
// the tray menu ("show", "quit") and tray icon (left double-click toggles the window) handlers, and the
// look-up of the main window they share. Only a resize that cannot be recorded prints a line; only the
// size of a burst of resizes not yet recorded is kept between calls.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "config/config_file.hpp"
#include "main_window.hpp"
#include "tessel/app.hpp"
#include "tessel/events.hpp"
#include "tessel/state.hpp"
#include "tessel/tray.hpp"
#include "tessel/window.hpp"

namespace muralto {

// What the handlers need of the platform; the defaults are the real ones and tests pass fakes.
struct HandlerPlatform {
    ExePathLookup exe_path;
    std::function<void(const std::filesystem::path&)> set_wallpaper;
    // Runs work on the event-loop thread after a delay (the shell's timer). Without it every resize is
    // recorded at once.
    std::function<void(std::chrono::milliseconds, std::function<void()>)> run_later;
    HandlerPlatform();
};

// Dragging a window's edge gives a resize event per step, and recording one reads and rewrites the
// whole config.json: a burst is recorded once, with its last size, when no resize has come for this long.
inline constexpr std::chrono::milliseconds kResizeSettleTime{300};

// The resize burst in progress; registered beside AppState at setup. `size` and `burst` belong to the
// event-loop thread. A settled size is recorded on a worker thread of its own, since the record reads,
// parses and rewrites the whole config.json: at most one record runs and one waits, and a newer size
// replaces the waiting one. Whoever ends the registry first waits for the worker (record_pending_resize),
// because a record updates AppState.
class PendingResize {
  public:
    struct Size {
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        bool minimized = false;
    };
    std::optional<Size> size; // the last size of the burst, not yet handed to the worker
    std::uint64_t burst = 0;  // counts the resizes, so that only the last one's timer records

    PendingResize() = default;
    PendingResize(const PendingResize&) = delete;
    PendingResize& operator=(const PendingResize&) = delete;
    ~PendingResize(); // does the waiting record, then ends the worker

    // Runs `record` on the worker, in place of a record handed over earlier that has not begun.
    void hand_over(std::function<void()> record);
    // Returns once every record handed over is done.
    void wait_until_idle();
    // The same, giving up after `limit`; false when a record was still running or waiting then.
    bool wait_until_idle(std::chrono::milliseconds limit);

  private:
    void work();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::function<void()> next_;
    bool busy_ = false;
    bool stopping_ = false;
    std::thread worker_; // started with the first record
};

// The window holding the page view labelled "muralto_desk", when that window carries the same label.
std::shared_ptr<tessel::Window> main_window(const tessel::App& app);

// `registry` is the state registry of the application the window belongs to.
void handle_window_event(tessel::Window& window, const tessel::WindowEvent& event,
                         const tessel::StateRegistry& registry, const HandlerPlatform& platform = {});

// Records the size a burst of resizes has not recorded yet, at once, and waits until the worker has
// recorded everything (the program is about to end).
void record_pending_resize(const tessel::StateRegistry& registry, const HandlerPlatform& platform = {});

void handle_tray_menu(tessel::App& app, const tessel::MenuEvent& event, const HandlerPlatform& platform = {});

void handle_tray_icon(tessel::TrayIcon& tray, const tessel::TrayIconEvent& event);

} // namespace muralto
