// The page in the program's own web view on a real display: loading and saving the settings, adding
// images through the dialog and by a native drop, removing them, the theme, the blocked keys and
// gestures, the content security policy, and screenshots of both views in both themes.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>

#include "app_context.hpp"
#include "app_state.hpp"
#include "assets.hpp"
#include "commands.hpp"
#include "config/config.hpp"
#include "file_text.hpp"
#include "gui_fixture.hpp"
#include "tessel/dialog.hpp"
#include "tessel/plugins.hpp"

// Last: the X headers define names that clash with the ones above.
#include <gdk/gdkx.h>

namespace tessel::testing_support {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The label of the program's own window; start() looks up the web view by it, and tests find its
// GTK window with it.
constexpr std::string_view kWindow = "muralto_desk";

using muralto::testing_support::read_file;

// Parent folders are made first, and the stream is binary, so the text reaches the file byte for
// byte, line ends included.
void write_text(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A small picture of one colour, so thumbnails have something to show.
void write_png(const fs::path& path, guint32 rgba, int width = 64, int height = 48) {
    fs::create_directories(path.parent_path());
    // The colour packs red, green, blue and alpha one byte each, red highest: 0xd04040ff is fully
    // opaque, with red 0xd0, green 0x40 and blue 0x40.
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height);
    gdk_pixbuf_fill(pixbuf, rgba);
    // A failed ASSERT here ends only this helper, not the calling test.
    ASSERT_TRUE(gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr));
    g_object_unref(pixbuf);
}

// Handles everything the display has sent so far, including what the X server queued for us.
void settle() {
    // Each round makes the X server answer everything sent so far, then handles whatever that
    // queued without blocking. Handling events can send new requests, so one round alone may leave
    // some behind.
    for (int round = 0; round < 3; ++round) {
        gdk_display_sync(gdk_display_get_default());
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
    }
}

// Runs xdotool with these arguments while the loop keeps turning, then settles.
bool xdotool(const std::vector<std::string>& args) {
    // g_spawn wants mutable strings; these pointers borrow the argument strings, which outlive the
    // spawn, and the list must end with a null pointer.
    std::vector<gchar*> argv{const_cast<gchar*>("xdotool")};
    for (const auto& a : args)
        argv.push_back(const_cast<gchar*>(a.c_str()));
    argv.push_back(nullptr);
    GPid pid = 0;
    GError* error = nullptr;
    // The program is looked up on PATH, and the child is left unreaped so the watch below gets its
    // wait status.
    if (!g_spawn_async(nullptr, argv.data(), nullptr,
                       static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr,
                       nullptr, &pid, &error)) {
        ADD_FAILURE() << "xdotool: " << error->message;
        g_error_free(error);
        return false;
    }
    struct Done {
        bool exited = false;
        int status = 0;
    } done;
    // The watch records the wait status in done, on this stack frame, and closes the pid; it runs
    // only while the loop turns.
    g_child_watch_add(
        pid,
        [](GPid child, gint status, gpointer data) {
            auto* d = static_cast<Done*>(data);
            d->exited = true;
            d->status = status;
            g_spawn_close_pid(child);
        },
        &done);
    if (!pump_until([&] { return done.exited; }))
        return false;
    // Settling after the exit lets the pointer or key events that the command caused reach their
    // handlers before the caller checks anything. The result is true only for a normal exit with
    // code 0.
    settle();
    return g_spawn_check_wait_status(done.status, nullptr);
}

// The condition is wrapped in String(Boolean(...)) so the page answers exactly "true" or "false".
// A thrown error comes back as "JS error: ..." and counts as not yet. Every poll is one whole
// script round trip.
bool wait_js(WebKitWebView* view, const std::string& condition, double seconds = 20) {
    return pump_until([&] { return run_js(view, "return String(Boolean(" + condition + "));") == "true"; },
                      seconds);
}

json js_json(WebKitWebView* view, const std::string& body) {
    // The body runs inside an arrow function that is called at once, so it must end with a return;
    // its value is turned into JSON text in the page.
    const std::string text = run_js(view, "return JSON.stringify((() => {" + body + "})());");
    // Parsing without exceptions gives a discarded value on bad text. That value is recorded as a
    // failure and still returned, so later comparisons fail instead of throwing.
    auto parsed = json::parse(text, nullptr, false);
    if (parsed.is_discarded())
        ADD_FAILURE() << "not JSON: " << text;
    return parsed;
}

// The screen point at the centre of the first element that matches `selector`.
std::pair<int, int> screen_centre(WebKitWebView* view, const std::string& selector) {
    // The rectangle is in the view's own coordinates; adding the on-screen origin of the view's
    // GDK window gives screen pixels. Example: origin (100, 50) and a centre at (30.6, 20.2) give
    // (130, 70), with the fractions cut off.
    const auto rect =
        js_json(view, "const r = document.querySelector(" + json(selector).dump() +
                          ").getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2];");
    int x = 0, y = 0;
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(view)), &x, &y);
    // When no element matches, the page throws and no array comes back, so the view's top-left
    // corner is given instead.
    if (!rect.is_array())
        return {x, y};
    return {x + static_cast<int>(rect[0].get<double>()), y + static_cast<int>(rect[1].get<double>())};
}

bool click_at(std::pair<int, int> at, int button = 1, int times = 1) {
    // The pointer moves first, then the button is clicked `times` times, 80 ms apart: times 2
    // makes a double click, and button 3 a right click.
    return xdotool({"mousemove", std::to_string(at.first), std::to_string(at.second), "click", "--repeat",
                    std::to_string(times), "--delay", "80", std::to_string(button)});
}

// What the page shows of the settings and the image list.
const char* const kShownState = R"(
    const c = (n) => document.getElementsByName(n)[0];
    const list = document.querySelector(".imagelist");
    const before = getComputedStyle(list, "::before");
    return {
      interval: c("interval").value, random: c("random").checked,
      start: c("startTime").value, end: c("endTime").value, endDisabled: c("endTime").disabled,
      week: c("week").selectedIndex === -1 ? null : c("week").value,
      day: c("day").selectedIndex === -1 ? null : c("day").value,
      thumbnails: [...list.querySelectorAll("img")].map((i) => i.getAttribute("data-path")),
      placeholder: before.display === "none" ? null : before.content,
    };)";

// kShownState gives null for a placeholder whose ::before is not displayed. When it is shown, its
// computed content keeps the quotes that CSS puts around a string.
const json kNoPlaceholder = nullptr;
const json kPlaceholder = "\"Not selected...\"";

// What the page shows with the default settings and an empty list, with `changes` over it.
json shown_defaults(const json& changes = json::object()) {
    // These are the values as the controls give them, so the interval is text and an empty week or
    // day is the dash option "". update replaces whole top-level keys: {{"interval", "0"}} changes
    // only that key and keeps every other default.
    json shown = {
        {"interval", "60"},
        {"random", true},
        {"start", ""},
        {"end", ""},
        {"endDisabled", true},
        {"week", ""},
        {"day", ""},
        {"thumbnails", json::array()},
        {"placeholder", kPlaceholder},
    };
    shown.update(changes);
    return shown;
}

// Every test's files live under the home folder. config_file sits in the folder of the executable
// path that the command handler reports. Tests write settings there before start and read back
// what saves stored.
class Page : public ::testing::Test {
  protected:
    fs::path home = g_get_home_dir();
    fs::path exe_dir = home / "program";
    fs::path config_file = exe_dir / "config.json";
    fs::path pictures = home / "pictures";

    // One command that the handler answered, in the order answered, with its arguments and its
    // reply. A failed reply is kept too, so tests can check has_value.
    struct Call {
        std::string name;
        json args;
        tessel::CommandReply reply;
    };
    std::vector<Call> calls;
    // The single program state that every command gets through the handler; it starts from the
    // default settings.
    std::unique_ptr<muralto::AppState> state =
        std::make_unique<muralto::AppState>(muralto::default_config(), std::nullopt);

