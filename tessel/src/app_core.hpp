// What the shell's application is on every backend, whatever its loop: the windows made from the
// definitions, the asset table's prepare step, setup and then Ready, the one-at-a-time delivery of work
// to the program, the exit rule, and the road of window events, tray events and page commands to the
// program. A backend adds its loop (turning it, posting to it, quitting it, its timers), its native
// windows and its tray icons.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "builder_parts.hpp"
#include "page/command_router.hpp"
#include "tessel/builder.hpp"
#include "tessel/context.hpp"
#include "tessel/runtime.hpp"
#include "tessel/state.hpp"
#include "tessel/tray.hpp"

namespace tessel {

class WebviewWindow;

// Runs a callback that the system called: a fatal stop ends the process with code 101.
void guard(const std::function<void()>& body) noexcept;
[[noreturn]] void end_process(int code);

class AppCore : public AppBackend, public std::enable_shared_from_this<AppCore> {
  public:
    ~AppCore() override;

    StateRegistry& state() final { return registry_; }
    Runtime& runtime() final { return runtime_; }
    std::shared_ptr<Window> get_webview_window(std::string_view label) final;
    std::optional<Image> default_window_icon() final;
    std::expected<TrayIcon, std::string> create_tray_icon(TrayIconDesc desc) final;
    void exit(int code) final;
    // The session is ending (logoff, shutdown, restart) and the system may end the process as soon as
    // the caller returns to it: the exit request runs now, on the event-loop thread, even inside another
    // delivery; the loop then ends as after exit(code).
    void end_session(int code);
    bool on_event_loop_thread() const final { return std::this_thread::get_id() == loop_thread_; }

    App handle() { return App(shared_from_this()); }

    // What the loop needs before anything runs (the display, the web context); fails with the shell's
    // description.
    virtual std::expected<void, std::string> init() = 0;
    [[noreturn]] void run(RunEventHandler on_event);
    // The first half of run(): the manifest's windows, the asset table's prepare step, setup, Ready.
    // Tests turn the loop themselves after it.
    void start(RunEventHandler on_event);
    // What run() does once the loop has ended: the Exit event, windows and tray icons gone.
    void finish();
    bool quitting() const { return quitting_; }
    int exit_code() const { return exit_code_; }

    // Work for the program runs here, one piece at a time and never inside another; held back while
    // setup runs.
    void deliver(std::function<void()> work);
    // Runs `work` from the loop, later and outside any delivery (a modal dialog's own loop must not hold
    // the program's events back). Callable from any thread.
    virtual void post(std::function<void()> work) = 0;
    void run_event(RunEvent event);
    void window_event(WebviewWindow& window, WindowEvent event);
    // A tray icon's event and a choice in its menu, delivered in turn: the icon's own handler first,
    // then the program's run event. `desc` is the icon's own, which lives as long as `tray` does.
    void tray_icon_event(std::shared_ptr<TrayBackend> tray, const TrayIconDesc& desc, TrayIconEvent event);
    void tray_menu_event(std::shared_ptr<TrayBackend> tray, const TrayIconDesc& desc, MenuEvent event);
    void route_command(const std::shared_ptr<WebviewWindow>& window, CommandRequest request,
                       std::function<void(CommandReply)> respond);
    // A native window has gone; the last one asks to exit.
    void window_destroyed();

    const AppContext& context() const { return context_; }
    const std::vector<std::shared_ptr<WebviewWindow>>& windows() const { return windows_; }

  protected:
    AppCore(AppContext context, Builder::Parts parts);

  private:
    // The loop's side.
    virtual void run_loop() = 0;
    virtual void quit_loop() = 0;
    virtual std::shared_ptr<WebviewWindow> create_window(const WindowDefinition& definition) = 0;
    virtual std::expected<std::shared_ptr<TrayBackend>, std::string> create_tray(TrayIconDesc desc) = 0;
    // At the end of the run, after the windows.
    virtual void remove_tray_icons() {}

    void request_exit(std::optional<int> code);

    AppContext context_;
    Builder::Parts parts_;
    StateRegistry registry_;
    Runtime runtime_;
    RunEventHandler on_run_;
    std::unique_ptr<CommandRouter> router_;
    std::vector<std::shared_ptr<WebviewWindow>> windows_;
    std::thread::id loop_thread_ = std::this_thread::get_id();

    std::deque<std::function<void()>> pending_;
    bool holding_ = true;
    bool delivering_ = false;
    std::atomic<bool> loop_running_{false};
    bool quitting_ = false;
    int exit_code_ = 0;
};

// The built application around a backend's: its init(), then the handle the program runs.
std::expected<Application, std::string> application_of(std::shared_ptr<AppCore> app);

} // namespace tessel
