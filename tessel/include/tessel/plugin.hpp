// Plug-ins: a named set of commands that the page calls as "plugin:<name>|<command>". The shell has
// already checked the access rules when a call reaches a plug-in; the plug-in answers once, now or
// later (a dialog answers when the user is done), on the event-loop thread.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "tessel/app.hpp"
#include "tessel/command.hpp"
#include "tessel/window.hpp"

namespace tessel {

struct PluginCall {
    App app;
    std::shared_ptr<Window> window;            // the window of the calling page
    std::string command;                       // the part after "|"
    nlohmann::json args;                       // always an object
    std::function<void(CommandReply)> respond; // call exactly once
};

struct Plugin {
    std::string name;
    // False when the plug-in has no such command; the shell then answers with its not-found text.
    std::function<bool(PluginCall&)> handle;
};

// The shell's answer to a command that nobody provides.
std::string command_not_found_text(std::string_view command);

} // namespace tessel
