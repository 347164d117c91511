// The page's side of the posted command channel, run in a real web view against a stand-in of the
// host's message object: replies settle the promise they belong to, whatever their order, and nothing
// else settles anything.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <nlohmann/json.hpp>

#include "gui_fixture.hpp"
#include "page/posted_messages.hpp"

namespace tessel::testing_support {
namespace {

// A stand-in for the host's chrome.webview: what the page posts is kept, and `deliver` plays a message
// from the host.
constexpr std::string_view kFakeHost = R"js(
  const posted = [];
  const listeners = [];
  Object.defineProperty(window, "chrome", { configurable: true, value: { webview: {
    postMessage(m) { posted.push(JSON.parse(JSON.stringify(m))); },
    addEventListener(type, f) { if (type === "message") listeners.push(f); },
  } } });
  const deliver = (data) => listeners.forEach((f) => f({ data }));
)js";

// Each test gets its own offscreen window and web view, built in SetUp and destroyed after, so no
// page state crosses tests.
class ChannelScript : public ::testing::Test {
  protected:
    void SetUp() override {
        // GTK cannot start without a display, so the test stops here instead of calling into an
        // uninitialised toolkit.
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
        window_ = gtk_offscreen_window_new();
        view_ = WEBKIT_WEB_VIEW(webkit_web_view_new());
        gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
        gtk_widget_show_all(window_);
    }
    void TearDown() override {
        // window_ stays null if SetUp stopped at the init check, so destruction is skipped then;
        // destroying the window also destroys the view it contains.
        if (window_)
            gtk_widget_destroy(window_);
    }

    // Loads a fresh document at a fixed origin, so every script runs in a page whose globals start
    // empty.
    void load_blank_document() {
        bool loaded = false;
        // The handler writes through a pointer to the local flag and is disconnected before the
        // function returns.
        const gulong id = g_signal_connect(
            view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                if (event == WEBKIT_LOAD_FINISHED)
                    *static_cast<bool*>(data) = true;
            }),
            &loaded);
        webkit_web_view_load_html(view_, "<!doctype html><title>t</title>", "https://tessel.localhost/");
        // Loading is asynchronous, so the main loop is pumped until the handler flips the flag.
        ASSERT_TRUE(pump_until([&] { return loaded; })) << "the document did not load";
        g_signal_handler_disconnect(view_, id);
    }

    // The fake host runs first, then the channel script, then the test body, all as one script, so
    // the channel finds the fake chrome.webview when it starts.
    nlohmann::json run(std::string_view body) {
        const std::string text =
            run_js(view_, std::string(kFakeHost) + std::string(posted_channel_script()) + std::string(body));
        // Passing false turns malformed text into a discarded value instead of an exception, and
        // the check below reports the raw text.
        auto value = nlohmann::json::parse(text, nullptr, false);
        EXPECT_FALSE(value.is_discarded()) << text;
        return value;
    }

    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
};

// A stranger id, a null message, a reply without text and a reply with numeric text all arrive
// before any real reply, and after one microtask turn the first post must still be pending. The
// real replies then arrive in reverse order, and a second reply to the first post must not change
// its value.
TEST_F(ChannelScript, EachReplySettlesItsOwnPostOnceAndStrangersNone) {
    load_blank_document();
    const auto out = run(R"js(
      const ipc = window.__TESSEL_IPC__;
      const first = ipc.postMessage("one");
      const second = ipc.postMessage("two");
      let settledEarly = false;
      first.then(() => { settledEarly = true; });
      deliver({ id: "not-ours-1", text: "stranger" });
      deliver(null);
      deliver({ id: posted[0].id });
      deliver({ id: posted[0].id, text: 5 });
      await Promise.resolve();
      const early = settledEarly;
      deliver({ id: posted[1].id, text: "reply two" });
      deliver({ id: posted[0].id, text: "reply one" });
      deliver({ id: posted[0].id, text: "twice" });
      return JSON.stringify({
        replies: [await first, await second],
        early,
        texts: posted.map((p) => p.text),
        distinct: posted[0].id !== posted[1].id,
        fixed: (() => { try { window.__TESSEL_IPC__ = null; } catch (e) {} return window.__TESSEL_IPC__ === ipc; })(),
        id: posted[0].id,
      });
    )js");
    // The second post's reply arrived first, yet each reply lands on the post it answers.
    EXPECT_EQ(out.value("replies", nlohmann::json()), nlohmann::json({"reply one", "reply two"})) << out;
    EXPECT_EQ(out.value("early", true), false) << "a message that was no reply settled a post";
    EXPECT_EQ(out.value("texts", nlohmann::json()), nlohmann::json({"one", "two"})) << out;
    EXPECT_TRUE(out.value("distinct", false)) << out;
    // Assigning null to the global must leave the same object in place.
    EXPECT_TRUE(out.value("fixed", false)) << "the page could replace the channel";

    // A new document pairs under another key, so a late reply to the old one settles nothing there.
    const std::string old_id = out.value("id", "");
    // The reload also drops the fake host's state, so posted starts empty again.
    load_blank_document();
    const auto again = run(R"js(
      const pending = window.__TESSEL_IPC__.postMessage("three");
      let settled = false;
      pending.then(() => { settled = true; });
      deliver({ id: )js" + nlohmann::json(old_id).dump() +
                           R"js(, text: "late" });
      await Promise.resolve();
      return JSON.stringify({ id: posted[0].id, settled });
    )js");
    // The fallback is old_id, so a missing id fails this check too.
    EXPECT_NE(again.value("id", old_id), old_id) << again;
    EXPECT_FALSE(again.value("settled", true)) << "a reply to the earlier document settled a post";
}

TEST_F(ChannelScript, WithoutTheHostsMessagesThereIsNoChannel) {
    load_blank_document();
    // No fake host runs here, so chrome.webview is absent.
    const std::string text = run_js(view_, std::string(posted_channel_script()) +
                                               "return JSON.stringify(typeof window.__TESSEL_IPC__);");
    EXPECT_EQ(text, "\"undefined\"");
}

} // namespace
} // namespace tessel::testing_support
