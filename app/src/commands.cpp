// The page commands: argument conversion, the steps over "config.json", the updates of AppState and
// the wake-up of the scheduler, and the error texts the page gets back.
#include "commands.hpp"

#include <bit>
#include <deque>
#include <functional>
#include <iterator>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "config/config_update.hpp"
#include "config/value_messages.hpp"
#include "image_files.hpp"
#include "tessel/app.hpp"
#include "tessel/command_args.hpp"
#include "text/path_text.hpp"
#include "text/utf8.hpp"

namespace muralto {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tessel::CommandReply;

CommandReply failure(std::string text) {
    return std::unexpected(std::move(text));
}

// Writes the list that `change` makes of the stored one, copies it into AppState, wakes the scheduler and
// replies the whole list.
CommandReply change_target_list(const CommandEnv& env,
                                const std::function<void(std::vector<fs::path>& targets)>& change) {
    std::vector<std::string> texts;
    auto stored = update_config_file(
        env.exe_path,
        [&change](ConfigLoad& record) -> std::expected<void, std::string> {
            if (auto failed = config_load_failure(record, ConfigLoadWording::ChangeReply))
                return std::unexpected(std::move(*failed));
            change(record.config.fileTargets);
            return {};
        },
        [&env, &texts](AppConfig& written, const ConfigWriteResult& write) {
            if (!write)
                return;
            std::vector<fs::path>& targets = written.fileTargets;
            texts.reserve(targets.size());
            append_target_texts(targets, texts);
            AppState& state = env.state();
            auto config = state.currentConfig.lock();
            config->fileTargets = std::move(targets);
            // Signalled under the lock, so the scheduler's next copy of the configuration has the new list.
            state.wakeNotifier.notify_one();
        });
    if (!stored)
        return failure(std::move(stored.error()));
    json reply = json::array();
    auto& items = reply.get_ref<json::array_t&>();
    items.reserve(texts.size());
    for (std::string& text : texts)
        items.emplace_back(std::move(text));
    return reply;
}

// ---- arguments ----

// The shell's argument error for `key` in this program's words: missing, or what was found against what
// the command takes (`expected`, or `expected_item` for an item of a list).
std::string argument_error(const tessel::CommandRequest& request, std::string_view key,
                           const tessel::ArgumentFault& fault, std::string_view expected,
                           std::string_view expected_item = {}) {
    using Kind = tessel::ArgumentFault::Kind;
    if (fault.kind == Kind::Missing)
        return tessel::command_args_error_text(request.name, key, "missing required key");
    return tessel::command_args_error_text(
        request.name, key,
        invalid_type(json_kind(*fault.found), fault.kind == Kind::WrongItem ? expected_item : expected));
}

std::expected<AppConfig, std::string> config_argument(const tessel::CommandRequest& request) {
    const json* value = tessel::find_argument(request.args, "config");
    if (!value)
        return std::unexpected(argument_error(request, "config", tessel::ArgumentFault{}, {}));
    auto config = config_from_value(*value);
    if (!config)
        return std::unexpected(
            tessel::command_args_error_text(request.name, "config", config.error().message));
    return std::move(*config);
}

std::expected<std::string, std::string> text_argument(const tessel::CommandRequest& request,
                                                      std::string_view key) {
    auto text = tessel::read_argument<std::string>(request.args, key);
    if (!text)
        return std::unexpected(argument_error(request, key, text.error(), "a string"));
    return std::move(*text);
}

std::expected<std::vector<std::string>, std::string> texts_argument(const tessel::CommandRequest& request,
                                                                    std::string_view key) {
    auto texts = tessel::read_argument<std::vector<std::string>>(request.args, key);
    if (!texts)
        return std::unexpected(argument_error(request, key, texts.error(), "a sequence", "a string"));
    return std::move(*texts);
}

// The path's own bytes when they already are its target text, as they nearly always are: then neither
// the text nor the path needs a copy.
std::optional<std::string_view> text_in_place(const fs::path& path) {
#ifdef _WIN32
    (void)path;
    return std::nullopt;
#else
    if (text::is_valid_utf8(path.native()))
        return std::string_view(path.native());
    return std::nullopt;
#endif
}

// A set of texts by open addressing: one flat table and no allocation per entry, since the duplicate
// test of a big folder against a big list runs on the event-loop thread.
class TextSet {
  public:
    explicit TextSet(std::size_t count) : slots_(std::bit_ceil(2 * count + 2)) {}

    // The slot that now holds `text`, or nullptr when it was there already.
    std::string_view* insert(std::string_view text) {
        const std::size_t hash = std::hash<std::string_view>{}(text);
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
            Slot& slot = slots_[at];
            if (slot.text.data() == nullptr) {
                slot = Slot{hash, text};
                return &slot.text;
            }
            if (slot.hash == hash && slot.text == text)
                return nullptr;
        }
    }

  private:
    struct Slot {
        std::size_t hash = 0;
        std::string_view text; // a null data pointer marks a free slot
    };
    std::vector<Slot> slots_;
};

} // namespace

std::string target_text(const fs::path& path) {
    return text::path_text(path);
}

fs::path target_path(std::string_view text) {
    return text::path_from_utf8(text);
}

void append_target_texts(const std::vector<fs::path>& targets, std::vector<std::string>& texts) {
    for (const fs::path& target : targets)
        texts.push_back(target_text(target));
}

