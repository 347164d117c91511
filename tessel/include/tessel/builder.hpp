// Assembling and running an application: a Builder collects plug-ins and the program's callbacks, is
// built with the AppContext into an Application, and Application::run hands the thread to the event loop for
// good.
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
#include "tessel/command.hpp"
#include "tessel/context.hpp"
#include "tessel/events.hpp"
#include "tessel/plugin.hpp"
#include "tessel/window.hpp"

namespace tessel {

// The program's command dispatcher: nothing when it does not know the command.
using InvokeHandler = CommandDispatcher;
using SetupHandler = std::function<std::expected<void, std::string>(App&)>;
using WindowEventHandler = std::function<void(Window&, const WindowEvent&)>;
using RunEventHandler = std::function<void(App&, RunEvent&)>;

class Application;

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
    std::expected<Application, std::string> build(AppContext context);

    struct Parts;

  private:
    std::unique_ptr<Parts> parts_;
};

class Application {
  public:
    struct Impl;
    explicit Application(std::unique_ptr<Impl> impl);
    ~Application();
    Application(Application&&) noexcept;
    Application& operator=(Application&&) noexcept;

    App handle() const;

    // Runs the event loop; the process ends inside it, with the code of the exit request.
    [[noreturn]] void run(RunEventHandler on_event);

  private:
    std::unique_ptr<Impl> impl_;
};

} // namespace tessel
