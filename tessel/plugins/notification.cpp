// The desktop-notification plug-in: registered under "notification" so that its page part and its permissions
// have an owner. It provides none of its commands on this backend, so each call gets the shell's not-found
// text.
#include "tessel/plugins.hpp"

namespace tessel::plugin::notification {

Plugin init() {
    return Plugin{"notification", [](PluginCall&) { return false; }};
}

} // namespace tessel::plugin::notification
