// What a Builder has collected, as the backends read it when they build the application.
#pragma once

#include <vector>

#include "tessel/builder.hpp"

namespace tessel {

struct Builder::Parts {
    std::vector<Plugin> plugins;
    InvokeHandler invoke_handler;
    SetupHandler setup;
    std::vector<WindowEventHandler> window_listeners;
};

} // namespace tessel
