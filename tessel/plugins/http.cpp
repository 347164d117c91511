// The HTTP client plug-in: registered under "http" so that its page part and its permissions have an owner.
// It provides none of its commands on this backend, so each call gets the shell's not-found text.
#include "tessel/plugins.hpp"

namespace tessel::plugin::http {

Plugin init() {
    return Plugin{"http", [](PluginCall&) { return false; }};
}

} // namespace tessel::plugin::http
