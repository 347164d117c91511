// The clipboard plug-in: registered under "clipboard-manager" so that its page part and its permissions have
// an owner. It provides none of its commands on this backend, so each call gets the shell's not-found text.
#include "tessel/plugins.hpp"

namespace tessel::plugin::clipboard_manager {

Plugin init() {
    return Plugin{"clipboard-manager", [](PluginCall&) { return false; }};
}

} // namespace tessel::plugin::clipboard_manager
