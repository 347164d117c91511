// Locating, reading and atomically replacing "config.json".
#include "config_file.hpp"

#include "os_error.hpp"
#include "text/os_error.hpp"
#include "text/path_text.hpp"
#include "text/utf8.hpp"

#include <cctype>
#include <cstdint>
#include <limits>
#include <optional>

#ifndef _WIN32 // the Windows file calls are in config_file_win32.cpp
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace muralto {
namespace {

// Joined onto the executable's folder by config_path.
constexpr const char* kFileName = "config.json";

} // namespace

#ifndef _WIN32
namespace {

std::string errno_text() {
    return os_error_text(errno);
}

// Closes a descriptor when it goes out of scope, unless released.
class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        // A negative descriptor, as left by a failed open or by close(), is never closed.
        if (fd_ >= 0)
            ::close(fd_);
    }
    int get() const { return fd_; }
    // Closes now and reports whether the close succeeded (a late write error can surface here).
    bool close() {
        const int fd = fd_;
        // Cleared before closing so the destructor does not close the number a second time,
        // whatever ::close returns.
        fd_ = -1;
        return ::close(fd) == 0;
    }

  private:
    int fd_;
};

// write may take fewer bytes than asked, so the loop goes on from where it stopped. An interrupted
// call is retried, and a return of zero is treated as a fault so the loop cannot spin forever.
bool write_all(int fd, std::string_view bytes, std::string& cause) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            cause = errno_text();
            return false;
        }
        if (n == 0) {
            cause = "failed to write whole buffer";
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// A name in the target's folder that no other writer uses at the same time.
std::filesystem::path temporary_path(const std::filesystem::path& target, unsigned attempt) {
    // The counter is shared by every call in the process and is atomic, so two threads never build
    // the same name. The pid keeps processes apart. The layout is the one temporary_owner parses.
    static std::atomic<unsigned> counter{0};
    std::filesystem::path name = target;
    name += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" +
            std::to_string(attempt);
    return name;
}

} // namespace

std::expected<std::filesystem::path, std::error_code> current_exe_path() {
    std::error_code error;
    // On Linux, /proc/self/exe is a link to the running executable.
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return std::unexpected(error);
    return path;
}

