// The thumbnail address's size, the road from a file to its reduced copy with a stand-in decoder and
// cache, and the pool's bound on work at once and its threads' priority.
#include "page/thumbnail.hpp"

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

// Each query gives the long side it asks for. Values above kLargestThumbnail are cut to it, even
// ones too long for any integer. An empty, zero, negative or trailing-junk value gives nothing,
// and so does a key that only ends in "thumbnail".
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
    // Scales both sides by long_side over the longer side, never up: 256 x 170 asked at 128 gives
    // a scale of 0.5, so 128 x 85. Any text chunk appends "+text", which is how the test tells a
    // copy returned by FakeCache::store from one encoded elsewhere.
    std::optional<std::string> png(int long_side, const TextChunks& text) const override {
        const double scale = std::min(1.0, static_cast<double>(long_side) / std::max(w_, h_));
        return header(static_cast<int>(w_ * scale), static_cast<int>(h_ * scale)) +
               (text.empty() ? "" : "+text");
    }
    // Sixteen fixed bytes, then width and then height as four bytes each, most significant byte
    // first.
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

// Gives facts only for files in `files` and decodes only those in `pictures`. A file in `files`
// but not in `pictures` is a regular file that holds no picture, and a file in neither has no
// facts. decoded_at records the long side of every decode asked, whether it succeeds or not.
struct FakeDecoder final : PictureDecoder {
    std::map<std::filesystem::path, std::pair<int, int>> pictures; // regular files that hold pictures
    std::map<std::filesystem::path, FileFacts> files;              // every regular file
    std::vector<int> decoded_at;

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
        // Same scaling rule as FakePicture::png: 6000 x 4000 gives 600 x 400 at 600, and 256 x 170
        // at 256 (4000 x 0.0427 truncated).
        const double scale = std::min(1.0, static_cast<double>(long_side) / std::max(w, h));
        return std::make_unique<FakePicture>(static_cast<int>(w * scale), static_cast<int>(h * scale));
    }
    std::string media_type(const Picture&) const override { return "image/jpeg"; }
};

// Keeps only the 128 and 256 sizes. `fresh` holds what find returns, and `stored` records each
// copy kept.
struct FakeCache final : ThumbnailCache {
    std::map<std::filesystem::path, std::string> fresh;
    std::vector<std::pair<std::filesystem::path, int>> stored; // file, long side of what was kept

    // Rounds a request up to the next kept size: 100 gives 128 and 240 gives 256. Anything above
    // 256 gives nothing, meaning the cache keeps no copy of that size.
    std::optional<int> stored_size(int size) const override {
        return size <= 128 ? std::optional(128) : size <= 256 ? std::optional(256) : std::nullopt;
    }
    std::optional<std::string> find(const std::filesystem::path& file, const FileFacts&, int) override {
        const auto it = fresh.find(file);
        return it == fresh.end() ? std::nullopt : std::optional(it->second);
    }
    // The returned copy is encoded at the kept size with a text chunk naming the file, so it ends
    // in "+text". The recorded long side is that of the picture handed in, which shows the size it
    // was decoded at.
    std::optional<std::string> store(const std::filesystem::path& file, const FileFacts&, int size,
                                     const Picture& picture, const PictureDecoder&) override {
        stored.emplace_back(file, std::max(picture.width(), picture.height()));
        return picture.png(*stored_size(size), {{"Thumb::URI", "file://" + file.string()}});
    }
};

