// The GTK backend's application: building it, the GTK main loop and its timers, the two protocols on the
// web context, and its windows and tray icons.
#include "gtk_app.hpp"

#include <gio/gunixinputstream.h>
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>

#include <algorithm>
#include <chrono>

#include "glib_ptr.hpp"
#include "gtk_tray.hpp"
#include "gtk_window.hpp"
#include "page/answers.hpp"
#include "page/local_files.hpp"
#include "page/thumbnail.hpp"

namespace tessel {

std::expected<Application, std::string> Builder::build(AppContext context) {
    auto app = std::make_shared<gtk::GtkApp>(std::move(context), std::move(*parts_));
    parts_ = std::make_unique<Parts>();
    return application_of(std::move(app));
}

namespace gtk {
namespace {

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

// Answers with a copy of bytes the caller keeps.
void finish_with_bytes(WebKitURISchemeRequest* request, const void* bytes, std::size_t count,
                       const std::vector<std::pair<std::string, std::string>>& headers) {
    const auto size = static_cast<gssize>(count);
    GObjectPtr<GInputStream> stream(
        g_memory_input_stream_new_from_data(g_memdup2(bytes, count), size, g_free));
    finish_with(request, stream.get(), size, headers);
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
            finish_with_bytes(done->request, done->thumbnail->bytes.data(), done->thumbnail->bytes.size(),
                              thumbnail_headers());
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
        finish_with_bytes(request, answer->body.data(), answer->body.size(), answer->headers);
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

// The signals that end a program when its session ends, its service is stopped, its terminal closes or
// the user presses Ctrl+C.
constexpr int kTerminationSignals[] = {SIGTERM, SIGHUP, SIGINT};

gboolean on_termination_signal(gpointer data) {
    static_cast<GtkApp*>(data)->end_on_signal();
    return G_SOURCE_REMOVE;
}

gboolean on_posted(gpointer data) {
    std::unique_ptr<std::function<void()>> work(static_cast<std::function<void()>*>(data));
    guard(*work);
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

GtkApp::GtkApp(AppContext context, Builder::Parts parts)
    : AppCore(std::move(context), std::move(parts)),
      thumbnail_cache_(std::filesystem::path(g_get_user_cache_dir()) / "thumbnails"),
      thumbnails_(std::make_unique<ThumbnailPool>(ThumbnailPool::default_threads())) {}

GtkApp::~GtkApp() {
    if (web_context_)
        g_object_unref(web_context_);
}

std::expected<void, std::string> GtkApp::init() {
    const auto& identity = context().manifestSettings.identity;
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

    // Taken on the loop, so that the program ends through its exit request and not in the middle of
    // whatever it was doing.
    for (const int signal_number : kTerminationSignals)
        signal_sources_.push_back(g_unix_signal_add(signal_number, on_termination_signal, this));
    return {};
}

void GtkApp::end_on_signal() {
    GSource* current = g_main_current_source();
    const guint running = current ? g_source_get_id(current) : 0;
    for (const guint id : signal_sources_)
        if (id != running)
            g_source_remove(id);
    signal_sources_.clear();
    // The sources go only once this callback has returned, and the exit runs before that: the system's
    // own ending is back in place at once.
    struct sigaction ending {};
    ending.sa_handler = SIG_DFL;
    sigemptyset(&ending.sa_mask);
    for (const int signal_number : kTerminationSignals)
        sigaction(signal_number, &ending, nullptr);
    guard([&] { exit(0); });
}

std::shared_ptr<WebviewWindow> GtkApp::create_window(const WindowDefinition& definition) {
    return GtkWebviewWindow::create(*this, definition);
}

std::expected<std::shared_ptr<TrayBackend>, std::string> GtkApp::create_tray(TrayIconDesc desc) {
    auto tray = GtkTray::create(*this, std::move(desc));
    if (!tray)
        return std::unexpected(tray.error());
    trays_.push_back(*tray);
    return *tray;
}

void GtkApp::post(std::function<void()> work) {
    g_idle_add(on_posted, new std::function<void()>(std::move(work)));
}

void GtkApp::run_later(Duration delay, std::function<void()> work) {
    struct Later {
        std::weak_ptr<AppCore> app;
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

void GtkApp::run_loop() {
    gtk_main();
}

void GtkApp::quit_loop() {
    gtk_main_quit();
}

} // namespace gtk
} // namespace tessel