    // Answers of the stand-in open-file dialog, one per opening, and the options it was opened with.
    std::vector<plugin::dialog::PickResult> picks;
    std::vector<plugin::dialog::OpenOptions> pick_options;

    // Empty until start() builds the shell, so each test can write its files first; view is the
    // program window's web view once start has run.
    std::optional<ShellUnderTest> shell;
    WebKitWebView* view = nullptr;

    // The folder of the reported executable exists even in tests that write no settings.
    void SetUp() override { fs::create_directories(exe_dir); }

    // With native_dialog the real dialog plug-in opens. Otherwise an opening records its options
    // and answers with the front of picks, first in first out. When nothing is queued it answers
    // with no result, as a cancel would.
    Builder::Parts parts(bool native_dialog) {
        Builder::Parts p;
        p.plugins.push_back(plugin::clipboard_manager::init());
        p.plugins.push_back(plugin::fs::init());
        p.plugins.push_back(plugin::shell::init());
        p.plugins.push_back(plugin::http::init());
        if (native_dialog) {
            p.plugins.push_back(plugin::dialog::init());
        } else {
            p.plugins.push_back(
                plugin::dialog::init_with([this](Window&, const plugin::dialog::OpenOptions& options,
                                                 std::function<void(plugin::dialog::PickResult)> done) {
                    pick_options.push_back(options);
                    if (picks.empty())
                        return done(std::nullopt);
                    auto next = std::move(picks.front());
                    picks.erase(picks.begin());
                    done(std::move(next));
                }));
        }
        p.plugins.push_back(plugin::notification::init());
        p.plugins.push_back(plugin::os::init());
        p.plugins.push_back(plugin::process::init());
        p.plugins.push_back(plugin::global_shortcut::Builder().build());
        // Every command request goes to the program's dispatcher, with an environment that points
        // at exe_dir and at this fixture's state. Only requests that get a reply are recorded,
        // whether that reply holds a value or an error.
        p.invoke_handler = [this](App&, const CommandRequest& request) -> std::optional<CommandReply> {
            muralto::CommandEnv env;
            env.exe_path = [this]() -> std::expected<fs::path, std::error_code> {
                return exe_dir / "muralto_desk";
            };
            env.state = [this]() -> muralto::AppState& { return *state; };
            auto reply = muralto::dispatch_command(env, request);
            if (reply)
                calls.push_back({request.name, request.args, *reply});
            return reply;
        };
        return p;
    }

    void write_config(const json& config) { write_text(config_file, config.dump(2)); }
    // A missing or broken file parses to a discarded value, which then equals no expected object.
    json stored_config() { return json::parse(read_file(config_file), nullptr, false); }

    // Pointers into calls, in call order, so back() is the latest call of that name.
    std::vector<const Call*> calls_of(std::string_view name) const {
        std::vector<const Call*> out;
        for (const auto& c : calls)
            if (c.name == name)
                out.push_back(&c);
        return out;
    }

    // Starts the program's shell with the real page and waits until the page has asked for its settings
    // and finished loading.
    void start(bool native_dialog = false) {
        // The real context with the program's embedded files, not the small test page.
        shell.emplace(muralto::build_app_context(muralto::embedded_asset_table()), parts(native_dialog));
        shell->start();
        // A failed ASSERT in this helper ends only start(); a caller that must stop checks
        // HasFatalFailure, as the first run of the theme test does.
        ASSERT_TRUE(shell->wait_for_page(kWindow));
        view = shell->window(kWindow)->web_view();
        // Waiting first for the page's own settings request and then for a complete document means
        // the controls are filled before any test reads them.
        ASSERT_TRUE(pump_until([&] { return !calls_of("load_config_for_frontend").empty(); }));
        ASSERT_TRUE(wait_js(view, "document.readyState === 'complete'"));
    }

    json shown() { return js_json(view, kShownState); }

    // Waits until the page shows `expected`, then compares, so a mismatch prints both.
    void expect_shown(const json& expected, const std::string& what) {
        // The wait's result is ignored: after at most 20 seconds the comparison runs anyway and
        // prints what was shown against what was expected.
        pump_until([&] { return shown() == expected; });
        EXPECT_EQ(shown(), expected) << what;
    }

    // The text the program keeps for a path; stored and sent lists are compared against this form.
    std::string text_of(const fs::path& p) { return muralto::target_text(p); }
};

// ---------------------------------------------------------------------------------------------------
// Loading

TEST_F(Page, LoadingFillsTheControlsOrLeavesTheMarkupValuesWhenItFails) {
    // The second name holds a space, which must come through the list unchanged.
    const std::string a = text_of(pictures / "a.png"), b = text_of(pictures / "b b.png");
    write_png(a, 0xd04040ff);
    write_png(b, 0x40a040ff);
    // loads says whether the load command answered with a value; the last case's file does not
    // parse, so its load fails.
    struct Case {
        const char* what;
        std::string file; // the text of config.json; empty: no file
        json expected;
        bool loads = true;
    } cases[] = {
        {"every setting stored",
         json{{"interval", 5},
              {"random", false},
              {"startDt", "08:30"},
              {"endDt", "17:45"},
              {"weekly", {"wed", "fri"}},
              {"monthly", {15, 3}},
              {"fileTargets", {a, b}}}
             .dump(),
         {{"interval", "5"},
          {"random", false},
          {"start", "08:30"},
          {"end", "17:45"},
          {"endDisabled", false},
          {"week", "wed"},
          {"day", "15"},
          {"thumbnails", {a, b}},
          {"placeholder", kNoPlaceholder}}},
        {"no file: the defaults", "", shown_defaults()},
        {"an end time without a start time is not shown", json{{"endDt", "17:45"}, {"interval", 0}}.dump(),
         shown_defaults({{"interval", "0"}})},
        {"a start time with a one-digit hour does not fit the field",
         json{{"startDt", "8:30"}, {"endDt", "17:45"}}.dump(), shown_defaults()},
        {"a weekday in other letter case chooses no option; empty lists choose the dash",
         json{{"weekly", {"Mon"}}, {"monthly", json::array()}, {"startDt", "23:59"}}.dump(),
         shown_defaults({{"start", "23:59"}, {"endDisabled", false}, {"week", nullptr}})},
        // The end time field stays enabled: nothing of the load ran.
        {"a file that does not parse leaves the markup values", "{\"interval\": 5, ",
         shown_defaults({{"endDisabled", false}}), false},
    };
    // The first case is written before start, so the first page load reads it. Each later case
    // removes the file, writes its own text unless that text is empty, and reloads.
    write_text(config_file, cases[0].file);
    start();
    bool first = true;
    for (const auto& c : cases) {
        if (!first) {
            std::error_code ec;
            // The error code keeps a missing file from throwing.
            fs::remove(config_file, ec);
            if (!c.file.empty())
                write_text(config_file, c.file);
            // The load count is taken before the reload, so the wait below sees the new request
            // and not an earlier one.
            const auto loads = calls_of("load_config_for_frontend").size();
            webkit_web_view_reload(view);
            ASSERT_TRUE(pump_until([&] { return calls_of("load_config_for_frontend").size() > loads; }))
                << c.what;
            ASSERT_TRUE(wait_js(view, "document.readyState === 'complete'")) << c.what;
        }
        first = false;
        expect_shown(c.expected, c.what);
        // calls.back() is taken to be this reload's load request, the last command recorded;
        // loading saves nothing, as checked after the loop.
        EXPECT_EQ(calls.back().reply.has_value(), c.loads) << c.what;
    }
    EXPECT_TRUE(calls_of("save_config").empty()) << "loading saves nothing";
}

