// The GTK backend's application: the GTK main loop and its timers, the web context with the two
// protocols, and the native windows and tray icons.
#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "app_core.hpp"
#include "page/freedesktop_thumbnails.hpp"
#include "pixbuf_pictures.hpp"

namespace tessel::gtk {

class GtkTray;

class GtkApp final : public AppCore {
  public:
    GtkApp(AppContext context, Builder::Parts parts);
    ~GtkApp() override;

    void run_later(Duration delay, std::function<void()> work) override;
    // The display and the web context; fails with the shell's description.
    std::expected<void, std::string> init() override;
    void post(std::function<void()> work) override;

    // Answers a local-file request for a reduced copy of `file` once the pool has made it.
    void serve_thumbnail(WebKitURISchemeRequest* request, const std::filesystem::path& file, int size);

    const std::vector<std::shared_ptr<GtkTray>>& trays() const { return trays_; }
    WebKitWebContext* web_context() const { return web_context_; }

    // A termination signal reached the loop: the exit runs as for exit(0), and a second signal meanwhile
    // ends the process at once.
    void end_on_signal();

  private:
    void run_loop() override;
    void quit_loop() override;
    std::shared_ptr<WebviewWindow> create_window(const WindowDefinition& definition) override;
    std::expected<std::shared_ptr<TrayBackend>, std::string> create_tray(TrayIconDesc desc) override;

    WebKitWebContext* web_context_ = nullptr;
    std::vector<std::shared_ptr<GtkTray>> trays_;
    std::vector<guint> signal_sources_;

    PixbufDecoder decoder_;
    FreedesktopThumbnailCache thumbnail_cache_;
    // Last, so that its threads are gone before what they use.
    std::unique_ptr<ThumbnailPool> thumbnails_;
};

} // namespace tessel::gtk
