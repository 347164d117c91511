// The GTK shell in-process on a real display: the command channel and its limits, the two protocols,
// windows made from their definition, window events, setup order, exit, and file drops into the page.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include <sys/stat.h>

#include "gui_fixture.hpp"
#include "tessel/plugins.hpp"

namespace tessel::testing_support {
namespace {

// A list of names far longer than a short reply, with every kind of character a name may hold, as JSON
// text in the form nlohmann::json writes (which is also the form JSON.stringify writes).
std::string long_reply_text() {
    // Each of the 8000 names mixes non-ASCII letters, a quote, a backslash, control characters, a
    // newline, a tab and multi-byte UTF-8, so the text holds every escape form that dump writes.
    nlohmann::json names = nlohmann::json::array();
    for (int i = 0; i < 8000; ++i)
        names.push_back("/写真/été \"q\" \\ \x01\x1f\x7f\n\t " + std::to_string(i) + " \xef\xbf\xbd😀.png");
    return names.dump();
}

class Shell : public ::testing::Test {
  protected:
    // Names of the commands that reached the invoke handler, in order of arrival.
    std::vector<std::string> own_calls;
    std::vector<WindowEvent> window_events;

    Builder::Parts parts() {
        Builder::Parts p;
        p.plugins.push_back(plugin::os::init());
        // The handler records each name first; echo returns its args unchanged, "long" returns
        // ready JSON text, and any other name gets nullopt, which the page sees as "Command … not
        // found".
        p.invoke_handler = [this](App&, const CommandRequest& r) -> std::optional<CommandReply> {
            own_calls.push_back(r.name);
            if (r.name == "echo")
                return r.args;
            if (r.name == "long")
                return ReplyValue::json_text(long_reply_text());
            return std::nullopt;
        };
        // Records every window event, in order, for events_of.
        p.window_listeners.push_back([this](Window&, const WindowEvent& e) { window_events.push_back(e); });
        return p;
    }

