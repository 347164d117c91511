// Window and tray handlers.
#include "handlers.hpp"

#include <cstdio>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>

#include "app_state.hpp"
#include "config/config_update.hpp"
#include "error_line.hpp"
#include "wallpaper/wallpaper.hpp"

namespace muralto {
namespace {

// Rereads config.json through update_config_file and stores the three size fields. A failure that
// carries text becomes one error line; an empty text stays silent.
void record_size(const PendingResize::Size& size, AppState& state, const HandlerPlatform& platform) {
    auto recorded = update_config_file(
        platform.exe_path,
        [&size](ConfigLoad& stored) -> std::expected<void, std::string> {
            // A file that cannot be located has already stopped start-up: nothing to say.
            if (stored.path.empty())
                return std::unexpected(std::string());
            // A stored configuration that failed to load is not overwritten with the size; its
            // load failure, worded as an error line, is reported instead.
            if (auto failed = config_load_failure(stored, ConfigLoadWording::ErrorLine))
                return std::unexpected(std::move(*failed));
            stored.config.windowWidth = size.width;
            stored.config.windowHeight = size.height;
            stored.config.windowMinimized = size.minimized;
            return {};
        },
        [&state](AppConfig& written, const ConfigWriteResult& write) {
            // A failed write still updates the running configuration, unless the record cannot be formed
            // as text.
            if (!write && write.error().failure == ConfigWriteFailure::Serialize)
                return;
            *state.currentConfig.lock() = std::move(written);
        });
    // The unlocatable-file case returns an empty error, so only a failure with text prints.
    if (!recorded && !recorded.error().empty())
        print_error_line("failed to record the window size: " + recorded.error());
}

// `platform` is copied into the closure, so the record on the worker does not depend on the
// caller's HandlerPlatform object.
void hand_over_pending(PendingResize& pending, const tessel::StateRegistry& registry,
                       const HandlerPlatform& platform) {
    if (!pending.size)
        return;
    // Clearing `size` before handing over means a later call, from a stale timer or from
    // record_pending_resize, finds nothing and does not record the same burst twice.
    const PendingResize::Size size = *pending.size;
    pending.size.reset();
    pending.hand_over([size, &state = app_state(registry), platform] { record_size(size, state, platform); });
}

void record_resize(tessel::Window& window, const tessel::StateRegistry& registry,
                   const HandlerPlatform& platform) {
    // A minimized window reports a size nobody wants back at the next start.
    if (window.is_minimized().value_or(false))
        return;
    const auto size = window.inner_size();
    if (!size)
        return;
    // Asked again, because the window may have been minimized in between.
    const PendingResize::Size asked{size->width, size->height, window.is_minimized().value_or(false)};

    // Without a registered PendingResize or a timer, the size is recorded at once on the calling
    // thread.
    PendingResize* pending = registry.try_get<PendingResize>();
    if (!pending || !platform.run_later)
        return record_size(asked, app_state(registry), platform);
    pending->size = asked;
    // Each resize increments `burst`, and its timer keeps that count. Resizes at 0, 100 and 200 ms
    // give counts 1, 2 and 3. The timers at 300 and 400 ms see 3 and do nothing; the one at 500 ms
    // hands over the third size.
    const std::uint64_t burst = ++pending->burst;
    platform.run_later(kResizeSettleTime, [&registry, platform, pending, burst] {
        if (pending->burst == burst)
            hand_over_pending(*pending, registry, platform);
    });
}

// Failures of each step are ignored, and every step is still tried.
void bring_back(tessel::Window& window) {
    (void)window.unminimize();
    (void)window.show();
    (void)window.set_focus();
}

} // namespace

// `run_later` stays empty, so the default platform records every resize immediately.
HandlerPlatform::HandlerPlatform()
    : exe_path(current_exe_path),
      set_wallpaper([](const std::filesystem::path& path) { muralto::set_wallpaper(path); }) {}

// `stopping_` is set under the lock so the worker cannot miss it between its check and its wait.
// The join then waits for any record still waiting to run.
PendingResize::~PendingResize() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (worker_.joinable())
        worker_.join();
}

