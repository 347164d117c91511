// One window of the Windows backend: a top-level window holding the page view, with the window
// operations and events, the page's command channel and navigation limits, and native file drops.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "page_events.hpp"
#include "tessel/context.hpp"
#include "tessel/window.hpp"
#include "win32/web_view.hpp"

namespace tessel::win32 {

class Win32App;
class DropTarget;

class Win32WebviewWindow final : public Window, public std::enable_shared_from_this<Win32WebviewWindow> {
  public:
    static std::shared_ptr<Win32WebviewWindow> create(Win32App& app, const WindowDefinition& definition);
    ~Win32WebviewWindow() override;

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

    bool destroyed() const { return hwnd_ == nullptr; }
    HWND hwnd() const { return hwnd_; }
    Win32App& app() const { return app_; }
    WebView* web_view() const { return view_.get(); }
    PageListeners& listeners() { return listeners_; }
    // Whether the view shows the shell's own page right now.
    bool shows_local_page() const;
    void send_page_event(std::string_view name, const nlohmann::json& payload);
    // At the end of the run: gone without asking anyone.
    void close_now();

    // The window procedure and the drop target need these.
    LRESULT on_message(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
    void emit(WindowEvent event);
    double scale() const;

  private:
    Win32WebviewWindow(Win32App& app, std::string label) : app_(app), label_(std::move(label)) {}
    void build(const WindowDefinition& definition);
    void view_created(std::expected<void, std::string> created);
    void take_drops();
    void on_page_message(const WebMessage& message, MessageReply reply);
    void fit_view();
    RECT outer_for_inner(int width, int height, UINT dpi) const;

    Win32App& app_;
    std::string label_;
    std::string start_url_;
    HWND hwnd_ = nullptr;
    DWORD style_ = 0;
    DWORD ex_style_ = 0;
    std::unique_ptr<WebView> view_;
    PageListeners listeners_;
    DropTarget* drop_target_ = nullptr;
    bool drop_enabled_ = false;
    std::vector<HWND> drop_windows_;
    PhysicalSize last_size_;
    PhysicalPosition last_position_;
    UINT last_dpi_ = USER_DEFAULT_SCREEN_DPI;
    std::optional<Theme> last_theme_;
    std::uint32_t min_width_ = 0, min_height_ = 0, max_width_ = 0, max_height_ = 0; // logical; 0: none
};

} // namespace tessel::win32
