// The plug-in for spawning processes and opening files and addresses: registered under "shell" so that its
// page part and its permissions have an owner. It provides none of its commands on this backend, so each call
// gets the shell's not-found text.
#include "tessel/plugins.hpp"

namespace tessel::plugin::shell {

Plugin init() {
    return Plugin{"shell", [](PluginCall&) { return false; }};
}

} // namespace tessel::plugin::shell
