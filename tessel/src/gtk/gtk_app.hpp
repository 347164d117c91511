// The GTK backend's application: the event loop, the web context with the two protocols, the windows
// and tray icons, and the one-at-a-time delivery of events and commands to the program.
#pragma once

#include <webkit2/webkit2.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "builder_parts.hpp"
#include "command_router.hpp"
#include "freedesktop_thumbnails.hpp"
#include "pixbuf_pictures.hpp"
#include "tessel/builder.hpp"
#include "tessel/context.hpp"
#include "tessel/runtime.hpp"
#include "tessel/state.hpp"

namespace tessel::gtk {

class GtkWebviewWindow;
class GtkTray;

// Runs a callback that C code called: a fatal stop ends the process with code 101.
void guard(const std::function<void()>& body) noexcept;

class GtkApp final : public AppBackend, public std::enable_shared_from_this<GtkApp> {
  public:
    GtkApp(AppContext context, Builder::Parts parts);
    ~GtkApp() override;

    StateRegistry& state() override { return registry_; }
    Runtime& runtime() override { return runtime_; }
    std::shared_ptr<Window> get_webview_window(std::string_view label) override;
    std::optional<Image> default_window_icon() override;
    std::expected<TrayIcon, std::string> create_tray_icon(TrayIconDesc desc) override;
    void exit(int code) override;
    bool on_event_loop_thread() const override { return std::this_thread::get_id() == loop_thread_; }
    void run_later(Duration delay, std::function<void()> work) override;

    App handle() { return App(shared_from_this()); }

    // The display and the web context; fails with the shell's description.
    std::expected<void, std::string> init();
    [[noreturn]] void run(RunEventHandler on_event);
    // The first half of run(): the manifest's windows, the asset table's prepare step, setup, Ready.
    // Tests drive the loop themselves after it.
    void start(RunEventHandler on_event);
    bool quitting() const { return quitting_; }
    int exit_code() const { return exit_code_; }

    // Work for the program runs here, one piece at a time and never inside another; held back while
    // setup runs.
    void deliver(std::function<void()> work);
    void window_event(GtkWebviewWindow& window, WindowEvent event);
    void run_event(RunEvent event);
    void route_command(const std::shared_ptr<GtkWebviewWindow>& window, CommandRequest request,
                       std::function<void(CommandReply)> respond);
    void window_destroyed();

    // Answers a local-file request for a reduced copy of `file` once the pool has made it.
    void serve_thumbnail(WebKitURISchemeRequest* request, const std::filesystem::path& file, int size);

    const AppContext& context() const { return context_; }
    const std::vector<std::shared_ptr<GtkTray>>& trays() const { return trays_; }
    WebKitWebContext* web_context() const { return web_context_; }

  private:
    void request_exit(std::optional<int> code);
    std::vector<Plugin> core_plugins();

    AppContext context_;
    Builder::Parts parts_;
    StateRegistry registry_;
    Runtime runtime_;
    RunEventHandler on_run_;
    std::unique_ptr<CommandRouter> router_;
    WebKitWebContext* web_context_ = nullptr;
    std::vector<std::shared_ptr<GtkWebviewWindow>> windows_;
    std::vector<std::shared_ptr<GtkTray>> trays_;
    std::thread::id loop_thread_ = std::this_thread::get_id();

    std::deque<std::function<void()>> pending_;
    bool holding_ = true;
    bool delivering_ = false;
    std::atomic<bool> loop_running_{false};
    bool quitting_ = false;
    int exit_code_ = 0;

    PixbufDecoder decoder_;
    FreedesktopThumbnailCache thumbnail_cache_;
    // Last, so that its threads are gone before what they use.
    std::unique_ptr<ThumbnailPool> thumbnails_;
};

} // namespace tessel::gtk
