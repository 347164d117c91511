// The shell with a real pointer on its own display: files dragged in from another window reach the page
// as drag-and-drop events, and the open-file dialog, driven by keys, answers with the chosen files.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "gui_fixture.hpp"
#include "tessel/dialog.hpp"
#include "tessel/plugins.hpp"

namespace tessel::testing_support {
namespace {

// A window at (1000, 100) that offers two file URIs when dragged from.
GtkWidget* drag_source_window(const std::vector<std::string>& uris) {
    // The window is placed at (1000, 100) and sized 200x200 so that the drag script's first point,
    // (1100, 200), falls in the middle of its event box, where the press starts the drag.
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_move(GTK_WINDOW(window), 1000, 100);
    gtk_window_set_default_size(GTK_WINDOW(window), 200, 200);
    GtkWidget* box = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(window), box);
    // A single target, "text/uri-list" with info 0; it is static so the table stays valid for as
    // long as the widget is a drag source.
    static GtkTargetEntry targets[] = {{const_cast<char*>("text/uri-list"), 0, 0}};
    // Only a button-1 press on the box starts a drag, and the drag offers a copy.
    gtk_drag_source_set(box, GDK_BUTTON1_MASK, targets, 1, GDK_ACTION_COPY);
    // The URIs are copied to the heap so they outlive the caller's vector; the destroy notify
    // given to g_signal_connect_data deletes them when the handler goes, for instance when the
    // source window is destroyed.
    auto* held = new std::vector<std::string>(uris);
    g_signal_connect_data(
        box, "drag-data-get",
        G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer list) {
            // gtk_selection_data_set_uris wants a NULL-terminated array of char*, so pointers into
            // the held strings are gathered and a nullptr is appended; the strings stay alive in
            // the heap vector.
            std::vector<char*> raw;
            for (auto& u : *static_cast<std::vector<std::string>*>(list))
                raw.push_back(u.data());
            raw.push_back(nullptr);
            gtk_selection_data_set_uris(data, raw.data());
        }),
        held, [](gpointer list, GClosure*) { delete static_cast<std::vector<std::string>*>(list); },
        GConnectFlags(0));
    gtk_widget_show_all(window);
    return window;
}

// The shell of each test, started with the parts it needs, and the page of its window "main".
class Desktop : public ::testing::Test {
  protected:
    // ASSERT_TRUE inside this void helper only returns from start, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop the test; view is set only after the page has loaded.
    void start(Builder::Parts parts) {
        // The shell lives in an optional so each test picks its parts before the shell exists; the
        // fixture's members are destroyed in reverse order, so the shell ends before events.
        shell.emplace(test_context({main_window_definition()}), std::move(parts));
        shell->start();
        ASSERT_TRUE(shell->wait_for_page("main"));
        view = shell->window("main")->web_view();
    }

    // The parts with the real open-file dialog, which the tests drive with keys.
    static Builder::Parts native_dialog() {
        Builder::Parts parts;
        // Only the dialog plugin: no invoke handler and no window listeners.
        parts.plugins.push_back(plugin::dialog::init());
        return parts;
    }

    // What the window listeners saw; declared before the shell, which may still report while it ends.
    std::vector<WindowEvent> events;
    std::optional<ShellUnderTest> shell;
    // Borrowed from the "main" window and usable only while the shell lives.
    WebKitWebView* view = nullptr;
};

TEST_F(Desktop, FilesDroppedOnTheWindowReachThePageWithPathsAndPositions) {
    Builder::Parts parts;
    parts.window_listeners.push_back([&](Window&, const WindowEvent& e) { events.push_back(e); });
    ASSERT_NO_FATAL_FAILURE(start(std::move(parts)));
    // The listener pushes each payload into window.got; awaiting onDragDropEvent makes sure it is
    // registered before any drag starts.
    ASSERT_EQ(run_js(view, "window.got = []; await window.__TESSEL__.window.getCurrentWindow()"
                           ".onDragDropEvent(e => got.push(e.payload)); return 'listening';"),
              "listening");
    // The escapes %20 and %23 let the test check that the page gets decoded paths, with a space
    // and a '#'.
    GtkWidget* source = drag_source_window({"file:///tmp/t/img%20dir/a%23b.png", "file:///tmp/t/folder"});
    // Gives the source window time to be mapped and placed before the pointer moves.
    pump_for(0.5);

    // The script runs alongside while this thread pumps GTK: it presses at (1100, 200), then takes
    // 12 steps of 60 left and 10 down, so the last step lands at (1100 - 720, 200 + 120) = (380,
    // 320), where the button is released.
    Background drag(
        "xdotool mousemove 1100 200 sleep 0.3 mousedown 1 sleep 0.3; "
        "for i in $(seq 12); do xdotool mousemove $((1100 - i * 60)) $((200 + i * 10)); sleep 0.05; done; "
        "sleep 0.5; xdotool mouseup 1");
    ASSERT_TRUE(pump_until(
        [&] { return run_js(view, "return String(got.some(p => p.type === 'drop'));") == "true"; }));
    // A short wait after the drop lets any later event arrive, so the check that the drop comes
    // last means something.
    pump_for(0.3);
    const auto got = nlohmann::json::parse(run_js(view, "return JSON.stringify(got);"));
    ASSERT_GE(got.size(), 2u) << got.dump();
    EXPECT_EQ(got.front()["type"], "enter") << got.dump();
    EXPECT_EQ(got.front()["paths"], nlohmann::json({"/tmp/t/img dir/a#b.png", "/tmp/t/folder"}));
    const auto& drop = got.back();
    EXPECT_EQ(drop["type"], "drop") << "a drop is the last word, not a leave: " << got.dump();
    EXPECT_EQ(drop["paths"], nlohmann::json({"/tmp/t/img dir/a#b.png", "/tmp/t/folder"}));
    // The pointer let go at (380, 320) of the screen; the window's client area starts at (0, 0).
    EXPECT_NEAR(drop["position"]["x"].get<double>(), 380, 2);
    EXPECT_NEAR(drop["position"]["y"].get<double>(), 320, 2);
    // Every event between the first (enter) and the last (drop) must be an "over".
    for (std::size_t i = 1; i + 1 < got.size(); ++i)
        EXPECT_EQ(got[i]["type"], "over") << got.dump();
    EXPECT_STREQ(webkit_web_view_get_uri(view), "tessel://localhost/index.html")
        << "the drop must not navigate";
    // Counts the window events that are a DragDrop holding a Drop.
    const auto drops = std::ranges::count_if(events, [](const WindowEvent& e) {
        const auto* dd = std::get_if<window_event::DragDrop>(&e);
        return dd && std::holds_alternative<drag_drop::Drop>(dd->event);
    });
    EXPECT_EQ(drops, 1) << "the window listeners see the drop too";
    // Destroying the source also frees the held URIs through the destroy notify.
    gtk_widget_destroy(source);
}

