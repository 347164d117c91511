// The image-name test and the folder walk. The walk keeps its own stack instead of recursing, so a deep
// tree cannot exhaust the thread's stack, and it walks each folder at most once, so that links leading
// back up the tree, or several links to one folder, neither make it endless nor multiply its work.
#include "image_files.hpp"

#include <array>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace muralto {
namespace {

namespace fs = std::filesystem;

template <class Char> bool is_image_extension(std::basic_string_view<Char> extension) {
    static constexpr std::array<std::string_view, 6> kImageExtensions = {"jpg", "png",  "bmp",
                                                                         "gif", "jpeg", "webp"};
    for (const std::string_view known : kImageExtensions) {
        if (extension.size() != known.size())
            continue;
        bool same = true;
        for (std::size_t i = 0; i < known.size() && same; ++i) {
            Char c = extension[i];
            if (c >= Char('A') && c <= Char('Z'))
                c = static_cast<Char>(c - Char('A') + Char('a'));
            same = c == static_cast<Char>(known[i]);
        }
        if (same)
            return true;
    }
    return false;
}

// Identity of a folder, so that the walk can tell a folder it has already been in.
struct FolderId {
#ifdef _WIN32
    fs::path canonical;
#else
    dev_t device = 0;
    ino_t inode = 0;
#endif
    auto operator<=>(const FolderId&) const = default;
};

bool folder_id(const fs::path& folder, FolderId& id) {
#ifdef _WIN32
    std::error_code error;
    id.canonical = fs::canonical(folder, error);
    return !error;
#else
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0)
        return false;
    id.device = info.st_dev;
    id.inode = info.st_ino;
    return true;
#endif
}

bool is_folder(const fs::path& path) {
    std::error_code error;
    return fs::is_directory(path, error);
}

// Only a regular file (links followed) can be an image: a pipe or a device under an image name would
// stall whoever opens it, or never end.
bool is_regular(const fs::path& path) {
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    return !error && fs::is_regular_file(status);
}

// The system sees a path only up to a NUL, so a name with one inside would name another file.
bool holds_nul(const fs::path& path) {
    return path.native().find(fs::path::value_type()) != fs::path::string_type::npos;
}

// The name test on a last component as the system spells it.
bool is_image_name(fs::path::string_type::const_pointer data, std::size_t size) {
    using Char = fs::path::value_type;
    const std::basic_string_view<Char> name(data, size);
    if (name.empty() || name == std::basic_string_view<Char>(fs::path("..").native()))
        return false;
    const auto dot = name.rfind(Char('.'));
    if (dot == std::basic_string_view<Char>::npos || dot == 0)
        return false;
    return is_image_extension(name.substr(dot + 1));
}

bool is_image_name(const fs::path::string_type& name) {
    return is_image_name(name.data(), name.size());
}

// The last component of a path built by joining a folder and a listed name, without parsing the path.
bool has_image_name(const fs::path& entry_path) {
    const fs::path::string_type& text = entry_path.native();
    std::size_t start = text.size();
    while (start > 0 && text[start - 1] != fs::path::preferred_separator
#ifdef _WIN32
           && text[start - 1] != L'/'
#endif
    ) {
        --start;
    }
    return is_image_name(text.data() + start, text.size() - start);
}

} // namespace

bool is_image_file(const fs::path& path) {
    return !holds_nul(path) && is_image_name(path.filename().native());
}

std::vector<fs::path> collect_image_files(const fs::path& path) {
    std::vector<fs::path> images;
    if (holds_nul(path))
        return images;
    if (is_regular(path)) {
        if (is_image_file(path))
            images.push_back(path);
        return images;
    }
    if (!is_folder(path))
        return images;

    std::set<FolderId> visited;
    std::vector<fs::directory_iterator> walk; // the folders from `path` down to the one being listed
    const auto enter = [&walk, &visited](const fs::path& folder) {
        FolderId id;
        if (!folder_id(folder, id) || !visited.insert(id).second)
            return;
        std::error_code error;
        fs::directory_iterator entries(folder, error);
        if (error)
            return;
        walk.push_back(std::move(entries));
    };

    enter(path);
    while (!walk.empty()) {
        fs::directory_iterator& entries = walk.back();
        if (entries == fs::directory_iterator()) {
            walk.pop_back();
            continue;
        }
        const fs::directory_entry& entry = *entries;
        std::error_code error;
        // Follows links; a failed query (a broken link among them) is neither a folder nor a file.
        const fs::file_status status = entry.status(error);
        std::optional<fs::path> sub_folder;
        if (fs::is_directory(status)) {
            sub_folder = entry.path();
        } else if (fs::is_regular_file(status) && has_image_name(entry.path())) {
            images.push_back(entry.path());
        }
        // A failed step skips the entry the system could not deliver; the iterator ends if it cannot go on.
        entries.increment(error);
        if (error)
            entries = fs::directory_iterator();
        if (sub_folder)
            enter(*sub_folder);
    }
    return images;
}

} // namespace muralto
