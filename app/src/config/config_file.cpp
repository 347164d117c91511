// Locating, reading and atomically replacing "config.json". The system calls behind it are in
// config_file_posix.cpp and config_file_win32.cpp (config_file_platform.hpp).
#include "config/config_file.hpp"
#include "config/config_file_platform.hpp"

#include "text/os_error.hpp"
#include "text/path_text.hpp"
#include "text/utf8.hpp"

#include <atomic>
#include <cctype>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace muralto {
namespace {

constexpr const char* kFileName = "config.json";

// A name in the target's folder that no other writer uses at the same time:
// "<name>.tmp-<pid>-<count>-<attempt>".
std::filesystem::path temporary_path(const std::filesystem::path& target, unsigned attempt) {
    // The counter is shared by every write in this process, so two writes running at once get
    // different names even with the same pid and attempt; for target "config.json", pid 4242,
    // counter 7 and attempt 0 the name is "config.json.tmp-4242-7-0".
    static std::atomic<unsigned> counter{0};
    std::filesystem::path name = target;
    name += ".tmp-" + std::to_string(platform::current_process_id()) + "-" + std::to_string(counter++) + "-" +
            std::to_string(attempt);
    return name;
}

// The pid of the writer that named its temporary `name` for the file named `base`, when `name` is one.
std::optional<std::uint64_t> temporary_owner(std::string_view name, std::string_view base) {
    // Takes exactly three runs of decimal digits split by single dashes and returns the first:
    // "config.json.tmp-4242-7-0" with base "config.json" gives 4242, while
    // "config.json.tmp-4242-7" or "config.json.tmp-4242-7-0.bak" gives none.
    const std::string prefix = std::string(base) + ".tmp-";
    if (!name.starts_with(prefix))
        return std::nullopt;
    name.remove_prefix(prefix.size());
    std::uint64_t pid = 0;
    for (int part = 0; part < 3; ++part) {
        std::size_t digits = 0;
        std::uint64_t value = 0;
        while (digits < name.size() && std::isdigit(static_cast<unsigned char>(name[digits]))) {
            // Stops before value * 10 + 9 could pass the 64-bit maximum, so an overlong run of
            // digits makes the name no temporary instead of wrapping.
            if (value > (std::numeric_limits<std::uint64_t>::max() - 9) / 10)
                return std::nullopt;
            value = value * 10 + static_cast<std::uint64_t>(name[digits] - '0');
            ++digits;
        }
        if (digits == 0)
            return std::nullopt;
        if (part == 0)
            pid = value;
        name.remove_prefix(digits);
        if (part < 2) {
            if (!name.starts_with('-'))
                return std::nullopt;
            name.remove_prefix(1);
        }
    }
    if (!name.empty())
        return std::nullopt;
    return pid;
}

void remove_stale_temporaries_beside(const std::filesystem::path& file) {
    std::error_code error;
    // A bare file name such as "config.json" has an empty parent, which would name no folder to
    // list; "." lists the working folder instead.
    const std::filesystem::path folder = file.parent_path().empty() ? "." : file.parent_path();
    const std::string base = text::path_text(file.filename());
    std::filesystem::directory_iterator entries(folder, error);
    // increment(error) ends the loop on a failed step instead of throwing, and a folder that
    // cannot be opened leaves error set, so the loop never runs.
    for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        const auto& entry = *entries;
        const auto owner = temporary_owner(text::path_text(entry.path().filename()), base);
        std::error_code type_error;
        // Links and anything that is not a regular file are skipped, as is an entry whose type
        // cannot be read.
        if (!owner || !entry.is_regular_file(type_error) || entry.is_symlink(type_error))
            continue;
        // A temporary whose pid belongs to a running process is kept, as that process may still be
        // writing it; if the pid has been reused, a later run removes the file.
        if (platform::process_is_running(*owner))
            continue;
        std::error_code ignored;
        std::filesystem::remove(entry.path(), ignored);
    }
}

// write_some may take fewer bytes than offered, so the rest is written in turn; a write of zero
// bytes is an error, as retrying it would loop forever.
std::expected<void, std::string> write_all(const platform::File& file, std::string_view bytes) {
    while (!bytes.empty()) {
        const auto n = platform::write_some(file, bytes);
        if (!n)
            return std::unexpected(n.error());
        if (*n == 0)
            return std::unexpected(std::string("failed to write whole buffer"));
        bytes.remove_prefix(*n);
    }
    return {};
}