// ---------------------------------------------------------------------------------------------------
// Saving

TEST_F(Page, EveryEditSavesTheShownSettingsAtOnce) {
    const std::string a = text_of(pictures / "a.png");
    // The window keys are stored so that each save can be checked to leave them as they were.
    write_config({{"interval", 30},
                  {"startDt", "07:00"},
                  {"endDt", "08:00"},
                  {"weekly", {"Mon"}},
                  {"monthly", {5, 9}},
                  {"fileTargets", {a}},
                  {"windowWidth", 1000},
                  {"windowHeight", 700},
                  {"windowMinimized", false}});
    start();
    expect_shown({{"interval", "30"},
                  {"random", true},
                  {"start", "07:00"},
                  {"end", "08:00"},
                  {"endDisabled", false},
                  {"week", nullptr},
                  {"day", "5"},
                  {"thumbnails", {a}},
                  {"placeholder", kNoPlaceholder}},
                 "loaded");

    // Sets a control's value, then sends input and change, both bubbling, so listeners on the
    // control or on an ancestor run. The script returns 1, so run_js answers "1".
    const auto set = [](const char* name, const char* value) {
        return std::string("const e = document.getElementsByName('") + name + "')[0]; e.value = '" + value +
               "'; e.dispatchEvent(new Event('input', {bubbles: true}));"
               " e.dispatchEvent(new Event('change', {bubbles: true})); return 1;";
    };
    // What the page sends: the shown settings, never the window keys; the weekday that matched no option
    // goes as null and of several days only the first.
    json sent = {{"interval", 30},
                 {"random", true},
                 {"startDt", "07:00"},
                 {"endDt", "08:00"},
                 {"weekly", nullptr},
                 {"monthly", {5}},
                 {"defaultWallpaperPath", nullptr},
                 {"fileTargets", json::array()}};
    struct Edit {
        const char* what;
        std::string script;
        json changes;
    } edits[] = {
        {"an empty interval saves 0", set("interval", ""), {{"interval", 0}}},
        {"an interval", set("interval", "15"), {{"interval", 15}}},
        {"turning random off saves false",
         "document.getElementsByName('random')[0].click(); return 1;",
         {{"random", false}}},
        {"a weekday", set("week", "sun"), {{"weekly", {"sun"}}}},
        {"a day", set("day", "31"), {{"monthly", {31}}}},
        {"the dash day", set("day", ""), {{"monthly", nullptr}}},
        {"an end time", set("endTime", "18:30"), {{"endDt", "18:30"}}},
        {"clearing the start time clears the end time",
         set("startTime", ""),
         {{"startDt", nullptr}, {"endDt", nullptr}}},
        {"a new start time", set("startTime", "09:05"), {{"startDt", "09:05"}}},
    };
    EXPECT_TRUE(calls_of("save_config").empty());
    for (const auto& e : edits) {
        // Each edit's changes are laid over sent, so the expected payload carries every earlier
        // edit too. After "the dash day", monthly is null. Clearing the start time sets both times
        // to null.
        sent.update(e.changes);
        const auto saves = calls_of("save_config").size();
        ASSERT_EQ(run_js(view, e.script), "1") << e.what;
        // An edit can send more than one save. The wait therefore looks for a newer save whose
        // config equals the whole expected payload, not for a count.
        ASSERT_TRUE(pump_until([&] {
            const auto all = calls_of("save_config");
            return all.size() > saves && all.back()->args.value("config", json()) == sent;
        })) << e.what
            << ": last sent " << calls_of("save_config").back()->args.dump();
        // Every save so far is checked again each round: one argument, config, without the window
        // keys, and a reply that succeeded.
        for (const auto* call : calls_of("save_config")) {
            EXPECT_EQ(call->args.size(), 1u) << call->args.dump();
            EXPECT_FALSE(call->args["config"].contains("windowWidth")) << "the window keys are not sent";
            EXPECT_TRUE(call->reply.has_value()) << e.what << ": " << call->reply.error();
        }
        // The file gets the six settings that were sent, while fileTargets keeps [a] although []
        // was sent, and the window keys keep their stored values.
        const json file = stored_config();
        for (const char* key : {"interval", "random", "startDt", "endDt", "weekly", "monthly"})
            EXPECT_EQ(file[key], sent[key]) << e.what << ": " << key;
        EXPECT_EQ(file["fileTargets"], json({a})) << "the stored list stays";
        EXPECT_EQ(file["windowWidth"], 1000) << "the stored window size stays";
        EXPECT_EQ(file["windowHeight"], 700);
        EXPECT_EQ(file["windowMinimized"], false);
    }
    // After the last edit the end time is empty and enabled, because a start time is set; clearing
    // the start time again disables it.
    const auto end =
        js_json(view, "const e = document.getElementsByName('endTime')[0]; return [e.value, e.disabled];");
    EXPECT_EQ(end, json({"", false}));
    run_js(view, set("startTime", ""));
    EXPECT_EQ(
        js_json(view, "const e = document.getElementsByName('endTime')[0]; return [e.value, e.disabled];"),
        json({"", true}));
}

// A refused save used to show nothing, so the user believed an edit stored that was lost.
TEST_F(Page, ARefusedSaveSaysSoUntilASaveSucceeds) {
    start();
    // Only change is sent here, so the page must save on change alone.
    const auto set_interval = [&](const char* value) {
        return run_js(view, std::string("const e = document.getElementsByName('interval')[0]; e.value = '") +
                                value +
                                "'; e.dispatchEvent(new Event('change', {bubbles: true})); return 1;");
    };
    const char* const note =
        "const n = document.querySelector('.save-refused'); return n ? n.textContent : 'none';";
    EXPECT_EQ(run_js(view, note), "none");

    // The shell refuses a negative interval before the command runs; a folder named config.json makes
    // the write itself fail.
    for (const bool folder : {false, true}) {
        if (folder) {
            fs::remove(config_file);
            fs::create_directory(config_file);
        }
        ASSERT_EQ(set_interval(folder ? "20" : "-5"), "1");
        EXPECT_TRUE(pump_until([&] { return run_js(view, note) != "none"; }, 10)) << "folder " << folder;
        EXPECT_EQ(run_js(view, note), "設定を保存できませんでした");
        // The folder goes before the good value is sent, so that save can write the file.
        if (folder)
            fs::remove(config_file);
        ASSERT_EQ(set_interval("15"), "1");
        EXPECT_TRUE(pump_until([&] { return run_js(view, note) == "none"; }, 10))
            << "the note stayed after a save that succeeded";
        // No second note is left behind from either refusal.
        EXPECT_EQ(run_js(view, "return document.querySelectorAll('.save-refused').length;"), "0");
    }
}

// ---------------------------------------------------------------------------------------------------
// Adding and removing images

