// The nine plug-ins a program can register, each with its defaults. The dialog plug-in's open command
// shows the native open-file dialog; the others register their commands and answer what they can.
#pragma once

#include "tessel/plugin.hpp"

namespace tessel::plugin {

namespace clipboard_manager {
Plugin init();
}
namespace dialog {
Plugin init();
}
namespace fs {
Plugin init();
}
namespace http {
Plugin init();
}
namespace notification {
Plugin init();
}
namespace os {
Plugin init();
}
namespace process {
Plugin init();
}
namespace shell {
Plugin init();
}
namespace global_shortcut {
// Made with no shortcut and no handler unless told otherwise.
class Builder {
  public:
    Plugin build() const;
};
} // namespace global_shortcut

} // namespace tessel::plugin
