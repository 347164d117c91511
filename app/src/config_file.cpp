// Locating, reading and atomically replacing "config.json".
#include "config_file.hpp"

#include "os_error.hpp"
#include "text/utf8.hpp"

#ifndef _WIN32 // the Windows file calls are in config_file_win32.cpp
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace muralto {
namespace {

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
        if (fd_ >= 0)
            ::close(fd_);
    }
    int get() const { return fd_; }
    // Closes now and reports whether the close succeeded (a late write error can surface here).
    bool close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

  private:
    int fd_;
};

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
    static std::atomic<unsigned> counter{0};
    std::filesystem::path name = target;
    name += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" +
            std::to_string(attempt);
    return name;
}

} // namespace

std::expected<std::filesystem::path, std::error_code> current_exe_path() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return std::unexpected(error);
    return path;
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
    return ::stat(path.c_str(), &attributes) == 0;
}

std::expected<std::string, std::string> read_config_text(const std::filesystem::path& path) {
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0)
        return std::unexpected(errno_text());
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
    if (!text::is_valid_utf8(text))
        return std::unexpected(std::string("stream did not contain valid UTF-8"));
    return text;
}

#endif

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

ConfigLoad load_config_file(const ExePathLookup& exe_path) {
    auto path = config_path(exe_path);
    if (!path) {
        ConfigLoad load;
        load.outcome = path.error().failure == ConfigLocateFailure::ExePathUnavailable
                           ? ConfigLoadOutcome::ExePathUnavailable
                           : ConfigLoadOutcome::NoParentDir;
        load.cause = std::move(path.error().cause);
        return load;
    }
    return load_config_at(*path);
}

std::expected<void, ConfigWriteError> write_config_file(const std::filesystem::path& link_or_file,
                                                        const AppConfig& config) {
    const auto text = config_to_pretty_json(config);
    if (!text)
        return std::unexpected(ConfigWriteError{ConfigWriteFailure::Serialize, text.error().message});

    // A link stays a link: the file it leads to is the one replaced, as writing in place would do.
    std::filesystem::path path = link_or_file;
    std::error_code link_error;
    if (std::filesystem::is_symlink(link_or_file, link_error)) {
        auto resolved = std::filesystem::canonical(link_or_file, link_error);
        if (!link_error)
            path = std::move(resolved);
    }
    if (auto replaced = replace_file_atomically(path, *text); !replaced) {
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
    for (unsigned attempt = 0; fd < 0; ++attempt) {
        temporary = temporary_path(path, attempt);
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && (errno != EEXIST || attempt == 100))
            return fail(errno_text());
    }
    FileDescriptor file(fd);
    // The replacement keeps the permissions the file had.
    struct stat existing {};
    if (::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
        ::fchmod(file.get(), existing.st_mode & 07777);
    }
    std::string cause;
    bool written = write_all(file.get(), text, cause);
    if (written && ::fsync(file.get()) != 0) {
        cause = errno_text();
        written = false;
    }
    if (!file.close() && written) {
        cause = errno_text();
        written = false;
    }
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
