// The main window's event handler (close hides, a resize is remembered in config.json and AppState),
// the tray menu ("show", "quit") and tray icon (left double-click toggles the window) handlers, and the
// look-up of the main window they share. None of them prints anything or keeps state between calls.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "config_file.hpp"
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
    HandlerPlatform();
};

// The window holding the page view labelled "muralto_desk", when that window carries the same label.
std::shared_ptr<tessel::Window> main_window(const tessel::App& app);

// `registry` is the state registry of the application the window belongs to.
void handle_window_event(tessel::Window& window, const tessel::WindowEvent& event,
                         const tessel::StateRegistry& registry, const HandlerPlatform& platform = {});

void handle_tray_menu(tessel::App& app, const tessel::MenuEvent& event, const HandlerPlatform& platform = {});

void handle_tray_icon(tessel::TrayIcon& tray, const tessel::TrayIconEvent& event);

} // namespace muralto
