// Helpers for GUI tests: command calls from a page, and a shell with a small test page.
#include "gui_fixture.hpp"

#include <gtk/gtk.h>

#include <signal.h>

#include "tessel/global_scripts.hpp"

namespace tessel::testing_support {

// The name goes through a JSON dump, so quotes or backslashes in it stay inside one script string.
// args_json is pasted in as it is, so it must be a script expression. The page's promise settles
// into one string: "ok:" with the JSON of the value, or "err:" with the error's text.
std::string invoke_from_page(WebKitWebView* view, const std::string& name, const std::string& args_json) {
    return run_js(view, "return await window.__TESSEL__.core.invoke(" + nlohmann::json(name).dump() + ", " +
                            args_json + ").then(v => 'ok:' + JSON.stringify(v), e => 'err:' + e);");
}

const FakeAssets& test_page_files() {
    // Built once on first use and kept for the rest of the process, so every caller gets the same
    // table; test_context takes its embedded form.
    static const FakeAssets files{
        {{"/index.html", "<!doctype html><html><head><meta charset=\"utf-8\">"
                         "<style nonce=\"__TESSEL_STYLE_NONCE__\">body { color: rgb(1, 2, 3); }</style>"
                         "<script>window.inlineRan = true;</script>"
                         "<script src=\"./page.js\"></script></head>"
                         "<body><p id=\"marker\">tessel test page</p></body></html>"},
         {"/page.js", "window.pageScriptRan = true;"}},
        {{HashKind::Script, "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='"}}};
    return files;
}

WindowDefinition main_window_definition() {
    WindowDefinition d;
    d.label = "main";
    d.title = "Shell Test";
    d.width = 920;
    d.height = 680;
    d.minWidth = 400;
    d.minHeight = 300;
    d.transparent = true;
    d.x = 0;
    d.y = 0;
    return d;
}

// Grants the four listed plug-in commands only to windows whose label matches the pattern "main".
// The pattern is compiled and dereferenced at once, so it must compile. The context also gets the
// table of test_page_files and the global API scripts.
AppContext test_context(std::vector<WindowDefinition> windows) {
    AppContext context;
    auto& m = context.manifestSettings;
    m.identity = {"shell_test", "shell_test", "0.1.0", "com.example.tessel.shelltest"};
    m.windows = std::move(windows);
    m.security.csp = "default-src 'self'; img-src 'self' asset:";
    m.security.completeCsp = true;
    m.security.assetProtocol = {true, {"**"}};
    m.app.withGlobalTessel = true;
    AccessRules rules;
    for (const char* key :
         {"plugin:event|listen", "plugin:event|unlisten", "plugin:dialog|open", "plugin:os|platform"}) {
        CommandGrant grant;
        grant.windowPatterns.push_back(*WildcardPattern::compile("main"));
        rules.allowedCommands[key].push_back(std::move(grant));
    }
    context.runtimeAccessRules = build_access_rules({}, std::move(rules));
    context.assetTable = test_page_files().embedded();
    context.globalApiScripts = global_api_scripts();
    return context;
}

ShellUnderTest::ShellUnderTest(AppContext context, Builder::Parts parts)
    : app(std::make_shared<gtk::GtkApp>(std::move(context), std::move(parts))) {
    // A failed init throws with its error text, so a test stops at construction instead of working
    // on a shell that never started.
    if (auto ok = app->init(); !ok)
        throw std::runtime_error(ok.error());
}

void ShellUnderTest::start(RunEventHandler on_run) {
    app->start(std::move(on_run));
}

std::shared_ptr<gtk::GtkWebviewWindow> ShellUnderTest::window(std::string_view label) {
    // Null when no window has this label, or when that window is not a GTK web view window.
    return std::dynamic_pointer_cast<gtk::GtkWebviewWindow>(app->get_webview_window(label));
}

bool ShellUnderTest::wait_for_page(std::string_view label) {
    auto w = window(label);
    if (!w)
        return false;
    // Each poll first checks that nothing is loading, then asks the page for its global object;
    // pump_until gives up after its default 20 seconds.
    return pump_until([&] {
        if (webkit_web_view_is_loading(w->web_view()))
            return false;
        return run_js(w->web_view(), "return typeof window.__TESSEL__;") == "object";
    });
}

} // namespace tessel::testing_support

namespace tessel::testing_support {

Background::Background(const std::string& command) {
    const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
    GError* error = nullptr;
    // The child is not reaped, so the watch below gets its exit. On failure finished_ is set, so
    // the destructor never sends a signal to pid 0, which would reach the whole process group.
    if (!g_spawn_async(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr,
                       nullptr, &pid_, &error)) {
        g_error_free(error);
        finished_ = true;
        return;
    }
    // The watch fires only while the main loop turns; it marks the command done and closes the
    // pid.
    g_child_watch_add(
        pid_,
        [](GPid pid, gint, gpointer self) {
            static_cast<Background*>(self)->finished_ = true;
            g_spawn_close_pid(pid);
        },
        this);
}

Background::~Background() {
    // A command still running gets SIGTERM, then the loop turns for at most 5 seconds so the watch
    // can see it end.
    if (!finished_) {
        kill(pid_, SIGTERM);
        pump_until([&] { return finished_; }, 5);
    }
}

} // namespace tessel::testing_support
