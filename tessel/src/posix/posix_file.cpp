// Descriptors, the regular-file open and the interrupted-call retries on POSIX.
#include "tessel/posix_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace tessel::posix {

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

Descriptor::~Descriptor() {
    if (fd_ >= 0)
        ::close(fd_);
}

int Descriptor::release() {
    return std::exchange(fd_, -1);
}

std::expected<RegularFile, NotRegularFile> open_regular_file(const char* path) {
    // Without O_NONBLOCK the open of a pipe waits for a writer; O_NOCTTY keeps a terminal from becoming
    // the process's own.
    Descriptor descriptor(::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (descriptor.get() < 0)
        return std::unexpected(NotRegularFile{NotRegularFile::Reason::OpenFailed, errno});
    // The type of what opened decides, not of what the name showed before: it may have changed since.
    struct stat info {};
    if (::fstat(descriptor.get(), &info) != 0)
        return std::unexpected(NotRegularFile{NotRegularFile::Reason::StatusFailed, errno});
    if (S_ISDIR(info.st_mode))
        return std::unexpected(NotRegularFile{NotRegularFile::Reason::Directory});
    if (!S_ISREG(info.st_mode))
        return std::unexpected(NotRegularFile{NotRegularFile::Reason::OtherType});
    return RegularFile{std::move(descriptor), static_cast<std::uint64_t>(info.st_size)};
}

std::expected<std::size_t, int> read_some(int fd, std::span<char> buffer) {
    const ssize_t n = retry_interrupted([&] { return ::read(fd, buffer.data(), buffer.size()); });
    if (n < 0)
        return std::unexpected(errno);
    return static_cast<std::size_t>(n);
}

std::expected<std::size_t, int> write_some(int fd, std::string_view bytes) {
    const ssize_t n = retry_interrupted([&] { return ::write(fd, bytes.data(), bytes.size()); });
    if (n < 0)
        return std::unexpected(errno);
    return static_cast<std::size_t>(n);
}

bool read_all(int fd, std::span<char> buffer) {
    while (!buffer.empty()) {
        const auto got = read_some(fd, buffer);
        if (!got || *got == 0)
            return false;
        buffer = buffer.subspan(*got);
    }
    return true;
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const auto moved = write_some(fd, bytes);
        if (!moved || *moved == 0)
            return false;
        bytes.remove_prefix(*moved);
    }
    return true;
}

} // namespace tessel::posix
