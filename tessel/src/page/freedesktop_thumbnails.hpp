// The freedesktop.org shared thumbnail cache ($XDG_CACHE_HOME/thumbnails): a file's address, the cached
// file's name and size folder, when a cached thumbnail is fresh, and reading and writing it by the
// cache's rules (PNG with Thumb::URI and Thumb::MTime, written whole under a temporary name, readable by
// the user alone).
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "page/thumbnail.hpp"

namespace tessel {

// The file's address as the desktop writes it ("file:///tmp/a%20b.png"), escaped as GLib does.
std::string file_uri_for(const std::filesystem::path& file);

// The hex MD5 of the text.
std::string md5_hex(std::string_view text);

struct ThumbnailFolder {
    std::string_view name;
    int size;
};
// The smallest size folder that holds thumbnails of at least `size` on the long side.
std::optional<ThumbnailFolder> thumbnail_folder_for(int size);

// The text chunks of a PNG (tEXt, and iTXt when not compressed); empty when it is not a PNG.
std::map<std::string, std::string> png_text(std::string_view bytes);

// Whether a cached thumbnail with these text chunks stands for the file as it is now.
bool thumbnail_fresh(const std::map<std::string, std::string>& text, std::string_view uri,
                     const FileFacts& facts);

class FreedesktopThumbnailCache final : public ThumbnailCache {
  public:
    // `root` is the cache's folder, $XDG_CACHE_HOME/thumbnails.
    explicit FreedesktopThumbnailCache(std::filesystem::path root) : root_(std::move(root)) {}

    std::optional<int> stored_size(int size) const override;
    std::optional<std::string> find(const std::filesystem::path& file, const FileFacts& facts,
                                    int size) override;
    std::optional<std::string> store(const std::filesystem::path& file, const FileFacts& facts, int size,
                                     const Picture& picture, const PictureDecoder& decoder) override;

    // Where the thumbnail of `file` for a request of `size` lives.
    std::optional<std::filesystem::path> cached_file(const std::filesystem::path& file, int size) const;

  private:
    std::filesystem::path root_;
};

} // namespace tessel
