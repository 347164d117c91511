// The backend-neutral application: the built Application around it, one-at-a-time delivery, the exit
// rule, start and finish around the backend's loop, and the shell's own "event" plug-in.
#include "app_core.hpp"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "page/answers.hpp"
#include "tessel/fatal.hpp"
#include "webview_window.hpp"

namespace tessel {

struct Application::Impl {
    std::shared_ptr<AppCore> app;
};

// Application only holds a shared pointer to the AppCore and is movable, not copyable.
Application::Application(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Application::~Application() = default;
Application::Application(Application&&) noexcept = default;
Application& Application::operator=(Application&&) noexcept = default;

App Application::handle() const {
    return impl_->app->handle();
}

void Application::run(RunEventHandler on_event) {
    impl_->app->run(std::move(on_event));
}

std::expected<Application, std::string> application_of(std::shared_ptr<AppCore> app) {
    // The backend's init runs first; when it fails the caller gets its message and no Application
    // exists.
    if (auto ok = app->init(); !ok)
        return std::unexpected(ok.error());
    return Application(std::make_unique<Application::Impl>(Application::Impl{std::move(app)}));
}

void end_process(int code) {
    // std::_Exit runs no destructors and does not flush stdio buffers, so pending output is
    // flushed by hand first.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}

// Only std::exceptions are caught; anything else thrown leaves this noexcept function and so calls
// std::terminate.
void guard(const std::function<void()>& body) noexcept {
    try {
        body();
    } catch (const std::exception& e) { // a FatalStop among them
        end_with_fatal_stop(e.what());
    }
}

AppCore::AppCore(AppContext context, Builder::Parts parts)
    : context_(std::move(context)), parts_(std::move(parts)) {
    // The shell's event plug-in goes first, ahead of the program's plug-ins; it reaches a window's
    // page listeners only for a WebviewWindow and gets null for any other window.
    std::vector<Plugin> plugins{event_plugin([](Window& window) -> PageListeners* {
        auto* webview = dynamic_cast<WebviewWindow*>(&window);
        return webview ? &webview->listeners() : nullptr;
    })};
    for (auto& p : parts_.plugins)
        plugins.push_back(std::move(p));
    parts_.plugins.clear();
    router_ = std::make_unique<CommandRouter>(context_.runtimeAccessRules, std::move(plugins),
                                              parts_.invoke_handler);
}

AppCore::~AppCore() = default;

std::shared_ptr<Window> AppCore::get_webview_window(std::string_view label) {
    // Destroyed windows stay in windows_ but are never returned.
    for (const auto& w : windows_)
        if (!w->destroyed() && w->label() == label)
            return w;
    return nullptr;
}

std::optional<Image> AppCore::default_window_icon() {
    const auto& icon = context_.defaultWindowIcon;
    if (!is_rgba_picture(icon.width, icon.height, icon.rgba.size()))
        return std::nullopt;
    return Image{icon.width, icon.height, {icon.rgba.begin(), icon.rgba.end()}};
}

std::expected<TrayIcon, std::string> AppCore::create_tray_icon(TrayIconDesc desc) {
    if (!on_event_loop_thread())
        return std::unexpected(std::string("tray icons can only be created on the event-loop thread"));
    auto tray = create_tray(std::move(desc));
    if (!tray)
        return std::unexpected(tray.error());
    return TrayIcon(*tray);
}

void AppCore::exit(int code) {
    // Off the loop thread before or after the loop has run, the process ends at once with the code
    // and no Exit event; while it runs, the request is posted to the loop thread and dropped if
    // the AppCore is gone by then.
    if (!on_event_loop_thread()) {
        if (!loop_running_)
            end_process(code);
        post([weak = weak_from_this(), code] {
            if (auto app = weak.lock())
                app->exit(code);
        });
        return;
    }
    // Queued behind the handler that asked, so the exit-requested event never runs inside it.
    deliver([this, code] { request_exit(code); });
}

void AppCore::end_session(int code) {
    guard([&] { request_exit(code); });
}

void AppCore::request_exit(std::optional<int> code) {
    // quitting_ makes the request one-shot: once set, later requests, even with another code,
    // change nothing.
    if (quitting_)
        return;
    run_event::ExitRequested requested{code, {}};
    run_event(requested);
    // Only a request without a code (the last window went away) can be turned down.
    if (requested.request.is_prevented() && !code)
        return;
    quitting_ = true;
    exit_code_ = code.value_or(0);
    // Asked before the loop has started (during setup or Ready), only quitting_ is set, and run()
    // then skips the loop.
    if (loop_running_)
        quit_loop();
}

void AppCore::deliver(std::function<void()> work) {
    // Work is always queued first; a call made while holding or from inside a delivery only
    // queues, and the outermost call drains the queue, so work delivered by a handler runs after
    // that handler returns.
    pending_.push_back(std::move(work));
    if (holding_ || delivering_)
        return;
    delivering_ = true;
    while (!pending_.empty()) {
        auto next = std::move(pending_.front());
        pending_.pop_front();
        guard(next);
    }
    delivering_ = false;
}

void AppCore::window_event(WebviewWindow& window, WindowEvent event) {
    // Runs at once, not through deliver: the builder's listeners in the order they were added,
    // then the program's run event.
    for (const auto& listener : parts_.window_listeners)
        if (listener)
            listener(window, event);
    run_event(run_event::WindowEvent{window.label(), std::move(event)});
}

void AppCore::tray_icon_event(std::shared_ptr<TrayBackend> tray, const TrayIconDesc& desc,
                              TrayIconEvent event) {
    // desc is captured by reference; the captured tray pointer keeps the icon, and with it desc,
    // alive until this work has run.
    deliver([this, tray = std::move(tray), &desc, event = std::move(event)] {
        TrayIcon icon(tray);
        if (desc.on_tray_icon_event)
            desc.on_tray_icon_event(icon, event);
        run_event(run_event::TrayIconEvent{event});
    });
}

void AppCore::tray_menu_event(std::shared_ptr<TrayBackend> tray, const TrayIconDesc& desc, MenuEvent event) {
    deliver([this, tray = std::move(tray), &desc, event = std::move(event)] {
        App app = handle();
        if (desc.on_menu_event)
            desc.on_menu_event(app, event);
        run_event(run_event::MenuEvent{event});
    });
}

void AppCore::run_event(RunEvent event) {
    // With no run handler (before start or none given) events are dropped.
    if (!on_run_)
        return;
    App app = handle();
    on_run_(app, event);
}

void AppCore::route_command(const std::shared_ptr<WebviewWindow>& window, CommandRequest request,
                            std::function<void(CommandReply)> respond) {
    deliver([this, window, request = std::move(request), respond = std::move(respond)]() mutable {
        App app = handle();
        router_->route(app, window, request, std::move(respond));
    });
}

void AppCore::window_destroyed() {
    if (quitting_)
        return;
    // Only when every window is destroyed does it ask to exit, with no code, so the program may
    // still prevent it.
    for (const auto& w : windows_)
        if (!w->destroyed())
            return;
    deliver([this] { request_exit(std::nullopt); });
}

void AppCore::start(RunEventHandler on_event) {
    guard([&] {
        on_run_ = std::move(on_event);
        // From here on on_event_loop_thread() is true only on the thread that called start.
        loop_thread_ = std::this_thread::get_id();
        for (const auto& definition : context_.manifestSettings.windows)
            if (definition.create)
                windows_.push_back(create_window(definition));
        App app = handle();
        context_.assetTable.prepare_assets(app);
        if (parts_.setup) {
            // fatal throws, and the surrounding guard ends the process with code 101.
            if (auto ok = parts_.setup(app); !ok)
                fatal("Failed to setup app: " + ok.error());
        }
        // Held until setup is done; the Ready delivery drains anything setup queued first, then
        // Ready itself.
        holding_ = false;
        deliver([this] { run_event(run_event::Ready{}); });
    });
}

void AppCore::finish() {
    guard([&] {
        // The Exit event goes straight to the handler, not through deliver, since deliveries now
        // only queue.
        holding_ = true; // nothing more reaches the program but the final event
        App app = handle();
        RunEvent exit_event = run_event::Exit{};
        if (on_run_)
            on_run_(app, exit_event);
        for (const auto& w : windows_)
            if (!w->destroyed())
                w->close_now();
        remove_tray_icons();
    });
}

void AppCore::run(RunEventHandler on_event) {
    start(std::move(on_event));
    // A quit already requested in setup or Ready skips the loop but still runs finish.
    if (!quitting_) {
        loop_running_ = true;
        run_loop();
        loop_running_ = false;
    }
    finish();
    std::fflush(stdout);
    // std::exit, unlike end_process, runs static destructors and atexit handlers.
    std::exit(exit_code_);
}

} // namespace tessel
