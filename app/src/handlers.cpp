// Window and tray handlers.
#include "handlers.hpp"

#include <cstdio>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>

#include "app_state.hpp"
#include "wallpaper/wallpaper.hpp"

namespace muralto {
namespace {

void print_line(const std::string& line) {
    const std::string text = line + "\n";
    std::fputs(text.c_str(), stderr);
}

void record_size(const PendingResize::Size& size, const tessel::StateRegistry& registry,
                 const HandlerPlatform& platform) {
    ConfigLoad load = load_config_file(platform.exe_path);
    switch (load.outcome) {
    case ConfigLoadOutcome::Loaded:
    case ConfigLoadOutcome::Absent:
        break;
    case ConfigLoadOutcome::ExePathUnavailable:
    case ConfigLoadOutcome::NoParentDir:
        return; // start-up has already stopped on these
    case ConfigLoadOutcome::ReadFailed:
        return print_line("failed to record the window size: failed to read config.json: " + load.cause);
    case ConfigLoadOutcome::ParseFailed:
        return print_line("failed to record the window size: failed to parse config.json: " + load.cause);
    }

    AppConfig config = std::move(load.config);
    config.windowWidth = size.width;
    config.windowHeight = size.height;
    config.windowMinimized = size.minimized;

    if (auto written = write_config_file(load.path, config); !written) {
        if (written.error().failure == ConfigWriteFailure::Serialize)
            return print_line("failed to record the window size: serialize error: " + written.error().cause);
        print_line("failed to record the window size: write error: " + written.error().cause);
    }
    // A failed write still updates the running configuration.
    AppState& state = app_state(registry);
    *state.currentConfig.lock() = std::move(config);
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

    PendingResize* pending = registry.try_get<PendingResize>();
    if (!pending || !platform.run_later)
        return record_size(asked, registry, platform);
    pending->size = asked;
    const std::uint64_t burst = ++pending->burst;
    platform.run_later(kResizeSettleTime, [&registry, platform, pending, burst] {
        if (pending->burst == burst)
            record_pending_resize(registry, platform);
    });
}

void bring_back(tessel::Window& window) {
    (void)window.unminimize();
    (void)window.show();
    (void)window.set_focus();
}

} // namespace

HandlerPlatform::HandlerPlatform()
    : exe_path(current_exe_path),
      set_wallpaper([](const std::filesystem::path& path) { muralto::set_wallpaper(path); }) {}

void record_pending_resize(const tessel::StateRegistry& registry, const HandlerPlatform& platform) {
    PendingResize* pending = registry.try_get<PendingResize>();
    if (!pending || !pending->size)
        return;
    const PendingResize::Size size = *pending->size;
    pending->size.reset();
    record_size(size, registry, platform);
}

std::shared_ptr<tessel::Window> main_window(const tessel::App& app) {
    auto window = app.get_webview_window(kMainWindowLabel);
    if (!window || window->label() != kMainWindowLabel)
        return nullptr;
    return window;
}

void handle_window_event(tessel::Window& window, const tessel::WindowEvent& event,
                         const tessel::StateRegistry& registry, const HandlerPlatform& platform) {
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
    if (!visible || minimized) {
        bring_back(*window);
    } else {
        (void)window->hide();
    }
}

} // namespace muralto