TEST_F(Page, DialogAddsTheThumbnailsOfTheReplyOnce) {
    const std::string a = text_of(pictures / "a.png"), b = text_of(pictures / "b.png"),
                      c = text_of(pictures / "c.webp");
    write_png(a, 0xd04040ff);
    write_png(b, 0x40a040ff);
    write_png(c, 0x4040d0ff);
    // A text file among the pictures: the page sends it on with the rest, and it gets no
    // thumbnail.
    write_text(pictures / "notes.txt", "not a picture");
    write_config({{"fileTargets", {a}}});
    start();
    expect_shown(shown_defaults({{"thumbnails", {a}}, {"placeholder", kNoPlaceholder}}), "loaded");
    struct Case {
        const char* what;
        plugin::dialog::PickResult pick;
        std::vector<std::string> thumbnails;
    } cases[] = {
        {"new pictures come after the shown one",
         std::vector<fs::path>{b, a, pictures / "notes.txt"},
         {a, b}},
        {"a cancelled dialog adds nothing", std::nullopt, {a, b}},
        {"a path already shown adds none", std::vector<fs::path>{b}, {a, b}},
        {"one more", std::vector<fs::path>{c}, {a, b, c}},
    };
    for (const auto& k : cases) {
        picks.push_back(k.pick);
        const auto opened = pick_options.size();
        const auto adds = calls_of("add_file_targets").size();
        ASSERT_EQ(run_js(view, "document.getElementsByClassName('app-btn')[0].click(); return 1;"), "1");
        ASSERT_TRUE(pump_until([&] { return pick_options.size() > opened; })) << k.what;
        if (k.pick) {
            ASSERT_TRUE(pump_until([&] { return calls_of("add_file_targets").size() > adds; })) << k.what;
            const auto* call = calls_of("add_file_targets").back();
            json paths = json::array();
            for (const auto& p : *k.pick)
                paths.push_back(text_of(p));
            EXPECT_EQ(call->args, json({{"paths", paths}})) << k.what;
        } else {
            settle();
        }
        // Only the list is compared; the rest is whatever the page shows now.
        json expected = shown();
        expected["thumbnails"] = k.thumbnails;
        expect_shown(expected, k.what);
        // Exactly one add per pick and none for a cancel. In the first case, b, a and notes.txt
        // are sent and a then b is shown; picking b again sends b but adds no thumbnail.
        EXPECT_EQ(calls_of("add_file_targets").size(), adds + (k.pick ? 1 : 0)) << k.what;
    }
    // The cancel and the repeated b leave a, b and c stored.
    EXPECT_EQ(stored_config()["fileTargets"], json({a, b, c}));
    // Every opening asked for several files, not folders, with the one Images filter.
    for (const auto& o : pick_options) {
        EXPECT_TRUE(o.multiple);
        EXPECT_FALSE(o.directory);
        EXPECT_TRUE(o.recursive);
        ASSERT_EQ(o.filters.size(), 1u);
        EXPECT_EQ(o.filters[0].name, "Images");
        EXPECT_EQ(o.filters[0].extensions,
                  (std::vector<std::string>{"jpg", "jpeg", "png", "bmp", "gif", "webp"}));
    }
}

// The replaced text of a name that is not text names another file, or none: such a name is not sent,
// and the page says which it was and why, until the next choice.
TEST_F(Page, ChosenNameThatIsNotTextIsRefusedAndTheNoteSaysWhich) {
    const fs::path a = pictures / "a.png", bad = pictures / "bad\xff.png";
    write_png(a, 0xd04040ff);
    write_png(bad, 0x40a040ff);
    // The file that the replaced text names, which must not come in its place.
    write_png(pictures / "bad\xEF\xBF\xBD.png", 0x4040d0ff);
    start();
    // Gives "none" when there is no note; otherwise the note's role, its paragraph text and the
    // names it lists.
    const char* const note = R"(const n = document.querySelector('.names-refused');
        if (!n) return 'none';
        return JSON.stringify([n.getAttribute('role'), n.querySelector('p').textContent,
                               [...n.querySelectorAll('li')].map((item) => item.textContent)]);)";
    const json refused_bad = {
        "alert", "ファイル名に文字として読めない部分があるため、追加できませんでした:", {text_of(bad)}};
    struct Case {
        const char* what;
        std::vector<fs::path> pick;
        std::optional<json> sent; // the paths add_file_targets is given, or none when it is not called
        json note;
    } const cases[] = {
        {"beside a good one", {a, bad}, json{text_of(a)}, refused_bad},
        {"the next choice without one takes the note away", {a}, json{text_of(a)}, "none"},
        {"alone: nothing is sent", {bad}, std::nullopt, refused_bad},
    };
    for (const Case& c : cases) {
        // Tags every failure inside the loop with the case.
        SCOPED_TRACE(c.what);
        picks.push_back(c.pick);
        const auto opened = pick_options.size();
        const auto adds = calls_of("add_file_targets").size();
        ASSERT_EQ(run_js(view, "document.getElementsByClassName('app-btn')[0].click(); return 1;"), "1");
        ASSERT_TRUE(pump_until([&] { return pick_options.size() > opened; }));
        if (c.sent) {
            ASSERT_TRUE(pump_until([&] { return calls_of("add_file_targets").size() > adds; }));
            EXPECT_EQ(calls_of("add_file_targets").back()->args, json({{"paths", *c.sent}}));
        } else {
            settle();
        }
        EXPECT_EQ(calls_of("add_file_targets").size(), adds + (c.sent ? 1 : 0));
        // "none" stays a JSON string so it compares with the case's note.
        const auto shown_note = [&] {
            const std::string text = run_js(view, note);
            return text == "none" ? json("none") : json::parse(text, nullptr, false);
        };
        // The note may come after the add, so the check waits up to 5 seconds first.
        pump_until([&] { return shown_note() == c.note; }, 5);
        EXPECT_EQ(shown_note(), c.note);
    }
    // Across all three choices, only the good picture was stored.
    EXPECT_EQ(stored_config()["fileTargets"], json({text_of(a)}));
}

GtkFileChooser* open_file_chooser() {
    // Gives the last mapped file chooser dialog among the top-level windows; the list is freed,
    // the windows stay.
    GtkFileChooser* found = nullptr;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* l = toplevels; l; l = l->next)
        if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_mapped(GTK_WIDGET(l->data)))
            found = GTK_FILE_CHOOSER(l->data);
    g_list_free(toplevels);
    return found;
}

// The chooser's file list, found among all its descendants.
GtkWidget* file_list_of(GtkWidget* widget) {
    // Only a drawable tree view counts, so a hidden one is passed over.
    if (GTK_IS_TREE_VIEW(widget) && gtk_widget_is_drawable(widget))
        return widget;
    if (!GTK_IS_CONTAINER(widget))
        return nullptr;
    GtkWidget* found = nullptr;
    GList* children = nullptr;
    // forall also visits a container's internal children, which is what the chooser's own widgets
    // are; foreach would not reach them. Children are collected first, then searched depth first,
    // stopping at the first match.
    gtk_container_forall(
        GTK_CONTAINER(widget),
        [](GtkWidget* child, gpointer list) {
            *static_cast<GList**>(list) = g_list_append(*static_cast<GList**>(list), child);
        },
        &children);
    for (GList* l = children; l && !found; l = l->next)
        found = file_list_of(GTK_WIDGET(l->data));
    g_list_free(children);
    return found;
}

