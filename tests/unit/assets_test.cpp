// The embedded page table, generated from the small page folder under data/page plus one extra file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <zlib.h>

#include "assets.hpp"
#include "file_text.hpp"

namespace {

// MURALTO_SOURCE_DIR is a string literal joined to the suffix, so the data folder is found in the
// source tree whatever folder the tests run from.
const std::string kPageDir = MURALTO_SOURCE_DIR "/tests/unit/data/page";

using muralto::testing_support::read_file_bytes;

// Pairs the generated table with the operations that search and decode it, giving the find_asset,
// list_assets and script_hashes_for that every test here calls.
tessel::EmbeddedAssets table() {
    return {muralto::embedded_asset_table(), &muralto::asset_operations()};
}

struct FileCase {
    const char* page_path;
    std::string source;
};

// Each page path must decode to the exact bytes of its source file, including the one file taken
// from page_extra instead of the page folder.
TEST(FindAsset, YieldsEachFileExactlyAsOnDisk) {
    const FileCase cases[] = {
        {"/index.html", kPageDir + "/index.html"},
        {"/main.js", kPageDir + "/main.js"},
        {"/main.css", kPageDir + "/main.css"},
        {"/assets/simpletab.js", kPageDir + "/assets/simpletab.js"},
        {"/assets/32x32.png", kPageDir + "/assets/32x32.png"},
        {"/assets/extra.bin", MURALTO_SOURCE_DIR "/tests/unit/data/page_extra/extra.bin"},
    };
    const auto assets = table();
    for (const auto& c : cases) {
        const auto found = assets.find_asset(c.page_path);
        ASSERT_TRUE(found.has_value()) << c.page_path;
        EXPECT_EQ(*found, read_file_bytes(c.source)) << c.page_path;
    }
}

// Lookup compares the whole path byte for byte: no slash is added, no case is folded, no trailing
// or doubled slash is normalised, no prefix matches, and folders such as /assets are not entries.
TEST(FindAsset, MatchesOnlyTheExactPath) {
    const char* misses[] = {"main.js",   "/Main.js", "/main.JS", "/main.js/", "//main.js", "/main.j",
                            "/main.jsx", "",         "/",        "/index",    "/assets",   "/assets/"};
    const auto assets = table();
    for (const auto* path : misses) {
        EXPECT_FALSE(assets.find_asset(path).has_value()) << "\"" << path << "\"";
    }
}

// Every chunk's CRC over its type and data must hold after the round trip through the table.
TEST(FindAsset, ThePngComesBackWithValidChunkChecksums) {
    const auto png = table().find_asset("/assets/32x32.png");
    ASSERT_TRUE(png.has_value());
    ASSERT_GT(png->size(), 8u);
    ASSERT_EQ(std::memcmp(png->data(), "\x89PNG\r\n\x1a\n", 8), 0);
    // PNG chunks follow the 8-byte signature, each laid out as a 4-byte big-endian length, a
    // 4-byte type, the data and a 4-byte CRC. A chunk therefore takes 12 bytes plus its length, so
    // a chunk of length 13 moves at forward by 25.
    std::size_t at = 8;
    int chunks = 0;
    bool saw_end = false;
    while (at + 12 <= png->size()) {
        const auto* p = png->data() + at;
        const std::uint32_t length =
            std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
        ASSERT_LE(at + 12 + length, png->size());
        const std::uint32_t stored = std::uint32_t(p[8 + length]) << 24 | std::uint32_t(p[9 + length]) << 16 |
                                     std::uint32_t(p[10 + length]) << 8 | p[11 + length];
        // zlib's crc32 is seeded with 0 and run over the type and the data, which start 4 bytes
        // into the chunk, to give the 4 + length bytes the stored CRC covers.
        EXPECT_EQ(crc32(0, p + 4, 4 + length), stored) << "chunk " << chunks;
        saw_end = std::memcmp(p + 4, "IEND", 4) == 0;
        at += 12 + length;
        ++chunks;
    }
    EXPECT_TRUE(saw_end);
    // Ending exactly at the size means no stray bytes follow the last chunk, and saw_end means
    // that last chunk was IEND.
    EXPECT_EQ(at, png->size());
}

TEST(FindAsset, AStreamThatDoesNotDecodeYieldsNothing) {
    // The entries hold the stored, still compressed bytes, so decoding them here tests
    // brotli_decode apart from the lookup.
    const auto stored = table().table.assetMap.entries;
    const auto it =
        std::find_if(stored.begin(), stored.end(), [](const auto& e) { return e.path == "/index.html"; });
    ASSERT_NE(it, stored.end());
    const std::vector<std::uint8_t> whole(it->bytes.begin(), it->bytes.end());
    ASSERT_TRUE(muralto::brotli_decode(whole).has_value());

    // A valid stream is broken three ways: its last byte is dropped, a zero byte is appended after
    // it, or bytes are used that form no stream at all. Empty input must be refused as well.
    const std::vector<std::uint8_t> truncated(whole.begin(), whole.end() - 1);
    std::vector<std::uint8_t> trailing = whole;
    trailing.push_back(0);
    const std::vector<std::uint8_t> garbage = {0xff, 0xff, 0xff, 0xff, 0x00, 0x12};
    EXPECT_FALSE(muralto::brotli_decode(truncated).has_value()) << "ends before the last meta-block";
    EXPECT_FALSE(muralto::brotli_decode(trailing).has_value()) << "bytes after the stream";
    EXPECT_FALSE(muralto::brotli_decode(garbage).has_value());
    EXPECT_FALSE(muralto::brotli_decode({}).has_value());

    // The same through the operation: a table whose one entry holds a broken stream.
    const tessel::AssetEntry broken[] = {{"/index.html", garbage}};
    // A copy of the real table is given a single slot, with displacement {0, 0} and one entry
    // holding the broken bytes. The lookup of /index.html has only that slot to land on, so
    // find_asset must report nothing instead of handing out undecoded bytes.
    tessel::AssetTable t = table().table;
    const tessel::Displacement one[] = {{0, 0}};
    t.assetMap.displacements = one;
    t.assetMap.entries = broken;
    EXPECT_FALSE(muralto::asset_operations().find_asset(t, "/index.html").has_value());
}

TEST(ListAssets, YieldsEveryEntryInSlotOrderStillCompressed) {
    const auto assets = table();
    const auto entries = assets.list_assets();
    std::set<std::string> paths;
    // list_assets must come in slot order. Entry i is the one perfect_hash_slot places at i, given
    // the map's key, its displacement count and table, the entry count and the path.
    for (std::size_t slot = 0; slot < entries.size(); ++slot) {
        const auto& e = entries[slot];
        paths.insert(std::string(e.path));
        const auto& map = assets.table.assetMap;
        EXPECT_EQ(muralto::perfect_hash_slot(map.key, map.displacements.size(), map.displacements.data(),
                                             entries.size(), e.path),
                  slot)
            << e.path << " is not in its hash slot";
        const auto decoded = assets.find_asset(e.path);
        ASSERT_TRUE(decoded.has_value()) << e.path;
        // Decoding a listed entry must give what find_asset gives, so the listing carries the
        // compressed form of the same content.
        EXPECT_EQ(muralto::brotli_decode(e.bytes), decoded) << e.path;
    }
    const std::set<std::string> expected = {"/index.html",          "/main.js",          "/main.css",
                                            "/assets/simpletab.js", "/assets/32x32.png", "/assets/extra.bin"};
    EXPECT_EQ(paths, expected);
    const auto index =
        std::find_if(entries.begin(), entries.end(), [](const auto& e) { return e.path == "/index.html"; });
    // The size of index.html as listed differs from the file on disk, which shows that list_assets
    // hands out the bytes as stored.
    EXPECT_NE(index->bytes.size(), read_file_bytes(kPageDir + "/index.html").size())
        << "stored, not decoded bytes";
}

TEST(ScriptHashesFor, GivesTheGlobalSourcesThenThePagesOwn) {
    // Digests computed with another tool: main.js with its CR LF pairs turned into LF.
    const std::vector<std::string> global = {"'sha256-t380fF9JX9aNmVFcfutEjMJUu2fIPocg6NTvxyhIK70='",
                                             "'sha256-JxwFZuNjUUjH8t8gfBjwrqt8yJ5rbSYyuSJ+bxumq0I='"};
    const auto assets = table();
    // Every path yields only the global sources: a real page, a script, a path absent from the
    // table and a path without its slash. So the generated table carries no page entries for any
    // of them.
    for (const char* page : {"/index.html", "/main.js", "/nothing.html", "index.html"}) {
        std::vector<std::string> texts;
        for (const auto& source : assets.script_hashes_for(page)) {
            EXPECT_EQ(source.kind, tessel::HashKind::Script);
            texts.emplace_back(source.text);
        }
        EXPECT_EQ(texts, global) << page;
    }
    EXPECT_NE(global[1], "'sha256-UTQ5EGy4fQx1RmkxHNr4h25J00aZSupmwUOkNeRviBw='")
        << "the digest of the stored bytes, CR LF included, must not be the source";
}

TEST(ScriptHashesFor, AppendsThePageEntryOfAnExactMatchOnly) {
    const tessel::HashSource own[] = {{tessel::HashKind::Style, "'sha256-own'"}};
    const tessel::ScriptHashEntry entries[] = {{"/index.html", own}};
    tessel::AssetTable t = table().table;
    // Only the page entries are replaced. The entry's kind is Style, yet it comes back as is after
    // the globals, so script_hashes_for appends a page's entries without filtering them by kind.
    t.pageScriptHashes.entries = entries;
    const auto with_own = muralto::asset_operations().script_hashes_for(t, "/index.html");
    ASSERT_EQ(with_own.size(), t.globalScriptHashes.size() + 1);
    EXPECT_EQ(with_own.back(), own[0]);
    // /index.htm is a prefix of the page's path and gets only the globals, so page entries match
    // on the whole path.
    EXPECT_EQ(muralto::asset_operations().script_hashes_for(t, "/index.htm").size(),
              t.globalScriptHashes.size());
}

} // namespace
