// POSIX files taken as outside input: a descriptor that closes itself, opening a path only when it names a
// regular file (never waiting on a pipe or device), and reads and writes repeated when a signal cuts them.
#pragma once

#include <cerrno>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

namespace tessel::posix {

// Owns one descriptor and closes it; move-only.
class Descriptor {
  public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
    Descriptor& operator=(Descriptor&& other) noexcept;
    ~Descriptor();

    int get() const { return fd_; }
    // Hands the descriptor over; the caller closes it.
    int release();

  private:
    int fd_ = -1;
};

// A regular file open for reading, with its size when it was opened.
struct RegularFile {
    Descriptor descriptor;
    std::uint64_t size = 0;
};

// Why a path was not opened as a regular file.
struct NotRegularFile {
    enum class Reason {
        OpenFailed,   // `error` is the open's errno (a dangling link: ENOENT, a link loop: ELOOP)
        StatusFailed, // `error` is fstat's errno
        Directory,
        OtherType, // a pipe, a socket or a device
    };
    Reason reason;
    int error = 0;
};

// Opens `path` for reading, links followed, and keeps it only when it is a regular file. The open itself
// never waits: a pipe without a writer or a device is refused at once. The descriptor is left
// non-blocking, which changes nothing for a regular file.
std::expected<RegularFile, NotRegularFile> open_regular_file(const char* path);

// Calls `call` again for as long as it fails with EINTR (returns a negative value and sets errno to
// EINTR), and returns its first other result.
template <typename Call> auto retry_interrupted(Call&& call) {
    for (;;) {
        const auto result = call();
        if (!(result < 0 && errno == EINTR))
            return result;
    }
}

// One read or write, repeated when a signal interrupted it: the count it moved, or errno.
std::expected<std::size_t, int> read_some(int fd, std::span<char> buffer);
std::expected<std::size_t, int> write_some(int fd, std::string_view bytes);

// Fills `buffer` whole: false when a read fails or the file ends first.
bool read_all(int fd, std::span<char> buffer);
// Writes all of `bytes`: false when a write fails or moves nothing.
bool write_all(int fd, std::string_view bytes);

} // namespace tessel::posix
