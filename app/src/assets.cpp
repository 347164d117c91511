// Lookup and decoding of the embedded page files; the table itself is generated constant data.
#include "assets.hpp"

#include <brotli/decode.h>

#include "hash/siphash.hpp"

namespace muralto {
namespace {

// An empty table has no slots, so the lookup returns null before hashing. Any path, even one not
// in the table, hashes to some slot, so the stored path must match exactly before the entry is
// returned.
template <class Entry>
const Entry* lookup(std::uint64_t key, std::span<const tessel::Displacement> displacements,
                    std::span<const Entry> entries, std::string_view path) {
    if (entries.empty() || displacements.empty()) {
        return nullptr;
    }
    const auto slot =
        perfect_hash_slot(key, displacements.size(), displacements.data(), entries.size(), path);
    const Entry& entry = entries[slot];
    return entry.path == path ? &entry : nullptr;
}

void prepare_assets(const tessel::AssetTable&, tessel::App&) {}

// Stored bytes are Brotli-compressed and decoded on every lookup. A path that is not in the table
// and a stream that fails to decode both give nullopt.
std::optional<std::vector<std::uint8_t>> find_asset(const tessel::AssetTable& table, std::string_view path) {
    const auto* entry = lookup_asset(table.assetMap, path);
    if (entry == nullptr) {
        return std::nullopt;
    }
    return brotli_decode(entry->bytes);
}

std::span<const tessel::AssetEntry> list_assets(const tessel::AssetTable& table) {
    return table.assetMap.entries;
}

// Global script hashes always come first. Hashes specific to the page are appended only when the
// path has an entry.
std::vector<tessel::HashSource> script_hashes_for(const tessel::AssetTable& table, std::string_view path) {
    std::vector<tessel::HashSource> sources(table.globalScriptHashes.begin(), table.globalScriptHashes.end());
    const auto& map = table.pageScriptHashes;
    if (const auto* entry = lookup(map.key, map.displacements, map.entries, path)) {
        sources.insert(sources.end(), entry->sources.begin(), entry->sources.end());
    }
    return sources;
}

constexpr tessel::AssetOperations kOperations{prepare_assets, find_asset, list_assets, script_hashes_for};

} // namespace

const tessel::AssetOperations& asset_operations() {
    return kOperations;
}

// Hashes the path with SipHash-1-3 (128-bit) under the keys 0 and `key`. The upper 32 bits of h1
// choose a displacement pair, and the lower halves of h1 and h2 are mixed with it to pick the
// slot. Both counts must be nonzero, which lookup ensures.
std::size_t perfect_hash_slot(std::uint64_t key, std::size_t displacements_count,
                              const tessel::Displacement* displacements, std::size_t entries_count,
                              std::string_view path) {
    const auto h = siphash13_128(0, key, path);
    const auto g = static_cast<std::uint32_t>(h.h1 >> 32);
    const auto f1 = static_cast<std::uint32_t>(h.h1);
    const auto f2 = static_cast<std::uint32_t>(h.h2);
    const auto& d = displacements[g % displacements_count];
    const std::uint32_t mixed = d.d2 + f1 * d.d1 + f2; // wraps modulo 2^32 by design
    return mixed % entries_count;
}

const tessel::AssetEntry* lookup_asset(const tessel::AssetMap& map, std::string_view path) {
    return lookup(map.key, map.displacements, map.entries, path);
}

// Decodes one whole Brotli stream, or returns nullopt when the decoder cannot be created, the
// stream is cut short or corrupt, or bytes remain after it.
std::optional<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t> stream) {
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (state == nullptr) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> out;
    // The compressed size is only a lower guess for the output, and the vector grows as needed.
    out.reserve(stream.size());
    const std::uint8_t* next_in = stream.data();
    std::size_t available_in = stream.size();
    // Starts as NEEDS_MORE_OUTPUT so the loop runs at least once.
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        // With no output buffer given, the decoder keeps its output internally.
        // BrotliDecoderTakeOutput then drains it each round until the result stops being
        // NEEDS_MORE_OUTPUT.
        std::size_t available_out = 0;
        result =
            BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, nullptr, nullptr);
        std::size_t chunk = 0;
        const std::uint8_t* produced = BrotliDecoderTakeOutput(state, &chunk);
        out.insert(out.end(), produced, produced + chunk);
    }
    BrotliDecoderDestroyInstance(state);
    // NEEDS_MORE_INPUT with all input consumed: the stream ended before its last meta-block.
    // Bytes after the last meta-block mean the stored value is not one stream either.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) {
        return std::nullopt;
    }
    return out;
}

} // namespace muralto