TEST_F(Page, RealFileChooserAddsTheChosenPictures) {
    const fs::path folder = pictures / "holiday";
    write_png(folder / "a.png", 0xd04040ff);
    write_png(folder / "B.PNG", 0x40a040ff);
    write_png(folder / "c.jpeg", 0x4040d0ff);
    write_text(folder / "notes.txt", "not a picture");
    // The chooser opens in the current folder, as it does for a user who keeps no recent files.
    GSettings* chooser_settings = g_settings_new("org.gtk.Settings.FileChooser");
    // The chooser's startup mode is written into the user's settings for that schema.
    g_settings_set_string(chooser_settings, "startup-mode", "cwd");
    g_object_unref(chooser_settings);
    const fs::path was = fs::current_path();
    // The dialog opens in this folder; the old working folder comes back once the dialog shows it.
    fs::current_path(folder);
    start(/*native_dialog=*/true);
    ASSERT_TRUE(click_at(screen_centre(view, ".app-btn")));
    GtkFileChooser* chooser = nullptr;
    ASSERT_TRUE(pump_until([&] { return (chooser = open_file_chooser()) != nullptr; })) << "no dialog";
    // The dialog's X window id, so xdotool can give it the keyboard before keys are sent.
    const auto xid = std::to_string(GDK_WINDOW_XID(gtk_widget_get_window(GTK_WIDGET(chooser))));
    ASSERT_TRUE(xdotool({"windowfocus", "--sync", xid}));
    ASSERT_TRUE(pump_until([&] {
        gchar* current = gtk_file_chooser_get_current_folder(chooser);
        const bool there = current && folder == current;
        g_free(current);
        return there;
    })) << "the dialog did not open in the folder";
    fs::current_path(was);
    // Select all that the filter shows, then accept.
    GtkWidget* files_shown = nullptr;
    ASSERT_TRUE(pump_until([&] { return (files_shown = file_list_of(GTK_WIDGET(chooser))) != nullptr; }));
    // The file list takes the focus, so ctrl+a selects in it.
    gtk_widget_grab_focus(files_shown);
    settle();
    std::vector<std::string> chosen;
    // ctrl+a is sent again on each poll until the chooser reports three selected files, the ones
    // its filter shows; each name list is freed as it is read.
    ASSERT_TRUE(pump_until([&] {
        xdotool({"key", "ctrl+a"});
        GSList* files = gtk_file_chooser_get_filenames(chooser);
        chosen.clear();
        for (GSList* l = files; l; l = l->next) {
            chosen.emplace_back(static_cast<char*>(l->data));
            g_free(l->data);
        }
        g_slist_free(files);
        return chosen.size() == 3;
    })) << chosen.size();
    ASSERT_TRUE(xdotool({"key", "Return"}));
    ASSERT_TRUE(pump_until([&] { return !calls_of("add_file_targets").empty(); }))
        << "the dialog gave nothing";
    const auto* call = calls_of("add_file_targets").front();
    std::vector<std::string> sent = call->args["paths"];
    // The chooser's order is not fixed, so both sides are sorted bytewise, where upper case comes
    // first: "B.PNG", then "a.png", then "c.jpeg".
    std::ranges::sort(sent);
    std::vector<std::string> expected{(folder / "B.PNG").string(), (folder / "a.png").string(),
                                      (folder / "c.jpeg").string()};
    EXPECT_EQ(sent, expected) << "the filter matches any letter case and leaves the text file out";
    ASSERT_TRUE(call->reply.has_value()) << call->reply.error();
    ASSERT_TRUE(wait_js(view, "document.querySelectorAll('.imagelist img').length === 3"));
    // The page shows the paths of the command's reply, in the same order.
    EXPECT_EQ(shown()["thumbnails"], *call->reply);
}

// A window that offers one path as a drag source, as a file manager would.
struct DragSource {
    // A top-level window whose event box starts a copy drag with button 1. The label has no window
    // of its own, so the event box takes the presses.
    GtkWidget* window = nullptr;
    std::string uri;

    DragSource(const fs::path& path, int x, int y) {
        // The path becomes a file URI once, and drag-data-get hands over that single URI each time
        // data is asked for.
        gchar* text = g_filename_to_uri(path.c_str(), nullptr, nullptr);
        uri = text;
        g_free(text);
        window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_move(GTK_WINDOW(window), x, y);
        gtk_window_set_default_size(GTK_WINDOW(window), 200, 100);
        GtkWidget* box = gtk_event_box_new();
        gtk_container_add(GTK_CONTAINER(box), gtk_label_new("drag me"));
        gtk_container_add(GTK_CONTAINER(window), box);
        GtkTargetEntry target{const_cast<gchar*>("text/uri-list"), 0, 0};
        gtk_drag_source_set(box, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
        // The handler gets this object, so it must not move: copying is deleted, and the window is
        // destroyed with the object.
        g_signal_connect(
            box, "drag-data-get",
            G_CALLBACK((+[](GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint,
                            gpointer self) {
                gchar* uris[] = {const_cast<gchar*>(static_cast<DragSource*>(self)->uri.c_str()), nullptr};
                gtk_selection_data_set_uris(data, uris);
            })),
            this);
        gtk_widget_show_all(window);
    }
    ~DragSource() { gtk_widget_destroy(window); }
    DragSource(const DragSource&) = delete;
    DragSource& operator=(const DragSource&) = delete;
};

TEST_F(Page, NativeDropOfAFolderAddsTheThumbnailsOfTheReply) {
    const std::string shown_before = text_of(pictures / "a.png");
    write_png(shown_before, 0xd04040ff);
    const fs::path folder = home / "drop here";
    write_png(folder / "x.png", 0x40a040ff);
    write_png(folder / "deeper" / "y.gif", 0x4040d0ff);
    write_text(folder / "readme.txt", "not a picture");
    // The picture shown already comes back in the reply too and gets no second thumbnail.
    write_config({{"fileTargets", {shown_before}}});
    start();
    ASSERT_TRUE(wait_js(view, "document.querySelectorAll('.imagelist img').length === 1"));
    // The source stands at screen point (950, 100).
    DragSource source(folder, 950, 100);
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(source.window) != FALSE; }));
    settle();
    int sx = 0, sy = 0;
    gdk_window_get_origin(gtk_widget_get_window(source.window), &sx, &sy);
    // The press lands in the middle of the 200 by 100 source.
    ASSERT_TRUE(xdotool({"mousemove", std::to_string(sx + 100), std::to_string(sy + 50)}));
    ASSERT_TRUE(xdotool({"mousedown", "1"}));
    const auto [tx, ty] = screen_centre(view, ".imagelist");
    for (int step = 1; step <= 10; ++step) {
        // Ten steps along the straight line to the list's centre, each a tenth further, rounded
        // toward zero. With sx 950 and tx 460, x starts at 1050, and step 5 lands at 1050 + (-590
        // * 5) / 10 = 755.
        const int x = sx + 100 + (tx - sx - 100) * step / 10, y = sy + 50 + (ty - sy - 50) * step / 10;
        ASSERT_TRUE(xdotool({"mousemove", std::to_string(x), std::to_string(y)}));
    }
    // The hover is read before the button goes up but asserted after, so a failed check never
    // leaves the button held down.
    const bool hovering =
        wait_js(view, "document.querySelector('.imagelist').classList.contains('dragover')");
    ASSERT_TRUE(xdotool({"mouseup", "1"}));
    ASSERT_TRUE(hovering) << "the page never heard of the drag";
    ASSERT_TRUE(pump_until([&] { return !calls_of("add_file_targets").empty(); }))
        << "no drop reached the page";
    const auto* call = calls_of("add_file_targets").front();
    // The page sends the folder itself; finding the pictures inside it is left to the command.
    EXPECT_EQ(call->args, json({{"paths", {folder.string()}}})) << "the folder goes as it was dropped";
    ASSERT_TRUE(call->reply.has_value()) << call->reply.error();
    const json reply = call->reply->parsed();
    // The reply holds three paths. The list then shows exactly those thumbnails, once each and in
    // reply order, and the drag-over class is gone after the drop.
    ASSERT_EQ(reply.size(), 3u) << reply.dump();
    ASSERT_TRUE(wait_js(view, "document.querySelectorAll('.imagelist img').length === 3"));
    EXPECT_EQ(shown()["thumbnails"], reply);
    EXPECT_EQ(
        run_js(view, "return String(document.querySelector('.imagelist').classList.contains('dragover'));"),
        "false");
}

