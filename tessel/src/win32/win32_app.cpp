// The Windows backend's application: building it, the message loop, one-at-a-time delivery, exit, the
// two origins of the page, and the hidden window for posted work, tray messages and TaskbarCreated.
#include "win32/win32_app.hpp"

#include <windows.h>

#include <ole2.h>
#include <shlobj.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "local_file.hpp"
#include "page_channel.hpp"
#include "tessel/fatal.hpp"
#include "text/utf8.hpp"
#include "thumbnail.hpp"
#include "win32/win32_tray.hpp"
#include "win32/win32_window.hpp"

namespace tessel {

struct Application::Impl {
    std::shared_ptr<win32::Win32App> app;
};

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

std::expected<Application, std::string> Builder::build(AppContext context) {
    auto app = std::make_shared<win32::Win32App>(std::move(context), std::move(*parts_));
    parts_ = std::make_unique<Parts>();
    if (auto ok = app->init(); !ok)
        return std::unexpected(ok.error());
    return Application(std::make_unique<Application::Impl>(Application::Impl{std::move(app)}));
}

namespace win32 {
namespace {

constexpr wchar_t kMessageClass[] = L"TesselMessageWindow";

LRESULT CALLBACK message_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (auto* app = reinterpret_cast<Win32App*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA)))
        return app->on_message(message, wparam, lparam);
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

// The part of an address after its origin, without query or fragment, as a request path ("/x.js").
std::string request_path(std::string_view url, std::string_view origin) {
    std::string_view rest = url.substr(origin.size());
    rest = rest.substr(0, rest.find_first_of("?#"));
    return "/" + std::string(rest);
}

std::string request_query(std::string_view url) {
    const auto mark = url.find('?');
    if (mark == std::string_view::npos)
        return {};
    auto query = url.substr(mark + 1);
    return std::string(query.substr(0, query.find('#')));
}

WebResponse not_found() {
    return WebResponse{404, "Not Found", {{"Content-Type", "text/plain"}}, std::vector<std::uint8_t>{}};
}

std::filesystem::path local_app_data() {
    PWSTR raw = nullptr;
    std::filesystem::path folder;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &raw)))
        folder = raw;
    CoTaskMemFree(raw);
    return folder;
}

} // namespace

void end_process(int code) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}

void guard(const std::function<void()>& body) noexcept {
    try {
        body();
    } catch (const FatalStop& stop) {
        std::cerr << stop.what() << std::endl;
        end_process(101);
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
        end_process(101);
    }
}

std::wstring wide(std::string_view text) {
    return text::wide_from_utf8(text);
}

std::string narrow(std::wstring_view text) {
    return text::utf8_from_utf16_lossy(text);
}

Win32App::Win32App(AppContext context, Builder::Parts parts)
    : context_(std::move(context)), parts_(std::move(parts)) {}

Win32App::~Win32App() {
    thumbnails_.reset();
    if (message_window_)
        DestroyWindow(message_window_);
}

