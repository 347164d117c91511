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
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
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

#ifdef _WIN32
bool folder_id(const fs::path& folder, FolderId& id) {
    std::error_code error;
    id.canonical = fs::canonical(folder, error);
    return !error;
}

// The last component of a path built by joining a folder and a listed name, without parsing the path.
bool has_image_name(const fs::path& entry_path) {
    const fs::path::string_type& text = entry_path.native();
    std::size_t start = text.size();
    while (start > 0 && text[start - 1] != L'\\' && text[start - 1] != L'/')
        --start;
    return is_image_name(text.data() + start, text.size() - start);
}

// Appends the images of the folder `top`'s tree to `images`.
void walk_folders(const fs::path& top, std::vector<fs::path>& images) {
    std::set<FolderId> visited;
    std::vector<fs::directory_iterator> walk; // the folders from `top` down to the one being listed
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

    enter(top);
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
}
#else
enum class Kept { no, folder, image };

// What a folder's listing leaves for the walk: its sub-folders and its images, in listing order.
struct KeptEntry {
    std::size_t name_offset = 0;
    std::size_t name_size = 0;
    Kept kind = Kept::no;
};

// One folder, read to its end and closed before the walk goes into any of its sub-folders, so that a deep
// tree holds no descriptor per level. Entries that are neither folders nor images are not kept.
struct Listing {
    std::string entry_prefix; // the folder's path and the separator its entries' paths go on with
    std::string names;        // the kept names, one after the other
    std::vector<KeptEntry> kept;
    std::size_t next = 0;
};

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// The name first, then the kind the listing gives, so that a plain file or folder costs no system call;
// only a link, or an entry on a file system that gives no kind, is queried (links followed). A pipe, a
// device, a broken link or a failed query is neither a folder nor an image.
Kept kept_kind(int folder_fd, const dirent& entry, std::string_view name) {
    const bool image_name = is_image_name(name.data(), name.size());
    switch (entry.d_type) {
    case DT_DIR:
        return Kept::folder;
    case DT_REG:
        return image_name ? Kept::image : Kept::no;
    case DT_LNK:
    case DT_UNKNOWN: {
        struct stat info {};
        if (::fstatat(folder_fd, entry.d_name, &info, 0) != 0)
            return Kept::no;
        if (S_ISDIR(info.st_mode))
            return Kept::folder;
        return image_name && S_ISREG(info.st_mode) ? Kept::image : Kept::no;
    }
    default:
        return Kept::no;
    }
}

// Lists `folder` unless it cannot be opened or was listed before under any name.
std::optional<Listing> read_listing(std::string folder, std::set<FolderId>& visited) {
    // Only a folder, and not waiting: an entry swapped for a pipe after its parent was listed cannot stall.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !visited.insert(FolderId{info.st_dev, info.st_ino}).second) {
        ::close(fd);
        return std::nullopt;
    }
    const std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd));
    if (!dir) {
        ::close(fd);
        return std::nullopt;
    }
    Listing listing;
    listing.entry_prefix = std::move(folder);
    if (listing.entry_prefix.back() != '/')
        listing.entry_prefix.push_back('/');
    // A failed step ends the listing with the entries read so far.
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        const Kept kind = kept_kind(fd, *entry, name);
        if (kind == Kept::no)
            continue;
        listing.kept.push_back({listing.names.size(), name.size(), kind});
        listing.names.append(name);
    }
    return listing;
}

// Appends the images of the folder `top`'s tree to `images`.
void walk_folders(const fs::path& top, std::vector<fs::path>& images) {
    std::set<FolderId> visited;
    std::vector<Listing> walk; // the folders from `top` down to the one being taken apart
    if (std::optional<Listing> listing = read_listing(top.native(), visited))
        walk.push_back(std::move(*listing));
    while (!walk.empty()) {
        Listing& listing = walk.back();
        if (listing.next == listing.kept.size()) {
            walk.pop_back();
            continue;
        }
        const KeptEntry entry = listing.kept[listing.next++];
        std::string entry_path = listing.entry_prefix;
        entry_path.append(listing.names, entry.name_offset, entry.name_size);
        if (entry.kind == Kept::image) {
            images.emplace_back(std::move(entry_path));
        } else if (std::optional<Listing> sub_folder = read_listing(std::move(entry_path), visited)) {
            walk.push_back(std::move(*sub_folder)); // `listing` is not used after this
        }
    }
}
#endif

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
    if (is_folder(path))
        walk_folders(path, images);
    return images;
}

} // namespace muralto
