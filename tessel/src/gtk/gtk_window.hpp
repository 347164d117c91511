// One window of the GTK backend: a GtkWindow holding a WebKitWebView, with the window operations, the
// window events, the command channel of its page, its page's event listeners and native file drops.
#pragma once

#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "page_events.hpp"
#include "tessel/context.hpp"
#include "tessel/window.hpp"

namespace tessel::gtk {

class GtkApp;

inline constexpr std::string_view kPageOrigin = "tessel://localhost/";
inline constexpr std::string_view kChannelName = "tessel";

class GtkWebviewWindow final : public Window, public std::enable_shared_from_this<GtkWebviewWindow> {
  public:
    static std::shared_ptr<GtkWebviewWindow> create(GtkApp& app, const WindowDefinition& definition);
    ~GtkWebviewWindow() override;

    const std::string& label() const override { return label_; }
    std::expected<PhysicalSize, std::string> inner_size() const override;
    std::expected<void, std::string> set_size(PhysicalSize size) override;
    std::expected<PhysicalSize, std::string> work_area() const override;
    std::expected<bool, std::string> is_minimized() const override;
    std::expected<bool, std::string> is_visible() const override;
    std::expected<void, std::string> show() override;
    std::expected<void, std::string> hide() override;
    std::expected<void, std::string> minimize() override;
    std::expected<void, std::string> unminimize() override;
    std::expected<void, std::string> set_focus() override;

    bool destroyed() const { return window_ == nullptr; }
    GtkWindow* gtk_window() const { return GTK_WINDOW(window_); }
    WebKitWebView* web_view() const { return view_; }
    PageListeners& listeners() { return listeners_; }
    // Whether the view shows the shell's own page right now.
    bool shows_local_page() const;
    void send_page_event(std::string_view name, const nlohmann::json& payload);

    // Signal handlers need these; they are not for other callers.
    struct Signals;
    friend struct Signals;

  private:
    GtkWebviewWindow(GtkApp& app, std::string label) : app_(app), label_(std::move(label)) {}
    void build(const WindowDefinition& definition);
    double scale() const;
    void emit(WindowEvent event);

    GtkApp& app_;
    std::string label_;
    std::string start_url_;
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    WebKitUserContentManager* content_manager_ = nullptr;
    PageListeners listeners_;
    PhysicalSize last_size_;
    PhysicalPosition last_position_;
    bool iconified_ = false;
    int last_scale_ = 1;

    // A drag of files over the view: its paths come in once GTK has fetched the data.
    enum class DragState { None, Fetching, Entered, Dropping };
    DragState drag_state_ = DragState::None;
    PhysicalPosition drag_position_;
    guint pending_leave_ = 0;
};

} // namespace tessel::gtk
