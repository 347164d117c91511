// The GTK backend's application: building it, the event loop, one-at-a-time delivery, exit, the two
// protocols on the web context, and the shell's own "event" plug-in.
#include "gtk_app.hpp"

#include <gio/gunixinputstream.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "builder_parts.hpp"
#include "glib_ptr.hpp"
#include "gtk_tray.hpp"
#include "gtk_window.hpp"
#include "local_file.hpp"
#include "page_channel.hpp"
#include "tessel/fatal.hpp"
#include "thumbnail.hpp"

namespace tessel {

struct Application::Impl {
    std::shared_ptr<gtk::GtkApp> app;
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
    auto app = std::make_shared<gtk::GtkApp>(std::move(context), std::move(*parts_));
    parts_ = std::make_unique<Parts>();
    if (auto ok = app->init(); !ok)
        return std::unexpected(ok.error());
    return Application(std::make_unique<Application::Impl>(Application::Impl{std::move(app)}));
}

namespace gtk {
namespace {

[[noreturn]] void end_process(int code) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}

void finish_not_found(WebKitURISchemeRequest* request) {
    GErrorPtr error(g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s",
                                webkit_uri_scheme_request_get_uri(request)));
    webkit_uri_scheme_request_finish_error(request, error.get());
}

bool host_is_localhost(WebKitURISchemeRequest* request) {
    GErrorPtr error;
    GError* raw = nullptr;
    GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, &raw);
    error.reset(raw);
    if (!uri)
        return false;
    const char* host = g_uri_get_host(uri);
    const bool ok = host && std::string_view(host) == "localhost";
    g_uri_unref(uri);
    return ok;
}

void finish_with(WebKitURISchemeRequest* request, GInputStream* stream, gssize size,
                 const std::vector<std::pair<std::string, std::string>>& headers) {
    GObjectPtr<WebKitURISchemeResponse> reply(webkit_uri_scheme_response_new(stream, size));
    webkit_uri_scheme_response_set_status(reply.get(), 200, "OK");
    SoupMessageHeaders* soup = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : headers) {
        if (name == "Content-Type")
            webkit_uri_scheme_response_set_content_type(reply.get(), value.c_str());
        soup_message_headers_append(soup, name.c_str(), value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(reply.get(), soup); // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, reply.get());
}

// The address's query, still encoded; empty when it has none.
std::string query_of(WebKitURISchemeRequest* request) {
    GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr);
    if (!uri)
        return {};
    const char* query = g_uri_get_query(uri);
    std::string text = query ? query : "";
    g_uri_unref(uri);
    return text;
}

void finish_with_bytes(WebKitURISchemeRequest* request, const std::string& bytes, const char* type) {
    const auto size = static_cast<gssize>(bytes.size());
    GObjectPtr<GInputStream> stream(
        g_memory_input_stream_new_from_data(g_memdup2(bytes.data(), bytes.size()), size, g_free));
    GObjectPtr<WebKitURISchemeResponse> reply(webkit_uri_scheme_response_new(stream.get(), size));
    webkit_uri_scheme_response_set_content_type(reply.get(), type);
    webkit_uri_scheme_response_set_status(reply.get(), 200, "OK");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type);
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
    webkit_uri_scheme_response_set_http_headers(reply.get(), headers);
    webkit_uri_scheme_request_finish_with_response(request, reply.get());
}

// A thumbnail made on the pool, on its way back to the event loop that answers the request.
struct ThumbnailDone {
    WebKitURISchemeRequest* request; // a reference of our own
    std::optional<Thumbnail> thumbnail;
};

gboolean on_thumbnail_done(gpointer data) {
    std::unique_ptr<ThumbnailDone> done(static_cast<ThumbnailDone*>(data));
    guard([&] {
        if (done->thumbnail) {
            finish_with_bytes(done->request, done->thumbnail->bytes, "image/png");
        } else {
            // The same broken picture as a file the web view cannot decode.
            GErrorPtr error(g_error_new(G_IO_ERROR, G_IO_ERROR_INVALID_DATA, "not a picture: %s",
                                        webkit_uri_scheme_request_get_uri(done->request)));
            webkit_uri_scheme_request_finish_error(done->request, error.get());
        }
    });
    g_object_unref(done->request);
    return G_SOURCE_REMOVE;
}

