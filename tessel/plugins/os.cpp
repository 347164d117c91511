// The OS-information plug-in: registered under "os" so that its page part and its permissions have an owner.
// It provides none of its commands on this backend, so each call gets the shell's not-found text.
#include "tessel/plugins.hpp"

namespace tessel::plugin::os {

Plugin init() {
    return Plugin{"os", [](PluginCall&) { return false; }};
}

} // namespace tessel::plugin::os
