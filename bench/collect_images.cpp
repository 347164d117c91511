// Times collect_image_files on a generated tree of 100,000 files in 1,000 folders against `find -type f`
// on the same tree, in the same run, and prints the ratio.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "image_files.hpp"

namespace {

namespace fs = std::filesystem;
using bench::Clock;

// 10 groups of 100 folders, with 100 files each, make 100,000 files in 1,000 folders.
constexpr int kGroups = 10;
constexpr int kFoldersPerGroup = 100;
constexpr int kFilesPerFolder = 100;
// This is the number of timed rounds; the loop runs one more, which only warms the caches.
constexpr int kRounds = 7;
// The walk may take at most 1.2 times as long as find.
constexpr double kTargetRatio = 1.2;

void make_tree(const fs::path& root) {
    // i % 5 cycles through these suffixes, so each folder gets 20 files of each. The printed count
    // shows how many of these collect_image_files keeps.
    static const char* const kNames[] = {".jpg", ".png", ".JPEG", ".webp", ".txt"};
    for (int g = 0; g < kGroups; ++g) {
        for (int f = 0; f < kFoldersPerGroup; ++f) {
            const fs::path folder = root / ("group" + std::to_string(g)) / ("photos" + std::to_string(f));
            fs::create_directories(folder);
            for (int i = 0; i < kFilesPerFolder; ++i) {
                std::ofstream(folder / ("img_" + std::to_string(i) + kNames[i % 5]));
            }
        }
    }
}

} // namespace

int main() {
    const fs::path root = bench::make_scratch_folder();
    make_tree(root);
    // The path is in single quotes for the shell, and find's output is thrown away, so only its
    // run time counts.
    const std::string find_command = "find '" + root.string() + "' -type f > /dev/null";

    std::size_t found = 0;
    std::vector<double> walk_ms, find_ms;
    for (int round = 0; round <= kRounds; ++round) {
        const auto walk_start = Clock::now();
        const std::vector<fs::path> images = muralto::collect_image_files(root);
        const auto walk_end = Clock::now(); // before the list is freed: that cost is the caller's
        found = images.size();
        // find runs right after the walk. Its time runs from walk_end, so it includes starting the
        // shell and find.
        if (std::system(find_command.c_str()) != 0) {
            std::fprintf(stderr, "find failed\n");
            return 1;
        }
        const auto find_end = Clock::now();
        if (round == 0)
            continue; // the first round only warms the caches
        walk_ms.push_back(std::chrono::duration<double, std::milli>(walk_end - walk_start).count());
        find_ms.push_back(std::chrono::duration<double, std::milli>(find_end - walk_end).count());
    }
    fs::remove_all(root);

    // Each ratio is made from medians, so one slow round cannot move it.
    const double walk = bench::median(walk_ms), baseline = bench::median(find_ms);
    const double ratio = walk / baseline;
    std::printf("collect_images: %zu images of %d files in %d folders\n", found,
                kGroups * kFoldersPerGroup * kFilesPerFolder, kGroups * kFoldersPerGroup);
    std::printf("  collect_image_files  %8.1f ms (median of %d)\n", walk, kRounds);
    std::printf("  find -type f         %8.1f ms (median of %d)\n", baseline, kRounds);
    std::printf("  ratio %.2f (target <= %.1f): %s\n", ratio, kTargetRatio,
                ratio <= kTargetRatio ? "ok" : "SLOW");
    return 0;
}