void on_page_request(WebKitURISchemeRequest* request, gpointer data) {
    guard([&] {
        auto& app = *static_cast<GtkApp*>(data);
        if (!host_is_localhost(request))
            return finish_not_found(request);
        auto answer = answer_page_request(app.context(), webkit_uri_scheme_request_get_path(request));
        if (!answer)
            return finish_not_found(request);
        const auto size = static_cast<gssize>(answer->body.size());
        GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_data(
            g_memdup2(answer->body.data(), answer->body.size()), size, g_free));
        finish_with(request, stream.get(), size, answer->headers);
    });
}

void on_local_file_request(WebKitURISchemeRequest* request, gpointer data) {
    guard([&] {
        auto& app = *static_cast<GtkApp*>(data);
        if (!host_is_localhost(request))
            return finish_not_found(request);
        const auto file = asset_file_for(app.context(), webkit_uri_scheme_request_get_path(request));
        if (!file)
            return finish_not_found(request);
        if (const auto size = thumbnail_size_from_query(query_of(request)))
            return app.serve_thumbnail(request, *file, *size);
        auto opened = open_regular_file(*file);
        if (!opened)
            return finish_not_found(request);
        const auto size = static_cast<gssize>(opened->size());
        GObjectPtr<GInputStream> stream(g_unix_input_stream_new(opened->release(), TRUE));
        finish_with(request, stream.get(), size, asset_file_headers(*file));
    });
}

gboolean on_exit_posted(gpointer data) {
    auto* posted = static_cast<std::pair<std::weak_ptr<GtkApp>, int>*>(data);
    if (auto app = posted->first.lock())
        guard([&] { app->exit(posted->second); });
    delete posted;
    return G_SOURCE_REMOVE;
}

} // namespace

void GtkApp::serve_thumbnail(WebKitURISchemeRequest* request, const std::filesystem::path& file, int size) {
    auto* done = new ThumbnailDone{WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)), std::nullopt};
    thumbnails_->submit([this, done, file, size] {
        try {
            done->thumbnail = make_thumbnail(file, size, decoder_, &thumbnail_cache_);
        } catch (const std::exception&) {
            done->thumbnail.reset(); // out of memory on a huge picture: a broken one, not a lost answer
        }
        // An idle source, not g_main_context_invoke: that could run the answer on this thread.
        g_idle_add_full(G_PRIORITY_DEFAULT, on_thumbnail_done, done, nullptr);
    });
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

GtkApp::GtkApp(AppContext context, Builder::Parts parts)
    : context_(std::move(context)), parts_(std::move(parts)),
      thumbnail_cache_(std::filesystem::path(g_get_user_cache_dir()) / "thumbnails"),
      thumbnails_(std::make_unique<ThumbnailPool>(ThumbnailPool::default_threads())) {}

GtkApp::~GtkApp() {
    if (web_context_)
        g_object_unref(web_context_);
}

std::expected<void, std::string> GtkApp::init() {
    loop_thread_ = std::this_thread::get_id();
    const auto& identity = context_.manifestSettings.identity;
    if (!identity.mainBinaryName.empty())
        g_set_prgname(identity.mainBinaryName.c_str());
    if (!identity.productName.empty())
        g_set_application_name(identity.productName.c_str());
    if (!gtk_init_check(nullptr, nullptr))
        return std::unexpected(std::string("cannot open the display"));

    // The page's storage (its theme among it) lives in the folder named by the identifier.
    const std::string id = identity.identifier.empty() ? identity.productName : identity.identifier;
    const std::string data_dir = std::string(g_get_user_data_dir()) + "/" + id;
    const std::string cache_dir = std::string(g_get_user_cache_dir()) + "/" + id;
    GObjectPtr<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr));
    web_context_ = webkit_web_context_new_with_website_data_manager(data.get());
    if (!web_context_)
        return std::unexpected(std::string("cannot create the web context"));
    webkit_web_context_register_uri_scheme(web_context_, "tessel", on_page_request, this, nullptr);
    webkit_web_context_register_uri_scheme(web_context_, "asset", on_local_file_request, this, nullptr);

    auto plugins = core_plugins();
    for (auto& p : parts_.plugins)
        plugins.push_back(std::move(p));
    parts_.plugins.clear();
    router_ = std::make_unique<CommandRouter>(context_.runtimeAccessRules, std::move(plugins),
                                              parts_.invoke_handler);
    return {};
}