TEST(MakeThumbnail, TakesAFreshCachedCopyFirstAndOtherwiseDecodesOnceAtTheCachesSize) {
    // photo is a 6000 x 4000 picture and notes.jpg a regular file that is no picture. fifo.jpg is
    // left out of the decoder's files, so facts gives nothing for it.
    const std::filesystem::path photo = "/p/photo.jpg", text = "/p/notes.jpg", fifo = "/p/fifo.jpg";
    struct Case {
        const char* name;
        std::filesystem::path file;
        int size;
        std::optional<std::string> cached;
        std::optional<std::pair<int, int>> served; // nothing: no thumbnail
        bool from_cache;
        // True when the bytes served are the ones the cache's store returned, recognised by their
        // "+text" ending.
        bool served_the_kept_copy;
        std::vector<int> decoded_at;
        std::vector<std::pair<std::filesystem::path, int>> stored;
    } cases[] = {
        {"cached copy of the size asked is served as it is",
         photo,
         240,
         FakePicture::header(240, 160),
         std::pair(240, 160),
         true,
         false,
         {},
         {}},
        {"a cached copy of the cache's size is served as it is, neither decoded nor encoded again",
         photo,
         240,
         FakePicture::header(256, 170),
         std::pair(256, 170),
         true,
         false,
         {},
         {}},
        {"no cached copy: decoded at the cache's size, kept, and the kept copy served",
         photo,
         240,
         std::nullopt,
         std::pair(256, 170),
         false,
         true,
         {256},
         {{photo, 256}}},
        {"larger than the cache keeps: decoded at the size asked, nothing kept",
         photo,
         600,
         std::nullopt,
         std::pair(600, 400),
         false,
         false,
         {600},
         {}},
        {"not a picture: nothing, nothing kept",
         text,
         240,
         std::nullopt,
         std::nullopt,
         false,
         false,
         {256},
         {}},
        {"not a regular file: nothing, not even a decode",
         fifo,
         240,
         std::nullopt,
         std::nullopt,
         false,
         false,
         {},
         {}},
    };
    // A new decoder and cache per case, so decoded_at and stored hold only that case's calls.
    for (const auto& c : cases) {
        FakeDecoder decoder;
        decoder.files = {{photo, {100, 2'400'000}}, {text, {100, 12}}};
        decoder.pictures = {{photo, {6000, 4000}}};
        FakeCache cache;
        if (c.cached)
            cache.fresh[c.file] = *c.cached;
        // For 240 with nothing cached, stored_size gives 256 and the photo decodes once, at 256,
        // to 256 x 170. Store keeps that picture and returns its "+text" copy, which is served.
        // For 600, stored_size gives nothing, so the decode runs at 600 and its result is served
        // unkept.
        const auto thumbnail = make_thumbnail(c.file, c.size, decoder, &cache);
        ASSERT_EQ(thumbnail.has_value(), c.served.has_value()) << c.name;
        if (thumbnail) {
            EXPECT_EQ(png_dimensions(thumbnail->bytes), c.served) << c.name;
            EXPECT_EQ(thumbnail->from_cache, c.from_cache) << c.name;
            EXPECT_EQ(thumbnail->bytes.ends_with("+text"), c.served_the_kept_copy) << c.name;
        }
        EXPECT_EQ(decoder.decoded_at, c.decoded_at) << c.name;
        EXPECT_EQ(cache.stored, c.stored) << c.name;
    }
}

// The expected costs trace the rule. A scaled JPEG decodes at the coarsest of 1/8, 1/4, 1/2 or
// whole whose long side still reaches the size asked, with sides rounded up. So 4000 x 3000 for
// 1024 passes over 1/8 (500) and 1/4 (1000) and costs 2000 x 1500. A progressive or lossless JPEG
// costs 36'000'000 for 6000 x 4000, one and a half times its pixels.
TEST(DecodeCost, CountsThePixelsADecodeHoldsAndRefusesWhatWouldNotFitTheBudget) {
    struct Case {
        const char* name;
        DecodeKind kind;
        std::uint64_t width, height;
        int long_side;
        std::optional<std::uint64_t> cost;
    } cases[] = {
        {"a camera photo decodes at 1/8", DecodeKind::scaled_jpeg, 6000, 4000, 256, 750 * 500},
        {"a 108 MP photo still decodes at 1/8", DecodeKind::scaled_jpeg, 12000, 9000, 128, 1500 * 1125},
        {"never below the size asked: 1/2 for the largest thumbnail", DecodeKind::scaled_jpeg, 4000, 3000,
         1024, 2000 * 1500},
        {"a small JPEG whole", DecodeKind::scaled_jpeg, 200, 100, 256, 200 * 100},
        {"odd sides round up as libjpeg does", DecodeKind::scaled_jpeg, 6001, 4001, 256, 751 * 501},
        {"the largest JPEG even at 1/8 is too much", DecodeKind::scaled_jpeg, 65535, 65535, 128,
         std::nullopt},
        {"a progressive JPEG keeps its whole coefficients", DecodeKind::whole_jpeg, 6000, 4000, 256,
         36'000'000},
        {"a progressive 108 MP JPEG does not fit", DecodeKind::whole_jpeg, 12000, 9000, 256, std::nullopt},
        {"a PNG photo whole", DecodeKind::whole, 6000, 4000, 256, 24'000'000},
        {"a PNG at the budget", DecodeKind::whole, 8000, 8000, 256, 64'000'000},
        {"a PNG just over it", DecodeKind::whole, 8001, 8000, 256, std::nullopt},
        {"a GIF screen of 30000 x 30000", DecodeKind::whole, 30000, 30000, 256, std::nullopt},
        {"sides that would overflow when multiplied", DecodeKind::whole, 1ull << 40, 1ull << 40, 256,
         std::nullopt},
        {"no pixels", DecodeKind::whole, 0, 100, 256, std::nullopt},
    };
    // The budget these cases fix is 64'000'000: 8000 x 8000 fits and 8001 x 8000 does not. 65535
    // at 1/8 rounds up to 8192, whose square of 67'108'864 is over it. Sides of 2^40 would
    // overflow 64 bits when multiplied, and a zero side has no pixels; both give nothing.
    for (const auto& c : cases)
        EXPECT_EQ(decode_cost(c.kind, c.width, c.height, c.long_side), c.cost) << c.name;
}

