// SipHash-1-3, 128-bit output form: one compression round per block, three finalisation rounds.
#include "hash/siphash.hpp"

#include <bit>

namespace muralto {
namespace {

struct State {
    std::uint64_t v0, v1, v2, v3;

    // One SipRound over the four state words. Compression and finalisation differ only in how many
    // times it runs.
    void round() {
        v0 += v1;
        v1 = std::rotl(v1, 13);
        v1 ^= v0;
        v0 = std::rotl(v0, 32);
        v2 += v3;
        v3 = std::rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = std::rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = std::rotl(v1, 17);
        v1 ^= v2;
        v2 = std::rotl(v2, 32);
    }

    void rounds(int n) {
        for (int i = 0; i < n; ++i) {
            round();
        }
    }

    // The message word is XORed into v3 before the rounds and into v0 after them.
    void absorb(std::uint64_t m, int n) {
        v3 ^= m;
        rounds(n);
        v0 ^= m;
    }
};

// Reads `n` bytes, at most 8, as a little-endian word with the missing high bytes zero. For
// example, bytes 01 02 with n = 2 give 0x0201, and n = 0 gives 0.
std::uint64_t load_le(const std::uint8_t* p, std::size_t n) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < n; ++i) {
        value |= static_cast<std::uint64_t>(p[i]) << (8 * i);
    }
    return value;
}

// wide: the 128-bit form, which marks the key and the finalisation differently.
SipHash128 siphash(int compression, int finalisation, bool wide, std::uint64_t k0, std::uint64_t k1,
                   std::span<const std::uint8_t> data) {
    // The 128-bit form also XORs 0xee into v1, so its output differs from the 64-bit form's for
    // the same key.
    State s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL ^ (wide ? 0xeeULL : 0),
            k0 ^ 0x6c7967656e657261ULL, k1 ^ 0x7465646279746573ULL};
    // Only whole 8-byte blocks are absorbed in this loop. A 13-byte input gives whole = 8, one
    // block here and five bytes left.
    const std::size_t whole = data.size() / 8 * 8;
    for (std::size_t i = 0; i < whole; i += 8) {
        s.absorb(load_le(data.data() + i, 8), compression);
    }
    // The last word takes the leftover bytes and the length mod 256 in its top byte. For 13 bytes
    // the top byte is 0x0d; for an empty input the word is 0.
    const std::uint64_t last = load_le(data.data() + whole, data.size() - whole) |
                               (static_cast<std::uint64_t>(data.size() & 0xff) << 56);
    s.absorb(last, compression);

    s.v2 ^= wide ? 0xee : 0xff;
    s.rounds(finalisation);
    SipHash128 out;
    out.h1 = s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
    // The second output word comes from further finalisation rounds after v1 is marked with 0xdd.
    if (wide) {
        s.v1 ^= 0xdd;
        s.rounds(finalisation);
        out.h2 = s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
    }
    return out;
}

} // namespace

SipHash128 siphash_128(int compression, int finalisation, std::uint64_t k0, std::uint64_t k1,
                       std::span<const std::uint8_t> data) {
    return siphash(compression, finalisation, true, k0, k1, data);
}

std::uint64_t siphash_64(int compression, int finalisation, std::uint64_t k0, std::uint64_t k1,
                         std::span<const std::uint8_t> data) {
    return siphash(compression, finalisation, false, k0, k1, data).h1;
}

SipHash128 siphash13_128(std::uint64_t k0, std::uint64_t k1, std::span<const std::uint8_t> data) {
    return siphash_128(1, 3, k0, k1, data);
}

SipHash128 siphash13_128(std::uint64_t k0, std::uint64_t k1, std::string_view data) {
    return siphash13_128(k0, k1, std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

} // namespace muralto