std::vector<fs::path> remove_matching_targets(std::vector<fs::path> targets, std::string_view text) {
    std::erase_if(targets, [&](const fs::path& target) { return target_text(target) == text; });
    return targets;
}

void append_new_targets(std::vector<fs::path>& targets, std::vector<fs::path> found) {
    // Views into the listed paths stay valid: nothing below makes `targets` reallocate.
    targets.reserve(targets.size() + found.size());
    std::deque<std::string> replaced; // the texts that are not a path's own bytes
    const auto text_of = [&replaced](const fs::path& path) -> std::string_view {
        if (auto own = text_in_place(path))
            return *own;
        return replaced.emplace_back(target_text(path));
    };
    TextSet seen(targets.size() + found.size());
    for (const fs::path& target : targets)
        seen.insert(text_of(target));
    for (fs::path& image : found) {
        if (auto own = text_in_place(image)) {
            std::string_view* slot = seen.insert(*own);
            if (slot == nullptr)
                continue;
            // The path moves in whole, and the set's view follows it there.
            targets.push_back(std::move(image));
            *slot = text_in_place(targets.back()).value();
        } else {
            const std::string_view text = replaced.emplace_back(target_text(image));
            if (seen.insert(text) != nullptr)
                targets.push_back(target_path(text));
        }
    }
}

CommandReply load_config_for_frontend(const ExePathLookup& exe_path) {
    ConfigLoad load = load_config_file(exe_path);
    if (auto failed = config_load_failure(load, ConfigLoadWording::LoadReply))
        return failure(std::move(*failed));
    auto text = config_to_json(std::move(load.config));
    if (!text)
        return failure("serialize error: " + text.error().message);
    return json::parse(*text);
}

CommandReply save_config(const CommandEnv& env, AppConfig config) {
    // The page sends an empty list and no window keys with every settings edit; the stored list and
    // window size must survive that. Only the list's absence makes an unreadable file an error: the
    // window size is worth keeping, not worth refusing a save for.
    const bool keeps_targets = config.fileTargets.empty();
    const bool keeps_window = !config.windowWidth && !config.windowHeight && !config.windowMinimized;
    auto saved = update_config_file(
        env.exe_path,
        [&](ConfigLoad& stored) -> std::expected<void, std::string> {
            if (stored.path.empty() || keeps_targets) {
                if (auto failed = config_load_failure(stored, ConfigLoadWording::ChangeReply))
                    return std::unexpected(std::move(*failed));
            }
            if (stored.outcome == ConfigLoadOutcome::Loaded) {
                if (keeps_targets)
                    config.fileTargets = std::move(stored.config.fileTargets);
                if (keeps_window) {
                    config.windowWidth = stored.config.windowWidth;
                    config.windowHeight = stored.config.windowHeight;
                    config.windowMinimized = stored.config.windowMinimized;
                }
            }
            stored.config = std::move(config);
            return {};
        },
        [&env](AppConfig& written, const ConfigWriteResult& write) {
            if (!write)
                return;
            AppState& state = env.state();
            {
                auto current = state.currentConfig.lock();
                const bool random = written.random;
                *current = std::move(written);
                // Set while the configuration is still locked: a pass that sees the new record also sees
                // its flag.
                *state.resyncPending.lock() = random;
            }
            state.wakeNotifier.notify_one();
        });
    if (!saved)
        return failure(std::move(saved.error()));
    return json(nullptr);
}

CommandReply add_file_targets(const CommandEnv& env, const std::vector<std::string>& paths) {
    return change_target_list(env, [&paths](std::vector<fs::path>& targets) {
        // Every entry is expanded before anything is appended.
        std::vector<fs::path> found;
        for (const std::string& entry : paths) {
            std::vector<fs::path> images = collect_image_files(target_path(entry));
            if (found.empty()) {
                found = std::move(images);
            } else {
                found.insert(found.end(), std::make_move_iterator(images.begin()),
                             std::make_move_iterator(images.end()));
            }
        }
        append_new_targets(targets, std::move(found));
    });
}

CommandReply remove_file_target(const CommandEnv& env, std::string_view path) {
    return change_target_list(env, [path](std::vector<fs::path>& targets) {
        targets = remove_matching_targets(std::move(targets), path);
    });
}

std::optional<CommandReply> dispatch_command(const CommandEnv& env, const tessel::CommandRequest& request) {
    const std::string& name = request.name;
    if (name == "load_config_for_frontend")
        return load_config_for_frontend(env.exe_path);
    if (name == "save_config") {
        auto config = config_argument(request);
        if (!config)
            return failure(std::move(config.error()));
        return save_config(env, std::move(*config));
    }
    if (name == "add_file_targets") {
        auto paths = texts_argument(request, "paths");
        if (!paths)
            return failure(std::move(paths.error()));
        return add_file_targets(env, *paths);
    }
    if (name == "remove_file_target") {
        auto path = text_argument(request, "path");
        if (!path)
            return failure(std::move(path.error()));
        return remove_file_target(env, *path);
    }
    return std::nullopt;
}

std::optional<CommandReply> dispatch_command(tessel::App& app, const tessel::CommandRequest& request) {
    const CommandEnv env{current_exe_path, [&app]() -> AppState& { return app_state(app.state()); }};
    return dispatch_command(env, request);
}

} // namespace muralto
