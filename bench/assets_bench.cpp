// Benchmark of the page table: find_asset of the largest page file against a plain one-shot Brotli
// decode of the same stream, and the lookup of a path the table does not hold against the bare hash
// of that path. Runs the two sides of each pair alternately and prints the fastest rounds and their ratio.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

#include <brotli/decode.h>

#include "assets.hpp"
#include "hash/siphash.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// The fastest round: on a shared machine the slower ones measure the other load, not the code.
double fastest(const std::vector<double>& v) {
    return *std::min_element(v.begin(), v.end());
}

// Nanoseconds per call of `a` and `b`, measured in alternating rounds of `calls` calls each.
std::pair<double, double> side_by_side(int rounds, int calls, const std::function<void()>& a,
                                       const std::function<void()>& b) {
    std::vector<double> ta;
    std::vector<double> tb;
    auto time = [&](const std::function<void()>& f) {
        const auto start = Clock::now();
        for (int i = 0; i < calls; ++i) {
            f();
        }
        return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / calls;
    };
    for (int r = 0; r < rounds; ++r) {
        ta.push_back(time(a));
        tb.push_back(time(b));
    }
    return {fastest(ta), fastest(tb)};
}

volatile std::size_t g_sink = 0;

} // namespace

int main() {
    const tessel::EmbeddedAssets assets{muralto::embedded_asset_table(), &muralto::asset_operations()};
    const auto entries = assets.list_assets();
    if (entries.empty()) {
        std::puts("assets bench: the page folder is empty, nothing to measure");
        return 0;
    }
    const auto largest = *std::max_element(entries.begin(), entries.end(), [](const auto& x, const auto& y) {
        return x.bytes.size() < y.bytes.size();
    });
    const auto decoded = assets.find_asset(largest.path);
    if (!decoded) {
        std::puts("assets bench: the largest entry does not decode");
        return 1;
    }
    std::printf("largest page file: %.*s, %zu stored bytes, %zu decoded\n",
                static_cast<int>(largest.path.size()), largest.path.data(), largest.bytes.size(),
                decoded->size());

    const int calls = decoded->size() > (1u << 20) ? 2 : 50;
    const auto [find_ns, plain_ns] = side_by_side(
        40, calls, [&] { g_sink = g_sink + assets.find_asset(largest.path)->size(); },
        [&] {
            std::vector<std::uint8_t> out(decoded->size());
            std::size_t size = out.size();
            BrotliDecoderDecompress(largest.bytes.size(), largest.bytes.data(), &size, out.data());
            g_sink = g_sink + size;
        });
    std::printf("find_asset          %12.0f ns\nplain Brotli decode %12.0f ns\nratio               %12.3f "
                "(target: at most 1.05)\n",
                find_ns, plain_ns, find_ns / plain_ns);

    constexpr std::string_view kMissing = "/assets/no-such-file.js";
    const auto [miss_ns, hash_ns] = side_by_side(
        15, 100000, [&] { g_sink = g_sink + assets.find_asset(kMissing).has_value(); },
        [&] { g_sink = g_sink + muralto::siphash13_128(0, assets.table.assetMap.key, kMissing).h1; });
    std::printf("missing-path lookup %12.1f ns\nbare key hash       %12.1f ns\nratio               %12.3f\n",
                miss_ns, hash_ns, miss_ns / hash_ns);
    return 0;
}
