// The page commands: argument conversion, the steps over "config.json", the updates of AppState and
// the wake-up of the scheduler, and the error texts the page gets back.
#include "commands.hpp"

#include <bit>
#include <deque>
#include <iterator>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "config/config_lock.hpp"
#include "config/value_messages.hpp"
#include "image_files.hpp"
#include "tessel/app.hpp"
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

// Where config.json lies, or the reply for a file that cannot be located.
std::expected<fs::path, std::string> locate(const ExePathLookup& exe_path) {
    auto path = config_path(exe_path);
    if (!path)
        return std::unexpected(
            *config_load_failure(unlocated_load(std::move(path.error())), ConfigLoadWording::ChangeReply));
    return std::move(*path);
}

// The stored record for the commands that change its target list (the default when the file is
// absent), with the place it came from.
std::expected<ConfigLoad, std::string> load_stored_record(const ExePathLookup& exe_path) {
    ConfigLoad load = load_config_file(exe_path);
    if (auto failed = config_load_failure(load, ConfigLoadWording::ChangeReply))
        return std::unexpected(std::move(*failed));
    return load;
}

// Writes the record that add_file_targets or remove_file_target made, copies its list into AppState,
// wakes the scheduler and replies the whole list.
CommandReply store_target_list(const CommandEnv& env, ConfigLoad changed) {
    std::vector<fs::path>& targets = changed.config.fileTargets;
    if (auto written = write_config_file(changed.path, changed.config); !written) {
        return failure(write_error_text(written.error()));
    }
    std::vector<std::string> texts;
    texts.reserve(targets.size());
    append_target_texts(targets, texts);
    AppState& state = env.state();
    {
        auto config = state.currentConfig.lock();
        config->fileTargets = std::move(targets);
        // Signalled under the lock, so the scheduler's next copy of the configuration has the new list.
        state.wakeNotifier.notify_one();
    }
    json reply = json::array();
    auto& items = reply.get_ref<json::array_t&>();
    items.reserve(texts.size());
    for (std::string& text : texts)
        items.emplace_back(std::move(text));
    return reply;
}

// ---- arguments ----

std::string type_mismatch(const json& found, std::string_view expected) {
    return invalid_type(json_kind(found), expected);
}

// The argument under `key`, or the shell's argument error for it.
std::expected<const json*, std::string> argument(const tessel::CommandRequest& request,
                                                 std::string_view key) {
    if (request.args.is_object()) {
        if (auto found = request.args.find(key); found != request.args.end())
            return &*found;
    }
    return std::unexpected(tessel::command_args_error_text(request.name, key, "missing required key"));
}

std::expected<AppConfig, std::string> config_argument(const tessel::CommandRequest& request) {
    auto value = argument(request, "config");
    if (!value)
        return std::unexpected(std::move(value.error()));
    auto config = config_from_value(**value);
    if (!config)
        return std::unexpected(
            tessel::command_args_error_text(request.name, "config", config.error().message));
    return std::move(*config);
}

std::expected<std::string, std::string> text_argument(const tessel::CommandRequest& request,
                                                      std::string_view key) {
    auto value = argument(request, key);
    if (!value)
        return std::unexpected(std::move(value.error()));
    if (!(*value)->is_string()) {
        return std::unexpected(
            tessel::command_args_error_text(request.name, key, type_mismatch(**value, "a string")));
    }
    return (*value)->get<std::string>();
}

std::expected<std::vector<std::string>, std::string> texts_argument(const tessel::CommandRequest& request,
                                                                    std::string_view key) {
    auto value = argument(request, key);
    if (!value)
        return std::unexpected(std::move(value.error()));
    const json& list = **value;
    if (!list.is_array()) {
        return std::unexpected(
            tessel::command_args_error_text(request.name, key, type_mismatch(list, "a sequence")));
    }
    std::vector<std::string> texts;
    texts.reserve(list.size());
    for (const json& item : list) {
        if (!item.is_string()) {
            return std::unexpected(
                tessel::command_args_error_text(request.name, key, type_mismatch(item, "a string")));
        }
        texts.push_back(item.get<std::string>());
    }
    return texts;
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
    // Held until AppState has the new record, so a resize record never interleaves with the save.
    const std::lock_guard lock(config_file_mutex());
    auto path = locate(env.exe_path);
    if (!path)
        return failure(std::move(path.error()));
    // The page sends an empty list and no window keys with every settings edit; the stored list and
    // window size must survive that. Only the list's absence makes an unreadable file an error: the
    // window size is worth keeping, not worth refusing a save for.
    const bool keeps_targets = config.fileTargets.empty();
    const bool keeps_window = !config.windowWidth && !config.windowHeight && !config.windowMinimized;
    if (keeps_targets || keeps_window) {
        ConfigLoad stored = load_config_at(*path);
        if (keeps_targets) {
            if (auto failed = config_load_failure(stored, ConfigLoadWording::ChangeReply))
                return failure(std::move(*failed));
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
    }
    if (auto written = write_config_file(*path, config); !written)
        return failure(write_error_text(written.error()));
    AppState& state = env.state();
    {
        auto current = state.currentConfig.lock();
        *current = config;
        // Set while the configuration is still locked: a pass that sees the new record also sees its flag.
        *state.resyncPending.lock() = config.random;
    }
    state.wakeNotifier.notify_one();
    return json(nullptr);
}

CommandReply add_file_targets(const CommandEnv& env, const std::vector<std::string>& paths) {
    const std::lock_guard lock(config_file_mutex());
    auto record = load_stored_record(env.exe_path);
    if (!record)
        return failure(std::move(record.error()));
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
    append_new_targets(record->config.fileTargets, std::move(found));
    return store_target_list(env, std::move(*record));
}

CommandReply remove_file_target(const CommandEnv& env, std::string_view path) {
    const std::lock_guard lock(config_file_mutex());
    auto record = load_stored_record(env.exe_path);
    if (!record)
        return failure(std::move(record.error()));
    auto& targets = record->config.fileTargets;
    targets = remove_matching_targets(std::move(targets), path);
    return store_target_list(env, std::move(*record));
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
