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
    // format allows; nothing when it is not a picture the page could show, cannot be decoded, or declares
    // a size whose decoding would not fit the decode budget. Opens regular files only, without blocking.
    virtual std::unique_ptr<Picture> decode_file(const std::filesystem::path& file, int long_side) = 0;
    // The file's media type as the decoder saw it, for the cache's record; empty when unknown.
    virtual std::string media_type(const Picture& picture) const = 0;
};

// A desktop's shared thumbnail store.
class ThumbnailCache {
  public:
    virtual ~ThumbnailCache() = default;
    // The long side the store keeps for a request of `size`; nothing when it keeps none that large.
    virtual std::optional<int> stored_size(int size) const = 0;
    // A fresh stored thumbnail of `file` for a request of `size`, as PNG text, no larger than
    // stored_size(size).
    virtual std::optional<std::string> find(const std::filesystem::path& file, const FileFacts& facts,
                                            int size) = 0;
    // Keeps `picture` (decoded at stored_size(size)) as the thumbnail of `file`, and gives its PNG text;
    // nothing when it cannot be encoded.
    virtual std::optional<std::string> store(const std::filesystem::path& file, const FileFacts& facts,
                                             int size, const Picture& picture,
                                             const PictureDecoder& decoder) = 0;
};

struct Thumbnail {
    std::string bytes; // PNG
    bool from_cache = false;
};

// The reduced copy of `file`: with a cache that keeps copies for `size`, the cache's copy (at most its
// stored size on the long side, which the page shows at `size`), otherwise one of at most `size`;
// nothing for a file that is not a picture.
std::optional<Thumbnail> make_thumbnail(const std::filesystem::path& file, int size, PictureDecoder& decoder,
                                        ThumbnailCache* cache);

// The most pixels that decoding one picture may hold at once, and all the pool's decodes together: a
// decode's pixels take four bytes each, so this is a quarter of a gigabyte.
constexpr std::uint64_t kDecodeBudget = 64'000'000;

// How a picture's pixels are held while it is decoded, as far as its memory goes.
enum class DecodeKind {
    scaled_jpeg, // a sequential JPEG: decoded straight to 1/2, 1/4 or 1/8 of its size, a few rows at a time
    whole_jpeg,  // any other JPEG (progressive, say): every coefficient of the whole picture is kept
    whole,       // every other format: the whole picture is decoded before it is reduced
};

// The size a sequential JPEG of `width` x `height` decodes at to be reduced to `long_side`: the smallest
// of 1/1, 1/2, 1/4 and 1/8 of it that is still no smaller than the reduced size.
std::pair<std::uint64_t, std::uint64_t> jpeg_scaled_size(std::uint64_t width, std::uint64_t height,
                                                         int long_side);

// The pixels that decoding a picture of `width` x `height` holds to reduce it to `long_side` (as
// four-byte pixels); nothing when that is more than kDecodeBudget, a picture no thumbnail is made of.
std::optional<std::uint64_t> decode_cost(DecodeKind kind, std::uint64_t width, std::uint64_t height,
                                         int long_side);

// The kind of the JPEG that starts with `head`, from its frame header; nothing when `head` holds no
// frame header (it is not a JPEG, or the header lies further on).
std::optional<DecodeKind> jpeg_kind(std::string_view head);

// The size a WebP declares in its first chunk; nothing when `head` does not start a WebP whose size
// can be read from it.
std::optional<std::pair<std::uint64_t, std::uint64_t>> webp_size(std::string_view head);

// The pixels being decoded at once by every thread that decodes. A decode takes its share before its
// pixels are allocated and gives it back once they are freed, so that however many threads decode and
// whatever the pictures declare, their pixels together stay within the budget. Shares are granted in
// the order they were asked for, so a large picture is not passed over for ever by small ones.
class DecodeBudget {
  public:
    class Share {
      public:
        Share(Share&& other) noexcept
            : budget_(std::exchange(other.budget_, nullptr)), pixels_(other.pixels_) {}
        Share(const Share&) = delete;
        Share& operator=(const Share&) = delete;
        Share& operator=(Share&& other) noexcept {
            if (this != &other) {
                release();
                budget_ = std::exchange(other.budget_, nullptr);
                pixels_ = other.pixels_;
            }
            return *this;
        }
        ~Share() { release(); }

      private:
        friend class DecodeBudget;
        Share(DecodeBudget* budget, std::uint64_t pixels) : budget_(budget), pixels_(pixels) {}
        void release();
        DecodeBudget* budget_;
        std::uint64_t pixels_;
    };

    explicit DecodeBudget(std::uint64_t pixels = kDecodeBudget) : total_(pixels) {}
    DecodeBudget(const DecodeBudget&) = delete;
    DecodeBudget& operator=(const DecodeBudget&) = delete;

    // Waits until `pixels` are free; nothing, at once, when they are more than the whole budget.
    std::optional<Share> take(std::uint64_t pixels);
    // The pixels shares hold now.
    std::uint64_t taken();
    // The requests asked for and not yet granted.
    std::uint64_t waiting();

  private:
    void give_back(std::uint64_t pixels);

    std::mutex mutex_;
    std::condition_variable changed_;
    const std::uint64_t total_;
    std::uint64_t taken_ = 0;
    std::uint64_t next_ticket_ = 0, serving_ = 0;
};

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
    // One thread for each of the machine's cores: the threads run below the event loop's priority, and
    // the decoders' budget, not the number of threads, bounds the memory their decodes hold.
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