    // Copies the events that hold the alternative T, keeping their order.
    template <class T> std::vector<T> events_of() const {
        std::vector<T> out;
        for (const auto& e : window_events)
            if (const auto* t = std::get_if<T>(&e))
                out.push_back(*t);
        return out;
    }
};

TEST_F(Shell, LocalPageReachesOwnCommandsAndGrantedPlugins) {
    ShellUnderTest shell(test_context({main_window_definition()}), parts());
    shell.start();
    ASSERT_TRUE(shell.wait_for_page("main"));
    auto* view = shell.window("main")->web_view();
    // Each case holds a command name, its JSON args and the reply invoke_from_page gives, "ok:"
    // with the result or "err:" with the message.
    struct Case {
        std::string name, args, reply;
    } cases[] = {
        {"echo", R"({"paths":["/tmp/a b.png"]})", R"(ok:{"paths":["/tmp/a b.png"]})"},
        {"no_such_command", "{}", "err:Command no_such_command not found"},
        {"plugin:dialog|message", R"({"message":"hi"})",
         "err:Command plugin:dialog|message not allowed by ACL"},
        {"plugin:os|platform", "{}", "err:Command plugin:os|platform not found"},
        {"plugin:event|listen", R"({"event":"x"})",
         "err:invalid args for command listen: needs the text `event` and the number `handler`"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(invoke_from_page(view, c.name, c.args), c.reply) << c.name;
    // The plugin commands never reach the program's handler; only echo and the unknown command do.
    EXPECT_EQ(own_calls, (std::vector<std::string>{"echo", "no_such_command"}));
}

// A reply of ready text, long and with every kind of character, reaches the page as it was written.
TEST_F(Shell, ALongReplyReachesThePageAsTheSameText) {
    ShellUnderTest shell(test_context({main_window_definition()}), parts());
    shell.start();
    ASSERT_TRUE(shell.wait_for_page("main"));
    const std::string text = long_reply_text();
    // Makes sure the reply really is long, over 256 KiB.
    ASSERT_GT(text.size(), 256u * 1024u);
    // The page must get back exactly the same characters, after "ok:".
    EXPECT_EQ(invoke_from_page(shell.window("main")->web_view(), "long", "{}"), "ok:" + text);
}

TEST_F(Shell, PageThatIsNotTheLocalPageGetsNoCommand) {
    auto definition = main_window_definition();
    // An external data: page, which is not the local page.
    definition.url = {WebviewUrl::Kind::External, "data:text/html,<p>elsewhere</p>"};
    ShellUnderTest shell(test_context({definition}), parts());
    shell.start();
    ASSERT_TRUE(shell.wait_for_page("main"));
    auto* view = shell.window("main")->web_view();
    EXPECT_EQ(invoke_from_page(view, "echo", R"({"a":1})"), "err:Command echo not allowed by ACL");
    EXPECT_EQ(invoke_from_page(view, "plugin:event|listen", R"({"event":"x","handler":1})"),
              "err:Command plugin:event|listen not allowed by ACL");
    // Neither refusal reached the program's handler.
    EXPECT_TRUE(own_calls.empty());
}

// 300,000 levels overflowed the stack when the parsed message was copied, before the origin was looked at.
TEST_F(Shell, DeeplyNestedMessageIsRefusedFromAnyPage) {
    // Builds 300,000 levels of nesting inside args and posts it straight to the message handler,
    // bypassing the invoke helper, then reads the error field of the reply.
    const std::string post = "const deep = '['.repeat(300000) + ']'.repeat(300000);"
                             "return await window.webkit.messageHandlers.tessel.postMessage("
                             "'{\"cmd\":\"echo\",\"args\":{\"a\":' + deep + '}}')"
                             ".then(text => JSON.parse(text).error, e => 'rejected: ' + e);";
    // Run once for the local page and once for an external page: the depth limit answers the same
    // from both.
    for (const bool local : {true, false}) {
        auto definition = main_window_definition();
        if (!local)
            definition.url = {WebviewUrl::Kind::External, "data:text/html,<p>elsewhere</p>"};
        ShellUnderTest shell(test_context({definition}), parts());
        shell.start();
        ASSERT_TRUE(shell.wait_for_page("main"));
        auto* view = shell.window("main")->web_view();
        EXPECT_EQ(run_js(view, post), "invalid command message: nested deeper than 128 levels") << local;
        // After the refusal the shell still answers ordinary calls, from the local page only.
        EXPECT_EQ(invoke_from_page(view, "echo", R"({"a":[[1]]})"),
                  local ? R"(ok:{"a":[[1]]})" : "err:Command echo not allowed by ACL");
        // Locally exactly one call (the echo above) reaches the handler, and none from the
        // external page.
        EXPECT_TRUE(own_calls.size() == (local ? 1u : 0u)) << "the deep message reached the program";
        own_calls.clear();
    }
}

TEST_F(Shell, PageNavigatesNowhereButTheLocalPage) {
    ShellUnderTest shell(test_context({main_window_definition()}), parts());
    shell.start();
    ASSERT_TRUE(shell.wait_for_page("main"));
    auto* view = shell.window("main")->web_view();
    // The page tries to leave for a data: URL.
    run_js(view, "location.href = 'data:text/html,<p>away</p>'; return 1;");
    pump_for(0.5);
    // The view is still on the local page, and commands still work there.
    EXPECT_STREQ(webkit_web_view_get_uri(view), "tessel://localhost/index.html");
    EXPECT_EQ(invoke_from_page(view, "echo", "{}"), "ok:{}");
}

TEST_F(Shell, PolicyCarriesTheHashesAndAFreshNonceThatTheStyleUses) {
    ShellUnderTest shell(test_context({main_window_definition()}), parts());
    shell.start();
    ASSERT_TRUE(shell.wait_for_page("main"));
    auto* view = shell.window("main")->web_view();
    // Fetches the index twice and returns its Content-Security-Policy header.
    const auto policy = [&] {
        return run_js(
            view, "const r = await fetch('/index.html'); return r.headers.get('Content-Security-Policy');");
    };
    const std::string first = policy(), second = policy();
    // Only the fixed start of the policy is compared; the nonce that follows "'nonce-" differs
    // between responses.
    EXPECT_NE(first.find("default-src 'self'; img-src 'self' asset:; script-src 'self' "
                         "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=' 'nonce-"),
              std::string::npos)
        << first;
    EXPECT_NE(first.find("; style-src 'self' 'nonce-"), std::string::npos) << first;
    // Two responses carrying the same policy would mean a reused nonce.
    EXPECT_NE(first, second) << "the nonce must be fresh for every response";
    // The policy is enforced: the inline script is refused, the page's own script runs, and the style
    // whose nonce attribute carried the placeholder now carries the response's nonce.
    EXPECT_EQ(run_js(view, "return String(window.inlineRan);"), "undefined");
    EXPECT_EQ(run_js(view, "return String(window.pageScriptRan);"), "true");
    // The colour comes from the page's style, which applies only if its nonce matches the policy.
    EXPECT_EQ(run_js(view, "return getComputedStyle(document.body).color;"), "rgb(1, 2, 3)");
}

TEST_F(Shell, MissingPagePathFallsBackToTheIndex) {
    ShellUnderTest shell(test_context({main_window_definition()}), parts());
    shell.start();
    ASSERT_TRUE(shell.wait_for_page("main"));
    auto* view = shell.window("main")->web_view();
    // Gives status, Content-Type, and whether the body holds the test page's marker text.
    const auto fetched = [&](std::string path) {
        return run_js(view, "const r = await fetch(" + nlohmann::json(path).dump() +
                                "); return r.status + ' ' + r.headers.get('Content-Type') + ' ' + "
                                "(await r.text()).includes('tessel test page');");
    };
    // An unknown path, and the root, answer 200 with the index page.
    EXPECT_EQ(fetched("/no/such/page"), "200 text/html true");
    EXPECT_EQ(fetched("/"), "200 text/html true");
    // A file that exists is served as itself with its own type, not the index.
    EXPECT_EQ(fetched("/page.js"), "200 text/javascript false");
}

TEST_F(Shell, LocalFileProtocolServesAnyPathAsOneComponent) {
    // A folder name with a space, to be carried through the address.
    const auto dir = std::filesystem::path(g_get_home_dir()) / "img dir";
    std::filesystem::create_directories(dir);
    gsize size = 0;
    // A small PNG kept in the test as base64 and written out as a file.
    guchar* png = g_base64_decode("iVBORw0KGgoAAAANSUhEUgAAAAIAAAADCAYAAAC56t6BAAAAEklEQVR42mP8z8DAwMDAwMAAAA"
                                  "0GAQHrCSa6AAAAAElFTkSuQmCC",
                                  &size);
    // '#', "%20" and '?' would change the meaning of a URL unless localFileUrl encodes the whole
    // path as one component.
    const auto file = dir / "a#b%20?.png";
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(png), static_cast<std::streamsize>(size));
    g_free(png);

    ShellUnderTest shell(test_context({main_window_definition()}), parts());
    shell.start();
    ASSERT_TRUE(shell.wait_for_page("main"));
    auto* view = shell.window("main")->web_view();
    const std::string load =
        "const img = new Image(); img.src = window.__TESSEL__.core.localFileUrl(" +
        nlohmann::json(file.string()).dump() +
        "); await new Promise((ok, bad) => { img.onload = ok; img.onerror = () => bad('no image'); });"
        "return img.naturalWidth + 'x' + img.naturalHeight;";
    // The served picture loads with its natural size.
    EXPECT_EQ(run_js(view, load), "2x3");
    const std::string missing =
        "const img = new Image(); img.src = window.__TESSEL__.core.localFileUrl('/no/such.png');"
        "return await new Promise(ok => { img.onload = () => ok('loaded'); img.onerror = () => ok('error'); "
        "});";
    // A missing file gives a load error, not an empty picture.
    EXPECT_EQ(run_js(view, missing), "error");

    // Only regular files are served: a pipe would stall the loop in its open, a device never ends.
    ASSERT_EQ(::mkfifo((dir / "pipe.png").c_str(), 0600), 0);
    // A symlink to /dev/zero looks like a picture by its name but is a device.
    std::filesystem::create_symlink("/dev/zero", dir / "zero.png");
    for (const char* name : {"pipe.png", "zero.png"}) {
        const std::string special =
            "const img = new Image(); img.src = window.__TESSEL__.core.localFileUrl(" +
            nlohmann::json((dir / name).string()).dump() +
            "); return await new Promise(ok => { img.onload = () => ok('loaded'); "
            "img.onerror = () => ok('error'); });";
        EXPECT_EQ(run_js(view, special), "error") << name;
    }
}

// A thumbnail address loaded as a picture in the page: "WxH", "error", or "timeout" after 15 s; the
// colour of its top-left pixel too when asked.
std::string thumbnail_in_page(WebKitWebView* view, const std::string& address, bool colour = false) {
    // crossOrigin 'anonymous' keeps the canvas untainted so getImageData works; the 15 s race
    // turns a load that never ends into "timeout". With colour each channel is divided by 16 and
    // rounded to one hex digit, e.g. 0xc0 = 192 gives 12, so c; 0x40 gives 4; 0x30 gives 3: "c43".
    return run_js(view, "const img = new Image(); img.crossOrigin = 'anonymous'; img.src = " +
                            nlohmann::json(address).dump() + ";" + R"(
        const result = await Promise.race([
          new Promise((ok) => { img.onload = () => ok('loaded'); img.onerror = () => ok('error'); }),
          new Promise((ok) => setTimeout(() => ok('timeout'), 15000)),
        ]);
        if (result !== 'loaded') return result;
        let text = img.naturalWidth + 'x' + img.naturalHeight;)" +
                            (colour ? R"(
        const c = document.createElement('canvas');
        c.width = img.naturalWidth; c.height = img.naturalHeight;
        const g = c.getContext('2d');
        g.drawImage(img, 0, 0);
        const [r, gr, b] = g.getImageData(0, 0, 1, 1).data;
        text += ' ' + [r, gr, b].map((v) => Math.round(v / 16).toString(16)).join('');)"
                                    : "") +
                            "return text;");
}

std::string js_address(WebKitWebView* view, const std::filesystem::path& file, int box) {
    // The page's own thumbnail address for the file, for a box of `box` pixels.
    return run_js(view, "return window.__TESSEL__.core.localFileUrl(" + nlohmann::json(file.string()).dump() +
                            ", { thumbnail: " + std::to_string(box) + " });");
}

// Fills a width x height RGB picture with one colour and saves it in `type`; options become the
// key and value lists gdk_pixbuf_savev takes.
void save_picture(const std::filesystem::path& path, const char* type, int width, int height, guint32 rgba,
                  std::vector<std::pair<std::string, std::string>> options = {}) {
    std::filesystem::create_directories(path.parent_path());
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
    gdk_pixbuf_fill(pixbuf, rgba);
    // Pointers into the options' strings, which live until this function returns; both lists end
    // in nullptr.
    std::vector<char*> keys, values;
    for (auto& [k, v] : options) {
        keys.push_back(k.data());
        values.push_back(v.data());
    }
    keys.push_back(nullptr);
    values.push_back(nullptr);
    // ASSERT in a void helper only returns from it; the caller goes on.
    ASSERT_TRUE(gdk_pixbuf_savev(pixbuf, path.c_str(), type, keys.data(), values.data(), nullptr)) << path;
    g_object_unref(pixbuf);
}

TEST_F(Shell, ThumbnailAddressGivesAReducedCopyAndTheNextOneComesFromTheDesktopCache) {
    // A photo name with a space and '#', and its full size of 6000x4000.
    const auto photo = std::filesystem::path(g_get_home_dir()) / "photos" / "camera #1.jpg";
    save_picture(photo, "jpeg", 6000, 4000, 0xc04030ff); // red
    // The cache path follows the desktop thumbnail convention: the MD5 of the file's URI, in
    // thumbnails/normal.
    gchar* uri = g_filename_to_uri(photo.c_str(), nullptr, nullptr);
    gchar* md5 = g_compute_checksum_for_string(G_CHECKSUM_MD5, uri, -1);
    const auto cached =
        std::filesystem::path(g_get_user_cache_dir()) / "thumbnails" / "normal" / (std::string(md5) + ".png");
    const std::string photo_uri = uri;
    g_free(md5);
    g_free(uri);

    ShellUnderTest shell(test_context({main_window_definition()}), parts());
    shell.start();
    ASSERT_TRUE(shell.wait_for_page("main"));
    auto* view = shell.window("main")->web_view();
    const std::string address = js_address(view, photo, 120);
    // The address asks for a thumbnail of 120.
    ASSERT_TRUE(address.ends_with("?thumbnail=120")) << address << " (the display's scale is 1 here)";
    // The desktop cache's copy (128 on its long side in the folder for requests up to that) is served as
    // it was kept, for the page to show in its box.
    EXPECT_EQ(thumbnail_in_page(view, address, true), "128x85 c43") << "not the photo reduced to the box";
    // Without the query the address stands for the whole file.
    EXPECT_EQ(thumbnail_in_page(view, address.substr(0, address.find('?'))), "6000x4000")
        << "the plain address is the whole file";

    // The first request left a copy in the desktop cache.
    ASSERT_TRUE(std::filesystem::is_regular_file(cached)) << "nothing kept in " << cached;
    struct stat st {};
    ASSERT_EQ(::stat(photo.c_str(), &st), 0);
    // A copy of another colour under the same record: what the page gets next comes from there.
    save_picture(cached, "png", 128, 85, 0x3080c0ff,
                 {{"tEXt::Thumb::URI", photo_uri}, {"tEXt::Thumb::MTime", std::to_string(st.st_mtime)}});
    // "38c" is 0x3080c0 at one digit per channel: the page got the cached blue copy even with a
    // different box.
    EXPECT_EQ(thumbnail_in_page(view, js_address(view, photo, 100), true), "128x85 38c")
        << "the fresh cached thumbnail was not used";
    // Once the photo changes, the cached copy no longer stands for it.
    const timespec times[2] = {{0, UTIME_OMIT}, {st.st_mtime + 10, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, photo.c_str(), times, 0), 0);
    // The red photo is read again: a new copy replaces the stale one.
    EXPECT_EQ(thumbnail_in_page(view, js_address(view, photo, 90), true), "128x85 c43");
}

TEST_F(Shell, ThumbnailOfWhatIsNoPictureIsABrokenPictureAtOnce) {
    const auto dir = std::filesystem::path(g_get_home_dir()) / "odd";
    // A directory named like a picture, text in a .jpg, an SVG in a .png, a FIFO and a missing
    // file: each must fail at once.
    std::filesystem::create_directories(dir / "folder.jpg");
    std::ofstream(dir / "notes.jpg") << "not a picture\n";
    std::ofstream(dir / "drawing.png") << R"(<svg xmlns="http://www.w3.org/2000/svg" width="9" height="9"/>)";
    ASSERT_EQ(::mkfifo((dir / "fifo.jpg").c_str(), 0600), 0);
    ShellUnderTest shell(test_context({main_window_definition()}), parts());
    shell.start();
    ASSERT_TRUE(shell.wait_for_page("main"));
    auto* view = shell.window("main")->web_view();
    for (const char* name : {"notes.jpg", "drawing.png", "fifo.jpg", "folder.jpg", "missing.jpg"})
        EXPECT_EQ(thumbnail_in_page(view, js_address(view, dir / name, 120)), "error") << name;
}

// This process's children that are WebKit's web processes.
std::vector<pid_t> web_processes() {
    std::vector<pid_t> found;
    // Each thread of this process lists its own children in /proc/self/task/<tid>/children.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream children(task.path() / "children");
        pid_t child = 0;
        while (children >> child) {
            std::string name;
            std::getline(std::ifstream("/proc/" + std::to_string(child) + "/comm"), name);
            // comm holds at most 15 characters, so the process name is matched by its cut-off
            // start.
            if (name.starts_with("WebKitWebProces"))
                found.push_back(child);
        }
    }
    return found;
}

