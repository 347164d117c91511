// A tray icon of the Windows backend: a notification-area icon (Shell_NotifyIconW) on the shell's hidden
// window, with its menu on a right click or from the keyboard and its mouse events; put back when
// Explorer restarts and removed when the program ends.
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
    // Whether the notification area speaks to this icon in the forms of NOTIFYICON_VERSION_4: the event
    // in LOWORD(lparam), the icon's id in HIWORD(lparam) and the anchor point in wparam. Otherwise the
    // id is wparam and lparam the mouse message alone.
    bool speaks_version_4() const { return version_4_; }
    // Whether a kTrayMessage is about this icon, and what it says, in the forms the icon speaks.
    bool is_about(WPARAM wparam, LPARAM lparam) const;
    void on_notify(WPARAM wparam, LPARAM lparam);
    bool add_to_taskbar();
    void remove_from_taskbar();

  private:
    Win32Tray(Win32App& app, TrayIconDesc desc);
    void emit(TrayIconEvent event);
    void on_mouse(UINT mouse_message, PhysicalPosition at);
    void show_menu(POINT at, bool from_keyboard);
    Rect icon_rect() const;

    Win32App& app_;
    std::string id_;
    TrayIconDesc desc_;
    UINT icon_id_ = 0;
    HICON icon_ = nullptr;
    HMENU menu_ = nullptr;
    bool added_ = false;
    bool version_4_ = false;
    bool pointer_inside_ = false;
    bool menu_open_ = false;
    UINT last_event_ = 0;
    ULONGLONG menu_closed_at_ = 0; // GetTickCount64 when a menu from the keyboard last closed
};

} // namespace tessel::win32
