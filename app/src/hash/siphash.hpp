// SipHash-1-3 with 128-bit output: the hash of the embedded page-file maps, shared by the build-time
// generator and the run-time lookup.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace muralto {

struct SipHash128 {
    std::uint64_t h1 = 0; // first output word
    std::uint64_t h2 = 0;

    friend bool operator==(const SipHash128&, const SipHash128&) = default;
};

// The family member with `compression` rounds per block and `finalisation` rounds at the end;
// the maps use 1 and 3, the published reference vectors are for 2 and 4.
SipHash128 siphash_128(int compression, int finalisation, std::uint64_t k0, std::uint64_t k1,
                       std::span<const std::uint8_t> data);

// The 64-bit output form of the same family; only the tests use it, to check against published values.
std::uint64_t siphash_64(int compression, int finalisation, std::uint64_t k0, std::uint64_t k1,
                         std::span<const std::uint8_t> data);

SipHash128 siphash13_128(std::uint64_t k0, std::uint64_t k1, std::span<const std::uint8_t> data);
SipHash128 siphash13_128(std::uint64_t k0, std::uint64_t k1, std::string_view data);

} // namespace muralto
