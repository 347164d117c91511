// The record beside config.json of the wallpaper found at start-up and of the last picture the program
// set, and the changes of the desktop wallpaper that keep it. A run that ends without putting the
// wallpaper back (a crash, kill -9, a lost display, or another instance from the same folder that is
// still showing its pictures) leaves the record, and the next start that finds the record's last picture
// on the desktop puts back the record's start-up wallpaper instead of taking the program's own picture
// for the user's.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "wallpaper/desktop_wallpaper.hpp"

namespace muralto {

inline constexpr const char* kWallpaperRecordName = "wallpaper-record.json";

struct WallpaperRecord {
    FoundWallpaper startup;
    std::string last; // the text of the last picture set

    bool operator==(const WallpaperRecord&) const = default;
};

std::string wallpaper_record_json(const WallpaperRecord& record);
// Nothing for a text that is not a record of this form.
std::optional<WallpaperRecord> wallpaper_record_from_json(std::string_view text);

// The record beside `config_file`.
std::filesystem::path wallpaper_record_path(const std::filesystem::path& config_file);

// Nothing when the file is missing, cannot be read, is larger than any record or does not parse.
std::optional<WallpaperRecord> read_wallpaper_record(const std::filesystem::path& path);

// What this run puts back at its end, given what the desktop shows now: the record's start-up wallpaper
// when the desktop still shows the record's last picture; otherwise (no record, or the user has changed
// the wallpaper since) what the desktop shows.
FoundWallpaper startup_wallpaper(const FoundWallpaper& shown, const std::optional<WallpaperRecord>& record);

// Every change of the desktop wallpaper the program makes after start-up goes through here. A change
// writes the record first, naming its picture as the last one, so that whatever ends the process
// afterwards, the next start knows the picture for the program's. The put-back at the end lets no change
// begin after it and removes the record once the wallpaper has gone back. No lock is held across a
// wallpaper call: a change in progress is a flag the end waits for, within a bound.
class WallpaperChanges {
  public:
    // Keep the record at `path`, with `startup` as the wallpaper to put back. Without it no record is
    // written (no config folder, or no wallpaper could be read at start-up).
    void keep_record(std::filesystem::path path, FoundWallpaper startup);

    // Before the wallpaper is set to `target` (a picture of the list) or put back (no target). False once
    // the put-back at the end has begun: then nothing may be set.
    bool begin_change(const std::optional<std::filesystem::path>& target);
    // After the call that begin_change allowed.
    void end_change();

    // The put-back at the end of the run: waits at most `bound` for a change in progress, lets none begin
    // afterwards, sets `saved` (when there is one) and removes the record when that succeeded.
    void put_back(const std::optional<std::filesystem::path>& saved,
                  const std::function<bool(const std::filesystem::path&)>& set,
                  std::chrono::milliseconds bound);

  private:
    void write_record(const std::string& last);

    std::mutex mutex_;
    std::condition_variable idle_;
    bool changing_ = false;
    bool ended_ = false;
    // The record's place and content; only the thread holding changing_ (or ended_) uses them.
    std::optional<std::filesystem::path> record_;
    FoundWallpaper startup_;
    std::optional<std::string> last_;
};

} // namespace muralto
