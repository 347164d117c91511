// The road from a file to its reduced copy, and the pool of threads that walks it.
#include "thumbnail.hpp"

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
    setpriority(PRIO_PROCESS, self, std::min(getpriority(PRIO_PROCESS, self) + 10, 19));
#endif
}

} // namespace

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
    const auto facts = decoder.facts(file);
    if (!facts)
        return std::nullopt;
    const std::optional<int> stored = cache ? cache->stored_size(size) : std::nullopt;
    if (stored) {
        if (auto hit = cache->find(file, *facts, size)) {
            const auto dims = png_dimensions(*hit);
            if (dims && std::max(dims->first, dims->second) <= size)
                return Thumbnail{std::move(*hit), true};
            // The store keeps a size a little above what was asked: reduce its copy, not the file.
            if (auto picture = decoder.decode_png(*hit))
                if (auto png = picture->png(size, {}))
                    return Thumbnail{std::move(*png), true};
        }
    }
    const auto picture = decoder.decode_file(file, stored.value_or(size));
    if (!picture)
        return std::nullopt;
    if (stored)
        cache->store(file, *facts, size, *picture, decoder);
    auto png = picture->png(size, {});
    if (!png)
        return std::nullopt;
    return Thumbnail{std::move(*png), false};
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
        queue_.clear();
    }
    wake_.notify_all();
    for (auto& t : threads_)
        t.join();
}

unsigned ThumbnailPool::default_threads() {
    return std::clamp(std::thread::hardware_concurrency() / 2, 1u, 4u);
}

void ThumbnailPool::submit(Job job) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void ThumbnailPool::work() {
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
        try {
            job();
        } catch (...) {
            // A job that throws (memory ran out on a huge picture) loses its thumbnail, not the pool.
        }
    }
}

} // namespace tessel
