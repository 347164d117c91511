// Routing one page command: origin, access check, plug-in or program dispatcher, not-found.
#include "page/command_router.hpp"

#include "tessel/fatal.hpp"

namespace tessel {

CommandRouter::CommandRouter(const RuntimeAccessRules& rules, std::vector<Plugin> plugins,
                             CommandDispatcher dispatcher)
    : rules_(rules), plugins_(std::move(plugins)), dispatcher_(std::move(dispatcher)) {}

void CommandRouter::route(App& app, const std::shared_ptr<Window>& window, const CommandRequest& request,
                          std::function<void(CommandReply)> respond) const {
    // Another page may have been loaded into the view: it gets nothing, own commands included.
    if (!request.local_page) {
        // A page that is not the shell's own gets the refusal text, not the not-found text, for
        // any name.
        respond(std::unexpected(command_refusal_text(request.name)));
        return;
    }
    // The caller is described by the request's labels and its local-page flag; its last member is
    // left empty.
    const CommandCaller caller{request.window_label, request.webview_label, request.local_page, {}};
    if (auto allowed = check_command_access(rules_, request.name, caller); !allowed) {
        respond(std::unexpected(allowed.error()));
        return;
    }
    try {
        constexpr std::string_view kPrefix = "plugin:";
        std::string_view name = request.name;
        // Only a name with the prefix and a '|' goes to plug-ins: "plugin:event|listen" gives
        // plug-in "event", command "listen"; "plugin:event" with no bar reaches nobody and ends in
        // not-found, and prefixed names never reach the dispatcher.
        if (name.starts_with(kPrefix)) {
            const auto rest = name.substr(kPrefix.size());
            const auto bar = rest.find('|');
            if (bar != std::string_view::npos) {
                const auto plugin_name = rest.substr(0, bar);
                // The first plug-in with that name and a handler gets the call; if it declines by
                // returning false, the search stops there and the command ends in not-found.
                for (const auto& plugin : plugins_) {
                    if (plugin.name != plugin_name || !plugin.handle)
                        continue;
                    // Arguments that are not an object are replaced by an empty object before the
                    // plug-in sees them.
                    PluginCall call{app, window, std::string(rest.substr(bar + 1)),
                                    request.args.is_object() ? request.args : nlohmann::json::object(),
                                    respond};
                    // A plug-in that returns true owns `respond` and may call it later, so route
                    // returns without answering.
                    if (plugin.handle(call))
                        return;
                    break;
                }
            }
        } else if (dispatcher_) {
            // An empty result from the dispatcher means the command is not the program's, and it
            // falls through to not-found.
            if (auto reply = dispatcher_(app, request)) {
                respond(std::move(*reply));
                return;
            }
        }
    } catch (const FatalStop&) {
        throw;
    } catch (const std::exception& e) {
        respond(std::unexpected(std::string(e.what())));
        return;
    }
    // Reached by every path that nobody handled.
    respond(std::unexpected(command_not_found_text(request.name)));
}

} // namespace tessel