std::expected<void, std::string> Win32App::init() {
    loop_thread_ = std::this_thread::get_id();
    // Physical and logical pixels mean what they say on every monitor; a manifest that already said so
    // makes this call fail harmlessly.
    SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
    // OLE rather than plain COM: file drops need it, and the web view wants a single-threaded apartment.
    if (FAILED(OleInitialize(nullptr)))
        return std::unexpected(std::string("cannot initialise OLE on the UI thread"));

    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = message_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kMessageClass;
    RegisterClassExW(&wc);
    // A hidden top-level window rather than a message-only one: only top-level windows hear the
    // TaskbarCreated broadcast.
    message_window_ = CreateWindowExW(WS_EX_TOOLWINDOW, kMessageClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr,
                                      nullptr, GetModuleHandleW(nullptr), nullptr);
    if (!message_window_)
        return std::unexpected(std::string("cannot create the shell's message window"));
    SetWindowLongPtrW(message_window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    taskbar_created_ = RegisterWindowMessageW(L"TaskbarCreated");

    // The page's storage (its theme among it) lives in the folder named by the identifier.
    const auto& identity = context_.manifestSettings.identity;
    const std::string id = identity.identifier.empty() ? identity.productName : identity.identifier;
    data_folder_ = local_app_data() / wide(id);

    auto plugins = std::vector<Plugin>{event_plugin([](Window& window) -> PageListeners* {
        auto* win = dynamic_cast<Win32WebviewWindow*>(&window);
        return win ? &win->listeners() : nullptr;
    })};
    for (auto& p : parts_.plugins)
        plugins.push_back(std::move(p));
    parts_.plugins.clear();
    router_ = std::make_unique<CommandRouter>(context_.runtimeAccessRules, std::move(plugins),
                                              parts_.invoke_handler);
    return {};
}

LRESULT Win32App::on_message(UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == kPostedWork) {
        std::unique_ptr<std::function<void()>> work(reinterpret_cast<std::function<void()>*>(lparam));
        guard(*work);
        return 0;
    }
    if (message == kTrayMessage) {
        guard([&] {
            for (const auto& tray : trays_)
                if (tray->icon_id() == static_cast<UINT>(wparam))
                    tray->on_notify(static_cast<UINT>(LOWORD(lparam)));
        });
        return 0;
    }
    if (message == WM_TIMER) {
        auto it = timers_.find(static_cast<UINT_PTR>(wparam));
        if (it == timers_.end())
            return 0;
        KillTimer(message_window_, it->first);
        auto work = std::move(it->second);
        timers_.erase(it);
        deliver(std::move(work));
        return 0;
    }
    if (taskbar_created_ && message == taskbar_created_) {
        // Explorer came back: it has forgotten every icon.
        guard([&] {
            for (const auto& tray : trays_)
                tray->add_to_taskbar();
        });
        return 0;
    }
    return DefWindowProcW(message_window_, message, wparam, lparam);
}

void Win32App::post(std::function<void()> work) {
    auto* posted = new std::function<void()>(std::move(work));
    if (!PostMessageW(message_window_, kPostedWork, 0, reinterpret_cast<LPARAM>(posted)))
        delete posted;
}

void Win32App::answer(const WebRequest& request, WebResponder respond) {
    if (request.url.starts_with(kPageOrigin)) {
        auto answer = answer_page_request(context_, request_path(request.url, kPageOrigin));
        if (!answer)
            return respond(not_found());
        return respond(WebResponse{200, "OK", std::move(answer->headers), std::move(answer->body)});
    }
    if (request.url.starts_with(kAssetOrigin)) {
        auto file = asset_file_for(context_, request_path(request.url, kAssetOrigin));
        if (!file)
            return respond(not_found());
        if (const auto size = thumbnail_size_from_query(request_query(request.url)))
            return serve_thumbnail(*file, *size, std::move(respond));
        // Regular files only; the view opens it again by name when it streams the response.
        if (!open_regular_file(*file))
            return respond(not_found());
        return respond(WebResponse{200, "OK", asset_file_headers(*file), *file});
    }
    respond(not_found());
}

void Win32App::serve_thumbnail(const std::filesystem::path& file, int size, WebResponder respond) {
    if (!thumbnails_)
        thumbnails_ = std::make_unique<ThumbnailPool>(ThumbnailPool::default_threads());
    // The pool goes first when the application does, so a job never outlives what it uses.
    thumbnails_->submit([app = this, file, size, respond = std::move(respond)]() mutable {
        std::optional<Thumbnail> thumbnail;
        try {
            thumbnail = make_thumbnail(file, size, app->decoder_, nullptr);
        } catch (const std::bad_alloc&) {
            thumbnail.reset(); // out of memory on a huge picture: a broken one, not a lost answer
        }
        // Answered from the message loop: the view is the UI thread's.
        app->post([thumbnail = std::move(thumbnail), respond = std::move(respond)]() mutable {
            if (!thumbnail)
                return respond(not_found());
            respond(WebResponse{200,
                                "OK",
                                {{"Content-Type", "image/png"}, {"Access-Control-Allow-Origin", "*"}},
                                std::vector<std::uint8_t>(thumbnail->bytes.begin(), thumbnail->bytes.end())});
        });
    });
}

std::shared_ptr<Window> Win32App::get_webview_window(std::string_view label) {
    for (const auto& w : windows_)
        if (!w->destroyed() && w->label() == label)
            return w;
    return nullptr;
}

