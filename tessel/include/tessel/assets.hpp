// The page files built into the executable: the table the program fills from its generated constants
// and the operation table through which the shell reads it. All data referred to here is constant.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace tessel {

class App;

enum class HashKind { Script, Style };

// One content-security source, e.g. "'sha256-…'" (quotes included), added to a served page's policy.
struct HashSource {
    HashKind kind = HashKind::Script;
    std::string_view text;

    friend bool operator==(const HashSource&, const HashSource&) = default;
};

// Perfect-hash map layout: SipHash-1-3 (128-bit) of the key's bytes with k0 = 0, k1 = `key` gives
// h1, h2; g = h1 >> 32, f1 = low32(h1), f2 = low32(h2); (d1, d2) = displacements[g % size];
// slot = ((d2 + f1 * d1 + f2) mod 2^32) % entries.size(); the entry there matches only on equal bytes.
struct Displacement {
    std::uint32_t d1 = 0;
    std::uint32_t d2 = 0;
};

struct AssetEntry {
    std::string_view path;               // "/index.html", "/assets/x.png"
    std::span<const std::uint8_t> bytes; // one complete Brotli stream
};

struct ScriptHashEntry {
    std::string_view path;
    std::span<const HashSource> sources;
};

struct AssetMap {
    std::uint64_t key = 0;
    std::span<const Displacement> displacements;
    std::span<const AssetEntry> entries; // in slot order
};

struct ScriptHashMap {
    std::uint64_t key = 0;
    std::span<const Displacement> displacements;
    std::span<const ScriptHashEntry> entries; // in slot order
};

struct AssetTable {
    AssetMap assetMap;
    std::span<const HashSource> globalScriptHashes;
    ScriptHashMap pageScriptHashes;
};

// The four operations, in slot order. The table has no release step: it owns nothing.
struct AssetOperations {
    void (*prepare_assets)(const AssetTable& table, App& app);
    // The decoded file, a fresh buffer per call; nothing on a miss or a stream that does not decode.
    std::optional<std::vector<std::uint8_t>> (*find_asset)(const AssetTable& table, std::string_view path);
    // Every entry in slot order with its stored (compressed) bytes.
    std::span<const AssetEntry> (*list_assets)(const AssetTable& table);
    // The global sources in stored order, then those of the page whose path equals `path` exactly.
    std::vector<HashSource> (*script_hashes_for)(const AssetTable& table, std::string_view path);
};

// What the shell holds: the table together with its operations.
struct EmbeddedAssets {
    AssetTable table;
    const AssetOperations* operations = nullptr;

    void prepare_assets(App& app) const { operations->prepare_assets(table, app); }
    std::optional<std::vector<std::uint8_t>> find_asset(std::string_view path) const {
        return operations->find_asset(table, path);
    }
    std::span<const AssetEntry> list_assets() const { return operations->list_assets(table); }
    std::vector<HashSource> script_hashes_for(std::string_view path) const {
        return operations->script_hashes_for(table, path);
    }
};

} // namespace tessel
