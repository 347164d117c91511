// The file-system plug-in: registered under "fs" so that its page part and its permissions have an owner. It
// provides none of its commands on this backend, so each call gets the shell's not-found text.
#include "tessel/plugins.hpp"

namespace tessel::plugin::fs {

Plugin init() {
    return Plugin{"fs", [](PluginCall&) { return false; }};
}

} // namespace tessel::plugin::fs
