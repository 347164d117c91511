// A tray icon of the Windows backend: a notification-area icon (Shell_NotifyIconW) on the shell's hidden
// window, with its menu at the pointer on a right click and its mouse events; put back when Explorer
// restarts and removed when the program ends.
#pragma once

#include <windows.h>

#include <expected>
#include <memory>
#include <string>

#include "tessel/app.hpp"
#include "tessel/tray.hpp"

namespace tessel::win32 {

class Win32App;

class Win32Tray final : public TrayBackend, public std::enable_shared_from_this<Win32Tray> {
  public:
    static std::expected<std::shared_ptr<Win32Tray>, std::string> create(Win32App& app, TrayIconDesc desc);
    ~Win32Tray() override;

    const std::string& id() const override { return id_; }
    App app_handle() const override;
    bool is_embedded() const override { return added_; }

    UINT icon_id() const { return icon_id_; }
    HMENU menu() const { return menu_; }
    // A mouse message about the icon, as the notification area reports it.
    void on_notify(UINT mouse_message);
    bool add_to_taskbar();
    void remove_from_taskbar();

  private:
    Win32Tray(Win32App& app, TrayIconDesc desc);
    void emit(TrayIconEvent event);
    void show_menu(POINT at);
    Rect icon_rect() const;

    Win32App& app_;
    std::string id_;
    TrayIconDesc desc_;
    UINT icon_id_ = 0;
    HICON icon_ = nullptr;
    HMENU menu_ = nullptr;
    bool added_ = false;
    bool pointer_inside_ = false;
};

} // namespace tessel::win32