TEST_F(Shell, PageComesBackWhenItsWebProcessDies) {
    ShellUnderTest shell(test_context({main_window_definition()}), parts());
    shell.start();
    ASSERT_TRUE(shell.wait_for_page("main"));
    auto* view = shell.window("main")->web_view();
    // A mark in the current document, which a reloaded document would not have.
    ASSERT_EQ(run_js(view, "window.beforeTheEnd = 1; return 'set';"), "set");
    const auto killed = web_processes();
    ASSERT_FALSE(killed.empty()) << "no web process among this process's children";
    // SIGKILL so the web process cannot end in order.
    for (const pid_t pid : killed)
        ASSERT_EQ(::kill(pid, SIGKILL), 0);
    // A new document: the old one's state gone, the shell's script object and the commands there again.
    EXPECT_TRUE(pump_until(
        [&] {
            // Waits until the view is not loading and the new document has the shell's object but
            // not the old mark; the 2 s limit on run_js keeps one poll from hanging on a view that
            // is reloading.
            return !webkit_web_view_is_loading(view) &&
                   run_js(view, "return typeof window.__TESSEL__ + ' ' + typeof window.beforeTheEnd;", 2) ==
                       "object undefined";
        },
        30))
        << "the page did not come back";
    // The commands work again in the new document.
    EXPECT_EQ(invoke_from_page(view, "echo", R"({"a":1})"), R"(ok:{"a":1})");
}

