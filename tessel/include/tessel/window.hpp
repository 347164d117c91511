// A window of the application together with the page view it holds. Abstract, so that code acting on
// windows can be tested with a fake; the shell's backends provide the real one. Every operation runs on
// the event-loop thread and answers from the window's state at the moment it is asked.
#pragma once

#include <expected>
#include <string>

#include "tessel/events.hpp"

namespace tessel {

class Window {
  public:
    virtual ~Window() = default;

    virtual const std::string& label() const = 0;

    // The client area, in physical pixels (logical size times the scale factor).
    virtual std::expected<PhysicalSize, std::string> inner_size() const = 0;
    // Asks for a client area of this many physical pixels; the window's minimum still holds.
    virtual std::expected<void, std::string> set_size(PhysicalSize size) = 0;
    // The work area (the screen less panels and docks) of the monitor the window is on, in physical
    // pixels. A backend that cannot tell says so.
    virtual std::expected<PhysicalSize, std::string> work_area() const {
        return std::unexpected(std::string("the work area is not known"));
    }

    virtual std::expected<bool, std::string> is_minimized() const = 0;
    virtual std::expected<bool, std::string> is_visible() const = 0;

    virtual std::expected<void, std::string> show() = 0;
    virtual std::expected<void, std::string> hide() = 0;
    virtual std::expected<void, std::string> minimize() = 0;
    virtual std::expected<void, std::string> unminimize() = 0;
    virtual std::expected<void, std::string> set_focus() = 0;
};

} // namespace tessel
