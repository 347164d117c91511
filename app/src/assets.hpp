// The embedded page files: the table generated at build time and the operations the shell uses on it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "tessel/assets.hpp"

namespace muralto {

// Defined by the generated page_assets.cpp of the page folder linked into the executable.
tessel::AssetTable embedded_asset_table();

// prepare_assets, find_asset, list_assets, script_hashes_for.
const tessel::AssetOperations& asset_operations();

// The slot of `path` in a perfect-hash map of `entries` entries under `key`, before the path check.
std::size_t perfect_hash_slot(std::uint64_t key, std::size_t displacements_count,
                              const tessel::Displacement* displacements, std::size_t entries_count,
                              std::string_view path);

const tessel::AssetEntry* lookup_asset(const tessel::AssetMap& map, std::string_view path);

// The decoded stream, or nothing when it is not one complete Brotli stream.
std::optional<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t> stream);

} // namespace muralto