TEST_F(Shell, WindowComesFromItsDefinition) {
    ShellUnderTest shell(test_context({main_window_definition()}), parts());
    shell.start();
    ASSERT_TRUE(shell.wait_for_page("main"));
    auto w = shell.window("main");
    EXPECT_STREQ(gtk_window_get_title(w->gtk_window()), "Shell Test");
    EXPECT_TRUE(gtk_window_get_decorated(w->gtk_window()));
    // The title, decorations and 920x680 size come from the window's definition.
    EXPECT_EQ(w->inner_size(), (PhysicalSize{920, 680}));
    EXPECT_EQ(w->is_visible(), true);
    EXPECT_EQ(w->is_minimized(), false);
    // A 32-bit visual, with an alpha channel, is what lets the window be transparent.
    EXPECT_EQ(gdk_visual_get_depth(gtk_widget_get_visual(GTK_WIDGET(w->gtk_window()))), 32) << "transparent";
    // Windows are looked up by their exact label; "Main" is not "main".
    EXPECT_EQ(shell.app->get_webview_window("Main"), nullptr);
}

TEST_F(Shell, WorkRunLaterComesOnTheLoopOnceItsDelayHasPassed) {
    ShellUnderTest shell(test_context({main_window_definition()}), parts());
    shell.start();
    std::vector<int> ran;
    // The 200 ms work is queued before the 0 ms work, yet must run after it.
    shell.app->run_later(std::chrono::milliseconds(200), [&] { ran.push_back(2); });
    shell.app->run_later(std::chrono::milliseconds(0), [&] { ran.push_back(1); });
    // Neither piece of work may run inside run_later itself.
    EXPECT_TRUE(ran.empty()) << "ran at once, inside the caller";
    ASSERT_TRUE(pump_until([&] { return ran.size() == 2; }, 10)) << "the work did not come";
    // They run in order of their delays, not of their submission.
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

TEST_F(Shell, WorkAreaIsTheMonitors) {
    ShellUnderTest shell(test_context({main_window_definition()}), parts());
    shell.start();
    ASSERT_TRUE(shell.wait_for_page("main"));
    // The test display is one 1280x800 screen without panels.
    EXPECT_EQ(shell.window("main")->work_area(), (PhysicalSize{1280, 800}));
}

TEST_F(Shell, SizeRequestsAreReportedAndKeepTheMinimum) {
    ShellUnderTest shell(test_context({main_window_definition()}), parts());
    shell.start();
    ASSERT_TRUE(shell.wait_for_page("main"));
    auto w = shell.window("main");
    // After the resize the window reports the new inner size, and a Resized event carries it.
    ASSERT_TRUE(w->set_size({1000, 700}));
    ASSERT_TRUE(pump_until([&] { return w->inner_size() == PhysicalSize{1000, 700}; }));
    ASSERT_TRUE(pump_until([&] { return !events_of<window_event::Resized>().empty(); }));
    EXPECT_EQ(events_of<window_event::Resized>().back().size, (PhysicalSize{1000, 700}));
    // A request for 100x100 ends at 400x300, the smallest size the window keeps.
    ASSERT_TRUE(w->set_size({100, 100}));
    EXPECT_TRUE(pump_until([&] {
        return w->inner_size() == PhysicalSize{400, 300};
    })) << w->inner_size()->width;
}

TEST_F(Shell, HideAndShow) {
    ShellUnderTest shell(test_context({main_window_definition()}), parts());
    shell.start();
    ASSERT_TRUE(shell.wait_for_page("main"));
    auto w = shell.window("main");
    // A hidden window is not visible; unminimize, show and set_focus bring it back.
    ASSERT_TRUE(w->hide());
    EXPECT_EQ(w->is_visible(), false);
    ASSERT_TRUE(w->unminimize());
    ASSERT_TRUE(w->show());
    ASSERT_TRUE(w->set_focus());
    EXPECT_EQ(w->is_visible(), true);
    EXPECT_EQ(w->is_minimized(), false);
}

TEST_F(Shell, PreventedCloseKeepsTheWindowAndTheApplication) {
    auto p = parts();
    // This listener is added after the one from parts(), which still records the CloseRequested
    // event.
    p.window_listeners.push_back([](Window& w, const WindowEvent& e) {
        if (const auto* close = std::get_if<window_event::CloseRequested>(&e)) {
            (void)w.hide();
            close->prevent_close();
        }
    });
    ShellUnderTest shell(test_context({main_window_definition()}), std::move(p));
    shell.start();
    ASSERT_TRUE(shell.wait_for_page("main"));
    auto w = shell.window("main");
    // Asks the window to close as a user would, raising CloseRequested.
    gtk_window_close(w->gtk_window());
    ASSERT_TRUE(pump_until([&] { return !events_of<window_event::CloseRequested>().empty(); }));
    // Time for a destroy to happen if the prevention had not held.
    pump_for(0.2);
    EXPECT_FALSE(w->destroyed());
    EXPECT_EQ(w->is_visible(), false);
    EXPECT_FALSE(shell.app->quitting());
}

TEST_F(Shell, CloseThatGoesOnEndsTheApplication) {
    std::vector<std::string> run_events;
    ShellUnderTest shell(test_context({main_window_definition()}), parts());
    // Records each exit request, noting whether it carried a code.
    shell.start([&](App&, RunEvent& e) {
        if (std::holds_alternative<run_event::ExitRequested>(e)) {
            run_events.push_back(std::get<run_event::ExitRequested>(e).code ? "exit requested with a code"
                                                                            : "exit requested");
        }
    });
    ASSERT_TRUE(shell.wait_for_page("main"));
    auto w = shell.window("main");
    gtk_window_close(w->gtk_window());
    ASSERT_TRUE(pump_until([&] { return shell.app->quitting(); }));
    EXPECT_TRUE(w->destroyed());
    EXPECT_FALSE(events_of<window_event::Destroyed>().empty());
    // A close that goes on asks once to exit, without a code, and the application ends with 0.
    EXPECT_EQ(run_events, std::vector<std::string>{"exit requested"});
    EXPECT_EQ(shell.app->exit_code(), 0);
}

TEST_F(Shell, SetupRunsOnceWithTheWindowsAndBeforeEverythingElse) {
    std::vector<std::string> order;
    auto p = parts();
    // Records whether the window already exists when setup runs, and resizes it so that a Resized
    // event follows setup.
    p.setup = [&](App& app) -> std::expected<void, std::string> {
        order.push_back(app.get_webview_window("main") ? "setup with window" : "setup without window");
        (void)app.get_webview_window("main")->set_size({1000, 700});
        return {};
    };
    p.window_listeners.push_back([&](Window&, const WindowEvent& e) {
        if (std::holds_alternative<window_event::Resized>(e))
            order.push_back("resized");
    });
    ShellUnderTest shell(test_context({main_window_definition()}), std::move(p));
    shell.start([&](App&, RunEvent& e) {
        if (std::holds_alternative<run_event::Ready>(e))
            order.push_back("ready");
    });
    // Waits for the resize requested in setup.
    ASSERT_TRUE(pump_until([&] { return std::ranges::count(order, "resized") > 0; }));
    ASSERT_GE(order.size(), 3u);
    // Setup came first, with the window already made, and neither setup nor Ready ran twice.
    EXPECT_EQ(order[0], "setup with window");
    EXPECT_EQ(std::ranges::count(order, "setup with window"), 1);
    EXPECT_EQ(std::ranges::count(order, "ready"), 1);
}

// Runs in the death-test child; a failed init ends with 90, a code none of the tests expects.
[[noreturn]] void run_app_that_exits_with_seven() {
    auto app = std::make_shared<gtk::GtkApp>(test_context({main_window_definition()}), Builder::Parts{});
    if (!app->init())
        std::_Exit(90);
    app->run([](App& handle, RunEvent& e) {
        // exit(7) at Ready; the ExitRequested handler prints the code, or -1 when it has none.
        if (std::holds_alternative<run_event::Ready>(e))
            handle.exit(7);
        if (auto* r = std::get_if<run_event::ExitRequested>(&e))
            fprintf(stderr, "exit requested %d\n", r->code.value_or(-1));
        if (std::holds_alternative<run_event::Exit>(e))
            fprintf(stderr, "exit event\n");
    });
}

// A setup that fails; the test expects the process to print the setup's error and end with 101.
[[noreturn]] void run_app_whose_setup_fails() {
    Builder::Parts p;
    p.setup = [](App&) -> std::expected<void, std::string> {
        return std::unexpected(std::string("no tray"));
    };
    auto app = std::make_shared<gtk::GtkApp>(test_context({main_window_definition()}), std::move(p));
    if (!app->init())
        std::_Exit(90);
    app->run([](App&, RunEvent& e) {
        if (std::holds_alternative<run_event::Ready>(e))
            fprintf(stderr, "ready\n");
    });
}

// The program at Ready gets `first`; when `second` is not 0 it is raised while the exit request runs.
[[noreturn]] void run_app_that_gets_signals(int first, int second) {
    auto app = std::make_shared<gtk::GtkApp>(test_context({main_window_definition()}), Builder::Parts{});
    if (!app->init())
        std::_Exit(90);
    app->run([first, second](App&, RunEvent& e) {
        // The first signal comes once the application is ready.
        if (std::holds_alternative<run_event::Ready>(e))
            ::kill(::getpid(), first);
        if (auto* r = std::get_if<run_event::ExitRequested>(&e)) {
            fprintf(stderr, "exit requested %d\n", r->code.value_or(-1));
            // The second signal comes while the exit request is still being handled; the tests
            // expect "outlived the second signal" never to be printed.
            if (second != 0) {
                ::kill(::getpid(), second);
                // The exit request of a program still busy putting things back.
                std::this_thread::sleep_for(std::chrono::seconds(5));
                fprintf(stderr, "outlived the second signal\n");
            }
        }
        if (std::holds_alternative<run_event::Exit>(e))
            fprintf(stderr, "exit event\n");
    });
}

TEST_F(Shell, TerminationSignalEndsThroughTheExitRequest) {
    // The threadsafe style runs the child in a new process that starts again, instead of forking a
    // process that already has GTK's threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // SIGTERM, SIGHUP and SIGINT each raise one exit request with code 0, then the Exit event, and
    // the process ends with 0.
    for (const int signal_number : {SIGTERM, SIGHUP, SIGINT}) {
        EXPECT_EXIT(run_app_that_gets_signals(signal_number, 0), ::testing::ExitedWithCode(0),
                    "^exit requested 0\nexit event\n$")
            << strsignal(signal_number);
    }
}

TEST_F(Shell, SecondTerminationSignalDuringTheExitEndsTheProcessAtOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const int pairs[][2] = {{SIGTERM, SIGTERM}, {SIGINT, SIGTERM}, {SIGHUP, SIGINT}};
    for (const auto& pair : pairs) {
        // The process dies by the second signal, and nothing after the exit request's line is
        // printed.
        EXPECT_EXIT(run_app_that_gets_signals(pair[0], pair[1]), ::testing::KilledBySignal(pair[1]),
                    "^exit requested 0\n$")
            << strsignal(pair[0]) << " then " << strsignal(pair[1]);
    }
}

TEST_F(Shell, ExitRaisesExitRequestedThenEndsTheProcessWithItsCode) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The pattern is not anchored, so other output around these lines does not matter.
    EXPECT_EXIT(run_app_that_exits_with_seven(), ::testing::ExitedWithCode(7),
                "exit requested 7\nexit event");
}

