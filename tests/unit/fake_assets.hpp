// A small in-memory page-file table behind the shell's asset operations, for tests of the protocols.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tessel/assets.hpp"

namespace tessel::testing_support {

struct FakeAssets {
    std::map<std::string, std::string, std::less<>> files;
    std::vector<HashSource> global_hashes;

    // The operations reach this object through the table's map key, which the fake does not need.
    EmbeddedAssets embedded() const {
        static const AssetOperations kOps{
            [](const AssetTable&, App&) {},
            [](const AssetTable& t, std::string_view path) -> std::optional<std::vector<std::uint8_t>> {
                const auto* self = reinterpret_cast<const FakeAssets*>(t.assetMap.key);
                auto it = self->files.find(path);
                if (it == self->files.end())
                    return std::nullopt;
                return std::vector<std::uint8_t>(it->second.begin(), it->second.end());
            },
            [](const AssetTable&) { return std::span<const AssetEntry>{}; },
            [](const AssetTable& t, std::string_view) {
                return reinterpret_cast<const FakeAssets*>(t.assetMap.key)->global_hashes;
            },
        };
        EmbeddedAssets out;
        out.table.assetMap.key = reinterpret_cast<std::uint64_t>(this);
        out.operations = &kOps;
        return out;
    }
};

} // namespace tessel::testing_support
