// A shell on a real display for GUI tests: a small page table, a context that grants a few plug-in
// commands to the window "main", and helpers that turn the loop until something happens or run a
// script in a page and bring back its result.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fake_assets.hpp"
#include "gtk/gtk_app.hpp"
#include "gtk/gtk_window.hpp"

namespace tessel::testing_support {

// Turns the main loop until `done` holds; false when it still does not after `seconds` (a guard
// against a hang, not a speed check).
bool pump_until(const std::function<bool()>& done, double seconds = 20);
// Turns the loop for a while, for events that may or may not come.
void pump_for(double seconds);

// Runs `body` as an async function in the page and returns its result as text ("JS error: ..." when it
// threw).
std::string run_js(WebKitWebView* view, const std::string& body);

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
