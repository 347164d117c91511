// A web view for tests of the Windows shell, where no WebView2 runtime runs: a plain child window in the
// parent, recording what the shell hands it (scripts, bounds, background, addresses, scripts run in the
// page), and letting a test act as the page (post a message, ask to navigate, request an address).
#pragma once

#include <windows.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "win32/message_window.hpp"
#include "win32/web_view.hpp"

namespace tessel::win32 {

class StandinWebView final : public WebView {
  public:
    StandinWebView();
    ~StandinWebView() override;

    // Every stand-in alive, oldest first.
    static const std::vector<StandinWebView*>& all();
    // The next views report this failure instead of being made; nullopt makes them work again.
    static void fail_creation_with(std::optional<std::string> reason);

    void create(HWND parent, const std::filesystem::path& data_folder, WebViewCallbacks callbacks,
                bool devtools) override;
    void add_script(std::string script) override;
    void set_bounds(RECT bounds) override;
    void set_visible(bool visible) override;
    void set_background(COLORREF colour) override { background_ = colour; }
    void focus() override;
    void navigate(const std::string& url) override;
    void execute_script(const std::string& script) override;
    std::string current_url() const override { return url_; }

    // Acting as the page. The reply comes to `on_reply` whenever the shell sends it.
    void post_message(std::string source, std::string text, std::function<void(std::string)> on_reply);
    // A link or script in the page asks for this address; true when the shell let it go ahead.
    bool page_navigates(const std::string& url);
    // Turns the message loop until the shell has answered (at most 20 s); status 0 when it never did.
    WebResponse request(const std::string& url, const std::string& method = "GET");

    bool created() const { return created_; }
    HWND parent() const { return parent_; }
    HWND view_window() const { return child_; }
    const std::filesystem::path& data_folder() const { return data_folder_; }
    bool devtools() const { return devtools_; }
    const std::vector<std::string>& scripts() const { return scripts_; }
    const RECT& bounds() const { return bounds_; }
    bool visible() const { return visible_; }
    COLORREF background() const { return background_; }
    int focus_count() const { return focus_count_; }
    // Every address navigate() was asked for, allowed or not.
    const std::vector<std::string>& navigations() const { return navigations_; }
    const std::vector<std::string>& executed() const { return executed_; }

  private:
    void finish_creation();
    bool go_to(const std::string& url);

    WebViewCallbacks callbacks_;
    HWND parent_ = nullptr;
    HWND child_ = nullptr;
    std::unique_ptr<MessageWindow> posts_;
    std::filesystem::path data_folder_;
    bool devtools_ = false;
    bool created_ = false;
    std::optional<std::string> failure_;
    std::vector<std::string> scripts_;
    RECT bounds_{};
    bool visible_ = true;
    COLORREF background_ = RGB(255, 255, 255);
    int focus_count_ = 0;
    std::string url_;
    std::vector<std::string> navigations_;
    std::vector<std::string> pending_navigations_;
    std::vector<std::string> executed_;
};

} // namespace tessel::win32
