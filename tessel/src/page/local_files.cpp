// Decoding the local-file protocol's request path into a file path, and opening the file it names.
#include "page/local_files.hpp"

#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>

#include "tessel/posix_file.hpp"
#endif

#include "text/percent.hpp"
#include "text/utf8.hpp"

namespace tessel {

#ifdef _WIN32
namespace {

// After the address's own "/", a whole path with its drive ("C:\dir\a.png") or share
// ("\\server\share\a.png"); never one relative to the current drive or folder, and never a device or
// verbatim name (starting "\\." or "\\?"), which names more than files.
std::optional<std::filesystem::path> windows_file_for(std::string_view decoded) {
    if (decoded.starts_with('/'))
        decoded.remove_prefix(1);
    if (decoded.empty())
        return std::nullopt;
    if (!text::is_valid_utf8(decoded))
        return std::nullopt;
    std::wstring wide = text::wide_from_utf8(decoded);
    auto separator = [&](std::size_t i) { return i < wide.size() && (wide[i] == L'\\' || wide[i] == L'/'); };
    const bool drive = wide.size() > 2 &&
                       ((wide[0] >= L'A' && wide[0] <= L'Z') || (wide[0] >= L'a' && wide[0] <= L'z')) &&
                       wide[1] == L':' && separator(2);
    bool share = false;
    if (separator(0) && separator(1) && wide.size() > 2 && wide[2] != L'.' && wide[2] != L'?' &&
        !separator(2)) {
        // "\\server\share\...": a server name, then a share name.
        std::size_t i = 2;
        while (i < wide.size() && !separator(i))
            ++i;
        const std::size_t share_start = i + 1;
        std::size_t j = share_start;
        while (j < wide.size() && !separator(j))
            ++j;
        share = separator(i) && j > share_start;
    }
    if (!drive && !share)
        return std::nullopt;
    return std::filesystem::path(std::move(wide));
}

} // namespace
#endif

std::optional<std::filesystem::path> local_file_for(std::string_view request_path) {
    auto decoded_or = text::percent_decode(request_path);
    if (!decoded_or)
        return std::nullopt;
    std::string& decoded = *decoded_or;
#ifdef _WIN32
    return windows_file_for(decoded);
#else
    // The address's own "/" after the host comes before the encoded path's leading "/".
    if (decoded.starts_with("//"))
        decoded.erase(0, 1);
    if (!decoded.starts_with('/'))
        return std::nullopt;
    return std::filesystem::path(decoded);
#endif
}

#ifdef _WIN32

OpenFile::~OpenFile() {
    if (handle_ != INVALID_HANDLE_VALUE)
        CloseHandle(handle_);
}

OpenFile::Handle OpenFile::release() {
    Handle handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return handle;
}

std::optional<OpenFile> open_regular_file(const std::filesystem::path& file) {
    // Without FILE_FLAG_BACKUP_SEMANTICS a folder does not open; a pipe or device does, so the type
    // of what opened decides.
    HANDLE handle =
        CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return std::nullopt;
    OpenFile opened(handle, 0);
    LARGE_INTEGER size{};
    if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileSizeEx(handle, &size))
        return std::nullopt;
    return OpenFile(opened.release(), static_cast<std::uint64_t>(size.QuadPart));
}

#else

OpenFile::~OpenFile() {
    if (handle_ >= 0)
        ::close(handle_);
}

OpenFile::Handle OpenFile::release() {
    Handle handle = handle_;
    handle_ = -1;
    return handle;
}

std::optional<OpenFile> open_regular_file(const std::filesystem::path& file) {
    auto opened = posix::open_regular_file(file.c_str());
    if (!opened)
        return std::nullopt;
    // Reads of a regular file do not wait anyway; the readers expect an ordinary descriptor.
    const int fd = opened->descriptor.get();
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        return std::nullopt;
    return OpenFile(opened->descriptor.release(), opened->size);
}

#endif

} // namespace tessel