TEST_F(Shell, FailedSetupIsAFatalStop) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(run_app_whose_setup_fails(), ::testing::ExitedWithCode(101),
                "^Failed to setup app: no tray\n$");
}

TEST_F(Shell, PageListenersGetDragAndDropEventsUntilTheyUnlisten) {
    ShellUnderTest shell(test_context({main_window_definition()}), parts());
    shell.start();
    ASSERT_TRUE(shell.wait_for_page("main"));
    auto w = shell.window("main");
    auto* view = w->web_view();
    ASSERT_EQ(run_js(view, "window.got = []; window.stop = await window.__TESSEL__.window.getCurrentWindow()"
                           ".onDragDropEvent(e => got.push(e.payload)); return 'listening';"),
              "listening");
    // Enter, Drop and Leave are turned into page events by page_event_for and sent straight to the
    // page, with no real drag.
    for (const DragDropEvent& e :
         std::vector<DragDropEvent>{drag_drop::Enter{{"/tmp/a b"}, {1, 2}},
                                    drag_drop::Drop{{"/tmp/a b", "/x"}, {3, 4}}, drag_drop::Leave{}}) {
        const auto page = page_event_for(e);
        w->send_page_event(page.name, page.payload);
    }
    // All three payloads reached the page, in order, with paths and positions as sent.
    ASSERT_TRUE(pump_until([&] { return run_js(view, "return String(got.length);") == "3"; }));
    EXPECT_EQ(nlohmann::json::parse(run_js(view, "return JSON.stringify(got);")),
              nlohmann::json::parse(
                  R"([{"type":"enter","paths":["/tmp/a b"],"position":{"x":1,"y":2}},)"
                  R"({"type":"drop","paths":["/tmp/a b","/x"],"position":{"x":3,"y":4}},{"type":"leave"}])"));
    // Calling the function that onDragDropEvent returned unlistens.
    run_js(view, "await stop(); return 1;");
    pump_for(0.2);
    // After the unlisten the window keeps no listener for drag-and-drop events.
    EXPECT_TRUE(w->listeners().listening_to(kDragDropEvent).empty());
}

