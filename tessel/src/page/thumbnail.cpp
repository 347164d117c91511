// The road from a file to its reduced copy, and the pool of threads that walks it.
#include "page/thumbnail.hpp"

#include <algorithm>
#include <charconv>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace tessel {

namespace {

// Decoding is background work: the event loop, and the display server that draws its window, come
// first when the machine is busy, so that answering and drawing never wait behind a decode.
void yield_to_the_foreground() {
#ifdef _WIN32
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
#else
    // On Linux a thread's own nice value; threads start with their creator's, the event loop's.
    const auto self = static_cast<id_t>(gettid());
    // Ten nice steps weaker, capped at 19, the weakest: a thread at 0 goes to 10, one at 15 to 19.
    setpriority(PRIO_PROCESS, self, std::min(getpriority(PRIO_PROCESS, self) + 10, 19));
#endif
}

} // namespace

// The first thumbnail= item decides: "a=1&thumbnail=300" gives 300, a value above
// kLargestThumbnail gives kLargestThumbnail, and "thumbnail=", "thumbnail=0" or "thumbnail=12x"
// give none.
std::optional<int> thumbnail_size_from_query(std::string_view query) {
    constexpr std::string_view kKey = "thumbnail=";
    while (!query.empty()) {
        const auto end = query.find('&');
        const std::string_view part = query.substr(0, end);
        if (part.starts_with(kKey)) {
            const std::string_view digits = part.substr(kKey.size());
            int size = 0;
            const auto [at, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), size);
            if (digits.empty() || ec == std::errc::result_out_of_range)
                return digits.empty() ? std::nullopt : std::optional<int>(kLargestThumbnail);
            if (ec != std::errc() || at != digits.data() + digits.size() || size <= 0)
                return std::nullopt;
            return std::min(size, kLargestThumbnail);
        }
        if (end == std::string_view::npos)
            break;
        query.remove_prefix(end + 1);
    }
    return std::nullopt;
}

std::optional<std::pair<int, int>> png_dimensions(std::string_view bytes) {
    constexpr std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);
    // Eight signature bytes, the IHDR chunk's length, its type at 12, then width at 16 and height
    // at 20, big-endian.
    if (bytes.size() < 24 || !bytes.starts_with(kSignature) || bytes.substr(12, 4) != "IHDR")
        return std::nullopt;
    auto be32 = [&](std::size_t at) {
        std::uint32_t v = 0;
        for (std::size_t i = 0; i < 4; ++i)
            v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
        return v;
    };
    const std::uint32_t w = be32(16), h = be32(20);
    if (w == 0 || h == 0 || w > 0x7fffffff || h > 0x7fffffff)
        return std::nullopt;
    return std::pair<int, int>(static_cast<int>(w), static_cast<int>(h));
}

std::optional<Thumbnail> make_thumbnail(const std::filesystem::path& file, int size, PictureDecoder& decoder,
                                        ThumbnailCache* cache) {
    // A file the decoder has no facts for yields nothing, before any cache lookup.
    const auto facts = decoder.facts(file);
    if (!facts)
        return std::nullopt;
    // The cache is consulted only when it has a folder for this size; a hit returns the stored PNG
    // marked as cached.
    const std::optional<int> stored = cache ? cache->stored_size(size) : std::nullopt;
    if (stored)
        if (auto hit = cache->find(file, *facts, size))
            return Thumbnail{std::move(*hit), true};
    // On a miss the picture is decoded at the stored size when there is one, so store can write
    // it; otherwise at the requested size.
    const auto picture = decoder.decode_file(file, stored.value_or(size));
    if (!picture)
        return std::nullopt;
    // The cache's copy is a little larger than asked, which the page shows no differently: one encode
    // serves both.
    auto png = stored ? cache->store(file, *facts, size, *picture, decoder) : picture->png(size, {});
    if (!png)
        return std::nullopt;
    return Thumbnail{std::move(*png), false};
}

std::pair<std::uint64_t, std::uint64_t> jpeg_scaled_size(std::uint64_t width, std::uint64_t height,
                                                         int long_side) {
    // The largest power-of-two divisor, up to 8, that keeps the long side at least long_side (at
    // least 1), rounding up: 4000×3000 for 256 gives 8 and 500×375; for 1200, 2 and 2000×1500.
    const auto longest = std::max(width, height);
    const auto wanted = static_cast<std::uint64_t>(std::max(long_side, 1));
    auto scaled = [](std::uint64_t side, std::uint64_t denominator) {
        return (side + denominator - 1) / denominator;
    };
    std::uint64_t denominator = 1;
    while (denominator < 8 && scaled(longest, denominator * 2) >= wanted)
        denominator *= 2;
    return {scaled(width, denominator), scaled(height, denominator)};
}

std::optional<std::uint64_t> decode_cost(DecodeKind kind, std::uint64_t width, std::uint64_t height,
                                         int long_side) {
    // Checked before multiplying: a declared side can be anything up to 2^32.
    constexpr std::uint64_t kSide = 1u << 30;
    // 2^30 a side keeps width × height within 2^60, so the product cannot overflow 64 bits.
    if (width == 0 || height == 0 || width > kSide || height > kSide)
        return std::nullopt;
    std::uint64_t cost = width * height;
    // A scaled JPEG costs the pixels of its reduced size; a whole JPEG costs half again its
    // pixels, so 1000×1000 counts 1,500,000; anything else costs its pixels.
    if (kind == DecodeKind::scaled_jpeg) {
        const auto [w, h] = jpeg_scaled_size(width, height, long_side);
        cost = w * h;
    } else if (kind == DecodeKind::whole_jpeg) {
        // Two bytes a coefficient, three components at most at full resolution: six bytes a pixel.
        cost = cost / 2 * 3;
    }
    if (cost > kDecodeBudget)
        return std::nullopt;
    return cost;
}

