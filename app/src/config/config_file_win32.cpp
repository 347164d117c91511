// The Windows side of "config.json": the executable's path from GetModuleFileNameW, and the file read and
// replaced through wide-character calls, so that any folder name the system allows works.
#include "config/config_file.hpp"
#include "config/config_file_platform.hpp"

#include <windows.h>

#include <string>

#include "text/os_error.hpp"

namespace muralto {
namespace {

// Reads GetLastError at the moment it is called, so it must follow the failing call directly.
std::string last_error_text() {
    return text::system_error_text(GetLastError());
}

// Turns the integer that File stores back into the handle it came from.
HANDLE handle(const platform::File& file) {
    return reinterpret_cast<HANDLE>(file.native());
}

// ReadFile and WriteFile take a DWORD count: a longer span goes in more than one call.
DWORD chunk_of(std::size_t size) {
    // For example, a span of 0x30000000 bytes is offered as 0x10000000. The call reports at most
    // that many bytes, and the rest waits for a later call.
    return size > 0x10000000 ? 0x10000000 : static_cast<DWORD>(size);
}

// Wraps a handle in a File at once, so every later return path closes it.
platform::File file_of(HANDLE handle) {
    return platform::File(reinterpret_cast<std::intptr_t>(handle));
}

} // namespace

// The buffer starts at MAX_PATH characters and doubles while results fill it: 260, 520, 1040 and
// so on up to 33280. That is the first size at or above 0x8000, and a result that still fills it
// fails with ERROR_INSUFFICIENT_BUFFER.
std::expected<std::filesystem::path, std::error_code> current_exe_path() {
    // The path may be longer than MAX_PATH; a result that fills the buffer may have been cut short.
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        SetLastError(ERROR_SUCCESS);
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        // A length of 0 is the call's failure; its error number becomes a system error code.
        if (length == 0) {
            return std::unexpected(std::error_code(static_cast<int>(GetLastError()), std::system_category()));
        }
        // A length below the buffer size means the path fit with its terminator. The resize drops
        // the unused trailing characters.
        if (length < buffer.size()) {
            buffer.resize(length);
            return std::filesystem::path(std::move(buffer));
        }
        if (buffer.size() >= 0x8000) {
            return std::unexpected(std::error_code(ERROR_INSUFFICIENT_BUFFER, std::system_category()));
        }
        buffer.resize(buffer.size() * 2);
    }
}

// Any failure to read the attributes, not only a missing file, counts as absent.
bool config_file_present(const std::filesystem::path& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

namespace platform {

std::expected<void, std::string> File::close() {
    if (native_ == kClosed)
        return {};
    // As on POSIX, the handle is marked closed before CloseHandle runs, so a second close does
    // nothing.
    if (!CloseHandle(reinterpret_cast<HANDLE>(std::exchange(native_, kClosed))))
        return std::unexpected(last_error_text());
    return {};
}

std::uint64_t current_process_id() {
    return GetCurrentProcessId();
}

bool process_is_running(std::uint64_t pid) {
    // Windows process ids are 32-bit, so a larger value cannot name a process.
    if (pid > 0xFFFFFFFFu)
        return false;
    // SYNCHRONIZE is the only right needed, because the handle is only waited on.
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr)
        return GetLastError() == ERROR_ACCESS_DENIED; // there, but another user's
    // A process handle is signalled once the process has exited, so a zero-length wait that times
    // out means the process is still running.
    const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return running;
}

std::expected<File, std::string> open_for_reading(const std::filesystem::path& path) {
    const HANDLE file =
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return std::unexpected(last_error_text());
    // Wrapped before the type check so that the early return below closes the handle.
    platform::File opened = file_of(file);
    // Only a file on a disk is read: a pipe may never end, nor may a device.
    if (GetFileType(file) != FILE_TYPE_DISK)
        return std::unexpected(text::os_error_text("not a regular file", ERROR_INVALID_PARAMETER));
    return opened;
}

std::expected<std::size_t, std::string> read_some(const File& file, std::span<char> buffer) {
    DWORD read = 0;
    // ReadFile runs synchronously with no OVERLAPPED; a count of 0 with success marks the end of
    // the file.
    if (!ReadFile(handle(file), buffer.data(), chunk_of(buffer.size()), &read, nullptr))
        return std::unexpected(last_error_text());
    return read;
}

std::expected<void, std::string> check_writable(const std::filesystem::path& path) {
    // Only the read-only attribute is looked at. A missing file, or any failure to read the
    // attributes, passes.
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0)
        return std::unexpected(text::system_error_text(ERROR_ACCESS_DENIED));
    return {};
}

// The model is not used here: the new file gets default attributes and security.
std::expected<File, CreateError> create_new(const std::filesystem::path& path, const std::filesystem::path&) {
    const HANDLE file =
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return std::unexpected(CreateError{error == ERROR_FILE_EXISTS, text::system_error_text(error)});
    }
    return file_of(file);
}

std::expected<std::size_t, std::string> write_some(const File& file, std::string_view bytes) {
    DWORD written = 0;
    if (!WriteFile(handle(file), bytes.data(), chunk_of(bytes.size()), &written, nullptr))
        return std::unexpected(last_error_text());
    return written;
}

std::expected<void, std::string> flush(const File& file) {
    if (!FlushFileBuffers(handle(file)))
        return std::unexpected(last_error_text());
    return {};
}

std::expected<void, std::string> rename_over(const std::filesystem::path& from,
                                             const std::filesystem::path& to) {
    // MOVEFILE_REPLACE_EXISTING lets the target exist. MOVEFILE_WRITE_THROUGH makes the call
    // return only after the move has been flushed to disk.
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return std::unexpected(last_error_text());
    return {};
}

void remove_file(const std::filesystem::path& path) {
    // DeleteFileW's result is discarded on purpose.
    DeleteFileW(path.c_str());
}

} // namespace platform
} // namespace muralto
