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
#include "fake_window.hpp"
#include "webview_window.hpp"

namespace {

using namespace tessel;
using testing::ElementsAre;

class TestWindow final : public muralto::testing_support::FakeWindowOperations<WebviewWindow> {
  public:
    TestWindow(AppCore& app, std::string label) : FakeWindowOperations(app, std::move(label)) {}

    bool destroyed() const override { return gone_; }
    bool shows_local_page() const override { return true; }
    void close_now() override { gone_ = true; }

    // What the native window would report.
    void user_closes() { close_requested(); }
    void system_destroys() {
        gone_ = true;
        native_destroyed();
    }

  private:
    void destroy() override { system_destroys(); }
    void run_page_script(const std::string&) override {}

    bool gone_ = false;
};

// A loop that never turns: the test plays what it would do.
class TestApp final : public AppCore {
  public:
    TestApp(AppContext context, Builder::Parts parts) : AppCore(std::move(context), std::move(parts)) {}

    std::expected<void, std::string> init() override { return {}; }
    void post(std::function<void()> work) override { posted.push_back(std::move(work)); }

    TestWindow& window(std::size_t i = 0) { return static_cast<TestWindow&>(*windows().at(i)); }

    std::vector<std::function<void()>> posted;

  private:
    void run_loop() override {}
    void quit_loop() override {}
    std::shared_ptr<WebviewWindow> create_window(const WindowDefinition& definition) override {
        return std::make_shared<TestWindow>(*this, definition.label);
    }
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
    return "other";
}

struct Fixture {
    explicit Fixture(std::vector<std::string> labels = {"main"}, Builder::Parts parts = {}) {
        AppContext context;
        for (auto& label : labels) {
            WindowDefinition definition;
            definition.label = std::move(label);
            context.manifestSettings.windows.push_back(std::move(definition));
        }
        context.assetTable = assets.embedded();
        app = std::make_shared<TestApp>(std::move(context), std::move(parts));
    }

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
    Fixture* fixture = nullptr;
    std::vector<std::string> during_setup;
    Builder::Parts parts;
    parts.setup = [&](App&) -> std::expected<void, std::string> {
        // The window exists already; what it and setup set off waits until setup is done.
        fixture->app->window().emit(window_event::Focused{true});
        fixture->app->deliver([&] { fixture->seen.push_back("work from setup"); });
        during_setup = fixture->seen;
        fixture->seen.push_back("setup done");
        return {};
    };
    Fixture f({"main"}, std::move(parts));
    fixture = &f;
    f.start();
    EXPECT_TRUE(during_setup.empty()) << "an event reached the program while setup ran";
    EXPECT_THAT(f.seen, ElementsAre("setup done", "main focused", "work from setup", "ready"));
}

TEST(AppCore, ExitRequestRunsAfterTheHandlerThatAsked) {
    Fixture f;
    f.start();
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

TEST(AppCore, AskingAgainAfterTheExitIsDecidedRaisesNoSecondRequest) {
    Fixture f;
    f.start();
    f.app->exit(2);
    f.app->exit(5);
    EXPECT_THAT(f.seen, ElementsAre("ready", "exit-requested 2"));
    EXPECT_EQ(f.app->exit_code(), 2);
}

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

} // namespace
