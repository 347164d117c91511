// "config.json" beside the executable: where it lies, and loading and writing it whole. Every use
// locates and reads the file afresh; nothing is cached.
//
// Users call load_config_file (or load_config_at when they already located the file), report a failed
// load in their own words through config_load_failure, and write with write_config_file.
#pragma once

#include "config/config.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace muralto {

// The full path of the running executable, or the OS error that prevented finding it.
using ExePathLookup = std::function<std::expected<std::filesystem::path, std::error_code>()>;

// The real lookup (/proc/self/exe); tests pass their own.
std::expected<std::filesystem::path, std::error_code> current_exe_path();

enum class ConfigLocateFailure {
    ExePathUnavailable, // cause: the OS error text
    NoParentDir,        // no cause
};

struct ConfigLocateError {
    ConfigLocateFailure failure;
    std::string cause;
};

// The executable's folder joined with "config.json".
std::expected<std::filesystem::path, ConfigLocateError>
config_path(const ExePathLookup& exe_path = current_exe_path);

// Present when the file's attributes can be read (a folder of that name counts), absent on any failure.
bool config_file_present(const std::filesystem::path& path);

// The whole file as text; the OS error text when it cannot be opened or read, or
// "stream did not contain valid UTF-8".
std::expected<std::string, std::string> read_config_text(const std::filesystem::path& path);

// Which row of the load rule happened. Steps run in this order and stop at the first failure.
enum class ConfigLoadOutcome {
    ExePathUnavailable, // cause: OS error text
    NoParentDir,        // no cause
    Absent,             // config is default_config; nothing was written
    ReadFailed,         // cause: OS error text
    ParseFailed,        // cause: the reader's message with its line and column
    Loaded,             // config is the file's record
};

struct ConfigLoad {
    ConfigLoadOutcome outcome = ConfigLoadOutcome::Absent;
    std::string cause;
    std::filesystem::path path; // where config.json lies; empty when it could not be located
    AppConfig config;           // default_config unless Loaded
};

// Locate, test presence, read and parse.
ConfigLoad load_config_file(const ExePathLookup& exe_path = current_exe_path);

// Test presence, read and parse at a path already located.
ConfigLoad load_config_at(const std::filesystem::path& path);

// What load_config_file returns for a file that cannot be located.
ConfigLoad unlocated_load(ConfigLocateError error);

// The words a failed load is reported in; they differ in the prefixes alone.
enum class ConfigLoadWording {
    ErrorLine,   // standard-error lines and fatal stops: "failed to read config.json: ", "failed to
                 // parse config.json: ", "failed to get current_exe: " before the executable's error
    LoadReply,   // load_config_for_frontend's reply: as ErrorLine, but the executable's error alone
    ChangeReply, // the replies of the commands that change the stored record: "read error: ",
                 // "parse error: ", the executable's error alone
};

// The one line that reports a failed load: none for Absent and Loaded, where every user goes on with
// load.config. "failed to get exe dir" reads the same in every wording.
std::optional<std::string> config_load_failure(const ConfigLoad& load, ConfigLoadWording wording);

enum class ConfigWriteFailure {
    Serialize, // the record cannot be formed as text (cause: the writer's message)
    Write,     // the file cannot be written (cause: OS error text)
};

struct ConfigWriteError {
    ConfigWriteFailure failure;
    std::string cause;
};

// Replaces the file whole with the pretty form of the record: written to a temporary file in the same
// folder, flushed to disk and renamed over it, so a failed write leaves the earlier content in place.
// A file the process may not write is refused, as writing it in place would be; a link is followed, so
// the file it leads to is the one replaced.
std::expected<void, ConfigWriteError> write_config_file(const std::filesystem::path& path,
                                                        const AppConfig& config);

// Replaces the file whole with `text` as write_config_file does (a temporary sibling flushed and renamed
// over it, links followed); on failure the OS error text, and the earlier content stays.
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& link_or_file,
                                                       std::string_view text);

// The most a copy holds in memory at once: its head (below), then each piece on its way.
inline constexpr std::size_t kCopyPiece = 64 * 1024;

// Names the copy's file after its first bytes (the whole source when it is shorter than kCopyPiece).
using CopyTarget = std::function<std::filesystem::path(std::string_view head)>;

// Replaces the file that `target` names with a copy of `source` as write_file_atomically does (links
// followed), read and written a piece at a time; the path `target` named, or on failure the OS error text
// (or that the source is larger than `limit` bytes, also when it grows past them while it is read), and
// the earlier content stays. Only a file that can be read to its end is copied.
std::expected<std::filesystem::path, std::string>
copy_file_atomically(const std::filesystem::path& source, const CopyTarget& target, std::uintmax_t limit);

// A failed write in the words its users report it in: "serialize error: " or "write error: " and the cause.
std::string write_error_text(const ConfigWriteError& error);

// The file a write through `link_or_file` replaces: the end of its chain of links, whether or not that
// file exists yet (a dangling link names the file to create); `link_or_file` itself when it is no link.
std::filesystem::path link_target(const std::filesystem::path& link_or_file);

// Removes what an interrupted write left beside the file (and beside the file its links lead to): the
// writers' own temporaries ("config.json.tmp-<pid>-<n>-<attempt>", regular files) whose process is no
// longer running. Nothing else is touched; failures are ignored, as the next start tries again.
void remove_stale_temporaries(const std::filesystem::path& path);

} // namespace muralto
