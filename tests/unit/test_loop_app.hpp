// The backend-neutral application on a loop of the test's own: windows that only note what reached
// them, tray icons that keep their description, and posted work kept until the test runs it, as the real
// loop would on a later turn.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "app_core.hpp"
#include "bounded_wait.hpp"
#include "webview_window.hpp"

namespace tessel::testing_support {

class TestWindow final : public WebviewWindow {
  public:
    TestWindow(AppCore& app, std::string label) : WebviewWindow(app, std::move(label)) {}

    bool destroyed() const override { return gone_; }
    bool shows_local_page() const override { return true; }
    void close_now() override { gone_ = true; }

    // What the native window would report.
    void user_closes() { close_requested(); }
    void system_destroys() {
        gone_ = true;
        native_destroyed();
    }

    // Acting as the shell's page: the reply envelope of a message on the command channel.
    std::string page_says(std::string_view text) {
        std::string answer;
        page_message(text, true, [&answer](std::string reply) { answer = std::move(reply); });
        return answer;
    }

    // Every window operation that reached the backend, in order.
    mutable std::vector<std::string> asked;

  private:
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

    void destroy() override { system_destroys(); }
    void run_page_script(const std::string&) override {}

    bool gone_ = false;
};

// A tray icon that owns its description, as the backends' do.
class TestTray final : public TrayBackend {
  public:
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
    // Callable from any thread, as the real loops' posts are.
    void post(std::function<void()> work) override {
        const std::lock_guard lock(posted_mutex_);
        posted.push_back(std::move(work));
        posted_changed_.notify_all();
    }
    // Waits (bounded) for the next posted piece of work and takes it.
    std::function<void()> take_posted() {
        std::unique_lock lock(posted_mutex_);
        if (!posted_changed_.wait_for(lock, ::testing_support::kWaitBound,
                                      [this] { return !posted.empty(); }))
            return [] { ADD_FAILURE() << "nothing was posted"; };
        auto work = std::move(posted.front());
        posted.erase(posted.begin());
        return work;
    }

    TestWindow& window(std::size_t i = 0) { return static_cast<TestWindow&>(*windows().at(i)); }

    std::vector<std::function<void()>> posted;
    bool trays_work = false; // otherwise a tray cannot be made

  private:
    std::mutex posted_mutex_;
    std::condition_variable posted_changed_;
    void run_loop() override {}
    void quit_loop() override {}
    std::shared_ptr<WebviewWindow> create_window(const WindowDefinition& definition) override {
        return std::make_shared<TestWindow>(*this, definition.label);
    }
    std::expected<std::shared_ptr<TrayBackend>, std::string> create_tray(TrayIconDesc desc) override {
        if (!trays_work)
            return std::unexpected(std::string("no tray here"));
        return std::make_shared<TestTray>(*this, std::move(desc));
    }
};

} // namespace tessel::testing_support
