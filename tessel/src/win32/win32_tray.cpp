// Shell_NotifyIconW as the shell's tray icon: its picture from the RGBA image, its menu on a right click
// or from the keyboard (closing when the user clicks elsewhere), and its click, double-click, enter,
// move and leave events.
#include "win32/win32_tray.hpp"

#include <windows.h>

#include <shellapi.h>
#include <windowsx.h>

#include <atomic>
#include <map>
#include <utility>

#include "win32/win32_app.hpp"

namespace tessel::win32 {
namespace {

// The notification area reports no leave: a timer watches the pointer while it is over the icon.
constexpr UINT kLeaveCheckMs = 100;
// Enter on an icon chosen from the keyboard may report NIN_KEYSELECT twice; the second, queued while the
// menu was open, must not open it again.
constexpr ULONGLONG kKeySelectRepeatMs = 200;

std::map<UINT_PTR, std::weak_ptr<Win32Tray>>& leave_watch() {
    static std::map<UINT_PTR, std::weak_ptr<Win32Tray>> watched;
    return watched;
}

HICON icon_from_rgba(const Image& image) {
    BITMAPV5HEADER header{};
    header.bV5Size = sizeof(header);
    header.bV5Width = static_cast<LONG>(image.width);
    header.bV5Height = -static_cast<LONG>(image.height); // top-down rows, as the image has them
    header.bV5Planes = 1;
    header.bV5BitCount = 32;
    header.bV5Compression = BI_BITFIELDS;
    header.bV5RedMask = 0x00FF0000;
    header.bV5GreenMask = 0x0000FF00;
    header.bV5BlueMask = 0x000000FF;
    header.bV5AlphaMask = 0xFF000000;
    void* bits = nullptr;
    HDC dc = GetDC(nullptr);
    HBITMAP color =
        CreateDIBSection(dc, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits, nullptr, 0);
    ReleaseDC(nullptr, dc);
    if (!color)
        return nullptr;
    auto* out = static_cast<std::uint8_t*>(bits);
    for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
        out[i + 0] = image.rgba[i + 2];
        out[i + 1] = image.rgba[i + 1];
        out[i + 2] = image.rgba[i + 0];
        out[i + 3] = image.rgba[i + 3];
    }
    HBITMAP mask = CreateBitmap(static_cast<int>(image.width), static_cast<int>(image.height), 1, 1, nullptr);
    ICONINFO info{TRUE, 0, 0, mask, color};
    HICON icon = CreateIconIndirect(&info);
    DeleteObject(mask);
    DeleteObject(color);
    return icon;
}

PhysicalPosition cursor() {
    POINT p{};
    GetCursorPos(&p);
    return {static_cast<double>(p.x), static_cast<double>(p.y)};
}

} // namespace

Win32Tray::Win32Tray(Win32App& app, TrayIconDesc desc) : app_(app), desc_(std::move(desc)) {
    static std::atomic<unsigned> next{0};
    const unsigned n = next++;
    id_ = desc_.id.value_or("tray-" + std::to_string(n));
    icon_id_ = n + 1;
}

std::expected<std::shared_ptr<Win32Tray>, std::string> Win32Tray::create(Win32App& app, TrayIconDesc desc) {
    std::shared_ptr<Win32Tray> tray(new Win32Tray(app, std::move(desc)));
    const auto& icon = tray->desc_.icon;
    if (icon && !is_rgba_picture(icon->width, icon->height, icon->rgba.size()))
        return std::unexpected(std::string("the tray icon's picture is not width x height RGBA pixels"));
    tray->icon_ = icon ? icon_from_rgba(*icon) : LoadIconW(nullptr, IDI_APPLICATION);
    if (!tray->icon_)
        return std::unexpected(std::string("cannot create the tray icon's picture"));
    if (const auto& menu = tray->desc_.menu) {
        tray->menu_ = CreatePopupMenu();
        UINT command = 1;
        for (const auto& entry : menu->entries) {
            if (const auto* item = std::get_if<MenuItem>(&entry))
                AppendMenuW(tray->menu_, MF_STRING | (item->enabled ? MF_ENABLED : MF_GRAYED), command,
                            wide(item->text).c_str());
            else
                AppendMenuW(tray->menu_, MF_SEPARATOR, 0, nullptr);
            ++command;
        }
    }
    // Without a notification area (no Explorer yet) the icon exists unseen until TaskbarCreated.
    tray->add_to_taskbar();
    return tray;
}