bool process_is_running(std::uint64_t pid) {
    // kill with pid 0 would signal the caller's own process group, and a value above pid_t's range
    // would wrap, so both count as not running.
    if (pid == 0 || pid > static_cast<std::uint64_t>(std::numeric_limits<pid_t>::max()))
        return false;
    // Signal 0 only checks that the process exists. EPERM means it exists but belongs to another
    // user.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

#endif

std::expected<std::filesystem::path, ConfigLocateError> config_path(const ExePathLookup& exe_path) {
    const auto exe = exe_path();
    if (!exe) {
        return std::unexpected(
            ConfigLocateError{ConfigLocateFailure::ExePathUnavailable, os_error_text(exe.error())});
    }
    // A path that is only a root, or nothing, has no parent folder.
    if (exe->empty() || !exe->has_relative_path()) {
        return std::unexpected(ConfigLocateError{ConfigLocateFailure::NoParentDir, ""});
    }
    return exe->parent_path() / kFileName;
}

#ifndef _WIN32
bool config_file_present(const std::filesystem::path& path) {
    struct stat attributes {};
    // Any stat failure counts as absent, including a dangling link and a folder that cannot be
    // searched.
    return ::stat(path.c_str(), &attributes) == 0;
}

std::expected<std::string, std::string> read_config_text(const std::filesystem::path& path) {
    // Without O_NONBLOCK the open of a pipe waits for a writer, and start-up with it.
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (file.get() < 0)
        return std::unexpected(errno_text());
    // Only a regular file is read: a pipe may never end, nor may a device.
    struct stat info {};
    if (::fstat(file.get(), &info) != 0)
        return std::unexpected(errno_text());
    // A directory gets the system's "is a directory" text rather than the generic refusal below.
    if (S_ISDIR(info.st_mode))
        return std::unexpected(os_error_text(EISDIR));
    if (!S_ISREG(info.st_mode))
        return std::unexpected(text::os_error_text("not a regular file", EINVAL));
    std::string text;
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(errno_text());
        }
        if (n == 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    // Checked on the whole text, so a multi-byte character split across two reads is not refused.
    if (!text::is_valid_utf8(text))
        return std::unexpected(std::string("stream did not contain valid UTF-8"));
    return text;
}

#endif

std::filesystem::path link_target(const std::filesystem::path& link_or_file) {
    std::filesystem::path path = link_or_file;
    // As many links as the system itself follows; a longer chain or a loop is left to the write, which
    // then fails as the system says.
    for (int hop = 0; hop < 40; ++hop) {
        std::error_code error;
        if (!std::filesystem::is_symlink(path, error))
            return path;
        const auto target = std::filesystem::read_symlink(path, error);
        if (error)
            return path;
        // A relative target is resolved against the link's folder and not normalized. For example,
        // /a/config.json pointing to ../b/c.json gives /a/../b/c.json.
        path = target.is_absolute() ? target : path.parent_path() / target;
    }
    // After 40 hops the caller's own path is returned unchanged.
    return link_or_file;
}

namespace {

// "config.json.tmp-<pid>-<count>-<attempt>" for the file named `base`, as the writers name their
// temporaries; the pid when `name` is one.
std::optional<std::uint64_t> temporary_owner(std::string_view name, std::string_view base) {
    // For example, "config.json.tmp-4242-7-0" gives 4242. "config.json.tmp-4242-7" and
    // "config.json.tmp-4242-7-0x" give nothing.
    const std::string prefix = std::string(base) + ".tmp-";
    if (!name.starts_with(prefix))
        return std::nullopt;
    name.remove_prefix(prefix.size());
    std::uint64_t pid = 0;
    for (int part = 0; part < 3; ++part) {
        std::size_t digits = 0;
        std::uint64_t value = 0;
        while (digits < name.size() && std::isdigit(static_cast<unsigned char>(name[digits]))) {
            // Stops before value * 10 + 9 could pass the uint64_t maximum, so a run of digits too
            // long for 64 bits makes the name not a temporary.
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
    // Anything after the third number means the name was not made by temporary_path.
    if (!name.empty())
        return std::nullopt;
    return pid;
}

void remove_stale_temporaries_beside(const std::filesystem::path& file) {
    std::error_code error;
    // A bare file name has an empty parent, which would not list the current folder.
    const std::filesystem::path folder = file.parent_path().empty() ? "." : file.parent_path();
    const std::string base = text::path_text(file.filename());
    std::filesystem::directory_iterator entries(folder, error);
    // A failure to open or advance the listing just ends the sweep; nothing is reported.
    for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        const auto& entry = *entries;
        const auto owner = temporary_owner(text::path_text(entry.path().filename()), base);
        std::error_code type_error;
        // Only regular files with a parsable name are candidates. A link with such a name is never
        // removed, and a type query that fails counts as not regular.
        if (!owner || !entry.is_regular_file(type_error) || entry.is_symlink(type_error))
            continue;
        // A temporary whose writer still runs is left alone, including those of this process.
        if (process_is_running(*owner))
            continue;
        std::error_code ignored;
        // A file that vanished or cannot be removed is passed over silently.
        std::filesystem::remove(entry.path(), ignored);
    }
}

} // namespace

void remove_stale_temporaries(const std::filesystem::path& path) {
    remove_stale_temporaries_beside(path);
    // Writes go to the link's target (see write_config_file), so its folder is swept too when it
    // differs.
    if (const auto target = link_target(path); target != path)
        remove_stale_temporaries_beside(target);
}

// The steps run in order and stop at the first that fails: presence, then read, then parse. An
// absent file is an outcome of its own, not a failure.
ConfigLoad load_config_at(const std::filesystem::path& path) {
    ConfigLoad load;
    load.path = path;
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
    // Every locate failure other than ExePathUnavailable is reported as NoParentDir.
    load.outcome = error.failure == ConfigLocateFailure::ExePathUnavailable
                       ? ConfigLoadOutcome::ExePathUnavailable
                       : ConfigLoadOutcome::NoParentDir;
    load.cause = std::move(error.cause);
    return load;
}

ConfigLoad load_config_file(const ExePathLookup& exe_path) {
    auto path = config_path(exe_path);
    if (!path)
        return unlocated_load(std::move(path.error()));
    return load_config_at(*path);
}

// Gives the line to show for a failed load. Absent and Loaded are not failures and give no text.
std::optional<std::string> config_load_failure(const ConfigLoad& load, ConfigLoadWording wording) {
    const bool change = wording == ConfigLoadWording::ChangeReply;
    switch (load.outcome) {
    case ConfigLoadOutcome::ExePathUnavailable:
        // Only the ErrorLine wording adds the prefix; the other wordings show the system's cause
        // alone.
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
    if (!text)
        return std::unexpected(ConfigWriteError{ConfigWriteFailure::Serialize, text.error().message});

    // The resolved target is replaced rather than the link itself, so a link to config.json stays
    // a link.
    if (auto replaced = replace_file_atomically(link_target(link_or_file), *text); !replaced) {
        return std::unexpected(ConfigWriteError{ConfigWriteFailure::Write, std::move(replaced.error())});
    }
    return {};
}

#ifndef _WIN32
std::expected<void, std::string> replace_file_atomically(const std::filesystem::path& path,
                                                         std::string_view text) {
    const auto fail = [](std::string cause) { return std::unexpected(std::move(cause)); };

    // A rename needs only the folder's permission and would get past a file the user has write-protected;
    // refuse it as writing the file in place would.
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0 && errno != ENOENT)
        return fail(errno_text());

    std::filesystem::path temporary;
    int fd = -1;
    // O_EXCL makes the open fail on any existing name, so a leftover or another writer's file is
    // never reused. Only EEXIST moves on to the next attempt, up to attempt 100.
    for (unsigned attempt = 0; fd < 0; ++attempt) {
        temporary = temporary_path(path, attempt);
        // 0666 is narrowed by the umask. fchmod below overrides it when a file already exists.
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && (errno != EEXIST || attempt == 100))
            return fail(errno_text());
    }
    FileDescriptor file(fd);
    // The replacement keeps the permissions the file had.
    struct stat existing {};
    // The mode is copied only from a regular file; 07777 keeps the permission, setuid, setgid and
    // sticky bits and drops the file type.
    if (::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
        ::fchmod(file.get(), existing.st_mode & 07777);
    }
    std::string cause;
    bool written = write_all(file.get(), text, cause);
    // The data reaches the disk before the rename, so a crash cannot leave the new name holding a
    // short file.
    if (written && ::fsync(file.get()) != 0) {
        cause = errno_text();
        written = false;
    }
    // The close is always done. Its error is kept only when nothing failed before, so the first
    // cause is the one reported.
    if (!file.close() && written) {
        cause = errno_text();
        written = false;
    }
    // rename swaps the name in one step, so readers see either the old file or the whole new one.
    if (written && ::rename(temporary.c_str(), path.c_str()) != 0) {
        cause = errno_text();
        written = false;
    }
    if (!written) {
        ::unlink(temporary.c_str());
        return fail(std::move(cause));
    }
    return {};
}

#endif

} // namespace muralto
