// The POSIX side of "config.json": the executable's path from /proc/self/exe, and descriptors for the
// reads and writes.
#include "config/config_file.hpp"
#include "config/config_file_platform.hpp"

#include "tessel/posix_file.hpp"
#include "text/os_error.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace muralto {
namespace {

// Reads errno at the moment it is called, so it must come straight after the failing system call,
// before anything else can change errno.
std::string errno_text() {
    return text::errno_text(errno);
}

// File keeps the descriptor widened to an integer; this narrows it back, and a closed File gives
// -1.
int descriptor(const platform::File& file) {
    return static_cast<int>(file.native());
}

// A read's or write's count, or the text of its errno.
std::expected<std::size_t, std::string> moved(std::expected<std::size_t, int> count) {
    // A successful count passes through unchanged; only the error number is turned into text.
    if (!count)
        return std::unexpected(text::errno_text(count.error()));
    return *count;
}

} // namespace

// /proc/self/exe is a link the kernel keeps to the running executable's file, so reading it gives
// that file's path. Failure comes back as an error code, not text.
std::expected<std::filesystem::path, std::error_code> current_exe_path() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return std::unexpected(error);
    return path;
}

// Present means stat succeeded; any stat failure, such as a denied parent folder, counts as
// absent.
bool config_file_present(const std::filesystem::path& path) {
    struct stat attributes {};
    return ::stat(path.c_str(), &attributes) == 0;
}

namespace platform {

std::expected<void, std::string> File::close() {
    if (native_ == kClosed)
        return {};
    // The exchange marks the object closed before close runs. A failed close is reported once, and
    // the destructor then finds kClosed and does nothing.
    if (::close(static_cast<int>(std::exchange(native_, kClosed))) != 0)
        return std::unexpected(errno_text());
    return {};
}

std::uint64_t current_process_id() {
    return static_cast<std::uint64_t>(::getpid());
}

bool process_is_running(std::uint64_t pid) {
    // A pid of 0 would address the caller's whole process group, and a value above pid_t's range
    // would wrap in the cast, so both count as not running.
    if (pid == 0 || pid > static_cast<std::uint64_t>(std::numeric_limits<pid_t>::max()))
        return false;
    // Signal 0 only checks that the target exists and sends nothing. EPERM means the process
    // exists but may not be signalled by this user.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

std::expected<File, std::string> open_for_reading(const std::filesystem::path& path) {
    // Only a regular file is read: a pipe may never end, nor may a device, and the open of a pipe must
    // not hold start-up until a writer comes.
    auto opened = tessel::posix::open_regular_file(path.c_str());
    if (!opened) {
        switch (opened.error().reason) {
        case tessel::posix::NotRegularFile::Reason::OpenFailed:
        case tessel::posix::NotRegularFile::Reason::StatusFailed:
            return std::unexpected(text::errno_text(opened.error().error));
        // A directory gets the system's own "is a directory" text; any other type that is not a
        // regular file falls through to the generic message below.
        case tessel::posix::NotRegularFile::Reason::Directory:
            return std::unexpected(text::errno_text(EISDIR));
        case tessel::posix::NotRegularFile::Reason::OtherType:
            break;
        }
        return std::unexpected(text::os_error_text("not a regular file", EINVAL));
    }
    // release hands the descriptor over to File, so only File will close it.
    return File(opened->descriptor.release());
}

std::expected<std::size_t, std::string> read_some(const File& file, std::span<char> buffer) {
    return moved(tessel::posix::read_some(descriptor(file), buffer));
}

std::expected<void, std::string> check_writable(const std::filesystem::path& path) {
    // AT_EACCESS checks against the effective ids. ENOENT passes because a missing file is about
    // to be created; any other failure is reported.
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0 && errno != ENOENT)
        return std::unexpected(errno_text());
    return {};
}

std::expected<File, CreateError> create_new(const std::filesystem::path& path,
                                            const std::filesystem::path& model) {
    // A failed open gives -1, which equals kClosed, so the destructor does not close it. O_EXCL
    // makes a taken name fail with EEXIST, and O_CLOEXEC keeps the descriptor out of child
    // processes.
    File file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (file.native() < 0)
        return std::unexpected(CreateError{errno == EEXIST, errno_text()});
    struct stat existing {};
    // The mask keeps the permission bits, including setuid, setgid and sticky. fchmod's result is
    // not checked, so the file keeps its 0666-less-umask mode whenever the model is missing, not
    // regular or the change fails.
    if (::stat(model.c_str(), &existing) == 0 && S_ISREG(existing.st_mode))
        ::fchmod(descriptor(file), existing.st_mode & 07777);
    return file;
}

std::expected<std::size_t, std::string> write_some(const File& file, std::string_view bytes) {
    return moved(tessel::posix::write_some(descriptor(file), bytes));
}

std::expected<void, std::string> flush(const File& file) {
    if (::fsync(descriptor(file)) != 0)
        return std::unexpected(errno_text());
    return {};
}

std::expected<void, std::string> rename_over(const std::filesystem::path& from,
                                             const std::filesystem::path& to) {
    // rename replaces `to` in a single step when both names are on the same file system.
    if (::rename(from.c_str(), to.c_str()) != 0)
        return std::unexpected(errno_text());
    return {};
}

// unlink's result is discarded on purpose.
void remove_file(const std::filesystem::path& path) {
    ::unlink(path.c_str());
}

} // namespace platform
} // namespace muralto
