// One window of the Windows backend: a top-level window holding the page view, with the window
// operations, the messages its events and its page's commands come from, the page's navigation limits,
// and native file drops.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "tessel/context.hpp"
#include "webview_window.hpp"
#include "win32/web_view.hpp"

namespace tessel::win32 {

class Win32App;
class DropTarget;

class Win32WebviewWindow final : public WebviewWindow {
  public:
    static std::shared_ptr<Win32WebviewWindow> create(Win32App& app, const WindowDefinition& definition);
    ~Win32WebviewWindow() override;

    bool destroyed() const override { return hwnd_ == nullptr; }
    bool shows_local_page() const override;
    void close_now() override;
    HWND hwnd() const { return hwnd_; }
    Win32App& app() const { return app_; }
    WebView* web_view() const { return view_.get(); }

    // The window procedure and the drop target need these.
    LRESULT on_message(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
    double scale() const;

  private:
    Win32WebviewWindow(Win32App& app, std::string label);
    void build(const WindowDefinition& definition);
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
    void view_created(std::expected<void, std::string> created);
    void take_drops();
    void on_page_message(const WebMessage& message, MessageReply reply);
    void fit_view();
    void apply_theme();
    RECT outer_for_inner(int width, int height, UINT dpi) const;

    Win32App& app_;
    std::string start_url_;
    HWND hwnd_ = nullptr;
    DWORD style_ = 0;
    DWORD ex_style_ = 0;
    std::unique_ptr<WebView> view_;
    DropTarget* drop_target_ = nullptr;
    bool drop_enabled_ = false;
    std::vector<HWND> drop_windows_;
    PhysicalSize last_size_;
    PhysicalPosition last_position_;
    UINT last_dpi_ = USER_DEFAULT_SCREEN_DPI;
    std::optional<Theme> last_theme_;
    HBRUSH background_ = nullptr; // the theme's, where the page has not drawn
    std::uint32_t min_width_ = 0, min_height_ = 0, max_width_ = 0, max_height_ = 0; // logical; 0: none
};

} // namespace tessel::win32
