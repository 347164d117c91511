// The thumbnail address's size, the road from a file to its reduced copy with a stand-in decoder and
// cache, and the pool's bound on work at once and its threads' priority.
#include "thumbnail.hpp"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <map>

namespace tessel {
namespace {

TEST(ThumbnailSizeFromQuery, ReadsTheLongSideAndIgnoresWhatIsNotOne) {
    struct Case {
        const char* query;
        std::optional<int> size;
    } cases[] = {
        {"thumbnail=240", 240},
        {"a=1&thumbnail=64&b=2", 64},
        {"thumbnail=5000", kLargestThumbnail},
        {"thumbnail=99999999999999999999", kLargestThumbnail},
        {"", std::nullopt},
        {"thumbnail=", std::nullopt},
        {"thumbnail=0", std::nullopt},
        {"thumbnail=-5", std::nullopt},
        {"thumbnail=12x", std::nullopt},
        {"xthumbnail=12", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(thumbnail_size_from_query(c.query), c.size) << c.query;
}

// A picture that is only its size; its "PNG" is a header that png_dimensions reads, then the size asked.
class FakePicture final : public Picture {
  public:
    FakePicture(int w, int h) : w_(w), h_(h) {}
    int width() const override { return w_; }
    int height() const override { return h_; }
    std::optional<std::string> png(int long_side, const TextChunks& text) const override {
        const double scale = std::min(1.0, static_cast<double>(long_side) / std::max(w_, h_));
        return header(static_cast<int>(w_ * scale), static_cast<int>(h_ * scale)) +
               (text.empty() ? "" : "+text");
    }
    static std::string header(int w, int h) {
        std::string s("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
        for (int v : {w, h})
            for (int i = 3; i >= 0; --i)
                s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
        return s;
    }

  private:
    int w_, h_;
};

struct FakeDecoder final : PictureDecoder {
    std::map<std::filesystem::path, std::pair<int, int>> pictures; // regular files that hold pictures
    std::map<std::filesystem::path, FileFacts> files;              // every regular file
    std::vector<int> decoded_at;
    int png_decodes = 0;

    std::optional<FileFacts> facts(const std::filesystem::path& file) override {
        const auto it = files.find(file);
        return it == files.end() ? std::nullopt : std::optional(it->second);
    }
    std::unique_ptr<Picture> decode_file(const std::filesystem::path& file, int long_side) override {
        decoded_at.push_back(long_side);
        const auto it = pictures.find(file);
        if (it == pictures.end())
            return nullptr;
        const auto [w, h] = it->second;
        const double scale = std::min(1.0, static_cast<double>(long_side) / std::max(w, h));
        return std::make_unique<FakePicture>(static_cast<int>(w * scale), static_cast<int>(h * scale));
    }
    std::unique_ptr<Picture> decode_png(std::string_view bytes) override {
        ++png_decodes;
        const auto dims = png_dimensions(bytes);
        return dims ? std::make_unique<FakePicture>(dims->first, dims->second) : nullptr;
    }
    std::string media_type(const Picture&) const override { return "image/jpeg"; }
};

struct FakeCache final : ThumbnailCache {
    std::map<std::filesystem::path, std::string> fresh;
    std::vector<std::pair<std::filesystem::path, int>> stored; // file, long side of what was kept

    std::optional<int> stored_size(int size) const override {
        return size <= 128 ? std::optional(128) : size <= 256 ? std::optional(256) : std::nullopt;
    }
    std::optional<std::string> find(const std::filesystem::path& file, const FileFacts&, int) override {
        const auto it = fresh.find(file);
        return it == fresh.end() ? std::nullopt : std::optional(it->second);
    }
    void store(const std::filesystem::path& file, const FileFacts&, int, const Picture& picture,
               const PictureDecoder&) override {
        stored.emplace_back(file, std::max(picture.width(), picture.height()));
    }
};

TEST(MakeThumbnail, TakesAFreshCachedCopyFirstAndOtherwiseDecodesAtTheCachesSize) {
    const std::filesystem::path photo = "/p/photo.jpg", text = "/p/notes.jpg", fifo = "/p/fifo.jpg";
    struct Case {
        const char* name;
        std::filesystem::path file;
        int size;
        std::optional<std::string> cached;
        std::optional<std::pair<int, int>> served; // nothing: no thumbnail
        bool from_cache;
        std::vector<int> decoded_at;
        int png_decodes;
        std::vector<std::pair<std::filesystem::path, int>> stored;
    } cases[] = {
        {"cached copy of the size asked is served as it is",
         photo,
         240,
         FakePicture::header(240, 160),
         std::pair(240, 160),
         true,
         {},
         0,
         {}},
        {"a larger cached copy is reduced, not the file",
         photo,
         240,
         FakePicture::header(256, 170),
         std::pair(240, 159),
         true,
         {},
         1,
         {}},
        {"no cached copy: decoded at the cache's size, kept, served at the size asked",
         photo,
         240,
         std::nullopt,
         std::pair(240, 159),
         false,
         {256},
         0,
         {{photo, 256}}},
        {"larger than the cache keeps: decoded at the size asked, nothing kept",
         photo,
         600,
         std::nullopt,
         std::pair(600, 400),
         false,
         {600},
         0,
         {}},
        {"not a picture: nothing, nothing kept", text, 240, std::nullopt, std::nullopt, false, {256}, 0, {}},
        {"not a regular file: nothing, not even a decode",
         fifo,
         240,
         std::nullopt,
         std::nullopt,
         false,
         {},
         0,
         {}},
    };
    for (const auto& c : cases) {
        FakeDecoder decoder;
        decoder.files = {{photo, {100, 2'400'000}}, {text, {100, 12}}};
        decoder.pictures = {{photo, {6000, 4000}}};
        FakeCache cache;
        if (c.cached)
            cache.fresh[c.file] = *c.cached;
        const auto thumbnail = make_thumbnail(c.file, c.size, decoder, &cache);
        ASSERT_EQ(thumbnail.has_value(), c.served.has_value()) << c.name;
        if (thumbnail) {
            EXPECT_EQ(png_dimensions(thumbnail->bytes), c.served) << c.name;
            EXPECT_EQ(thumbnail->from_cache, c.from_cache) << c.name;
        }
        EXPECT_EQ(decoder.decoded_at, c.decoded_at) << c.name;
        EXPECT_EQ(decoder.png_decodes, c.png_decodes) << c.name;
        EXPECT_EQ(cache.stored, c.stored) << c.name;
    }
}

TEST(ThumbnailPool, RunsEveryJobWithNoMoreAtOnceThanItHasThreads) {
    // The jobs hold until two of them run at once, so the test sees the pool's width without relying on
    // how the machine schedules its threads.
    std::atomic<int> running{0}, most{0}, finished{0};
    std::atomic<bool> gate{false};
    {
        ThumbnailPool pool(2);
        for (int i = 0; i < 12; ++i)
            pool.submit([&] {
                const int now = ++running;
                int seen = most.load();
                while (now > seen && !most.compare_exchange_weak(seen, now)) {
                }
                while (!gate)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                --running;
                ++finished;
            });
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (most < 2 && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        gate = true;
        ASSERT_GE(most, 2) << "two jobs never ran at once within 20 s";
        while (finished < 12 && std::chrono::steady_clock::now() < give_up + std::chrono::seconds(20))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_EQ(finished, 12) << "the pool did not run every job within 20 s";
    }
    EXPECT_EQ(most, 2);
}

TEST(ThumbnailPool, GoingAwayDropsQueuedJobsAndWaitsForRunningOnes) {
    std::atomic<bool> release{false}, started{false};
    std::atomic<int> ran{0};
    {
        ThumbnailPool pool(1);
        pool.submit([&] {
            started = true;
            while (!release)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ++ran;
        });
        for (int i = 0; i < 5; ++i)
            pool.submit([&] { ++ran; });
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!started && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(started) << "the first job never started";
        std::thread releaser([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            release = true;
        });
        releaser.detach();
    }
    EXPECT_EQ(ran, 1);
}

// How far the calling thread stands back from the others: higher is less favoured, on either system.
int calling_thread_niceness() {
#ifdef _WIN32
    return -GetThreadPriority(GetCurrentThread());
#else
    return getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
#endif
}

TEST(ThumbnailPool, DecodesRunBelowThePriorityOfTheThreadThatAsks) {
    const int asking = calling_thread_niceness();
    std::atomic<int> working{asking};
    std::atomic<bool> done{false};
    {
        ThumbnailPool pool(1);
        pool.submit([&] {
            working = calling_thread_niceness();
            done = true;
        });
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(done) << "the job did not run within 20 s";
    }
    EXPECT_GT(working, asking) << "a decode competes with the event loop at its own priority";
    EXPECT_EQ(calling_thread_niceness(), asking) << "the asking thread was lowered";
}

} // namespace
} // namespace tessel
