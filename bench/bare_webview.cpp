// The baseline for the start-up benchmark: a plain GTK window with a WebKitGTK view that shows the
// program's page from its source folder through a custom scheme, with a stand-in for the page's script
// object so the same page code runs. load_config_for_frontend reads config.json beside this executable,
// as the program does, so the page's first command is seen from outside the same way in both.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>

namespace {

namespace fs = std::filesystem;

// Page paths that the build takes from outside the page folder, as "/page/path=file;...".
std::map<std::string, fs::path> extra_files() {
    std::map<std::string, fs::path> files;
    std::string_view list = BARE_PAGE_EXTRA_FILES;
    while (!list.empty()) {
        const auto end = list.find(';');
        const std::string_view pair = list.substr(0, end);
        if (const auto eq = pair.find('='); eq != std::string_view::npos)
            files.emplace(std::string(pair.substr(0, eq)), fs::path(pair.substr(eq + 1)));
        list = end == std::string_view::npos ? std::string_view() : list.substr(end + 1);
    }
    return files;
}

const char* content_type(const fs::path& file) {
    static const std::map<std::string, const char*> types{
        {".html", "text/html"}, {".js", "text/javascript"},   {".css", "text/css"},
        {".png", "image/png"},  {".svg", "image/svg+xml"},    {".ttf", "font/ttf"},
        {".txt", "text/plain"}, {".json", "application/json"}};
    const auto found = types.find(file.extension().string());
    return found == types.end() ? "application/octet-stream" : found->second;
}

// The object the page expects at document start: commands go over one message channel with a reply.
constexpr const char* kStandIn = R"js(
(() => {
  const call = (cmd, args) =>
    window.webkit.messageHandlers.bare.postMessage(JSON.stringify({ cmd, args: args ?? {} }));
  window.__TESSEL__ = {
    core: {
      invoke: call,
      localFileUrl: (path) => "asset://localhost/" + encodeURIComponent(path),
      platform: "linux",
    },
    dialog: { open: async () => null },
    window: { getCurrentWindow: () => ({ onDragDropEvent: async () => () => {} }) },
  };
})();
)js";

struct Bare {
    fs::path page_root;
    std::map<std::string, fs::path> extras;
    fs::path config;
};

void on_page_request(WebKitURISchemeRequest* request, gpointer data) {
    const auto& bare = *static_cast<Bare*>(data);
    std::string path = webkit_uri_scheme_request_get_path(request);
    if (path.empty() || path == "/")
        path = "/index.html";
    fs::path file;
    if (auto found = bare.extras.find(path); found != bare.extras.end())
        file = found->second;
    else
        file = bare.page_root / path.substr(1);
    GFile* gfile = g_file_new_for_path(file.c_str());
    GError* error = nullptr;
    GFileInputStream* stream = g_file_read(gfile, nullptr, &error);
    g_object_unref(gfile);
    if (!stream) {
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    std::error_code ec;
    const auto size = static_cast<gint64>(fs::file_size(file, ec));
    webkit_uri_scheme_request_finish(request, G_INPUT_STREAM(stream), ec ? -1 : size, content_type(file));
    g_object_unref(stream);
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) {
    const auto& bare = *static_cast<Bare*>(data);
    char* text = jsc_value_to_string(value);
    const bool wants_config =
        std::string_view(text).find("\"load_config_for_frontend\"") != std::string_view::npos;
    g_free(text);
    std::string json = "null";
    if (wants_config) {
        std::ifstream in(bare.config);
        std::ostringstream body;
        body << in.rdbuf();
        if (in)
            json = body.str();
    }
    JSCValue* out = jsc_value_new_from_json(jsc_value_get_context(value), json.c_str());
    if (!out)
        out = jsc_value_new_null(jsc_value_get_context(value));
    webkit_script_message_reply_return_value(reply, out);
    g_object_unref(out);
    return TRUE;
}

} // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    Bare bare{BARE_PAGE_ROOT, extra_files(),
              fs::read_symlink("/proc/self/exe").parent_path() / "config.json"};

    const std::string data_dir = std::string(g_get_user_data_dir()) + "/bare_webview";
    const std::string cache_dir = std::string(g_get_user_cache_dir()) + "/bare_webview";
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    webkit_web_context_register_uri_scheme(context, "bare", on_page_request, &bare, nullptr);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitUserScript* script =
        webkit_user_script_new(kStandIn, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    g_signal_connect(content, "script-message-with-reply-received::bare", G_CALLBACK(on_message), &bare);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "bare", nullptr);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Bare WebView");
    gtk_window_set_default_size(GTK_WINDOW(window), 920, 680);
    // The program's window has a transparent background; the same here, so both draw alike.
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window))) {
        gtk_widget_set_visual(window, visual);
        gtk_widget_set_app_paintable(window, TRUE);
    }
    // Closing hides the window, as the program does, so both can be watched idle with the window hidden.
    g_signal_connect(window, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    auto* view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    g_object_unref(content);
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    webkit_web_view_load_uri(view, "bare://localhost/index.html");
    gtk_widget_show_all(window);
    gtk_main();
    g_object_unref(context);
    return 0;
}
