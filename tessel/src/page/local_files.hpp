// The local-file protocol's logic: the file a request names, and opening it to be served. The address
// carries the whole absolute path as one percent-encoded component after the host ("/%2Ftmp%2Fa%20b.png").
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace tessel {

// Nothing for a bad escape, a NUL or a path that is not absolute. On Windows the component is a whole
// Windows path ("/C%3A%5Cdir%5Ca.png"), in UTF-8, with its drive or share.
std::optional<std::filesystem::path> local_file_for(std::string_view request_path);

// A file open for reading, with its size when it was opened. Owns the handle until released.
class OpenFile {
  public:
#ifdef _WIN32
    using Handle = void*; // a HANDLE
#else
    using Handle = int;
#endif
    OpenFile(Handle handle, std::uint64_t size) : handle_(handle), size_(size) {}
    OpenFile(OpenFile&& other) noexcept : handle_(other.release()), size_(other.size_) {}
    OpenFile& operator=(OpenFile&&) = delete;
    ~OpenFile();

    Handle get() const {
        return handle_;
    }
    std::uint64_t size() const {
        return size_;
    }
    // Hands the handle over; the caller closes it.
    Handle release();

  private:
    Handle handle_;
    std::uint64_t size_;
};

// Only a regular file is served (links followed): a pipe, a device or a folder is not found. The open
// itself never waits on a special file, so a pipe among the user's pictures cannot stall the caller.
std::optional<OpenFile> open_regular_file(const std::filesystem::path& file);

} // namespace tessel
