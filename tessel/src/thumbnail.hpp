// Reduced copies of the page's pictures, made by the shell: the size a thumbnail address asks for, the
// road from a file to its reduced copy (a desktop's shared cache first, then a decoder that scales while
// it decodes), and the small pool of threads that makes them off the event loop. The decoder and the
// shared cache are the platform's; this part names neither.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace tessel {

// The long side, in pixels, that a thumbnail address may ask for; bigger requests get this.
constexpr int kLargestThumbnail = 1024;

// The long side asked for by the query of a local-file address ("thumbnail=240"); nothing when the
// address asks for the whole file.
std::optional<int> thumbnail_size_from_query(std::string_view query);

// The size and last change of a regular file, as the platform's file system reports them.
struct FileFacts {
    std::int64_t mtime = 0; // whole seconds since 1970
    std::uint64_t size = 0;
};

using TextChunks = std::vector<std::pair<std::string, std::string>>;

// A decoded picture, already no larger than the decoder was asked for.
class Picture {
  public:
    virtual ~Picture() = default;
    virtual int width() const = 0;
    virtual int height() const = 0;
    // PNG text of the picture reduced to at most `long_side` on its long side (never enlarged), with
    // these text chunks; nothing when encoding fails.
    virtual std::optional<std::string> png(int long_side, const TextChunks& text) const = 0;
};

class PictureDecoder {
  public:
    virtual ~PictureDecoder() = default;
    // Facts of `file` when it is a regular file; never blocks on a special file.
    virtual std::optional<FileFacts> facts(const std::filesystem::path& file) = 0;
    // The picture in `file` at no more than `long_side` on its long side, scaled while decoding where the
    // format allows; nothing when it is not a picture the page could show or cannot be decoded. Opens
    // regular files only, without blocking.
    virtual std::unique_ptr<Picture> decode_file(const std::filesystem::path& file, int long_side) = 0;
    // A PNG already in memory (a cached thumbnail).
    virtual std::unique_ptr<Picture> decode_png(std::string_view bytes) = 0;
    // The file's media type as the decoder saw it, for the cache's record; empty when unknown.
    virtual std::string media_type(const Picture& picture) const = 0;
};

// A desktop's shared thumbnail store.
class ThumbnailCache {
  public:
    virtual ~ThumbnailCache() = default;
    // The long side the store keeps for a request of `size`; nothing when it keeps none that large.
    virtual std::optional<int> stored_size(int size) const = 0;
    // A fresh stored thumbnail of `file` for a request of `size`, as PNG text.
    virtual std::optional<std::string> find(const std::filesystem::path& file, const FileFacts& facts,
                                            int size) = 0;
    // Keeps `picture` (decoded at stored_size(size)) as the thumbnail of `file`.
    virtual void store(const std::filesystem::path& file, const FileFacts& facts, int size,
                       const Picture& picture, const PictureDecoder& decoder) = 0;
};

struct Thumbnail {
    std::string bytes; // PNG
    bool from_cache = false;
};

// The reduced copy of `file`, at most `size` on its long side; nothing for a file that is not a picture.
std::optional<Thumbnail> make_thumbnail(const std::filesystem::path& file, int size, PictureDecoder& decoder,
                                        ThumbnailCache* cache);

// The long side and width/height of a PNG's header; nothing when the text is not a PNG.
std::optional<std::pair<int, int>> png_dimensions(std::string_view bytes);

// A fixed number of threads that make thumbnails in the order they were asked for. `done` runs on one of
// those threads; the caller takes the result back to its own. Jobs still queued when the pool goes away
// are dropped without their `done`.
class ThumbnailPool {
  public:
    using Job = std::function<void()>;

    explicit ThumbnailPool(unsigned threads);
    ~ThumbnailPool();
    ThumbnailPool(const ThumbnailPool&) = delete;
    ThumbnailPool& operator=(const ThumbnailPool&) = delete;

    void submit(Job job);
    // Threads that suit this machine: a few, so that a folder of large photos never runs more decodes
    // at once than that.
    static unsigned default_threads();

  private:
    void work();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> queue_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

} // namespace tessel