TEST_F(Page, DoubleClickFadesTheThumbnailOutAndRemovesItsTarget) {
    // On this system "\" is part of a file name, so the text goes back exactly as it is stored.
    const std::string one = text_of(pictures / "one.png"), two = text_of(pictures / "back\\slash.png");
    write_png(one, 0xd04040ff);
    write_png(two, 0x40a040ff);
    write_config({{"fileTargets", {one, two}}, {"interval", 7}});
    start();
    // Both pictures must have loaded and finished showing, so the double click lands on a shown
    // picture and any fade-out seen later comes from a removal.
    ASSERT_TRUE(wait_js(view, "[...document.querySelectorAll('.imagelist img')].every((i) => i.complete && "
                              "i.naturalWidth > 0 && getComputedStyle(i).opacity === '1') && "
                              "document.querySelectorAll('.imagelist img').length === 2"));
    // Record how each picture leaves the list.
    run_js(view, R"(
        window.removals = [];
        const list = document.querySelector(".imagelist");
        new MutationObserver((records) => {
          for (const r of records)
            for (const n of r.removedNodes)
              window.removals.push({ path: n.getAttribute("data-path"), fading: n.classList.contains("fade-out") });
        }).observe(list, { childList: true });
        return 1;)");
    // The second picture goes first, leaving one picture and no placeholder; then the first goes,
    // leaving none, and the placeholder comes back.
    struct Case {
        std::string path;
        std::vector<std::string> left;
        json placeholder;
    } cases[] = {{two, {one}, kNoPlaceholder}, {one, {}, kPlaceholder}};
    std::size_t removed = 0;
    for (const auto& c : cases) {
        // The path is quoted as a JSON string, which CSS reads the same way: back\slash.png is
        // written as back\\slash.png in the selector and matches the single backslash in the
        // attribute.
        const std::string selector = ".imagelist img[data-path=" + json(c.path).dump() + "]";
        ASSERT_TRUE(click_at(screen_centre(view, selector), 1, 2));
        // removed counts the requests so far, so each round waits for one more.
        ASSERT_TRUE(pump_until([&] { return calls_of("remove_file_target").size() > removed; })) << c.path;
        ++removed;
        EXPECT_EQ(calls_of("remove_file_target").back()->args, json({{"path", c.path}}));
        // The picture had the fade-out class when it left the list.
        EXPECT_EQ(js_json(view, "return window.removals.at(-1);"),
                  json({{"path", c.path}, {"fading", true}}));
        json thumbnails = c.left;
        EXPECT_EQ(shown()["thumbnails"], thumbnails);
        EXPECT_EQ(shown()["placeholder"], c.placeholder);
        EXPECT_EQ(stored_config()["fileTargets"], thumbnails);
    }
    // Removing pictures leaves the other settings as they were stored.
    EXPECT_EQ(stored_config()["interval"], 7);
}

TEST_F(Page, ThumbnailsFarBelowTheViewAreFetchedOnlyWhenTheListScrollsNearThem) {
    // Many more than a few screens hold: hard links of one small picture.
    const fs::path first = pictures / "p0.png";
    write_png(first, 0x3080c0ff);
    json targets = json::array();
    // 600 names, all hard links to one file, so the list is long without writing 600 pictures.
    for (int i = 0; i < 600; ++i) {
        const fs::path name = pictures / ("p" + std::to_string(i) + ".png");
        if (i > 0)
            fs::create_hard_link(first, name);
        targets.push_back(text_of(name));
    }
    write_config({{"fileTargets", targets}});
    start();
    const std::string last = "document.querySelector('.imagelist img:last-child')";
    const std::string shown_whole =
        "((i) => i.complete && i.naturalWidth > 0 && getComputedStyle(i).opacity === '1')";
    ASSERT_TRUE(wait_js(view, shown_whole + "(document.querySelector('.imagelist img'))"));
    EXPECT_EQ(shown()["thumbnails"], targets) << "every target has its thumbnail, in order";
    // The last thumbnail has no src while it is far below the view.
    EXPECT_EQ(run_js(view, "return String(" + last + ".hasAttribute('src'));"), "false")
        << "the last thumbnail is fetched before it comes near";
    const int fetched =
        std::stoi(run_js(view, "return String(document.querySelectorAll('.imagelist img[src]').length);"));
    // At this point fewer than half of the thumbnails may have been asked for.
    EXPECT_LT(fetched, 300) << "thumbnails far out of sight are fetched";
    // Scrolling the last thumbnail into view must make it load and show fully.
    run_js(view, last + ".scrollIntoView(); return 1;");
    EXPECT_TRUE(wait_js(view, shown_whole + "(" + last + ")")) << "the last thumbnail never came";
}

// ---------------------------------------------------------------------------------------------------
// Theme, keys and gestures

const char* const kTheme = R"(
    const icon = document.querySelector(".app-navbar-theme-switch-icon");
    return {
      theme: document.documentElement.getAttribute("data-theme"),
      bodyDark: document.body.classList.contains("dark-theme"),
      switchOn: document.getElementById("app-navbar-theme-switch").checked,
      caption: getComputedStyle(icon, "::after").content,
      picture: (getComputedStyle(icon, "::before").backgroundImage.match(/icons10-(sun|moon)/) || [null, null])[1],
      stored: localStorage.getItem("WinAppLocalTheme"),
    };)";

// The captions keep the quotes that CSS puts around content strings; stored is the theme name
// saved in local storage.
const json kLight = {{"theme", "light"},  {"bodyDark", false},
                     {"switchOn", false}, {"caption", "\"Light Mode\""},
                     {"picture", "sun"},  {"stored", "light"}};
const json kDark = {{"theme", "dark"},   {"bodyDark", true}, {"switchOn", true}, {"caption", "\"Dark Mode\""},
                    {"picture", "moon"}, {"stored", "dark"}};

// Whether some file of the web view's storage holds `text`, as UTF-8 or UTF-16.
bool storage_holds(const fs::path& dir, std::string_view text) {
    // The text is also looked for with a zero byte after each byte, which is the little-endian
    // UTF-16 form of ASCII: "dark" becomes d, 0, a, 0, r, 0, k, 0.
    std::string wide;
    for (char ch : text) {
        wide += ch;
        wide += '\0';
    }
    std::error_code ec;
    // An error stops the walk, and the answer is then false; each regular file is read whole.
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (!it->is_regular_file(ec))
            continue;
        const std::string bytes = read_file(it->path());
        if (bytes.find(wide) != std::string::npos || bytes.find(text) != std::string::npos)
            return true;
    }
    return false;
}

TEST_F(Page, ThemeSwitchChangesTheThemeAndTheChoiceSurvivesARestart) {
    // The first run lives in a process of its own, so that the second starts afresh from what it stored.
    const pid_t first = fork();
    ASSERT_GE(first, 0);
    // The child runs the first session and exits; the parent then starts a second shell from what
    // the child left on disk.
    if (first == 0) {
        int code = 0;
        // code is set before each step, so an early return exits with the number of the step that
        // failed: 1 for start or no theme, 2 for not light, 3 for no click, 4 for not dark, 5 for
        // nothing stored.
        [&] {
            code = 1;
            start();
            if (HasFatalFailure())
                return;
            if (!wait_js(view, "document.documentElement.getAttribute('data-theme') !== null"))
                return;
            code = 2;
            if (js_json(view, kTheme) != kLight)
                return;
            code = 3;
            if (!click_at(screen_centre(view, ".app-navbar-theme-switch-icon")))
                return;
            code = 4;
            if (!pump_until([&] { return js_json(view, kTheme) == kDark; }))
                return;
            code = 5;
            // The child waits until some storage file holds "dark", so it does not exit before the
            // choice is on disk.
            if (!pump_until([&] { return storage_holds(fs::path(g_get_user_data_dir()), "dark"); }))
                return;
            code = 0;
        }();
        // _exit skips the normal teardown, so buffered output is flushed first.
        std::fflush(nullptr);
        _exit(code);
    }
    int status = 0;
    ASSERT_EQ(waitpid(first, &status, 0), first);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "the first run failed at step " << WEXITSTATUS(status);

    // The second shell must start dark from the stored choice, and one click brings back light.
    start();
    ASSERT_TRUE(wait_js(view, "document.documentElement.getAttribute('data-theme') !== null"));
    EXPECT_EQ(js_json(view, kTheme), kDark);
    ASSERT_TRUE(click_at(screen_centre(view, ".app-navbar-theme-switch-icon")));
    pump_until([&] { return js_json(view, kTheme) == kLight; });
    EXPECT_EQ(js_json(view, kTheme), kLight);
}

