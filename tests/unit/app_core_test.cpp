// The backend-neutral application on a loop of the test's own: work reaches the program one piece at a
// time and never during setup, Ready comes after what setup set off, a window closes only when nobody
// prevents it, and only an exit request without a code can be turned down.
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app_core.hpp"
#include "fake_assets.hpp"
#include "tessel/access.hpp"
#include "webview_window.hpp"

namespace {

using namespace tessel;
using testing::ElementsAre;

// A window with no native side: each backend operation only records its name in `asked`, and
// `gone_` stands for the native window's state.
class TestWindow final : public WebviewWindow {
  public:
    TestWindow(AppCore& app, std::string label) : WebviewWindow(app, std::move(label)) {}

    bool destroyed() const override { return gone_; }
    bool shows_local_page() const override { return true; }
    void close_now() override { gone_ = true; }

    // What the native window would report.
    void user_closes() { close_requested(); }
    // Marks the window gone before reporting it, so anything native_destroyed sets off already
    // sees destroyed() as true.
    void system_destroys() {
        gone_ = true;
        native_destroyed();
    }

    // Acting as the shell's page: the reply envelope of a message on the command channel.
    std::string page_says(std::string_view text) {
        std::string answer;
        // The reply is captured by reference, so page_says returns empty text unless the reply
        // arrives before page_message returns.
        page_message(text, true, [&answer](std::string reply) { answer = std::move(reply); });
        return answer;
    }

    // Every window operation that reached the backend, in order.
    mutable std::vector<std::string> asked;

  private:
    // The comma operator records the call and then yields the value the test backend reports.
    PhysicalSize native_inner_size() const override { return note("inner_size"), PhysicalSize{}; }
    void native_set_size(PhysicalSize) override { note("set_size"); }
    std::expected<PhysicalSize, std::string> native_work_area() const override {
        return note("work_area"), PhysicalSize{1920, 1080};
    }
    bool native_is_minimized() const override { return note("is_minimized"), false; }
    bool native_is_visible() const override { return note("is_visible"), true; }
    void native_show() override { note("show"); }
    void native_hide() override { note("hide"); }
    void native_minimize() override { note("minimize"); }
    void native_unminimize() override { note("unminimize"); }
    void native_set_focus() override { note("set_focus"); }
    void note(const char* operation) const { asked.emplace_back(operation); }

    // When the core destroys a window, for example at finish(), this goes the same way as the
    // system destroying it, so the core also receives native_destroyed.
    void destroy() override { system_destroys(); }
    void run_page_script(const std::string&) override {}

    bool gone_ = false;
};

// A tray icon that owns its description, as the backends' do.
class TestTray final : public TrayBackend {
  public:
    // The description is moved in and kept const, so handlers reached through `desc` live as long
    // as this tray does.
    TestTray(AppCore& app, TrayIconDesc made_from) : desc(std::move(made_from)), app_(app) {}
    const std::string& id() const override { return id_; }
    App app_handle() const override { return app_.handle(); }
    bool is_embedded() const override { return true; }

    const TrayIconDesc desc;

  private:
    AppCore& app_;
    std::string id_ = "tray";
};

// A loop that never turns: the test plays what it would do.
class TestApp final : public AppCore {
  public:
    TestApp(AppContext context, Builder::Parts parts) : AppCore(std::move(context), std::move(parts)) {}

    std::expected<void, std::string> init() override { return {}; }
    // Work is only stored; nothing in these tests drains `posted`, so every order checked comes
    // from the core's own queueing.
    void post(std::function<void()> work) override { posted.push_back(std::move(work)); }

    // The core creates only TestWindow through create_window, so the downcast holds; at() throws
    // for a missing index.
    TestWindow& window(std::size_t i = 0) { return static_cast<TestWindow&>(*windows().at(i)); }

    std::vector<std::function<void()>> posted;

