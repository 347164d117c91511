// The operating system's side of "config.json": the few file and process calls that config_file.cpp
// needs, one definition each in config_file_posix.cpp and config_file_win32.cpp. Every failure is the OS
// error text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace muralto::platform {

// An open file: a descriptor or a HANDLE held as an integer, closed when the object goes.
class File {
  public:
    explicit File(std::intptr_t native) : native_(native) {}
    File(File&& other) noexcept : native_(std::exchange(other.native_, kClosed)) {}
    File& operator=(File&&) = delete;
    ~File() { (void)close(); }
    std::intptr_t native() const { return native_; }
    // Closes now; a late write error can surface here.
    std::expected<void, std::string> close();

  private:
    static constexpr std::intptr_t kClosed = -1;
    std::intptr_t native_;
};

std::uint64_t current_process_id();

// Whether a process with that id runs now.
bool process_is_running(std::uint64_t pid);

// Opens an existing file to read it. Whatever cannot be read to its end, as a pipe or a device, is
// refused where the system can tell.
std::expected<File, std::string> open_for_reading(const std::filesystem::path& path);

// Up to `buffer.size()` bytes; 0 at the end of the file.
std::expected<std::size_t, std::string> read_some(const File& file, std::span<char> buffer);

// Refuses a file that exists and that the user has protected against writing.
std::expected<void, std::string> check_writable(const std::filesystem::path& path);

struct CreateError {
    bool exists; // another file has the name: try another
    std::string cause;
};

// Creates `path`, which must not exist yet, to write it, with the permissions `model` has where the
// system keeps them (when `model` is a regular file).
std::expected<File, CreateError> create_new(const std::filesystem::path& path,
                                            const std::filesystem::path& model);

// Writes the start of `bytes`: how much of it went out.
std::expected<std::size_t, std::string> write_some(const File& file, std::string_view bytes);

// Makes what was written durable on disk.
std::expected<void, std::string> flush(const File& file);

// Renames `from` over `to`, replacing it.
std::expected<void, std::string> rename_over(const std::filesystem::path& from,
                                             const std::filesystem::path& to);

// Removes a file, ignoring any failure.
void remove_file(const std::filesystem::path& path);

} // namespace muralto::platform