TEST_F(Page, ReloadKeysContextMenuAndTextSelectionAreBlocked) {
    start();
    auto* window = shell->window(kWindow)->gtk_window();
    int menus = 0;
    // Returning TRUE handles the signal, so no menu opens; menus counts each time the web view
    // would have offered one.
    g_signal_connect(
        view, "context-menu",
        G_CALLBACK((+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer count) {
            ++*static_cast<int*>(count);
            return TRUE;
        })),
        &menus);
    // Each key press as the page's window saw it first, and whether it was cancelled once handled.
    run_js(view, R"(
        window.seen = [];
        for (const type of ["keydown", "contextmenu", "selectstart", "dblclick"])
          window.addEventListener(type, (e) => setTimeout(() => window.seen.push(
              { type, key: e.key ?? null, prevented: e.defaultPrevented })), true);
        return 1;)");
    // The program window gets the X keyboard focus and the view gets the GTK focus, so xdotool's
    // keys reach the page.
    const auto xid = std::to_string(GDK_WINDOW_XID(gtk_widget_get_window(GTK_WIDGET(window))));
    ASSERT_TRUE(xdotool({"windowfocus", "--sync", xid}));
    gtk_widget_grab_focus(GTK_WIDGET(view));
    settle();
    // blocked says whether the page cancels the key. ctrl+r gives "r" and is cancelled.
    // ctrl+shift+r, and ctrl+r under caps lock, both give "R" and are not. F6 and a plain r pass.
    struct Key {
        const char* keys;
        const char* key;
        bool blocked;
        bool caps_lock = false;
    } keys[] = {
        {"F5", "F5", true},           {"F7", "F7", true}, {"ctrl+r", "r", true}, {"ctrl+shift+r", "R", false},
        {"ctrl+r", "R", false, true}, {"r", "r", false},  {"F6", "F6", false},
    };
    for (const auto& k : keys) {
        run_js(view, "window.seen = []; return 1;");
        if (k.caps_lock) {
            // Caps_Lock is pressed before and after, so the key arrives in upper case and the lock
            // ends up off again.
            ASSERT_TRUE(xdotool({"key", "Caps_Lock"}));
            ASSERT_TRUE(xdotool({"key", k.keys}));
            ASSERT_TRUE(xdotool({"key", "Caps_Lock"}));
        } else {
            // --clearmodifiers lifts any modifier still held, so only the listed ones count.
            ASSERT_TRUE(xdotool({"key", "--clearmodifiers", k.keys}));
        }
        // The listener records each event after a timeout, so prevented shows the state after
        // every handler has run. The wait finds the keydown of this key, then reads its prevented
        // flag.
        ASSERT_TRUE(wait_js(
            view, "window.seen.some((s) => s.type === 'keydown' && s.key === " + json(k.key).dump() + ")"))
            << k.keys << ": " << run_js(view, "return JSON.stringify(window.seen);");
        EXPECT_EQ(run_js(view, "return String(window.seen.find((s) => s.type === 'keydown' && s.key === " +
                                   json(k.key).dump() + ").prevented);"),
                  k.blocked ? "true" : "false")
            << k.keys;
    }
    EXPECT_FALSE(webkit_settings_get_enable_caret_browsing(webkit_web_view_get_settings(view)))
        << "F7 reached the web view";

    const auto heading = screen_centre(view, "[data-tab-pane=images] h1");
    run_js(view, "window.seen = []; return 1;");
    // A right click on the heading must raise a contextmenu event that is already cancelled.
    ASSERT_TRUE(click_at(heading, 3));
    ASSERT_TRUE(wait_js(view, "window.seen.some((s) => s.type === 'contextmenu')"));
    EXPECT_EQ(run_js(view, "return String(window.seen.find((s) => s.type === 'contextmenu').prevented);"),
              "true");
    // Events still queued are handled before the menu count is read.
    settle();
    EXPECT_EQ(menus, 0) << "the web view offered its context menu";

    // A double-click on a word and a drag across the heading would both select text.
    run_js(view, "window.seen = []; return 1;");
    ASSERT_TRUE(click_at(heading, 1, 2));
    ASSERT_TRUE(wait_js(view, "window.seen.some((s) => s.type === 'dblclick')"));
    EXPECT_EQ(run_js(view, "return window.getSelection().toString();"), "");
    const auto h1 =
        js_json(view, "const r = document.querySelector('[data-tab-pane=images] h1').getBoundingClientRect();"
                      "return [r.left, r.right, r.top + r.height / 2];");
    int ox = 0, oy = 0;
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(view)), &ox, &oy);
    const int y = oy + static_cast<int>(h1[2].get<double>());
    // The drag starts 2 px inside the heading's left edge at its middle height, then moves 40 px
    // right in each of five steps, 200 px in all.
    ASSERT_TRUE(xdotool(
        {"mousemove", std::to_string(ox + static_cast<int>(h1[0].get<double>()) + 2), std::to_string(y)}));
    ASSERT_TRUE(xdotool({"mousedown", "1"}));
    for (int step = 1; step <= 5; ++step)
        ASSERT_TRUE(
            xdotool({"mousemove", std::to_string(ox + static_cast<int>(h1[0].get<double>()) + 2 + step * 40),
                     std::to_string(y)}));
    ASSERT_TRUE(xdotool({"mouseup", "1"}));
    // At least one selectstart came and was cancelled, none went through, and nothing is selected.
    EXPECT_TRUE(wait_js(view, "window.seen.some((s) => s.type === 'selectstart' && s.prevented)"));
    EXPECT_EQ(run_js(view, "return window.getSelection().toString();"), "");
    EXPECT_EQ(
        run_js(view,
               "return String(window.seen.filter((s) => s.type === 'selectstart' && !s.prevented).length);"),
        "0");
}

// ---------------------------------------------------------------------------------------------------
// Content security policy

// A listening socket on the loopback interface that counts who connects.
struct Listener {
    // The service listens on a loopback address and counts the connections that reach it.
    GSocketService* service = g_socket_service_new();
    guint16 port = 0;
    int connections = 0;

    Listener() {
        GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
        GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
        GSocketAddress* effective = nullptr;
        // Port 0 lets the system choose a free port. The bound address gives the real one, and
        // port stays 0 when binding failed, which the test checks.
        g_socket_listener_add_address(G_SOCKET_LISTENER(service), address, G_SOCKET_TYPE_STREAM,
                                      G_SOCKET_PROTOCOL_TCP, nullptr, &effective, nullptr);
        if (effective)
            port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(effective));
        // Each incoming connection only adds one to connections.
        g_signal_connect(service, "incoming",
                         G_CALLBACK((+[](GSocketService*, GSocketConnection*, GObject*, gpointer self) {
                             ++static_cast<Listener*>(self)->connections;
                             return FALSE;
                         })),
                         this);
        g_socket_service_start(service);
        g_clear_object(&effective);
        g_object_unref(address);
        g_object_unref(loopback);
    }
    ~Listener() {
        g_socket_service_stop(service);
        g_object_unref(service);
    }
};

