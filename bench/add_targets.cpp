// Times add_file_targets adding a folder of 50,000 new images to a stored list of 50,000, against the
// folder walk alone in the same run, and the duplicate test on its own against the same walk.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench_support.hpp"
#include "commands.hpp"
#include "image_files.hpp"

namespace {

namespace fs = std::filesystem;
using bench::Clock;
using bench::median;
using bench::ms_since;

// 500 folders of 100 images make 50,000 new files, the same count as kListed, so the new images
// and the stored list are of equal size.
constexpr int kFolders = 500;
constexpr int kImagesPerFolder = 100;
constexpr int kListed = 50'000;
// These are the rounds that count; the loop runs kRounds + 1 times because round 0 only warms the
// caches.
constexpr int kRounds = 5;

// Each image is an empty file, made by an ofstream that is closed at once; only names and folders
// matter to the walk.
void make_tree(const fs::path& root) {
    for (int f = 0; f < kFolders; ++f) {
        const fs::path folder = root / ("album" + std::to_string(f));
        fs::create_directories(folder);
        for (int i = 0; i < kImagesPerFolder; ++i)
            std::ofstream(folder / ("photo_" + std::to_string(i) + ".jpg"));
    }
}

// The stored record: a list of images that lie elsewhere, none of them in the new tree.
muralto::AppConfig listed_record(const fs::path& elsewhere) {
    // Reserving the full 50,000 entries up front keeps the vector from reallocating while the list
    // is built.
    muralto::AppConfig config = muralto::default_config();
    config.fileTargets.reserve(kListed);
    for (int i = 0; i < kListed; ++i) {
        // i / 100 puts 100 paths in each set folder; for example, i = 12345 gives
        // set123/old_12345.png. None of these files is ever made, and all of them lie under
        // `elsewhere`, apart from the new tree.
        config.fileTargets.push_back(elsewhere / ("set" + std::to_string(i / 100)) /
                                     ("old_" + std::to_string(i) + ".png"));
    }
    return config;
}

} // namespace

int main() {
    const fs::path root = bench::make_scratch_folder();
    const fs::path exe_dir = root / "program";
    const fs::path tree = root / "new";
    fs::create_directories(exe_dir);
    make_tree(tree);

    const muralto::AppConfig stored = listed_record(root / "old");
    // The stored list is turned to text once, so each round can put the same file back without
    // serialising again.
    const std::string stored_text = muralto::config_to_pretty_json(stored).value();
    muralto::AppState state(stored, std::nullopt);
    // The executable path given to the command lies in exe_dir, where config.json is written, and
    // the state lambda hands out the `state` that lives for all of main.
    const muralto::CommandEnv env{
        [&]() -> std::expected<fs::path, std::error_code> { return exe_dir / "muralto_desk"; },
        [&]() -> muralto::AppState& { return state; }};

    std::vector<double> walk_ms, add_ms, duplicate_ms;
    std::size_t listed_after = 0;
    for (int round = 0; round <= kRounds; ++round) {
        // The stored text is written back before every round, so each call of add_file_targets
        // starts from the 50,000 stored targets and not from the list an earlier round wrote.
        std::ofstream(exe_dir / "config.json", std::ios::binary | std::ios::trunc) << stored_text;

        auto start = Clock::now();
        std::vector<fs::path> images = muralto::collect_image_files(tree);
        const double walk = ms_since(start);

        // The copy is made outside the timed span, so only append_new_targets is measured.
        std::vector<fs::path> targets = stored.fileTargets;
        start = Clock::now();
        muralto::append_new_targets(targets, std::move(images));
        const double duplicate = ms_since(start);

        start = Clock::now();
        // This time covers the whole command, from load to write, on the same tree the walk alone
        // just read.
        const auto reply = muralto::add_file_targets(env, {tree.string()});
        const double add = ms_since(start);
        if (!reply) {
            std::fprintf(stderr, "add_file_targets failed: %s\n", reply.error().c_str());
            return 1;
        }
        listed_after = reply->size();
        // No new path matches a stored one, so both ways should give 100,000 targets. A different
        // count means the two timings did not do the same work.
        if (targets.size() != listed_after) {
            std::fprintf(stderr, "the duplicate test alone gave %zu targets, the command %zu\n",
                         targets.size(), listed_after);
            return 1;
        }
        if (round == 0)
            continue; // the first round only warms the caches
        walk_ms.push_back(walk);
        duplicate_ms.push_back(duplicate);
        add_ms.push_back(add);
    }
    fs::remove_all(root);

    // Each median is taken over kRounds samples, without round 0.
    const double walk = median(walk_ms), duplicate = median(duplicate_ms), add = median(add_ms);
    std::printf("add_targets: %d new images in %d folders added to a list of %d (now %zu)\n",
                kFolders * kImagesPerFolder, kFolders, kListed, listed_after);
    std::printf("  add_file_targets      %8.1f ms (median of %d; load, walk, duplicate test, write)\n", add,
                kRounds);
    std::printf("  collect_image_files   %8.1f ms (the walk alone)\n", walk);
    std::printf("  duplicate test alone  %8.1f ms\n", duplicate);
    std::printf("  add_file_targets / walk  %.2f\n", add / walk);
    // The duplicate test passes only when it takes less time than the walk that feeds it.
    std::printf("  duplicate test / walk    %.2f (target < 1): %s\n", duplicate / walk,
                duplicate < walk ? "ok" : "SLOW");
    return 0;
}