std::optional<Image> Win32App::default_window_icon() {
    const auto& icon = context_.defaultWindowIcon;
    if (icon.width == 0 || icon.height == 0 ||
        icon.rgba.size() != static_cast<std::size_t>(icon.width) * icon.height * 4)
        return std::nullopt;
    return Image{icon.width, icon.height, {icon.rgba.begin(), icon.rgba.end()}};
}

std::expected<TrayIcon, std::string> Win32App::create_tray_icon(TrayIconDesc desc) {
    if (!on_event_loop_thread())
        return std::unexpected(std::string("tray icons can only be created on the event-loop thread"));
    auto tray = Win32Tray::create(*this, std::move(desc));
    if (!tray)
        return std::unexpected(tray.error());
    trays_.push_back(*tray);
    return TrayIcon(*tray);
}

void Win32App::exit(int code) {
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

void Win32App::run_later(Duration delay, std::function<void()> work) {
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(delay).count();
    const UINT_PTR id = next_timer_++;
    timers_.emplace(id, std::move(work));
    // USER_TIMER_MINIMUM is the shortest the system waits; a zero delay still waits a turn of the loop.
    if (!SetTimer(message_window_, id,
                  static_cast<UINT>(std::clamp<decltype(ms)>(ms, USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM)),
                  nullptr)) {
        auto failed = std::move(timers_[id]);
        timers_.erase(id);
        deliver(std::move(failed));
    }
}

void Win32App::request_exit(std::optional<int> code) {
    if (quitting_)
        return;
    run_event::ExitRequested requested{code, {}};
    run_event(requested);
    // Only a request without a code (the last window went away) can be turned down.
    if (requested.request.is_prevented() && !code)
        return;
    quitting_ = true;
    exit_code_ = code.value_or(0);
    if (loop_running_)
        PostQuitMessage(0);
}

void Win32App::deliver(std::function<void()> work) {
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

void Win32App::window_event(Win32WebviewWindow& window, WindowEvent event) {
    for (const auto& listener : parts_.window_listeners)
        if (listener)
            listener(window, event);
    run_event(run_event::WindowEvent{window.label(), std::move(event)});
}

void Win32App::run_event(RunEvent event) {
    if (!on_run_)
        return;
    App app = handle();
    on_run_(app, event);
}

void Win32App::route_command(const std::shared_ptr<Win32WebviewWindow>& window, CommandRequest request,
                             std::function<void(CommandReply)> respond) {
    deliver([this, window, request = std::move(request), respond = std::move(respond)]() mutable {
        App app = handle();
        router_->route(app, window, request, std::move(respond));
    });
}

void Win32App::window_destroyed() {
    if (quitting_)
        return;
    for (const auto& w : windows_)
        if (!w->destroyed())
            return;
    deliver([this] { request_exit(std::nullopt); });
}

void Win32App::start(RunEventHandler on_event) {
    guard([&] {
        on_run_ = std::move(on_event);
        loop_thread_ = std::this_thread::get_id();
        for (const auto& definition : context_.manifestSettings.windows)
            if (definition.create)
                windows_.push_back(Win32WebviewWindow::create(*this, definition));
        App app = handle();
        context_.assetTable.prepare_assets(app);
        if (parts_.setup) {
            if (auto ok = parts_.setup(app); !ok)
                fatal("Failed to setup app: " + ok.error());
        }
        holding_ = false;
        deliver([this] { run_event(run_event::Ready{}); });
    });
}

void Win32App::finish() {
    guard([&] {
        holding_ = true; // nothing more reaches the program but the final event
        App app = handle();
        RunEvent exit_event = run_event::Exit{};
        if (on_run_)
            on_run_(app, exit_event);
        for (const auto& w : windows_)
            w->close_now();
        for (const auto& tray : trays_)
            tray->remove_from_taskbar();
    });
}

void Win32App::run(RunEventHandler on_event) {
    start(std::move(on_event));
    if (!quitting_) {
        loop_running_ = true;
        MSG msg;
        while (!quitting_ && GetMessageW(&msg, nullptr, 0, 0) > 0) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        loop_running_ = false;
    }
    finish();
    std::fflush(stdout);
    std::exit(exit_code_);
}

} // namespace win32
} // namespace tessel
