// Where the program begins and ends: the entry point's steps, the setup callback that loads the
// configuration, restores the window size, registers AppState and creates the tray, and the run-event
// handler that starts the scheduler when the shell is ready and puts the saved wallpaper back on exit.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "config/config_file.hpp"
#include "handlers.hpp"
#include "tessel/app.hpp"
#include "tessel/events.hpp"
#include "wallpaper/desktop_wallpaper.hpp"

namespace muralto {

// What start-up needs of the platform; the defaults are the real ones and tests pass fakes.
struct StartupPlatform {
    std::function<std::optional<std::filesystem::path>()> get_current_wallpaper;
    // True when the system took it.
    std::function<bool(const std::filesystem::path&)> set_wallpaper;
    // What the first read found, and the taking of one from the start-up record (desktop_wallpaper.hpp).
    std::function<std::optional<FoundWallpaper>()> found_wallpaper;
    std::function<bool(const FoundWallpaper&)> adopt_found_wallpaper;
    // Whether a wallpaper's text names a file the system rewrites with every picture set.
    std::function<bool(std::string_view)> rewritten_wallpaper;
    ExePathLookup exe_path;
    // Handed on to the tray menu handler.
    HandlerPlatform handlers;
    StartupPlatform();
};

inline constexpr const char* kConfigNotFoundNotice = "config.json not found. Creating default config.";

// The shell's setup callback. Fails with the error of a menu or tray creation.
std::expected<void, std::string> setup_app(tessel::App& app, const StartupPlatform& platform = {});

void handle_run_event(tessel::App& app, tessel::RunEvent& event, const StartupPlatform& platform = {});

// Assembles the shell, builds the application context on its own thread and runs the event loop, in
// which the process ends. Fatal stops before the loop starts leave as tessel::FatalStop.
[[noreturn]] void run_main();

} // namespace muralto
