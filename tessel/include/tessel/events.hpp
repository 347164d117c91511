// What the shell reports to the program: window events, drag-and-drop of files, tray icon and tray menu
// events, and run events. Plain values; the two cancellable requests share their answer with the shell.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tessel/theme.hpp"

namespace tessel {

struct PhysicalSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const PhysicalSize&) const = default;
};

struct PhysicalPosition {
    double x = 0;
    double y = 0;
    bool operator==(const PhysicalPosition&) const = default;
};

struct Rect {
    PhysicalPosition position;
    PhysicalSize size;
    bool operator==(const Rect&) const = default;
};

// A request the receiver may refuse. The shell makes it, hands copies to every listener, and looks
// at the shared answer once they have all returned.
class Cancellable {
  public:
    Cancellable() : prevented_(std::make_shared<bool>(false)) {}
    void prevent() const { *prevented_ = true; }
    bool is_prevented() const { return *prevented_; }

  private:
    std::shared_ptr<bool> prevented_;
};

// Files dragged over a window from outside. Positions are in physical pixels of the window's client area.
namespace drag_drop {
struct Enter {
    std::vector<std::filesystem::path> paths;
    PhysicalPosition position;
};
struct Over {
    PhysicalPosition position;
};
struct Drop {
    std::vector<std::filesystem::path> paths;
    PhysicalPosition position;
};
struct Leave {};
} // namespace drag_drop
using DragDropEvent = std::variant<drag_drop::Enter, drag_drop::Over, drag_drop::Drop, drag_drop::Leave>;

namespace window_event {
struct Resized {
    PhysicalSize size; // the new inner size
};
struct Moved {
    PhysicalPosition position;
};
// The user asked to close the window; prevent_close() keeps it open.
struct CloseRequested {
    Cancellable request;
    void prevent_close() const { request.prevent(); }
};
struct Destroyed {};
struct Focused {
    bool focused = false;
};
struct ScaleFactorChanged {
    double scale_factor = 1.0;
    PhysicalSize new_inner_size;
};
struct DragDrop {
    DragDropEvent event;
};
struct ThemeChanged {
    Theme theme = Theme::Light;
};
} // namespace window_event
using WindowEvent =
    std::variant<window_event::Resized, window_event::Moved, window_event::CloseRequested,
                 window_event::Destroyed, window_event::Focused, window_event::ScaleFactorChanged,
                 window_event::DragDrop, window_event::ThemeChanged>;

// A chosen item of a menu, by the id it was created with.
struct MenuEvent {
    std::string id;
};

enum class MouseButton { Left, Right, Middle };
enum class MouseButtonState { Up, Down };

namespace tray_event {
struct Click {
    std::string id;
    PhysicalPosition position;
    Rect rect;
    MouseButton button = MouseButton::Left;
    MouseButtonState button_state = MouseButtonState::Up;
};
struct DoubleClick {
    std::string id;
    PhysicalPosition position;
    Rect rect;
    MouseButton button = MouseButton::Left;
};
struct Enter {
    std::string id;
    PhysicalPosition position;
    Rect rect;
};
struct Move {
    std::string id;
    PhysicalPosition position;
    Rect rect;
};
struct Leave {
    std::string id;
    PhysicalPosition position;
    Rect rect;
};
} // namespace tray_event
using TrayIconEvent = std::variant<tray_event::Click, tray_event::DoubleClick, tray_event::Enter,
                                   tray_event::Move, tray_event::Leave>;

namespace run_event {
// The loop runs, the manifest's windows exist and the setup callback has returned.
struct Ready {};
// Something asked the application to end: exit(code) (code set), or the last window went away (no code).
// The shell then ends the loop and the process; prevent_exit() keeps it running, for a request without
// a code only.
struct ExitRequested {
    std::optional<int> code;
    Cancellable request;
    void prevent_exit() const { request.prevent(); }
};
// The loop has ended; the process ends right after this event.
struct Exit {};
struct WindowEvent {
    std::string label;
    tessel::WindowEvent event;
};
struct MenuEvent {
    tessel::MenuEvent event;
};
struct TrayIconEvent {
    tessel::TrayIconEvent event;
};
struct Resumed {};
struct MainEventsCleared {};
} // namespace run_event
using RunEvent = std::variant<run_event::Ready, run_event::ExitRequested, run_event::Exit,
                              run_event::WindowEvent, run_event::MenuEvent, run_event::TrayIconEvent,
                              run_event::Resumed, run_event::MainEventsCleared>;

} // namespace tessel
