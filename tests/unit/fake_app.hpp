// A stand-in for the running shell: an app backend with a real state registry and runtime, windows
// that log every operation and answer as told, and tray icons that keep their description.
#pragma once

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

#include "fake_window.hpp"

namespace muralto::testing_support {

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
