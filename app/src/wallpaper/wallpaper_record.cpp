// The start-up record's form and file, and the wallpaper changes that keep it.
#include "wallpaper/wallpaper_record.hpp"

#include <nlohmann/json.hpp>

#include <system_error>
#include <utility>

#include "config/config_file.hpp"
#include "error_line.hpp"
#include "scheduler.hpp"
#include "text/path_text.hpp"

namespace muralto {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A record holds two paths and two settings; anything much larger is not one of ours.
constexpr std::uintmax_t kLargestRecord = 64 * 1024;

const std::string* string_at(const json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string())
        return nullptr;
    return found->get_ptr<const std::string*>();
}

} // namespace

std::string wallpaper_record_json(const WallpaperRecord& record) {
    json settings = json::array();
    for (const auto& [name, value] : record.startup.settings)
        settings.push_back(json::array({name, value}));
    const json object = {
        {"startup", {{"text", record.startup.text}, {"settings", std::move(settings)}}},
        {"last", record.last},
    };
    // Texts that are not valid UTF-8 would stop the writer; replaced, they no longer match anything.
    return object.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

std::optional<WallpaperRecord> wallpaper_record_from_json(std::string_view text) {
    const json object = json::parse(text, nullptr, false);
    if (!object.is_object())
        return std::nullopt;
    const auto startup = object.find("startup");
    const std::string* last = string_at(object, "last");
    if (startup == object.end() || !startup->is_object() || !last)
        return std::nullopt;
    const std::string* startup_text = string_at(*startup, "text");
    const auto settings = startup->find("settings");
    if (!startup_text || settings == startup->end() || !settings->is_array())
        return std::nullopt;
    WallpaperRecord record{{*startup_text, {}}, *last};
    for (const json& setting : *settings) {
        if (!setting.is_array() || setting.size() != 2 || !setting[0].is_string() || !setting[1].is_string())
            return std::nullopt;
        record.startup.settings.emplace_back(setting[0].get<std::string>(), setting[1].get<std::string>());
    }
    return record;
}

fs::path wallpaper_record_path(const fs::path& config_file) {
    return config_file.parent_path() / kWallpaperRecordName;
}

std::optional<WallpaperRecord> read_wallpaper_record(const fs::path& path) {
    std::error_code error;
    const std::uintmax_t size = fs::file_size(path, error);
    if (error || size > kLargestRecord)
        return std::nullopt;
    const auto text = read_config_text(path);
    if (!text || text->size() > kLargestRecord)
        return std::nullopt;
    return wallpaper_record_from_json(*text);
}

FoundWallpaper startup_wallpaper(const FoundWallpaper& shown, const std::optional<WallpaperRecord>& record) {
    if (record && same_target_path(text::path_from_utf8(record->last), text::path_from_utf8(shown.text)))
        return record->startup;
    return shown;
}

void WallpaperChanges::keep_record(fs::path path, FoundWallpaper startup) {
    const std::lock_guard lock(mutex_);
    record_ = std::move(path);
    startup_ = std::move(startup);
}

bool WallpaperChanges::begin_change(const std::optional<fs::path>& target) {
    {
        const std::lock_guard lock(mutex_);
        if (ended_)
            return false;
        changing_ = true;
    }
    if (target) {
        last_ = text::path_text(*target);
        write_record(*last_);
    }
    return true;
}

void WallpaperChanges::end_change() {
    // Another instance from this folder that ended meanwhile removed the record after putting the
    // wallpaper back; this one's picture is on the desktop again, so the record must be too.
    if (record_ && last_) {
        std::error_code error;
        if (!fs::exists(*record_, error) && !error)
            write_record(*last_);
    }
    {
        const std::lock_guard lock(mutex_);
        changing_ = false;
    }
    idle_.notify_all();
}

void WallpaperChanges::put_back(const std::optional<fs::path>& saved,
                                const std::function<bool(const fs::path&)>& set,
                                std::chrono::milliseconds bound) {
    bool idle = false;
    {
        std::unique_lock lock(mutex_);
        idle = idle_.wait_for(lock, bound, [this] { return !changing_; });
        ended_ = true;
    }
    if (!saved)
        return;
    // A change that has not ended within the bound is left to itself: the wallpaper still goes back, and
    // the record stays for the next start in case that change lands afterwards.
    if (set(*saved) && idle && record_) {
        std::error_code ignored;
        fs::remove(*record_, ignored);
    }
}

void WallpaperChanges::write_record(const std::string& last) {
    if (!record_)
        return;
    if (auto written = write_file_atomically(*record_, wallpaper_record_json({startup_, last})); !written)
        print_error_line("failed to record the wallpaper found at start-up: " + written.error());
}

} // namespace muralto