  private:
    void run_loop() override {}
    void quit_loop() override {}
    std::shared_ptr<WebviewWindow> create_window(const WindowDefinition& definition) override {
        return std::make_shared<TestWindow>(*this, definition.label);
    }
    // Creating trays through the core always fails here; the tray test builds a TestTray directly
    // instead.
    std::expected<std::shared_ptr<TrayBackend>, std::string> create_tray(TrayIconDesc) override {
        return std::unexpected(std::string("no tray here"));
    }
};

// The run events the program saw, by name, with what they carry that a test looks at.
std::string describe(const RunEvent& event) {
    if (std::holds_alternative<run_event::Ready>(event))
        return "ready";
    if (std::holds_alternative<run_event::Exit>(event))
        return "exit";
    if (const auto* exit = std::get_if<run_event::ExitRequested>(&event))
        return exit->code ? "exit-requested " + std::to_string(*exit->code) : "exit-requested";
    if (const auto* window = std::get_if<run_event::WindowEvent>(&event)) {
        if (std::holds_alternative<window_event::CloseRequested>(window->event))
            return window->label + " close-requested";
        if (std::holds_alternative<window_event::Destroyed>(window->event))
            return window->label + " destroyed";
        if (std::holds_alternative<window_event::Focused>(window->event))
            return window->label + " focused";
    }
    if (const auto* tray = std::get_if<run_event::TrayIconEvent>(&event))
        if (std::holds_alternative<tray_event::DoubleClick>(tray->event))
            return "tray double-click";
    if (const auto* menu = std::get_if<run_event::MenuEvent>(&event))
        return "menu " + menu->event.id;
    // Event kinds no test looks at all read "other".
    return "other";
}

struct Fixture {
    // Builds one window definition per label, in order, so window(i) is the i-th label; `parts`
    // supplies setup, and `rules` the access rules the page's commands are checked against.
    explicit Fixture(std::vector<std::string> labels = {"main"}, Builder::Parts parts = {},
                     RuntimeAccessRules rules = {}) {
        AppContext context;
        context.runtimeAccessRules = std::move(rules);
        for (auto& label : labels) {
            WindowDefinition definition;
            definition.label = std::move(label);
            context.manifestSettings.windows.push_back(std::move(definition));
        }
        // `assets` is declared before `app`, so it is destroyed after `app` when the fixture goes.
        context.assetTable = assets.embedded();
        app = std::make_shared<TestApp>(std::move(context), std::move(parts));
    }

    // Every run event is recorded by name before the test's own listener sees it, so `seen` keeps
    // the order in which the program received events.
    void start(std::function<void(RunEvent&)> also = {}) {
        app->start([this, also](App&, RunEvent& event) {
            seen.push_back(describe(event));
            if (also)
                also(event);
        });
    }

    testing_support::FakeAssets assets;
    std::shared_ptr<TestApp> app;
    std::vector<std::string> seen;
};

// The expected order shows the first deliver runs at once, while work delivered from inside
// running work waits until the work before it has ended, one level at a time.
TEST(AppCore, WorkDeliveredWhileWorkRunsWaitsForItsTurn) {
    Fixture f;
    f.start();
    std::vector<std::string> order;
    f.app->deliver([&] {
        order.push_back("first begins");
        f.app->deliver([&] {
            order.push_back("second begins");
            f.app->deliver([&] { order.push_back("third"); });
            order.push_back("second ends");
        });
        order.push_back("first ends");
    });
    EXPECT_THAT(order, ElementsAre("first begins", "first ends", "second begins", "second ends", "third"));
}

TEST(AppCore, SetupRunsAloneAndReadyComesAfterWhatItSetOff) {
    // Setup runs inside the constructor's start call, so it reaches the fixture through this
    // pointer, set just before start.
    Fixture* fixture = nullptr;
    std::vector<std::string> during_setup;
    Builder::Parts parts;
    parts.setup = [&](App&) -> std::expected<void, std::string> {
        // The window exists already; what it and setup set off waits until setup is done.
        fixture->app->window().emit(window_event::Focused{true});
        fixture->app->deliver([&] { fixture->seen.push_back("work from setup"); });
        // Taken while setup still runs; it must be empty, proving nothing reached the program
        // before setup returned.
        during_setup = fixture->seen;
        fixture->seen.push_back("setup done");
        return {};
    };
    Fixture f({"main"}, std::move(parts));
    fixture = &f;
    f.start();
    EXPECT_TRUE(during_setup.empty()) << "an event reached the program while setup ran";
    // The window event and the delivered work run in the order they were set off, after setup and
    // before Ready.
    EXPECT_THAT(f.seen, ElementsAre("setup done", "main focused", "work from setup", "ready"));
}

TEST(AppCore, ExitRequestRunsAfterTheHandlerThatAsked) {
    Fixture f;
    f.start();
    // The exit request is raised after the handler that called exit finishes, so the handler's own
    // line comes first.
    f.app->deliver([&] {
        f.app->exit(3);
        f.seen.push_back("handler goes on");
    });
    EXPECT_THAT(f.seen, ElementsAre("ready", "handler goes on", "exit-requested 3"));
    EXPECT_TRUE(f.app->quitting());
    EXPECT_EQ(f.app->exit_code(), 3);
}

// The system may end the process as soon as the session's end has been answered: the exit request
// runs before the answer, even inside a handler that is still running, and only once.
TEST(AppCore, TheSessionsEndRunsTheExitRequestAtOnceAndOnce) {
    Fixture f;
    f.start();
    f.app->deliver([&] {
        f.app->end_session(0);
        f.seen.push_back("answered");
        f.app->end_session(0);
    });
    EXPECT_THAT(f.seen, ElementsAre("ready", "exit-requested 0", "answered"));
    EXPECT_TRUE(f.app->quitting());
    EXPECT_EQ(f.app->exit_code(), 0);
}

// A request carrying a code, from exit(4), ends the program even when a listener calls
// prevent_exit; the request with no code, from the last window going, is stopped, and the exit
// code stays 0.
TEST(AppCore, OnlyARequestWithoutACodeCanBePrevented) {
    struct Case {
        const char* name;
        bool by_code; // exit(4), or the last window going away
        bool prevent;
        bool quits;
        int code;
    };
    const Case cases[] = {
        {"last window gone", false, false, true, 0},
        {"last window gone, prevented", false, true, false, 0},
        {"exit(4)", true, false, true, 4},
        {"exit(4), prevented", true, true, true, 4},
    };
    // A new fixture per case, since once quitting is decided it cannot be undone within one
    // fixture.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.start([&](RunEvent& event) {
            if (c.prevent)
                if (const auto* exit = std::get_if<run_event::ExitRequested>(&event))
                    exit->prevent_exit();
        });
        if (c.by_code)
            f.app->exit(4);
        else
            f.app->window().system_destroys();
        EXPECT_EQ(f.app->quitting(), c.quits);
        EXPECT_EQ(f.app->exit_code(), c.code);
    }
}

