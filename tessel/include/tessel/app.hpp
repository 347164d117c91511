// The application handle: what setup, handlers, commands and runtime tasks use of the running shell —
// the state registry, windows by label, the default window icon, menus and tray icons, the async
// runtime, and exit. A cheap copy around a shared AppBackend; the GTK backend is the real one and tests
// supply a fake. Copies may travel to other threads for state() and runtime(); everything else belongs
// to the event-loop thread.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessel/clock.hpp"
#include "tessel/image.hpp"
#include "tessel/menu.hpp"
#include "tessel/tray.hpp"
#include "tessel/window.hpp"

namespace tessel {

class StateRegistry;
class Runtime;

class AppBackend {
  public:
    virtual ~AppBackend() = default;

    virtual StateRegistry& state() = 0;
    virtual Runtime& runtime() = 0;

    // The window whose page view carries this label, or null.
    virtual std::shared_ptr<Window> get_webview_window(std::string_view label) = 0;
    virtual std::optional<Image> default_window_icon() = 0;
    virtual std::expected<TrayIcon, std::string> create_tray_icon(TrayIconDesc desc) = 0;

    // Raises ExitRequested, then (unless prevented) ends the loop and the process with this code.
    // Callable from any thread.
    virtual void exit(int code) = 0;

    virtual bool on_event_loop_thread() const = 0;

    // Runs `work` on the event-loop thread once `delay` has passed, one piece of work at a time like the
    // events. Called on the event-loop thread. A backend without timers runs it at once.
    virtual void run_later(Duration delay, std::function<void()> work) {
        (void)delay;
        work();
    }

    // Runs `work` on a thread of its own, then on the event-loop thread the continuation it returns.
    // Until the continuation has run nothing else reaches the program: events, commands and timers
    // wait their turn, in the order they came. The loop itself goes on (the windows paint, the page
    // loads). Called on the event-loop thread. A backend without a loop runs both at once.
    virtual void run_aside(std::function<std::function<void()>()> work) {
        if (auto then = work())
            then();
    }
};

class App {
  public:
    explicit App(std::shared_ptr<AppBackend> backend) : backend_(std::move(backend)) {}

    StateRegistry& state() const { return backend_->state(); }
    Runtime& runtime() const { return backend_->runtime(); }

    std::shared_ptr<Window> get_webview_window(std::string_view label) const {
        return backend_->get_webview_window(label);
    }
    std::optional<Image> default_window_icon() const { return backend_->default_window_icon(); }

    // Menu descriptions; they fail off the event-loop thread, where native menus cannot be made.
    std::expected<MenuItem, std::string> menu_item(std::string id, std::string text, bool enabled,
                                                   std::optional<std::string> accelerator) const;
    std::expected<Separator, std::string> separator() const;
    std::expected<Menu, std::string> menu(std::vector<MenuEntry> entries) const;

    std::expected<TrayIcon, std::string> create_tray_icon(TrayIconDesc desc) const {
        return backend_->create_tray_icon(std::move(desc));
    }

    void exit(int code) const { backend_->exit(code); }
    void run_later(Duration delay, std::function<void()> work) const {
        backend_->run_later(delay, std::move(work));
    }
    void run_aside(std::function<std::function<void()>()> work) const {
        backend_->run_aside(std::move(work));
    }

    AppBackend& backend() const { return *backend_; }

  private:
    std::shared_ptr<AppBackend> backend_;
};

} // namespace tessel
