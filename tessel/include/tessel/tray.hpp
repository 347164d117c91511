// Tray icons: what one is made from (TrayIconDesc) and the handle to a live one (TrayIcon). The handle
// is a cheap copy of a shared backend, so it can sit in the state registry for the life of the process;
// fakes implement TrayBackend to test tray handlers without a desktop.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tessel/events.hpp"
#include "tessel/image.hpp"
#include "tessel/menu.hpp"

namespace tessel {

class App;
class TrayIcon;

using MenuEventHandler = std::function<void(App&, const MenuEvent&)>;
using TrayIconEventHandler = std::function<void(TrayIcon&, const TrayIconEvent&)>;

struct TrayIconDesc {
    std::optional<std::string> id; // absent: the shell makes a fresh one
    std::optional<Menu> menu;      // shown on a right click
    std::optional<Image> icon;
    std::optional<std::string> tooltip;
    MenuEventHandler on_menu_event;
    TrayIconEventHandler on_tray_icon_event;
};

class TrayBackend {
  public:
    virtual ~TrayBackend() = default;
    virtual const std::string& id() const = 0;
    virtual App app_handle() const = 0;
    // Whether a tray host shows the icon right now. Without one the icon exists but nobody sees it.
    virtual bool is_embedded() const = 0;
};

class TrayIcon {
  public:
    explicit TrayIcon(std::shared_ptr<TrayBackend> backend) : backend_(std::move(backend)) {}

    const std::string& id() const { return backend_->id(); }
    App app_handle() const;
    bool is_embedded() const { return backend_->is_embedded(); }

  private:
    std::shared_ptr<TrayBackend> backend_;
};

} // namespace tessel
