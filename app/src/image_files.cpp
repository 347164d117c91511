// The image-name test and the folder walk. The walk keeps its own stack instead of recursing, so a deep
// tree cannot exhaust the thread's stack, and it skips a link that leads back to a folder on the path
// being walked, which would otherwise make the walk endless.
#include "image_files.hpp"

#include <array>
#include <optional>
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

// Identity of a folder, so that the walk can tell when a link leads back into the path it is on.
struct FolderId {
#ifdef _WIN32
    fs::path canonical;
#else
    dev_t device = 0;
    ino_t inode = 0;
#endif
    bool operator==(const FolderId&) const = default;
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

bool is_file(const fs::path& path) {
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    return !error && fs::exists(status) && !fs::is_directory(status);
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

struct OpenFolder {
    fs::directory_iterator entries;
    FolderId id;
};

} // namespace

bool is_image_file(const fs::path& path) {
    return is_image_name(path.filename().native());
}

std::vector<fs::path> collect_image_files(const fs::path& path) {
    std::vector<fs::path> images;
    if (is_file(path)) {
        if (is_image_file(path))
            images.push_back(path);
        return images;
    }
    if (!is_folder(path))
        return images;

    std::vector<OpenFolder> walk; // the folders from `path` down to the one being listed
    const auto enter = [&walk](const fs::path& folder) {
        FolderId id;
        if (!folder_id(folder, id))
            return;
        for (const OpenFolder& open : walk) {
            if (open.id == id)
                return; // a way back into the path being walked
        }
        std::error_code error;
        fs::directory_iterator entries(folder, error);
        if (error)
            return;
        walk.push_back(OpenFolder{std::move(entries), id});
    };

    enter(path);
    while (!walk.empty()) {
        fs::directory_iterator& entries = walk.back().entries;
        if (entries == fs::directory_iterator()) {
            walk.pop_back();
            continue;
        }
        const fs::directory_entry& entry = *entries;
        std::error_code error;
        // Follows links; a failed query counts as "not a folder", so the name alone decides.
        const bool folder = entry.is_directory(error) && !error;
        std::optional<fs::path> sub_folder;
        if (folder) {
            sub_folder = entry.path();
        } else if (has_image_name(entry.path())) {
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
