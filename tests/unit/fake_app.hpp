// A stand-in for the running shell: an app backend with a real state registry and runtime, windows
// that log every operation and answer as told, and tray icons that keep their description.
#pragma once

#include <deque>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tessel/app.hpp"
#include "tessel/runtime.hpp"
#include "tessel/state.hpp"
#include "tessel/tray.hpp"
#include "tessel/window.hpp"

namespace muralto::testing_support {

class FakeWindow final : public tessel::Window {
  public:
    explicit FakeWindow(std::string label) : label_(std::move(label)) {}

    const std::string& label() const override { return label_; }

    std::expected<tessel::PhysicalSize, std::string> inner_size() const override {
        log.push_back("inner_size");
        if (fail_inner_size)
            return std::unexpected(std::string("no size"));
        return size;
    }
    std::expected<void, std::string> set_size(tessel::PhysicalSize asked) override {
        log.push_back("set_size " + std::to_string(asked.width) + "x" + std::to_string(asked.height));
        size = asked;
        return {};
    }
    std::expected<tessel::PhysicalSize, std::string> work_area() const override {
        if (!area)
            return std::unexpected(std::string("no work area"));
        return *area;
    }
    // Answers from `minimized_answers` first, one per query, then from `minimized`.
    std::expected<bool, std::string> is_minimized() const override {
        log.push_back("is_minimized");
        std::optional<bool> answer = minimized;
        if (!minimized_answers.empty()) {
            answer = minimized_answers.front();
            minimized_answers.pop_front();
        }
        if (!answer)
            return std::unexpected(std::string("unknown"));
        return *answer;
    }
    std::expected<bool, std::string> is_visible() const override {
        log.push_back("is_visible");
        if (!visible)
            return std::unexpected(std::string("unknown"));
        return *visible;
    }
    std::expected<void, std::string> show() override { return op("show"); }
    std::expected<void, std::string> hide() override { return op("hide"); }
    std::expected<void, std::string> minimize() override { return op("minimize"); }
    std::expected<void, std::string> unminimize() override { return op("unminimize"); }
    std::expected<void, std::string> set_focus() override { return op("set_focus"); }

    // Answers; nothing in an optional stands for a failing query.
    tessel::PhysicalSize size{920, 680};
    bool fail_inner_size = false;
    std::optional<tessel::PhysicalSize> area = tessel::PhysicalSize{1920, 1080};
    std::optional<bool> minimized = false;
    mutable std::deque<std::optional<bool>> minimized_answers;
    std::optional<bool> visible = true;
    bool fail_operations = false;

    mutable std::vector<std::string> log;

  private:
    std::expected<void, std::string> op(const char* name) {
        log.push_back(name);
        if (fail_operations)
            return std::unexpected(std::string(name) + " failed");
        return {};
    }

    std::string label_;
};

class FakeBackend;

class FakeTray final : public tessel::TrayBackend {
  public:
    // Holds the app weakly, as the shell's trays do: the app's state keeps the tray.
    FakeTray(std::shared_ptr<tessel::AppBackend> app) : app_(std::move(app)) {}
    const std::string& id() const override { return id_; }
    tessel::App app_handle() const override { return tessel::App(app_.lock()); }
    bool is_embedded() const override { return embedded; }

    bool embedded = true;

  private:
    std::weak_ptr<tessel::AppBackend> app_;
    std::string id_ = "tray-1";
};

class FakeBackend final : public tessel::AppBackend, public std::enable_shared_from_this<FakeBackend> {
  public:
    tessel::StateRegistry& state() override { return registry; }
    tessel::Runtime& runtime() override { return runtime_; }

    // Found by the label of its page view, which may differ from the window's own label.
    std::shared_ptr<tessel::Window> get_webview_window(std::string_view label) override {
        auto found = windows.find(std::string(label));
        return found == windows.end() ? nullptr : found->second;
    }
    std::optional<tessel::Image> default_window_icon() override { return icon; }
    std::expected<tessel::TrayIcon, std::string> create_tray_icon(tessel::TrayIconDesc desc) override {
        if (tray_error)
            return std::unexpected(*tray_error);
        trays.push_back(std::move(desc));
        return tessel::TrayIcon(std::make_shared<FakeTray>(shared_from_this()));
    }
    void exit(int code) override { exit_codes.push_back(code); }
    bool on_event_loop_thread() const override { return loop_thread; }

    tessel::StateRegistry registry;
    std::map<std::string, std::shared_ptr<tessel::Window>> windows; // by page-view label
    std::optional<tessel::Image> icon = tessel::Image{1, 1, {1, 2, 3, 4}};
    std::optional<std::string> tray_error;
    bool loop_thread = true;

    std::vector<tessel::TrayIconDesc> trays;
    std::vector<int> exit_codes;

  private:
    tessel::Runtime runtime_;
};

inline std::shared_ptr<FakeBackend> make_backend() {
    return std::make_shared<FakeBackend>();
}

} // namespace muralto::testing_support
