// A shell on a real display for GUI tests: a small page table, a context that grants a few plug-in
// commands to the window "main", and command calls from a page; the loop and script helpers are in
// page_script.hpp.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fake_assets.hpp"
#include "gtk/gtk_app.hpp"
#include "gtk/gtk_window.hpp"
#include "page_script.hpp"

namespace tessel::testing_support {

// The result of a command call from the page: "ok:<json>" or "err:<text>".
std::string invoke_from_page(WebKitWebView* view, const std::string& name,
                             const std::string& args_json = "{}");

const FakeAssets& test_page_files();
AppContext test_context(std::vector<WindowDefinition> windows);
WindowDefinition main_window_definition();

struct ShellUnderTest {
    explicit ShellUnderTest(AppContext context, Builder::Parts parts = {});
    void start(RunEventHandler on_run = {});
    std::shared_ptr<gtk::GtkWebviewWindow> window(std::string_view label);
    // Waits until the window's page has its global object.
    bool wait_for_page(std::string_view label);

    std::shared_ptr<gtk::GtkApp> app;
};

} // namespace tessel::testing_support

namespace tessel::testing_support {

// A shell command run beside the loop (xdotool driving the pointer); stopped by its pid if still running.
class Background {
  public:
    explicit Background(const std::string& command);
    ~Background();
    bool finished() const { return finished_; }

  private:
    GPid pid_ = 0;
    bool finished_ = false;
};

} // namespace tessel::testing_support