TEST_F(Page, PolicyLetsThePageOwnScriptsRunAndNothingRemoteLoad) {
    write_config({{"interval", 42}});
    start();
    // Every request of the page, from a fresh load.
    std::vector<std::string> requested;
    // Connected after start and followed by a reload, so requested holds every request of one
    // fresh load.
    g_signal_connect(
        view, "resource-load-started",
        G_CALLBACK((+[](WebKitWebView*, WebKitWebResource* resource, WebKitURIRequest*, gpointer list) {
            static_cast<std::vector<std::string>*>(list)->emplace_back(webkit_web_resource_get_uri(resource));
        })),
        &requested);
    webkit_web_view_reload(view);
    // The second settings request is the reload's.
    ASSERT_TRUE(pump_until([&] { return calls_of("load_config_for_frontend").size() == 2; }));
    ASSERT_TRUE(wait_js(view, "document.readyState === 'complete'"));
    // The page's own files all ran: the module filled the settings, the view switcher hid the settings,
    // the kit set the theme, the date script defined its function, and the style that carried the nonce
    // applies.
    ASSERT_TRUE(wait_js(view, "document.getElementsByName('interval')[0].value === '42'"));
    const auto own = js_json(view, R"(
        const icon = document.querySelector(".app-navbar-theme-switch-icon");
        return {
          settingsHidden: document.querySelector("[data-tab-pane=settings]").style.display,
          theme: document.documentElement.getAttribute("data-theme") !== null,
          dateFormat: typeof window.dateFormat,
          caption: getComputedStyle(icon, "::after").content,
          intervalWidth: getComputedStyle(document.getElementsByName("interval")[0]).width,
          sheets: [...document.styleSheets].map((s) => s.cssRules.length > 0),
        };)");
    EXPECT_EQ(own["settingsHidden"], "none");
    EXPECT_EQ(own["theme"], true);
    EXPECT_EQ(own["dateFormat"], "function");
    EXPECT_EQ(own["caption"], "\"Light Mode\"");
    EXPECT_EQ(own["intervalWidth"], "80px");
    // The page has four stylesheets, and each has rules.
    EXPECT_EQ(own["sheets"], json({true, true, true, true}));
    // The icon font comes inside its stylesheet, as data.
    for (const auto& uri : requested)
        EXPECT_TRUE(uri.starts_with("tessel://localhost/") || uri.starts_with("data:font/")) << uri;
    // Each of the page's own files was requested under the program's scheme.
    for (const char* file :
         {"index.html", "main.css", "main.js", "assets/windows-ui.min.css", "assets/winui-icons.min.css",
          "assets/windows-ui.min.js", "assets/simpletab.js", "assets/dateformat.js", "assets/32x32.png"})
        EXPECT_NE(std::ranges::find(requested, "tessel://localhost/" + std::string(file)), requested.end())
            << file;

    // A listener on a loopback port stands for a remote host, so a request that got past the
    // policy would show up as a connection.
    Listener remote;
    ASSERT_NE(remote.port, 0);
    const std::string origin = "http://127.0.0.1:" + std::to_string(remote.port);
    // The script tries an image, a script, a style sheet, a fetch, an inline script and eval, and
    // records the directive of every violation.
    const std::string tries = R"(
        const origin = )" + json(origin).dump() +
                              R"(;
        window.violations = [];
        document.addEventListener("securitypolicyviolation", (e) => window.violations.push(e.effectiveDirective));
        const loads = (element, attribute, url) => new Promise((done) => {
          element.onload = () => done("loaded");
          element.onerror = () => done("refused");
          element[attribute] = url;
          document.head.appendChild(element);
        });
        const link = document.createElement("link");
        link.rel = "stylesheet";
        const result = {
          image: await loads(new Image(), "src", origin + "/picture.png"),
          script: await loads(document.createElement("script"), "src", origin + "/script.js"),
          style: await loads(link, "href", origin + "/style.css"),
          fetch: await fetch(origin + "/data").then(() => "loaded", () => "refused"),
        };
        const inline = document.createElement("script");
        inline.textContent = "window.inlineRan = true;";
        document.head.appendChild(inline);
        result.inline = window.inlineRan === true ? "ran" : "refused";
        try { eval("1"); result.eval = "ran"; } catch (e) { result.eval = "refused"; }
        return JSON.stringify(result);)";
    const auto result = json::parse(run_js(view, tries), nullptr, false);
    EXPECT_EQ(result, json({{"image", "refused"},
                            {"script", "refused"},
                            {"style", "refused"},
                            {"fetch", "refused"},
                            {"inline", "refused"},
                            {"eval", "refused"}}));
    // Six attempts should give at least six violation reports.
    EXPECT_TRUE(wait_js(view, "window.violations.length >= 6"))
        << run_js(view, "return JSON.stringify(window.violations);");
    // Connections still queued are handled before the count is read.
    settle();
    EXPECT_EQ(remote.connections, 0) << "something reached the remote host";
}

// ---------------------------------------------------------------------------------------------------
// Screenshots, written beside the test for people to look at

bool snapshot(WebKitWebView* view, const fs::path& file) {
    // Only the visible region is taken. No GError is asked for, so a failed snapshot shows only as
    // a null surface and false, as does one that never answers.
    struct Shot {
        bool done = false;
        cairo_surface_t* surface = nullptr;
    } shot;
    webkit_web_view_get_snapshot(
        view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* object, GAsyncResult* result, gpointer data) {
            auto* s = static_cast<Shot*>(data);
            s->surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(object), result, nullptr);
            s->done = true;
        },
        &shot);
    if (!pump_until([&] { return shot.done; }) || !shot.surface)
        return false;
    fs::create_directories(file.parent_path());
    const bool ok = cairo_surface_write_to_png(shot.surface, file.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(shot.surface);
    return ok;
}

TEST_F(Page, ScreenshotsOfBothViewsInBothThemes) {
    const std::string a = text_of(pictures / "a.png"), b = text_of(pictures / "b.png");
    // One wide picture and one tall one, so the shots show both shapes.
    write_png(a, 0xd04040ff, 160, 100);
    write_png(b, 0x3080c0ff, 100, 160);
    write_config({{"interval", 90},
                  {"random", false},
                  {"startDt", "08:00"},
                  {"endDt", "18:30"},
                  {"weekly", {"fri"}},
                  {"monthly", {12}},
                  {"fileTargets", {a, b}}});
    start();
    // A folder given by the build.
    const fs::path out = MURALTO_GUI_ARTEFACTS_DIR;
    const std::string pictures_shown =
        "document.querySelectorAll('.imagelist img').length === 2 && "
        "[...document.querySelectorAll('.imagelist img')]"
        ".every((i) => i.complete && i.naturalWidth > 0 && getComputedStyle(i).opacity === '1')";
    ASSERT_TRUE(wait_js(view, pictures_shown));
    // The steps run in order: images light, settings light, the theme switch, then images dark;
    // each shot starts from the state the step before left.
    struct Step {
        const char* click; // the element to click first
        const char* ready; // what the page shows then
        const char* file;
    } steps[] = {
        {nullptr, "document.querySelector('[data-tab-pane=images]').style.display !== 'none'",
         "page-images-light.png"},
        {"[data-tab-list=settings]",
         "document.querySelector('[data-tab-pane=images]').style.display === 'none'",
         "page-settings-light.png"},
        {".app-navbar-theme-switch-icon", "document.documentElement.getAttribute('data-theme') === 'dark'",
         "page-settings-dark.png"},
        {"[data-tab-list=images]",
         "document.querySelector('[data-tab-pane=settings]').style.display === 'none'",
         "page-images-dark.png"},
    };
    for (const auto& s : steps) {
        if (s.click) {
            ASSERT_TRUE(click_at(screen_centre(view, s.click))) << s.file;
        }
        ASSERT_TRUE(wait_js(view, s.ready)) << s.file;
        // The pictures must be shown again after each switch, before the shot is taken.
        ASSERT_TRUE(wait_js(view, pictures_shown)) << s.file;
        settle();
        ASSERT_TRUE(snapshot(view, out / s.file)) << s.file;
        // A file under 1000 bytes counts as no real picture.
        EXPECT_GT(fs::file_size(out / s.file), 1000u) << s.file;
    }
}

} // namespace
} // namespace tessel::testing_support