// Replaces the file at `path` (not a link) with what `write` puts into a temporary sibling, which is then
// flushed to disk and renamed over it; on failure the OS error text, and no temporary file is left behind.
std::expected<void, std::string>
replace_file_atomically(const std::filesystem::path& path,
                        const std::function<std::expected<void, std::string>(const platform::File&)>& write) {
    // A rename needs only the folder's permission and would get past a file the user has write-protected;
    // refuse it as writing the file in place would.
    if (auto writable = platform::check_writable(path); !writable)
        return writable;

    std::filesystem::path temporary;
    std::optional<platform::File> file;
    // Only a name that already exists is tried again, with the next attempt number and counter
    // value, up to attempt 100 (101 tries in all); any other creation error is returned at once.
    for (unsigned attempt = 0; !file; ++attempt) {
        temporary = temporary_path(path, attempt);
        // The replacement keeps the permissions the file had.
        auto created = platform::create_new(temporary, path);
        if (created)
            file.emplace(std::move(*created));
        else if (!created.error().exists || attempt == 100)
            return std::unexpected(std::move(created.error().cause));
    }
    // Write, flush, close and rename run in this order, each only if all before it succeeded, so
    // the file is renamed into place only once its bytes are on disk. A failed close replaces the
    // result only when nothing failed earlier, so the first error is the one reported.
    auto written = write(*file);
    if (written)
        written = platform::flush(*file);
    if (auto closed = file->close(); !closed && written)
        written = closed;
    if (written)
        written = platform::rename_over(temporary, path);
    // Any failure, a failed rename included, removes the temporary, so no partial copy is left
    // beside the file.
    if (!written)
        platform::remove_file(temporary);
    return written;
}

std::string larger_than(std::uintmax_t limit) {
    return "the file is larger than " + std::to_string(limit) + " bytes";
}

} // namespace

std::expected<std::filesystem::path, ConfigLocateError> config_path(const ExePathLookup& exe_path) {
    const auto exe = exe_path();
    if (!exe) {
        return std::unexpected(
            ConfigLocateError{ConfigLocateFailure::ExePathUnavailable, text::os_error_text(exe.error())});
    }
    // A path that is only a root, or nothing, has no parent folder.
    if (exe->empty() || !exe->has_relative_path()) {
        return std::unexpected(ConfigLocateError{ConfigLocateFailure::NoParentDir, ""});
    }
    // An executable at "/opt/app/muralto" gives "/opt/app/config.json".
    return exe->parent_path() / kFileName;
}

std::expected<std::string, std::string> read_config_text(const std::filesystem::path& path) {
    const auto file = platform::open_for_reading(path);
    if (!file)
        return std::unexpected(file.error());
    std::string text;
    char buffer[8192];
    // Reads until read_some reports zero bytes, so the whole file is held in memory; the UTF-8
    // check runs only once everything has been read.
    for (;;) {
        const auto n = platform::read_some(*file, buffer);
        if (!n)
            return std::unexpected(n.error());
        if (*n == 0)
            break;
        text.append(buffer, *n);
    }
    if (!text::is_valid_utf8(text))
        return std::unexpected(std::string("stream did not contain valid UTF-8"));
    return text;
}

std::filesystem::path link_target(const std::filesystem::path& link_or_file) {
    std::filesystem::path path = link_or_file;
    // As many links as the system itself follows; a longer chain or a loop is left to the write, which
    // then fails as the system says.
    for (int hop = 0; hop < 40; ++hop) {
        std::error_code error;
        // A path whose type cannot be read, such as the missing end of a dangling link, is not a
        // link, so the chain ends there and that path is the file to create.
        if (!std::filesystem::is_symlink(path, error))
            return path;
        const auto target = std::filesystem::read_symlink(path, error);
        if (error)
            return path;
        // A relative target is resolved against the link's folder: "/etc/app/config.json" pointing
        // to "../data/c.json" becomes "/etc/app/../data/c.json".
        path = target.is_absolute() ? target : path.parent_path() / target;
    }
    return link_or_file;
}

void remove_stale_temporaries(const std::filesystem::path& path) {
    remove_stale_temporaries_beside(path);
    if (const auto target = link_target(path); target != path)
        remove_stale_temporaries_beside(target);
}

ConfigLoad load_config_at(const std::filesystem::path& path) {
    ConfigLoad load;
    load.path = path;
    // Each step sets its outcome and cause and returns at once, so config stays default_config
    // unless every step succeeds.
    if (!config_file_present(path)) {
        load.outcome = ConfigLoadOutcome::Absent;
        return load;
    }
    auto text = read_config_text(path);
    if (!text) {
        load.outcome = ConfigLoadOutcome::ReadFailed;
        load.cause = std::move(text.error());
        return load;
    }
    auto config = config_from_json(*text);
    if (!config) {
        load.outcome = ConfigLoadOutcome::ParseFailed;
        load.cause = std::move(config.error().message);
        return load;
    }
    load.outcome = ConfigLoadOutcome::Loaded;
    load.config = std::move(*config);
    return load;
}

ConfigLoad unlocated_load(ConfigLocateError error) {
    ConfigLoad load;
    load.outcome = error.failure == ConfigLocateFailure::ExePathUnavailable
                       ? ConfigLoadOutcome::ExePathUnavailable
                       : ConfigLoadOutcome::NoParentDir;
    // The path is left empty, as no file was located.
    load.cause = std::move(error.cause);
    return load;
}