TEST(JpegKind, ReadsTheFrameHeaderPastTheMetadata) {
    // One segment: 0xff, the marker, then a two-byte big-endian length that counts its own two
    // bytes, then length - 2 zero bytes. A length of 30000 thus spans 30002 bytes.
    auto segment = [](unsigned char marker, std::size_t length) {
        std::string s{'\xff', static_cast<char>(marker), static_cast<char>(length >> 8),
                      static_cast<char>(length & 0xff)};
        return s + std::string(length - 2, '\0');
    };
    const std::string soi("\xff\xd8", 2);
    struct Case {
        const char* name;
        std::string head;
        std::optional<DecodeKind> kind;
    } cases[] = {
        {"baseline after metadata and tables",
         soi + segment(0xe1, 30000) + segment(0xdb, 67) + segment(0xc4, 33) + segment(0xc0, 17),
         DecodeKind::scaled_jpeg},
        {"extended sequential", soi + segment(0xe0, 16) + segment(0xc1, 17), DecodeKind::scaled_jpeg},
        {"progressive", soi + segment(0xe0, 16) + segment(0xc2, 17), DecodeKind::whole_jpeg},
        {"lossless", soi + segment(0xc3, 17), DecodeKind::whole_jpeg},
        {"fill bytes before a marker", soi + "\xff\xff" + segment(0xc2, 17), DecodeKind::whole_jpeg},
        {"the frame header lies beyond what was read", soi + segment(0xe1, 30000).substr(0, 100),
         std::nullopt},
        {"data before any frame header", soi + segment(0xda, 12), std::nullopt},
        {"not a JPEG", "\x89PNG\r\n\x1a\n", std::nullopt},
        {"a segment length below its own size", soi + std::string("\xff\xe0\x00\x01", 4) + segment(0xc2, 17),
         std::nullopt},
    };
    // jpeg_kind reads only the head it is given. A segment whose stated length runs past the end,
    // as in the case cut to 100 bytes, gives nothing. So does a length of 1, which is below the
    // two bytes the length field itself takes.
    for (const auto& c : cases)
        EXPECT_EQ(jpeg_kind(c.head), c.kind) << c.name;
}

TEST(WebpSize, ReadsTheSizeOfEachKindOfFirstChunk) {
    // Pads the body with zeros to at least 18 bytes. It then puts before the body a 12-byte RIFF
    // header, the chunk's tag and a fixed four-byte size, so each case states only the bytes that
    // matter.
    auto riff = [](std::string chunk, std::string body) {
        body.resize(std::max<std::size_t>(body.size(), 18), '\0');
        return std::string("RIFF\x40\0\0\0WEBP", 12) + chunk + std::string("\x20\0\0\0", 4) + body;
    };
    struct Case {
        const char* name;
        std::string head;
        std::optional<std::pair<std::uint64_t, std::uint64_t>> size;
    } cases[] = {
        // 16383 x 16383: 0x3ffe in each 14-bit field, then alpha and version.
        {"lossless", riff("VP8L", std::string("\x2f\xfe\xbf\xff\x0f", 5)), std::pair(16383u, 16383u)},
        {"lossless 3000 x 2000", riff("VP8L", std::string("\x2f\xb7\xcb\xf3\x01", 5)),
         std::pair(3000u, 2000u)},
        {"lossy", riff("VP8 ", std::string("\0\0\0\x9d\x01\x2a\x70\x17\xa0\x0f", 10)),
         std::pair(6000u, 4000u)},
        {"extended: the canvas", riff("VP8X", std::string("\x10\0\0\0\x2f\x75\0\x2f\x75\0", 10)),
         std::pair(30000u, 30000u)},
        {"lossy without its start code", riff("VP8 ", std::string("\0\0\0\0\0\0\x70\x17\xa0\x0f", 10)),
         std::nullopt},
        {"lossless without its signature", riff("VP8L", std::string("\x00\xfe\xbf\xff\x0f", 5)),
         std::nullopt},
        {"an unknown chunk", riff("ALPH", ""), std::nullopt},
        {"cut short", riff("VP8L", "").substr(0, 20), std::nullopt},
        {"another RIFF file", std::string("RIFF\x40\0\0\0WAVEfmt ", 16) + std::string(30, '\0'),
         std::nullopt},
    };
    // An unknown first chunk, a head cut to 20 bytes, or a RIFF file of another form each give
    // nothing.
    for (const auto& c : cases)
        EXPECT_EQ(webp_size(c.head), c.size) << c.name;
}

