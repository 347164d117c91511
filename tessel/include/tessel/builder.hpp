// Assembling and running an application: a Builder collects plug-ins and the program's callbacks, is
// built with the AppContext into an App, and App::run hands the thread to the event loop for good.
//
// Order the shell guarantees: run() creates the manifest's windows, calls the asset table's prepare
// step and then the setup callback, once, on the loop thread; window and tray events that arise before
// setup returns are delivered after it; Ready follows a successful setup. A failed setup is a fatal stop
// "Failed to setup app: <error>".
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tessel/app.hpp"
#include "tessel/events.hpp"
#include "tessel/plugin.hpp"
#include "tessel/window.hpp"

namespace tessel {

struct AppContext;
struct CommandRequest;

// The program's command dispatcher: true when it handled the request (and answered it).
using InvokeHandler = std::function<bool(CommandRequest&)>;
using SetupHandler = std::function<std::expected<void, std::string>(AppHandle&)>;
using WindowEventHandler = std::function<void(Window&, const WindowEvent&)>;
using RunEventHandler = std::function<void(AppHandle&, RunEvent&)>;

class App;

class Builder {
public:
    Builder();
    ~Builder();
    Builder(Builder&&) noexcept;
    Builder& operator=(Builder&&) noexcept;

    // Plug-ins answer in the order they were registered; names are unique.
    Builder& plugin(Plugin plugin);
    Builder& invoke_handler(InvokeHandler handler);
    Builder& setup(SetupHandler handler);
    Builder& on_window_event(WindowEventHandler handler);

    // Fails with the shell's description when the display or the web context cannot be set up.
    std::expected<App, std::string> build(AppContext context);

    struct Parts;

private:
    std::unique_ptr<Parts> parts_;
};

class App {
public:
    struct Impl;
    explicit App(std::unique_ptr<Impl> impl);
    ~App();
    App(App&&) noexcept;
    App& operator=(App&&) noexcept;

    AppHandle handle() const;

    // Runs the event loop; the process ends inside it, with the code of the exit request.
    [[noreturn]] void run(RunEventHandler on_event);

private:
    std::unique_ptr<Impl> impl_;
};

} // namespace tessel
