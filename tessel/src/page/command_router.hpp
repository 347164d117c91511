// Where a page's command goes: refused outright for a page that is not the shell's own, through the
// access check, then to the plug-in named in "plugin:<name>|<command>" or to the program's dispatcher;
// a command nobody has gets the not-found text.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "tessel/access.hpp"
#include "tessel/app.hpp"
#include "tessel/command.hpp"
#include "tessel/plugin.hpp"

namespace tessel {

class CommandRouter {
  public:
    // The shell's own plug-ins come first in `plugins`, then the program's in registration order.
    CommandRouter(const RuntimeAccessRules& rules, std::vector<Plugin> plugins, CommandDispatcher dispatcher);

    // `respond` is called exactly once, maybe later (a plug-in that waits for the user).
    void route(App& app, const std::shared_ptr<Window>& window, const CommandRequest& request,
               std::function<void(CommandReply)> respond) const;

  private:
    const RuntimeAccessRules& rules_;
    std::vector<Plugin> plugins_;
    CommandDispatcher dispatcher_;
};

} // namespace tessel
