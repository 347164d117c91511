// The table generated from the real page folder: every file comes back as it is on disk, and each of
// its scripts has its source in the policy hashes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "assets.hpp"
#include "file_text.hpp"
#include "hash/sha256.hpp"

namespace {

namespace fs = std::filesystem;

// The literal is joined to the macro at compile time, so the folder is fixed by the build.
const fs::path kPageDir = MURALTO_SOURCE_DIR "/src";

using muralto::testing_support::read_file_bytes;

// Pairs the generated entry table with the operations used to read its entries.
tessel::EmbeddedAssets table() {
    return {muralto::embedded_asset_table(), &muralto::asset_operations()};
}

TEST(PageAssets, HoldEveryFileOfThePageFolderUnchanged) {
    const auto assets = table();
    std::vector<std::string> texts;
    // The hash sources listed for /index.html, one text per script the test expects to find.
    for (const auto& s : assets.script_hashes_for("/index.html")) {
        texts.emplace_back(s.text);
    }
    std::size_t scripts = 0;
    for (const auto& entry : fs::recursive_directory_iterator(kPageDir)) {
        if (!entry.is_regular_file()) {
            continue;
        }
        // generic_string gives forward slashes on every platform, so a file at assets/x.js is
        // looked up as /assets/x.js.
        const std::string page_path = "/" + fs::relative(entry.path(), kPageDir).generic_string();
        const auto bytes = read_file_bytes(entry.path());
        const auto found = assets.find_asset(page_path);
        ASSERT_TRUE(found.has_value()) << page_path;
        EXPECT_EQ(*found, bytes) << page_path;
        if (page_path.ends_with(".js")) {
            ++scripts;
            // Each script file's own source must appear among the sources collected for
            // /index.html.
            const std::string source = muralto::script_hash_source(std::string(bytes.begin(), bytes.end()));
            EXPECT_NE(std::find(texts.begin(), texts.end(), source), texts.end()) << page_path;
        }
    }
    // Equal counts mean no source is left over beyond the page folder's scripts.
    EXPECT_EQ(texts.size(), scripts) << "one source per script and none for /index.html itself";
}

TEST(PageAssets, TheFontsLaidInBesideThePageDecodeToTrueType) {
    const auto assets = table();
    for (const char* path : {"/assets/migu-1c-regular.ttf", "/assets/migu-1c-bold.ttf"}) {
        const auto font = assets.find_asset(path);
        ASSERT_TRUE(font.has_value()) << path;
        ASSERT_GE(font->size(), 4u);
        // The first four bytes 00 01 00 00 are the TrueType version tag.
        EXPECT_EQ((std::vector<std::uint8_t>(font->begin(), font->begin() + 4)),
                  (std::vector<std::uint8_t>{0x00, 0x01, 0x00, 0x00}))
            << path << " is not a TrueType file";
    }
}

TEST(PageAssets, EveryListedEntryDecodes) {
    const auto assets = table();
    for (const auto& entry : assets.list_assets()) {
        // list_assets yields the stored entries, which must Brotli-decode, while find_asset above
        // returns the bytes as they are on disk.
        EXPECT_TRUE(muralto::brotli_decode(entry.bytes).has_value()) << entry.path;
    }
}

} // namespace
