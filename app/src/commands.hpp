// The page's four own commands and the dispatcher through which the shell hands them over. The
// commands read "config.json" afresh on every call and only ever write AppState, never read it.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_state.hpp"
#include "config/config.hpp"
#include "config/config_file.hpp"
#include "tessel/command.hpp"

namespace muralto {

// What the commands use of the world outside them. The shell's dispatcher passes the real executable
// lookup and the registered AppState; tests pass a temporary folder and a record of their own.
struct CommandEnv {
    ExePathLookup exe_path = current_exe_path;
    std::function<AppState&()> state; // looked up only once a command has written the file
};

// Runs one of the four commands, or returns nothing for any other name so that the shell answers with
// its not-found text. The first form is what the shell is handed; the second runs over an explicit
// environment.
std::optional<tessel::CommandReply> dispatch_command(tessel::App& app, const tessel::CommandRequest& request);
std::optional<tessel::CommandReply> dispatch_command(const CommandEnv& env,
                                                     const tessel::CommandRequest& request);

// The commands with their arguments already converted.
tessel::CommandReply load_config_for_frontend(const ExePathLookup& exe_path);
tessel::CommandReply save_config(const CommandEnv& env, AppConfig config);
tessel::CommandReply add_file_targets(const CommandEnv& env, const std::vector<std::string>& paths);
tessel::CommandReply remove_file_target(const CommandEnv& env, std::string_view path);

// A target's text: the path's text with whatever is not valid Unicode replaced by U+FFFD.
std::string target_text(const std::filesystem::path& path);
// The path made of exactly a target text.
std::filesystem::path target_path(std::string_view text);

// Appends the target text of each path, in order.
void append_target_texts(const std::vector<std::filesystem::path>& targets, std::vector<std::string>& texts);

// Keeps, in order, the targets whose text differs from `text`.
std::vector<std::filesystem::path> remove_matching_targets(std::vector<std::filesystem::path> targets,
                                                           std::string_view text);

// Appends, in order, each found path whose target text is neither listed in `targets` nor met earlier in
// `found`, as the path made of that text. One hash lookup per entry, so adding a big folder to a big
// list stays linear in the two lengths.
void append_new_targets(std::vector<std::filesystem::path>& targets,
                        std::vector<std::filesystem::path> found);

} // namespace muralto