Win32Tray::~Win32Tray() {
    remove_from_taskbar();
    if (menu_)
        DestroyMenu(menu_);
    if (icon_ && desc_.icon)
        DestroyIcon(icon_);
}

bool Win32Tray::add_to_taskbar() {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof(data);
    data.hWnd = app_.message_window();
    data.uID = icon_id_;
    // The standard tooltip, which version 4 leaves to the program otherwise.
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
    data.uCallbackMessage = kTrayMessage;
    data.hIcon = icon_;
    const std::wstring tip = wide(desc_.tooltip.value_or(""));
    wcsncpy_s(data.szTip, tip.c_str(), _TRUNCATE);
    // A second add after Explorer restarted fails for an icon it still knows; a modify then suffices.
    added_ = Shell_NotifyIconW(NIM_ADD, &data) || Shell_NotifyIconW(NIM_MODIFY, &data);
    // Only version 4 reports the keyboard's choice of the icon and its menu key. It is asked for with
    // every add; refused, the icon keeps the older forms and the mouse alone.
    data.uVersion = NOTIFYICON_VERSION_4;
    version_4_ = added_ && Shell_NotifyIconW(NIM_SETVERSION, &data);
    return added_;
}

void Win32Tray::remove_from_taskbar() {
    if (!added_)
        return;
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof(data);
    data.hWnd = app_.message_window();
    data.uID = icon_id_;
    Shell_NotifyIconW(NIM_DELETE, &data);
    added_ = false;
}

Rect Win32Tray::icon_rect() const {
    NOTIFYICONIDENTIFIER which{};
    which.cbSize = sizeof(which);
    which.hWnd = app_.message_window();
    which.uID = icon_id_;
    RECT r{};
    if (FAILED(Shell_NotifyIconGetRect(&which, &r)))
        return {};
    return {{static_cast<double>(r.left), static_cast<double>(r.top)},
            {static_cast<std::uint32_t>(std::max<LONG>(r.right - r.left, 0)),
             static_cast<std::uint32_t>(std::max<LONG>(r.bottom - r.top, 0))}};
}

void Win32Tray::emit(TrayIconEvent event) {
    app_.tray_icon_event(shared_from_this(), desc_, std::move(event));
}

bool Win32Tray::is_about(WPARAM wparam, LPARAM lparam) const {
    return version_4_ ? HIWORD(lparam) == icon_id_ : wparam == icon_id_;
}

void Win32Tray::on_notify(WPARAM wparam, LPARAM lparam) {
    const UINT event = LOWORD(lparam);
    const UINT previous = std::exchange(last_event_, event);
    if (!version_4_)
        return on_mouse(event, cursor());
    // Where it happened: the pointer for the mouse's events, the icon for the keyboard's.
    const POINT anchor{GET_X_LPARAM(wparam), GET_Y_LPARAM(wparam)};
    switch (event) {
    case WM_CONTEXTMENU: // after a right click's button-up, or Shift+F10 or the menu key on the icon
        return show_menu(anchor, previous != WM_RBUTTONUP);
    case NIN_KEYSELECT: // Enter or Space on the icon chosen from the keyboard (Win+B, the arrows)
        if (GetTickCount64() - menu_closed_at_ < kKeySelectRepeatMs)
            return;
        return show_menu(anchor, true);
    case NIN_SELECT: // follows a left click, which its own button events report
        return;
    default:
        if (event >= WM_MOUSEFIRST && event <= WM_MOUSELAST)
            on_mouse(event, {static_cast<double>(anchor.x), static_cast<double>(anchor.y)});
        return;
    }
}