TEST_F(Shell, TrayIconWithoutATrayHostExistsUnseen) {
    ShellUnderTest shell(test_context({main_window_definition()}), parts());
    shell.start();
    App app = shell.app->handle();
    // A menu with Show, a separator and Quit for the tray icon.
    auto menu = app.menu({*app.menu_item("show", "Show", true, std::nullopt), *app.separator(),
                          *app.menu_item("quit", "Quit", true, std::nullopt)});
    ASSERT_TRUE(menu);
    TrayIconDesc desc;
    desc.menu = *menu;
    // A 2x2 RGBA picture needs 2 × 2 × 4 = 16 bytes.
    desc.icon = Image{2, 2, std::vector<std::uint8_t>(16, 255)};
    auto tray = app.create_tray_icon(desc);
    ASSERT_TRUE(tray) << tray.error();
    EXPECT_FALSE(tray->id().empty());
    pump_for(0.3);
    // Without a tray host on the display the icon exists but is not embedded.
    EXPECT_FALSE(tray->is_embedded());
    // 15 bytes is too few for 2x2 RGBA, so the icon is refused.
    desc.icon = Image{2, 2, std::vector<std::uint8_t>(15, 255)};
    EXPECT_FALSE(app.create_tray_icon(desc));
}

} // namespace
} // namespace tessel::testing_support