ConfigLoad load_config_file(const ExePathLookup& exe_path) {
    auto path = config_path(exe_path);
    if (!path)
        return unlocated_load(std::move(path.error()));
    return load_config_at(*path);
}

std::optional<std::string> config_load_failure(const ConfigLoad& load, ConfigLoadWording wording) {
    const bool change = wording == ConfigLoadWording::ChangeReply;
    switch (load.outcome) {
    case ConfigLoadOutcome::ExePathUnavailable:
        // Only ErrorLine puts a prefix before the executable's error; LoadReply and ChangeReply
        // both give the cause alone.
        return wording == ConfigLoadWording::ErrorLine ? "failed to get current_exe: " + load.cause
                                                       : load.cause;
    case ConfigLoadOutcome::NoParentDir:
        return "failed to get exe dir";
    case ConfigLoadOutcome::ReadFailed:
        return (change ? "read error: " : "failed to read config.json: ") + load.cause;
    case ConfigLoadOutcome::ParseFailed:
        return (change ? "parse error: " : "failed to parse config.json: ") + load.cause;
    case ConfigLoadOutcome::Absent:
    case ConfigLoadOutcome::Loaded:
        break;
    }
    return std::nullopt;
}

std::expected<void, ConfigWriteError> write_config_file(const std::filesystem::path& link_or_file,
                                                        const AppConfig& config) {
    const auto text = config_to_pretty_json(config);
    // Forming the text fails only for a path that is not valid UTF-8; nothing on disk is touched
    // then.
    if (!text)
        return std::unexpected(ConfigWriteError{ConfigWriteFailure::Serialize, text.error().message});

    if (auto replaced = write_file_atomically(link_or_file, *text); !replaced) {
        return std::unexpected(ConfigWriteError{ConfigWriteFailure::Write, std::move(replaced.error())});
    }
    return {};
}

std::expected<void, std::string> write_file_atomically(const std::filesystem::path& link_or_file,
                                                       std::string_view text) {
    // The link is resolved first, so the temporary lies beside the real file and the rename
    // replaces that file, not the link.
    return replace_file_atomically(link_target(link_or_file),
                                   [text](const platform::File& file) { return write_all(file, text); });
}

std::expected<std::filesystem::path, std::string>
copy_file_atomically(const std::filesystem::path& source, const CopyTarget& target, std::uintmax_t limit) {
    // A file that says it is too large is refused before anything is read; the count while reading stops
    // one that grows past the limit meanwhile, or does not tell its size.
    std::error_code size_error;
    // A size that cannot be read skips this early refusal; the byte count in read_piece still
    // enforces the limit.
    if (const std::uintmax_t size = std::filesystem::file_size(source, size_error);
        !size_error && size > limit)
        return std::unexpected(larger_than(limit));
    const auto file = platform::open_for_reading(source);
    if (!file)
        return std::unexpected(file.error());
    std::uintmax_t copied = 0;
    const auto read_piece = [&](std::span<char> piece) -> std::expected<std::size_t, std::string> {
        auto n = platform::read_some(*file, piece);
        // copied counts the head and every later piece, so the limit covers the whole source; with
        // limit 100 and a 150-byte source that reports no size, the first read fails before target
        // is even called.
        if (n && (copied += *n) > limit)
            return std::unexpected(larger_than(limit));
        return n;
    };
    std::vector<char> buffer(kCopyPiece);
    std::size_t held = 0;
    // read_some may return less than asked, so the head is filled until the buffer is full or the
    // source ends.
    while (held < buffer.size()) {
        const auto n = read_piece(std::span(buffer).subspan(held));
        if (!n)
            return std::unexpected(n.error());
        if (*n == 0)
            break;
        held += *n;
    }
    // The target is named from the head before any temporary is created, so the temporary is made
    // beside the file the head names.
    const std::filesystem::path named = target(std::string_view(buffer.data(), held));
    auto replaced = replace_file_atomically(
        link_target(named), [&](const platform::File& out) -> std::expected<void, std::string> {
            for (std::string_view piece(buffer.data(), held); !piece.empty();) {
                if (auto written = write_all(out, piece); !written)
                    return written;
                // The whole buffer is reused for each following piece; a read of zero bytes ends
                // the copy, and a read error or a passed limit removes the temporary.
                const auto n = read_piece(buffer);
                if (!n)
                    return std::unexpected(n.error());
                piece = std::string_view(buffer.data(), *n);
            }
            return {};
        });
    if (!replaced)
        return std::unexpected(std::move(replaced.error()));
    return named;
}

std::string write_error_text(const ConfigWriteError& error) {
    return (error.failure == ConfigWriteFailure::Serialize ? "serialize error: " : "write error: ") +
           error.cause;
}

} // namespace muralto
