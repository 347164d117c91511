// One window of the GTK backend: a GtkWindow holding a WebKitWebView, with the window operations, the
// signals its events and its page's commands come from, and native file drops.
#pragma once

#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "page/uri_list.hpp"
#include "tessel/context.hpp"
#include "webview_window.hpp"

namespace tessel::gtk {

class GtkApp;

inline constexpr std::string_view kPageOrigin = "tessel://localhost/";
inline constexpr std::string_view kChannelName = "tessel";

class GtkWebviewWindow final : public WebviewWindow {
  public:
    static std::shared_ptr<GtkWebviewWindow> create(GtkApp& app, const WindowDefinition& definition);
    ~GtkWebviewWindow() override;

    bool destroyed() const override { return window_ == nullptr; }
    bool shows_local_page() const override;
    void close_now() override;
    GtkWindow* gtk_window() const { return GTK_WINDOW(window_); }
    WebKitWebView* web_view() const { return view_; }

    // Signal handlers need these; they are not for other callers.
    struct Signals;
    friend struct Signals;

  private:
    GtkWebviewWindow(GtkApp& app, std::string label);
    void build(const WindowDefinition& definition);
    double scale() const;
    void destroy() override;
    void run_page_script(const std::string& script) override;
    PhysicalSize native_inner_size() const override;
    void native_set_size(PhysicalSize size) override;
    std::expected<PhysicalSize, std::string> native_work_area() const override;
    bool native_is_minimized() const override;
    bool native_is_visible() const override;
    void native_show() override;
    void native_hide() override;
    void native_minimize() override;
    void native_unminimize() override;
    void native_set_focus() override;

    GtkApp& app_;
    std::string start_url_;
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    WebKitUserContentManager* content_manager_ = nullptr;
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
