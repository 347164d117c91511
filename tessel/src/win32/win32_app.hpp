// The Windows backend's application: the message loop and its timers, the hidden window that receives
// posted work, tray notifications and TaskbarCreated, the page's two origins served from the asset table
// and the disk, and the native windows and tray icons.
#pragma once

#include <windows.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "app_core.hpp"
#include "page/thumbnail.hpp"
#include "win32/message_window.hpp"
#include "win32/web_view.hpp"
#include "win32/wic_pictures.hpp"

namespace tessel::win32 {

class Win32Tray;

std::wstring wide(std::string_view text);
std::string narrow(std::wstring_view text);

class Win32App final : public AppCore {
  public:
    Win32App(AppContext context, Builder::Parts parts);
    ~Win32App() override;

    void run_later(Duration delay, std::function<void()> work) override;
    std::expected<void, std::string> init() override;
    void post(std::function<void()> work) override;
    // Answers at once, or (a thumbnail) later from the message loop.
    void answer(const WebRequest& request, WebResponder respond);

    const std::vector<std::shared_ptr<Win32Tray>>& trays() const { return trays_; }
    HWND message_window() const { return messages_ ? messages_->hwnd() : nullptr; }
    const std::filesystem::path& data_folder() const { return data_folder_; }

  private:
    std::optional<LRESULT> on_message(UINT message, WPARAM wparam, LPARAM lparam);
    void run_loop() override;
    void quit_loop() override;
    std::shared_ptr<WebviewWindow> create_window(const WindowDefinition& definition) override;
    std::expected<std::shared_ptr<TrayBackend>, std::string> create_tray(TrayIconDesc desc) override;
    void remove_tray_icons() override;
    void serve_thumbnail(const std::filesystem::path& file, int size, WebResponder respond);

    std::vector<std::shared_ptr<Win32Tray>> trays_;
    std::unique_ptr<MessageWindow> messages_;
    UINT taskbar_created_ = 0;
    std::filesystem::path data_folder_;
    std::map<UINT_PTR, std::function<void()>> timers_;
    WicPictureDecoder decoder_;
    std::unique_ptr<ThumbnailPool> thumbnails_;
    UINT_PTR next_timer_ = 1;
};

// Messages of the hidden window.
inline constexpr UINT kPostedWork = WM_APP + 1;  // lparam: a new std::function<void()>
inline constexpr UINT kTrayMessage = WM_APP + 2; // a notification about a tray icon (Win32Tray::on_notify)

} // namespace tessel::win32