namespace tessel::testing_support {
namespace {

TEST(ShellStorage, PageStorageLivesInTheIdentifiersFolderAndSurvivesARestart) {
    {
        // A shell with no parts at all.
        ShellUnderTest shell(test_context({main_window_definition()}));
        shell.start();
        ASSERT_TRUE(shell.wait_for_page("main"));
        EXPECT_EQ(run_js(shell.window("main")->web_view(),
                         "localStorage.setItem('WinAppLocalTheme', 'dark'); "
                         "return localStorage.getItem('WinAppLocalTheme');"),
                  "dark");
        // Destroying the window ends the first shell, and the pump gives it time to finish before
        // the second starts.
        gtk_widget_destroy(GTK_WIDGET(shell.window("main")->gtk_window()));
        pump_for(1.0);
    }
    // The page's storage is kept under the user data folder, in a folder named by the
    // application's identifier.
    const auto folder = std::filesystem::path(g_get_user_data_dir()) / "com.example.tessel.shelltest";
    EXPECT_TRUE(std::filesystem::is_directory(folder)) << folder;
    // A second shell reads the same storage and finds the value the first one set.
    ShellUnderTest again(test_context({main_window_definition()}));
    again.start();
    ASSERT_TRUE(again.wait_for_page("main"));
    EXPECT_EQ(
        run_js(again.window("main")->web_view(), "return String(localStorage.getItem('WinAppLocalTheme'));"),
        "dark");
}

} // namespace
} // namespace tessel::testing_support