TEST(DecodeBudget, GrantsSharesInTurnWithinTheWholeAndRefusesMoreThanIt) {
    // A budget of 100 units. take hands back a share whose units are given back when it is reset
    // or destroyed, as the checks at the end show.
    DecodeBudget budget(100);
    EXPECT_FALSE(budget.take(101)) << "more than the whole budget is refused at once";
    auto first = budget.take(60);
    ASSERT_TRUE(first);
    EXPECT_EQ(budget.taken(), 60u);

    // 50 more must wait for the first share; 10, asked after them, waits its turn too, although it would
    // fit beside the first. The waits poll the budget's queue, so no sleep decides the order.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Polls a condition every millisecond until it holds or the shared 20 s deadline passes, then
    // reports it once more. A failure therefore shows as a false result rather than a hang.
    const auto until = [&](auto done) {
        while (!done() && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return done();
    };
    std::atomic<bool> large_granted{false}, small_granted{false};
    std::thread large([&] {
        auto share = budget.take(50);
        large_granted = true;
    });
    // The small request starts only once the large one is queued, which fixes which of the two
    // asked first.
    ASSERT_TRUE(until([&] { return budget.waiting() == 1; })) << "the large request never queued";
    std::thread small([&] {
        auto share = budget.take(10);
        small_granted = true;
    });
    // Waits until both are queued or the small one slips through, so a wrong grant is caught here
    // instead of waiting out the deadline.
    EXPECT_TRUE(until([&] { return budget.waiting() == 2 || small_granted; }));
    EXPECT_FALSE(small_granted) << "the small share passed the large one that was asked for first";
    EXPECT_FALSE(large_granted) << "a share was granted beyond the budget";
    EXPECT_EQ(budget.waiting(), 2u);
    // Giving back the 60 lets the 50 in (50 of 100), then the 10 (60 of 100). Each thread's share
    // is given back when its lambda returns, so after both joins nothing is taken.
    first.reset();
    large.join();
    small.join();
    EXPECT_TRUE(large_granted && small_granted);
    EXPECT_EQ(budget.waiting(), 0u);
    EXPECT_EQ(budget.taken(), 0u) << "a share was not given back";
}

TEST(ThumbnailPool, RunsEveryJobWithNoMoreAtOnceThanItHasThreads) {
    // The jobs hold until two of them run at once, so the test sees the pool's width without relying on
    // how the machine schedules its threads.
    std::atomic<int> running{0}, most{0}, finished{0};
    std::atomic<bool> gate{false};
    {
        ThumbnailPool pool(2);
        // Twelve jobs for two threads. Each counts itself running, raises `most` to the highest
        // count seen, then holds at the gate, so the jobs inside at once pile up to the pool's
        // width.
        for (int i = 0; i < 12; ++i)
            pool.submit([&] {
                const int now = ++running;
                int seen = most.load();
                // compare_exchange_weak reloads `seen` on failure. The loop ends once the exchange
                // lands or `most` already holds a count at least as high, so `most` never falls.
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
        // Opens the gate before asserting, so the jobs end and the pool's destructor can finish
        // even when the assertion below returns early.
        gate = true;
        ASSERT_GE(most, 2) << "two jobs never ran at once within 20 s";
        while (finished < 12 && std::chrono::steady_clock::now() < give_up + std::chrono::seconds(20))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_EQ(finished, 12) << "the pool did not run every job within 20 s";
    }
    // Exactly two: jobs ran side by side, but never more at once than the pool's two threads.
    EXPECT_EQ(most, 2);
}

TEST(ThumbnailPool, GoingAwayDropsQueuedJobsAndWaitsForRunningOnes) {
    std::atomic<bool> release{false}, started{false};
    std::atomic<int> ran{0};
    {
        // One thread: the first job holds it until `release` is set, so the five jobs after it can
        // only wait in the queue.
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
        // The release comes 50 ms later, so the pool is being destroyed while its first job still
        // waits and five are queued. The destructor must wait for the first job and drop the rest,
        // giving ran == 1.
        std::thread releaser([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            release = true;
        });
        // Detached rather than joined, because joining here would free the first job before the
        // pool goes away. Its store lands before the destructor returns, since the running job
        // waits for it.
        releaser.detach();
    }
    EXPECT_EQ(ran, 1);
}

// How far the calling thread stands back from the others: higher is less favoured, on either system.
int calling_thread_niceness() {
#ifdef _WIN32
    // GetThreadPriority grows with priority, so it is negated to match the nice scale, where
    // larger means less favoured.
    return -GetThreadPriority(GetCurrentThread());
#else
    // On Linux, getpriority on a thread id reads that thread's own nice value rather than the
    // process's.
    return getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
#endif
}

TEST(ThumbnailPool, DecodesRunBelowThePriorityOfTheThreadThatAsks) {
    const int asking = calling_thread_niceness();
    // Starts equal to the asking thread's value, so a job that never writes it fails the
    // greater-than check.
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