std::vector<Plugin> GtkApp::core_plugins() {
    return {event_plugin([](Window& window) -> PageListeners* {
        auto* gtk_window = dynamic_cast<GtkWebviewWindow*>(&window);
        return gtk_window ? &gtk_window->listeners() : nullptr;
    })};
}

std::shared_ptr<Window> GtkApp::get_webview_window(std::string_view label) {
    for (const auto& w : windows_)
        if (!w->destroyed() && w->label() == label)
            return w;
    return nullptr;
}

std::optional<Image> GtkApp::default_window_icon() {
    const auto& icon = context_.defaultWindowIcon;
    if (icon.width == 0 || icon.height == 0 ||
        icon.rgba.size() != static_cast<std::size_t>(icon.width) * icon.height * 4)
        return std::nullopt;
    return Image{icon.width, icon.height, {icon.rgba.begin(), icon.rgba.end()}};
}

std::expected<TrayIcon, std::string> GtkApp::create_tray_icon(TrayIconDesc desc) {
    if (!on_event_loop_thread())
        return std::unexpected(std::string("tray icons can only be created on the event-loop thread"));
    auto tray = GtkTray::create(*this, std::move(desc));
    if (!tray)
        return std::unexpected(tray.error());
    trays_.push_back(*tray);
    return TrayIcon(*tray);
}

void GtkApp::exit(int code) {
    if (!on_event_loop_thread()) {
        if (!loop_running_)
            end_process(code);
        g_idle_add(on_exit_posted, new std::pair<std::weak_ptr<GtkApp>, int>(weak_from_this(), code));
        return;
    }
    // Queued behind the handler that asked, so the exit-requested event never runs inside it.
    deliver([this, code] { request_exit(code); });
}

void GtkApp::run_later(Duration delay, std::function<void()> work) {
    struct Later {
        std::weak_ptr<GtkApp> app;
        std::function<void()> work;
    };
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(delay).count();
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(std::clamp<decltype(ms)>(ms, 0, G_MAXUINT)),
        [](gpointer data) -> gboolean {
            auto* later = static_cast<Later*>(data);
            if (auto app = later->app.lock())
                app->deliver(std::move(later->work));
            return G_SOURCE_REMOVE;
        },
        new Later{weak_from_this(), std::move(work)},
        [](gpointer data) { delete static_cast<Later*>(data); });
}

void GtkApp::request_exit(std::optional<int> code) {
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
        gtk_main_quit();
}

void GtkApp::deliver(std::function<void()> work) {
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

void GtkApp::window_event(GtkWebviewWindow& window, WindowEvent event) {
    for (const auto& listener : parts_.window_listeners)
        if (listener)
            listener(window, event);
    run_event(run_event::WindowEvent{window.label(), std::move(event)});
}

void GtkApp::run_event(RunEvent event) {
    if (!on_run_)
        return;
    App app = handle();
    on_run_(app, event);
}

void GtkApp::route_command(const std::shared_ptr<GtkWebviewWindow>& window, CommandRequest request,
                           std::function<void(CommandReply)> respond) {
    deliver([this, window, request = std::move(request), respond = std::move(respond)]() mutable {
        App app = handle();
        router_->route(app, window, request, std::move(respond));
    });
}

void GtkApp::window_destroyed() {
    if (quitting_)
        return;
    for (const auto& w : windows_)
        if (!w->destroyed())
            return;
    deliver([this] { request_exit(std::nullopt); });
}

void GtkApp::start(RunEventHandler on_event) {
    guard([&] {
        on_run_ = std::move(on_event);
        loop_thread_ = std::this_thread::get_id();
        for (const auto& definition : context_.manifestSettings.windows)
            if (definition.create)
                windows_.push_back(GtkWebviewWindow::create(*this, definition));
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

void GtkApp::run(RunEventHandler on_event) {
    start(std::move(on_event));
    if (!quitting_) {
        loop_running_ = true;
        gtk_main();
        loop_running_ = false;
    }
    guard([&] {
        holding_ = true; // nothing more reaches the program but the final event
        App app = handle();
        RunEvent exit_event = run_event::Exit{};
        if (on_run_)
            on_run_(app, exit_event);
        for (const auto& w : windows_)
            if (!w->destroyed())
                gtk_widget_destroy(GTK_WIDGET(w->gtk_window()));
    });
    std::fflush(stdout);
    std::exit(exit_code_);
}

} // namespace gtk
} // namespace tessel