TEST_F(Desktop, OpenDialogAnswersWithTheChosenFilesOfAnyLetterCase) {
    // Three pictures whose extensions differ in letter case from the filter's, and one text file
    // that the filter should leave out.
    const auto dir = std::filesystem::path(g_get_home_dir()) / "pics";
    std::filesystem::create_directories(dir);
    for (const char* name : {"a.jpg", "b.JPEG", "UP.PNG", "notes.txt"})
        std::ofstream(dir / name) << "x";

    ASSERT_NO_FATAL_FAILURE(start(native_dialog()));
    // window.res stays null until the dialog answers, then holds the JSON text of the answer or
    // "err:" and the message; the script returns 1 at once so that run_js does not wait for the
    // dialog.
    const std::string open =
        "window.res = null; window.__TESSEL__.dialog.open({ multiple: true, directory: false, recursive: "
        "true, "
        "title: 'Pick images', defaultPath: " +
        nlohmann::json(dir.string()).dump() +
        ", filters: [{ name: 'Images', extensions: ['jpg', 'jpeg', 'png', 'bmp', 'gif', 'webp'] }] })"
        ".then(v => window.res = JSON.stringify(v), e => window.res = 'err:' + e); return 1;";
    ASSERT_EQ(run_js(view, open), "1");
    // Waits for the window titled "Pick images", focuses it, selects every entry the filter shows
    // with ctrl+a, and confirms with Return.
    Background keys(
        "W=$(xdotool search --sync --name 'Pick images' | head -1); xdotool windowfocus --sync $W; "
        "sleep 1; xdotool key ctrl+a; sleep 0.5; xdotool key Return");
    ASSERT_TRUE(pump_until([&] { return run_js(view, "return String(window.res);") != "null"; }, 30));
    const auto reply = nlohmann::json::parse(run_js(view, "return window.res;"));
    ASSERT_TRUE(reply.is_array()) << reply.dump();
    std::vector<std::string> chosen;
    // Only the file names are compared; sorting in byte order puts the upper-case "UP.PNG" before
    // "a.jpg".
    for (const auto& p : reply)
        chosen.push_back(std::filesystem::path(p.get<std::string>()).filename());
    std::ranges::sort(chosen);
    EXPECT_EQ(chosen, (std::vector<std::string>{"UP.PNG", "a.jpg", "b.JPEG"}));
}

TEST_F(Desktop, CancelledDialogAnswersNull) {
    ASSERT_NO_FATAL_FAILURE(start(native_dialog()));
    // res starts as 'pending' so that an answer of null can be told apart from no answer yet.
    ASSERT_EQ(run_js(view,
                     "window.res = 'pending'; window.__TESSEL__.dialog.open({ title: 'Pick one' })"
                     ".then(v => window.res = JSON.stringify(v), e => window.res = 'err:' + e); return 1;"),
              "1");
    // Escape closes the dialog without a choice.
    Background keys("W=$(xdotool search --sync --name 'Pick one' | head -1); xdotool windowfocus --sync $W; "
                    "sleep 1; xdotool key Escape");
    ASSERT_TRUE(pump_until([&] { return run_js(view, "return window.res;") != "pending"; }, 30));
    // JSON.stringify(null) gives the text "null", so a cancel answers null rather than an error.
    EXPECT_EQ(run_js(view, "return window.res;"), "null");
}

} // namespace
} // namespace tessel::testing_support
