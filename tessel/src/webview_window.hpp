// What a window with a page view is on every backend: its label, its page's event listeners, the window
// operations of a window already gone, and the road of its events and of its page's commands to the
// program. The backend's window adds the native window and view, and what the operations do to them.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "page/page_events.hpp"
#include "tessel/command.hpp"
#include "tessel/window.hpp"

namespace tessel {

class AppCore;

class WebviewWindow : public Window, public std::enable_shared_from_this<WebviewWindow> {
  public:
    const std::string& label() const final { return label_; }

    // The window operations: once the native window has gone each answers so, and the backend is not
    // asked.
    std::expected<PhysicalSize, std::string> inner_size() const final;
    std::expected<void, std::string> set_size(PhysicalSize size) final;
    std::expected<PhysicalSize, std::string> work_area() const final;
    std::expected<bool, std::string> is_minimized() const final;
    std::expected<bool, std::string> is_visible() const final;
    std::expected<void, std::string> show() final;
    std::expected<void, std::string> hide() final;
    std::expected<void, std::string> minimize() final;
    std::expected<void, std::string> unminimize() final;
    std::expected<void, std::string> set_focus() final;

    // Whether the native window has gone.
    virtual bool destroyed() const = 0;
    // Whether the view shows the shell's own page right now.
    virtual bool shows_local_page() const = 0;
    // At the end of the run: gone without asking anyone.
    virtual void close_now() = 0;

    PageListeners& listeners() { return listeners_; }
    void send_page_event(std::string_view name, const nlohmann::json& payload);
    // A drag-and-drop event goes to the page's listeners at once, and to the program in turn.
    void emit(WindowEvent event);

  protected:
    WebviewWindow(AppCore& app, std::string label) : core_(app), label_(std::move(label)) {}

    // The user asks to close the window: the program's listeners decide, after they have run.
    void close_requested();
    // The native window has gone (its handles already let go of).
    void native_destroyed();
    // A message on the page's command channel, from the shell's page or not; `reply` gets the reply
    // envelope once.
    void page_message(std::string_view text, bool local_page, std::function<void(std::string)> reply);

  private:
    // The backend's side of the window operations, asked only while the native window is there.
    virtual PhysicalSize native_inner_size() const = 0;
    virtual void native_set_size(PhysicalSize size) = 0;
    virtual std::expected<PhysicalSize, std::string> native_work_area() const = 0;
    virtual bool native_is_minimized() const = 0;
    virtual bool native_is_visible() const = 0;
    virtual void native_show() = 0;
    virtual void native_hide() = 0;
    virtual void native_minimize() = 0;
    virtual void native_unminimize() = 0;
    virtual void native_set_focus() = 0;
    std::expected<void, std::string> unless_gone(void (WebviewWindow::*operation)());

    // Closes the native window, which then reports its end like any other.
    virtual void destroy() = 0;
    // Runs a script in the page, if there is one.
    virtual void run_page_script(const std::string& script) = 0;

    AppCore& core_;
    std::string label_;
    PageListeners listeners_;
};

} // namespace tessel
