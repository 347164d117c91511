// The backend-neutral application on a loop of the test's own: windows that do nothing natively, and
// posted work kept until the test runs it, as the real loop would on a later turn.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app_core.hpp"
#include "bounded_wait.hpp"
#include "webview_window.hpp"

namespace tessel::testing_support {

class TestWindow final : public WebviewWindow {
  public:
    TestWindow(AppCore& app, std::string label) : WebviewWindow(app, std::move(label)) {}

    std::expected<PhysicalSize, std::string> inner_size() const override { return PhysicalSize{}; }
    std::expected<void, std::string> set_size(PhysicalSize) override { return {}; }
    std::expected<bool, std::string> is_minimized() const override { return false; }
    std::expected<bool, std::string> is_visible() const override { return true; }
    std::expected<void, std::string> show() override { return {}; }
    std::expected<void, std::string> hide() override { return {}; }
    std::expected<void, std::string> minimize() override { return {}; }
    std::expected<void, std::string> unminimize() override { return {}; }
    std::expected<void, std::string> set_focus() override { return {}; }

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

class TestTray final : public TrayBackend {
  public:
    explicit TestTray(std::weak_ptr<AppCore> app) : app_(std::move(app)) {}
    const std::string& id() const override { return id_; }
    App app_handle() const override { return App(app_.lock()); }
    bool is_embedded() const override { return true; }

  private:
    std::weak_ptr<AppCore> app_;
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

  private:
    std::mutex posted_mutex_;
    std::condition_variable posted_changed_;
    void run_loop() override {}
    void quit_loop() override {}
    std::shared_ptr<WebviewWindow> create_window(const WindowDefinition& definition) override {
        return std::make_shared<TestWindow>(*this, definition.label);
    }
    std::expected<std::shared_ptr<TrayBackend>, std::string> create_tray(TrayIconDesc) override {
        if (!trays_work)
            return std::unexpected(std::string("no tray here"));
        return std::make_shared<TestTray>(weak_from_this());
    }

  public:
    bool trays_work = false;
};

} // namespace tessel::testing_support
