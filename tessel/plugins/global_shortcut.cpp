// The global-shortcut plug-in: registered under "global-shortcut", made with no shortcut and no handler.
// It provides none of its commands on this backend, so each call gets the shell's not-found text.
#include "tessel/plugins.hpp"

namespace tessel::plugin::global_shortcut {

Plugin Builder::build() const {
    return Plugin{"global-shortcut", [](PluginCall&) { return false; }};
}

} // namespace tessel::plugin::global_shortcut