// A record waiting but not yet begun is replaced and never runs. The worker is started under the
// same lock, so two hand-overs cannot both start one.
void PendingResize::hand_over(std::function<void()> record) {
    {
        const std::lock_guard lock(mutex_);
        next_ = std::move(record);
        if (!worker_.joinable())
            worker_ = std::thread([this] { work(); });
    }
    changed_.notify_all();
}

void PendingResize::wait_until_idle() {
    std::unique_lock lock(mutex_);
    // Idle needs both no waiting record and none running; `next_` alone is empty while a record is
    // still in progress.
    changed_.wait(lock, [this] { return !next_ && !busy_; });
}

bool PendingResize::wait_until_idle(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [this] { return !next_ && !busy_; });
}

// The record runs with the lock released, so hand_over and the waiters are not held up while the
// file is rewritten.
void PendingResize::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return next_ || stopping_; });
        if (!next_)
            return; // a record still waiting is done before the worker ends
        std::function<void()> record = std::move(next_);
        next_ = nullptr;
        busy_ = true;
        lock.unlock();
        record();
        // The closure and its captures are destroyed before `busy_` clears, so nothing it holds
        // outlives the moment a waiter sees the worker idle.
        record = nullptr;
        lock.lock();
        busy_ = false;
        changed_.notify_all();
    }
}

// Hands over any unrecorded burst at once and blocks until the worker is idle. A timer that fires
// later finds `size` empty.
void record_pending_resize(const tessel::StateRegistry& registry, const HandlerPlatform& platform) {
    PendingResize* pending = registry.try_get<PendingResize>();
    if (!pending)
        return;
    hand_over_pending(*pending, registry, platform);
    pending->wait_until_idle();
}

std::shared_ptr<tessel::Window> main_window(const tessel::App& app) {
    auto window = app.get_webview_window(kMainWindowLabel);
    // The window is returned only when its label matches the main label.
    if (!window || window->label() != kMainWindowLabel)
        return nullptr;
    return window;
}

void handle_window_event(tessel::Window& window, const tessel::WindowEvent& event,
                         const tessel::StateRegistry& registry, const HandlerPlatform& platform) {
    // The close is always prevented, so the window only hides or minimizes and the application
    // keeps running.
    if (const auto* close = std::get_if<tessel::window_event::CloseRequested>(&event)) {
        // A hidden window comes back only through the tray icon; where no tray shows one, the window
        // list or dock must still have it.
        const auto* tray = registry.try_get<tessel::TrayIcon>();
        if (tray && tray->is_embedded())
            (void)window.hide();
        else
            (void)window.minimize();
        close->prevent_close();
    } else if (std::holds_alternative<tessel::window_event::Resized>(event)) {
        record_resize(window, registry, platform);
    }
}

void handle_tray_menu(tessel::App& app, const tessel::MenuEvent& event, const HandlerPlatform& platform) {
    if (event.id == "show") {
        if (auto window = main_window(app))
            bring_back(*window);
    } else if (event.id == "quit") {
        // The saved wallpaper, if there is one, is put back before the exit with code 0.
        std::optional<std::filesystem::path> saved = *app_state(app.state()).savedWallpaper.lock();
        if (saved)
            platform.set_wallpaper(*saved);
        app.exit(0);
    }
}

void handle_tray_icon(tessel::TrayIcon& tray, const tessel::TrayIconEvent& event) {
    const auto* double_click = std::get_if<tessel::tray_event::DoubleClick>(&event);
    if (double_click == nullptr || double_click->button != tessel::MouseButton::Left)
        return;
    auto window = main_window(tray.app_handle());
    if (!window)
        return;
    // Both questions are asked even when the first already decides.
    const bool visible = window->is_visible().value_or(false);
    const bool minimized = window->is_minimized().value_or(false);
    // A failed query counts as not visible or not minimized, so an unknown state brings the window
    // back. Only a window known to be visible and not minimized is hidden.
    if (!visible || minimized) {
        bring_back(*window);
    } else {
        (void)window->hide();
    }
}

} // namespace muralto
