// A tray icon of the GTK backend, shown in whichever tray the desktop has: a StatusNotifierItem while a
// StatusNotifierWatcher is on the session bus, a GtkStatusIcon (XEmbed system tray) otherwise. Without
// either it exists unseen.
#pragma once

#include <gtk/gtk.h>

#include <expected>
#include <memory>
#include <string>

#include "sni_item.hpp"
#include "tessel/app.hpp"
#include "tessel/tray.hpp"
#include "tray_activation.hpp"

namespace tessel::gtk {

class GtkApp;

class GtkTray final : public TrayBackend, public std::enable_shared_from_this<GtkTray> {
  public:
    static std::expected<std::shared_ptr<GtkTray>, std::string> create(GtkApp& app, TrayIconDesc desc);
    ~GtkTray() override;

    const std::string& id() const override { return id_; }
    App app_handle() const override;
    bool is_embedded() const override;

    GtkStatusIcon* status_icon() const { return icon_; }
    GtkWidget* menu_widget() const { return menu_; }
    const SniItem* sni_item() const { return sni_.get(); }

    struct Signals;
    friend struct Signals;

  private:
    GtkTray(GtkApp& app, TrayIconDesc desc);

    GtkApp& app_;
    std::string id_;
    TrayIconDesc desc_;
    GtkStatusIcon* icon_ = nullptr;
    GtkWidget* menu_ = nullptr;
    std::unique_ptr<SniItem> sni_;
    ActivationPairing activations_;
};

} // namespace tessel::gtk