void Win32Tray::on_mouse(UINT mouse_message, PhysicalPosition at) {
    const Rect rect = icon_rect();
    switch (mouse_message) {
    case WM_LBUTTONDOWN:
        return emit(tray_event::Click{id_, at, rect, MouseButton::Left, MouseButtonState::Down});
    case WM_LBUTTONUP:
        return emit(tray_event::Click{id_, at, rect, MouseButton::Left, MouseButtonState::Up});
    case WM_LBUTTONDBLCLK:
        return emit(tray_event::DoubleClick{id_, at, rect, MouseButton::Left});
    case WM_MBUTTONDOWN:
        return emit(tray_event::Click{id_, at, rect, MouseButton::Middle, MouseButtonState::Down});
    case WM_MBUTTONUP:
        return emit(tray_event::Click{id_, at, rect, MouseButton::Middle, MouseButtonState::Up});
    case WM_MBUTTONDBLCLK:
        return emit(tray_event::DoubleClick{id_, at, rect, MouseButton::Middle});
    case WM_RBUTTONDOWN:
        return emit(tray_event::Click{id_, at, rect, MouseButton::Right, MouseButtonState::Down});
    case WM_RBUTTONDBLCLK:
        return emit(tray_event::DoubleClick{id_, at, rect, MouseButton::Right});
    case WM_RBUTTONUP:
        emit(tray_event::Click{id_, at, rect, MouseButton::Right, MouseButtonState::Up});
        // Version 4 follows the button-up with WM_CONTEXTMENU, which opens the menu then.
        if (!version_4_)
            show_menu({static_cast<LONG>(at.x), static_cast<LONG>(at.y)}, false);
        return;
    case WM_MOUSEMOVE: {
        if (!pointer_inside_) {
            pointer_inside_ = true;
            emit(tray_event::Enter{id_, at, rect});
            // Only an icon whose place is known can tell when the pointer has left it.
            if (rect.size.width && rect.size.height) {
                const UINT_PTR timer =
                    SetTimer(nullptr, 0, kLeaveCheckMs, [](HWND, UINT, UINT_PTR id, DWORD) {
                        auto it = leave_watch().find(id);
                        auto tray = it == leave_watch().end() ? nullptr : it->second.lock();
                        if (tray) {
                            const Rect r = tray->icon_rect();
                            const PhysicalPosition p = cursor();
                            if (p.x >= r.position.x && p.y >= r.position.y &&
                                p.x < r.position.x + r.size.width && p.y < r.position.y + r.size.height)
                                return;
                            tray->pointer_inside_ = false;
                            guard([&] { tray->emit(tray_event::Leave{tray->id_, p, r}); });
                        }
                        KillTimer(nullptr, id);
                        leave_watch().erase(id);
                    });
                if (timer)
                    leave_watch()[timer] = weak_from_this();
            }
        } else {
            emit(tray_event::Move{id_, at, rect});
        }
        return;
    }
    default:
        return;
    }
}

void Win32Tray::show_menu(POINT at, bool from_keyboard) {
    // The notification area's messages still arrive while the menu is open; one menu at a time.
    if (!menu_ || menu_open_)
        return;
    HWND owner = app_.message_window();
    // The menu closes on a click elsewhere only while its owner is the foreground window.
    SetForegroundWindow(owner);
    const UINT flags = TPM_RIGHTBUTTON | TPM_RETURNCMD | TPM_NONOTIFY |
                       (GetSystemMetrics(SM_MENUDROPALIGNMENT) ? TPM_RIGHTALIGN : TPM_LEFTALIGN);
    menu_open_ = true;
    const UINT chosen = static_cast<UINT>(TrackPopupMenuEx(menu_, flags, at.x, at.y, owner, nullptr));
    menu_open_ = false;
    PostMessageW(owner, WM_NULL, 0, 0);
    if (from_keyboard) {
        menu_closed_at_ = GetTickCount64();
        if (chosen == 0) {
            // Escape gives the keyboard back to the notification area, where the user was.
            NOTIFYICONDATAW data{};
            data.cbSize = sizeof(data);
            data.hWnd = owner;
            data.uID = icon_id_;
            Shell_NotifyIconW(NIM_SETFOCUS, &data);
        }
    }
    if (chosen == 0 || !desc_.menu || chosen > desc_.menu->entries.size())
        return;
    const auto* item = std::get_if<MenuItem>(&desc_.menu->entries[chosen - 1]);
    if (!item)
        return;
    app_.tray_menu_event(shared_from_this(), desc_, MenuEvent{item->id});
}

App Win32Tray::app_handle() const {
    return app_.handle();
}

} // namespace tessel::win32
