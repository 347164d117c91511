// The process exit and restart plug-in: registered under "process" so that its page part and its permissions
// have an owner. It provides none of its commands on this backend, so each call gets the shell's not-found
// text.
#include "tessel/plugins.hpp"

namespace tessel::plugin::process {

Plugin init() {
    return Plugin{"process", [](PluginCall&) { return false; }};
}

} // namespace tessel::plugin::process