// The second exit is ignored once the first has decided: no second event, and the code stays 2.
TEST(AppCore, AskingAgainAfterTheExitIsDecidedRaisesNoSecondRequest) {
    Fixture f;
    f.start();
    f.app->exit(2);
    f.app->exit(5);
    EXPECT_THAT(f.seen, ElementsAre("ready", "exit-requested 2"));
    EXPECT_EQ(f.app->exit_code(), 2);
}

// A second window keeps the program running, so only the window's own close path is tested; when
// prevented, there is no destroyed event and the window stays listed.
TEST(AppCore, AWindowClosesUnlessAListenerPreventsIt) {
    for (const bool prevent : {false, true}) {
        SCOPED_TRACE(prevent ? "prevented" : "not prevented");
        Fixture f({"main", "other"});
        f.start([&](RunEvent& event) {
            if (const auto* window = std::get_if<run_event::WindowEvent>(&event))
                if (const auto* close = std::get_if<window_event::CloseRequested>(&window->event);
                    close && prevent)
                    close->prevent_close();
        });
        f.app->window(0).user_closes();
        EXPECT_EQ(f.app->window(0).destroyed(), !prevent);
        EXPECT_EQ(f.app->get_webview_window("main") == nullptr, !prevent);
        if (prevent)
            EXPECT_THAT(f.seen, ElementsAre("ready", "main close-requested"));
        else
            EXPECT_THAT(f.seen, ElementsAre("ready", "main close-requested", "main destroyed"));
        EXPECT_FALSE(f.app->quitting()) << "another window is still open";
    }
}

// The window the system destroys first gets no close request. Closing the remaining one raises the
// exit request (with no code) only after its close-requested and destroyed events.
TEST(AppCore, TheLastWindowClosingAsksToExitAfterItsEvents) {
    Fixture f({"main", "other"});
    f.start();
    f.app->window(1).system_destroys();
    f.app->window(0).user_closes();
    EXPECT_THAT(f.seen, ElementsAre("ready", "other destroyed", "main close-requested", "main destroyed",
                                    "exit-requested"));
    EXPECT_TRUE(f.app->quitting());
}

TEST(AppCore, AfterTheLoopOnlyTheExitEventReachesTheProgram) {
    Fixture f;
    f.start();
    f.app->finish();
    f.app->deliver([&] { f.seen.push_back("late work"); });
    EXPECT_THAT(f.seen, ElementsAre("ready", "exit"));
    EXPECT_TRUE(f.app->window().destroyed()) << "the window outlived the run";
}