std::optional<DecodeKind> jpeg_kind(std::string_view head) {
    if (!head.starts_with("\xff\xd8"))
        return std::nullopt;
    std::size_t at = 2;
    // Walks the segments after the start-of-image marker while a marker and its two-byte length
    // fit in head; running out of head first gives none.
    while (at + 4 <= head.size()) {
        if (static_cast<unsigned char>(head[at]) != 0xff)
            return std::nullopt;
        const auto marker = static_cast<unsigned char>(head[at + 1]);
        if (marker == 0xff) { // fill byte
            ++at;
            continue;
        }
        // Start-of-frame markers, but for the tables' markers that share their range.
        if (marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc)
            return marker == 0xc0 || marker == 0xc1 || marker == 0xc9 ? DecodeKind::scaled_jpeg
                                                                      : DecodeKind::whole_jpeg;
        if (marker == 0xd9 || marker == 0xda) // the end, or data with no frame header before it
            return std::nullopt;
        const std::size_t length = static_cast<std::size_t>(static_cast<unsigned char>(head[at + 2])) << 8 |
                                   static_cast<unsigned char>(head[at + 3]);
        if (length < 2)
            return std::nullopt;
        // The length counts its own two bytes but not the marker's: a segment at 2 with length 16
        // puts the next marker at 20.
        at += 2 + length;
    }
    return std::nullopt;
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> webp_size(std::string_view head) {
    if (head.size() < 30 || !head.starts_with("RIFF") || head.substr(8, 4) != "WEBP")
        return std::nullopt;
    auto byte = [&](std::size_t at) {
        return static_cast<std::uint64_t>(static_cast<unsigned char>(head[at]));
    };
    auto le = [&](std::size_t at, int bytes) {
        std::uint64_t v = 0;
        for (int i = bytes - 1; i >= 0; --i)
            v = v << 8 | byte(at + static_cast<std::size_t>(i));
        return v;
    };
    const std::string_view chunk = head.substr(12, 4);
    if (chunk == "VP8X") // the canvas: 24 bits each, less one
        return std::pair(le(24, 3) + 1, le(27, 3) + 1);
    // Width sits in the word's low 14 bits and height in the next 14.
    if (chunk == "VP8L" && byte(20) == 0x2f) { // 14 bits each, less one
        const std::uint64_t bits = le(21, 4);
        return std::pair((bits & 0x3fff) + 1, (bits >> 14 & 0x3fff) + 1);
    }
    // Unlike the other two forms, which add one, this gives the masked values as they are, so a
    // side can be 0.
    if (chunk == "VP8 " && byte(23) == 0x9d && byte(24) == 0x01 && byte(25) == 0x2a) // 14 bits each
        return std::pair(le(26, 2) & 0x3fff, le(28, 2) & 0x3fff);
    return std::nullopt;
}

std::optional<DecodeBudget::Share> DecodeBudget::take(std::uint64_t pixels) {
    // A request larger than the whole budget could never fit, so it is refused at once instead of
    // blocking forever.
    if (pixels > total_)
        return std::nullopt;
    std::unique_lock lock(mutex_);
    const std::uint64_t ticket = next_ticket_++;
    // Tickets make waiters go in arrival order: a small request behind a large one waits for it
    // even if it would fit now.
    changed_.wait(lock, [&] { return serving_ == ticket && taken_ + pixels <= total_; });
    taken_ += pixels;
    // Advancing serving_ and waking all lets the next ticket holder recheck; it may fit as well.
    ++serving_;
    lock.unlock();
    changed_.notify_all();
    return Share(this, pixels);
}

std::uint64_t DecodeBudget::taken() {
    std::lock_guard lock(mutex_);
    return taken_;
}

std::uint64_t DecodeBudget::waiting() {
    std::lock_guard lock(mutex_);
    return next_ticket_ - serving_;
}

void DecodeBudget::give_back(std::uint64_t pixels) {
    {
        std::lock_guard lock(mutex_);
        taken_ -= pixels;
    }
    // Everyone is woken, since the head of the queue may now fit.
    changed_.notify_all();
}

void DecodeBudget::Share::release() {
    // std::exchange clears budget_ first, so a second release gives nothing back.
    if (budget_)
        std::exchange(budget_, nullptr)->give_back(pixels_);
}

ThumbnailPool::ThumbnailPool(unsigned threads) {
    threads = std::max(threads, 1u);
    for (unsigned i = 0; i < threads; ++i)
        threads_.emplace_back([this] { work(); });
}

ThumbnailPool::~ThumbnailPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        // Queued jobs are dropped, not run; jobs already running finish before join returns.
        queue_.clear();
    }
    wake_.notify_all();
    for (auto& t : threads_)
        t.join();
}

unsigned ThumbnailPool::default_threads() {
    return std::max(std::thread::hardware_concurrency(), 1u);
}

void ThumbnailPool::submit(Job job) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void ThumbnailPool::work() {
    // Lowers only the calling thread, so each pool thread makes this call itself.
    yield_to_the_foreground();
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (stopping_)
                return;
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        // The job runs outside the lock, so other threads can take jobs meanwhile.
        try {
            job();
        } catch (...) {
            // A job that throws (memory ran out on a huge picture) loses its thumbnail, not the pool.
        }
    }
}

} // namespace tessel
