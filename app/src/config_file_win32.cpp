// The Windows side of "config.json": the executable's path from GetModuleFileNameW, and the file read and
// replaced through wide-character calls, so that any folder name the system allows works.
#include "config_file.hpp"

#include <windows.h>

#include <atomic>
#include <string>

#include "os_error.hpp"
#include "text/utf8.hpp"

namespace muralto {
namespace {

std::string last_error_text() {
    return os_error_text(std::error_code(static_cast<int>(GetLastError()), std::system_category()));
}

class Handle {
  public:
    explicit Handle(HANDLE handle) : handle_(handle) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (valid())
            CloseHandle(handle_);
    }
    // Only INVALID_HANDLE_VALUE counts as empty. A null handle, as OpenProcess returns on failure,
    // would count as valid here.
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return handle_; }
    // Closes now and reports whether the close succeeded.
    bool close() {
        const HANDLE handle = handle_;
        handle_ = INVALID_HANDLE_VALUE;
        return CloseHandle(handle) != 0;
    }

  private:
    HANDLE handle_;
};

bool write_all(HANDLE file, std::string_view bytes, std::string& cause) {
    while (!bytes.empty()) {
        // WriteFile takes a DWORD length, so large texts go in pieces of at most 0x10000000 bytes.
        const DWORD chunk = bytes.size() > 0x10000000 ? 0x10000000 : static_cast<DWORD>(bytes.size());
        DWORD written = 0;
        if (!WriteFile(file, bytes.data(), chunk, &written, nullptr)) {
            cause = last_error_text();
            return false;
        }
        if (written == 0) {
            cause = "failed to write whole buffer";
            return false;
        }
        bytes.remove_prefix(written);
    }
    return true;
}

// The same layout as the POSIX names, so temporary_owner reads the pid from either.
std::filesystem::path temporary_path(const std::filesystem::path& target, unsigned attempt) {
    static std::atomic<unsigned> counter{0};
    std::filesystem::path name = target;
    name += L".tmp-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(counter++) + L"-" +
            std::to_wstring(attempt);
    return name;
}

} // namespace

std::expected<std::filesystem::path, std::error_code> current_exe_path() {
    // The path may be longer than MAX_PATH; a result that fills the buffer may have been cut short.
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        // Cleared first so an error code read afterwards belongs to this call.
        SetLastError(ERROR_SUCCESS);
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            return std::unexpected(std::error_code(static_cast<int>(GetLastError()), std::system_category()));
        }
        // A length below the buffer size means the path fit. A result that fills it, for example
        // 260 characters in a 260-character buffer, may be cut, so the buffer doubles and the call
        // is repeated.
        if (length < buffer.size()) {
            buffer.resize(length);
            return std::filesystem::path(std::move(buffer));
        }
        // Growth stops once the buffer holds 0x8000 characters, and the path counts as
        // unavailable.
        if (buffer.size() >= 0x8000) {
            return std::unexpected(std::error_code(ERROR_INSUFFICIENT_BUFFER, std::system_category()));
        }
        buffer.resize(buffer.size() * 2);
    }
}

bool process_is_running(std::uint64_t pid) {
    // Windows process ids are 32-bit DWORDs, so a larger number cannot name a running process.
    if (pid > 0xFFFFFFFFu)
        return false;
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr)
        return GetLastError() == ERROR_ACCESS_DENIED; // there, but another user's
    // A process handle is signalled once the process ends, so a zero-wait timeout means it is
    // still running.
    const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return running;
}

bool config_file_present(const std::filesystem::path& path) {
    // Any failure to read the attributes, not only a missing file, counts as absent.
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::expected<std::string, std::string> read_config_text(const std::filesystem::path& path) {
    // The share flags let other programs read, write, rename or delete the file while it is open.
    // Unlike the POSIX reader, the type of the file is not checked.
    Handle file(CreateFileW(path.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid())
        return std::unexpected(last_error_text());
    std::string text;
    char buffer[8192];
    for (;;) {
        DWORD read = 0;
        if (!ReadFile(file.get(), buffer, sizeof buffer, &read, nullptr))
            return std::unexpected(last_error_text());
        if (read == 0)
            break;
        text.append(buffer, read);
    }
    if (!text::is_valid_utf8(text))
        return std::unexpected(std::string("stream did not contain valid UTF-8"));
    return text;
}

std::expected<void, std::string> replace_file_atomically(const std::filesystem::path& path,
                                                         std::string_view text) {
    const auto fail = [](std::string cause) { return std::unexpected(std::move(cause)); };

    // A rename would get past a file the user made read-only; refuse it as writing in place would.
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        return fail(os_error_text(std::error_code(ERROR_ACCESS_DENIED, std::system_category())));
    }

    std::filesystem::path temporary;
    HANDLE raw = INVALID_HANDLE_VALUE;
    for (unsigned attempt = 0; raw == INVALID_HANDLE_VALUE; ++attempt) {
        temporary = temporary_path(path, attempt);
        // CREATE_NEW fails on an existing name and sharing is 0, so no one else can open the
        // temporary while it is written. Only ERROR_FILE_EXISTS leads to another name, up to
        // attempt 100.
        raw = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                          nullptr);
        if (raw == INVALID_HANDLE_VALUE && (GetLastError() != ERROR_FILE_EXISTS || attempt == 100)) {
            return fail(last_error_text());
        }
    }
    Handle file(raw);
    std::string cause;
    bool written = write_all(file.get(), text, cause);
    // The data is flushed before the move, so the replaced name never points at unwritten data.
    if (written && !FlushFileBuffers(file.get())) {
        cause = last_error_text();
        written = false;
    }
    if (!file.close() && written) {
        cause = last_error_text();
        written = false;
    }
    // MOVEFILE_WRITE_THROUGH returns only after the move is on disk. MOVEFILE_REPLACE_EXISTING
    // lets it overwrite the old file.
    if (written &&
        !MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        cause = last_error_text();
        written = false;
    }
    if (!written) {
        // The temporary is removed on every failure after it was created.
        DeleteFileW(temporary.c_str());
        return fail(std::move(cause));
    }
    return {};
}

} // namespace muralto