// Once the native window has gone, every operation says so and none reaches the backend.
TEST(AppCore, AWindowAlreadyGoneAnswersSoWithoutAskingTheBackend) {
    Fixture f({"main", "other"});
    f.start();
    TestWindow& window = f.app->window();
    const auto ask_everything = [&window] {
        std::vector<std::string> errors;
        const auto note = [&errors](const auto& answer) {
            if (!answer)
                errors.push_back(answer.error());
        };
        note(window.inner_size());
        note(window.set_size(PhysicalSize{800, 600}));
        note(window.work_area());
        note(window.is_minimized());
        note(window.is_visible());
        note(window.show());
        note(window.hide());
        note(window.minimize());
        note(window.unminimize());
        note(window.set_focus());
        return errors;
    };
    EXPECT_THAT(ask_everything(), testing::IsEmpty());
    EXPECT_THAT(window.asked, ElementsAre("inner_size", "set_size", "work_area", "is_minimized", "is_visible",
                                          "show", "hide", "minimize", "unminimize", "set_focus"));
    window.asked.clear();
    window.system_destroys();
    // After the destroy, each operation returns the same error, and none is recorded in `asked`,
    // even across the two further calls.
    EXPECT_THAT(ask_everything(), testing::Each(std::string("the window is gone")));
    // Each() also holds for an empty vector, so the count confirms all ten operations really
    // failed.
    EXPECT_EQ(ask_everything().size(), 10u);
    EXPECT_THAT(window.asked, testing::IsEmpty());
}

// A tray event goes to the icon's own handler and then to the program, after the work that is running,
// and finds its icon there even when nobody else holds it any more.
TEST(AppCore, TrayEventsReachTheIconsHandlerThenTheProgramInTurn) {
    Fixture f;
    f.start();
    TrayIconDesc desc;
    desc.on_tray_icon_event = [&](TrayIcon& icon, const TrayIconEvent& event) {
        if (std::holds_alternative<tray_event::DoubleClick>(event))
            f.seen.push_back(icon.id() + " handler: double-click");
    };
    desc.on_menu_event = [&](App&, const MenuEvent& event) { f.seen.push_back("menu handler: " + event.id); };
    // Built directly because TestApp::create_tray always fails; the handlers run from the `desc`
    // the tray itself holds.
    auto tray = std::make_shared<TestTray>(*f.app, std::move(desc));
    f.app->deliver([&] {
        f.app->tray_icon_event(tray, tray->desc, tray_event::DoubleClick{"tray", {}, {}, MouseButton::Left});
        f.app->tray_menu_event(tray, tray->desc, MenuEvent{"quit"});
        // The test drops its only reference while work is still running; the events that run later
        // must still find the icon, so the core keeps a reference of its own.
        tray.reset();
        f.seen.push_back("running work ends");
    });
    // Both events wait for the running work. Each goes to the icon's own handler first and then to
    // the program, and the tray event comes before the menu event.
    EXPECT_THAT(f.seen, ElementsAre("ready", "running work ends", "tray handler: double-click",
                                    "tray double-click", "menu handler: quit", "menu quit"));
}

// The shell's own "event" plug-in takes a listener's event and number and refuses other arguments in its
// own words.
TEST(AppCore, TheEventPluginReadsItsArguments) {
    struct Case {
        const char* name;
        const char* message;
        const char* reply;
    };
    const Case cases[] = {
        {"listen", R"({"cmd":"plugin:event|listen","args":{"event":"tessel://drag-drop","handler":7}})",
         R"({"ok":true,"value":1})"},
        {"unlisten", R"({"cmd":"plugin:event|unlisten","args":{"event":"tessel://drag-drop","eventId":1}})",
         R"({"ok":true,"value":null})"},
        {"listen without a handler", R"({"cmd":"plugin:event|listen","args":{"event":"x"}})",
         R"({"error":"invalid args for command listen: needs the text `event` and the number `handler`","ok":false})"},
        {"listen with a negative handler",
         R"({"cmd":"plugin:event|listen","args":{"event":"x","handler":-1}})",
         R"({"error":"invalid args for command listen: needs the text `event` and the number `handler`","ok":false})"},
        {"unlisten with a number for the event",
         R"({"cmd":"plugin:event|unlisten","args":{"event":1,"eventId":1}})",
         R"({"error":"invalid args for command unlisten: needs the text `event` and the number `eventId`","ok":false})"},
        {"unlisten with a text id", R"({"cmd":"plugin:event|unlisten","args":{"event":"x","eventId":"1"}})",
         R"({"error":"invalid args for command unlisten: needs the text `event` and the number `eventId`","ok":false})"},
    };
    // Only window "main" may use listen and unlisten, and it is the fixture's one window, so every
    // reply below comes from the plug-in rather than from a refusal.
    AccessRules rules;
    for (const char* key : {"plugin:event|listen", "plugin:event|unlisten"}) {
        CommandGrant grant;
        grant.windowPatterns.push_back(*WildcardPattern::compile("main"));
        rules.allowedCommands[key].push_back(std::move(grant));
    }
    Fixture f({"main"}, {}, build_access_rules({}, std::move(rules)));
    f.start();
    // The cases share one window and run in order; the "unlisten" case passes eventId 1, the value
    // the "listen" case got back.
    for (const Case& c : cases)
        EXPECT_EQ(f.app->window().page_says(c.message), c.reply) << c.name;
}

} // namespace
