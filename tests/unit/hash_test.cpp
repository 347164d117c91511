// SipHash and SHA-256 against published values.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "hash/sha256.hpp"
#include "hash/siphash.hpp"

namespace {

std::vector<std::uint8_t> bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

std::vector<std::uint8_t> counting(std::size_t n) {
    std::vector<std::uint8_t> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = static_cast<std::uint8_t>(i);
    }
    return out;
}

std::string hex(std::span<const std::uint8_t> data) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (auto b : data) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

std::string hex128(const muralto::SipHash128& h) {
    std::array<std::uint8_t, 16> out{};
    for (int i = 0; i < 8; ++i) {
        out[i] = static_cast<std::uint8_t>(h.h1 >> (8 * i));
        out[8 + i] = static_cast<std::uint8_t>(h.h2 >> (8 * i));
    }
    return hex(out);
}

// Key bytes 00..0f, message 00..(n-1): the reference implementation's 128-bit vectors.
constexpr std::uint64_t kRefK0 = 0x0706050403020100ULL;
constexpr std::uint64_t kRefK1 = 0x0f0e0d0c0b0a0908ULL;

struct Sip128Case {
    std::size_t length;
    const char* tag;
};

class SipHash24Reference : public testing::TestWithParam<Sip128Case> {};

TEST_P(SipHash24Reference, MatchesTheReferenceTag) {
    const auto& c = GetParam();
    EXPECT_EQ(hex128(muralto::siphash_128(2, 4, kRefK0, kRefK1, counting(c.length))), c.tag);
}

INSTANTIATE_TEST_SUITE_P(Vectors, SipHash24Reference,
                         testing::Values(Sip128Case{0, "a3817f04ba25a8e66df67214c7550293"},
                                         Sip128Case{1, "da87c1d86b99af44347659119b22fc45"},
                                         Sip128Case{7, "a1f1ebbed8dbc153c0b84aa61ff08239"},
                                         Sip128Case{8, "3b62a9ba6258f5610f83e264f31497b4"},
                                         Sip128Case{9, "264499060ad9baabc47f8b02bb6d71ed"},
                                         Sip128Case{15, "5493e99933b0a8117e08ec0f97cfc3d9"},
                                         Sip128Case{16, "6ee2a4ca67b054bbfd3315bf85230577"},
                                         Sip128Case{63, "5150d1772f50834a503e069a973fbd7c"}));

// SipHash-1-3 with a zero key, 64-bit form: the values CPython's bytes hash gives with hash
// randomisation off, an independent implementation of the same rounds.
struct Sip13Case {
    std::vector<std::uint8_t> message;
    std::uint64_t value;
};

TEST(SipHash13, MatchesAnIndependentImplementation) {
    const Sip13Case cases[] = {
        {bytes_of("a"), 4644417185603328019ULL},        {bytes_of("abcdefg"), 7904145750247929094ULL},
        {bytes_of("abcdefgh"), 4574395652268504554ULL}, {bytes_of("/index.html"), 4615160932286198282ULL},
        {counting(15), 17514137373579004394ULL},        {counting(64), 8493894268803903686ULL},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(muralto::siphash_64(1, 3, 0, 0, c.message), c.value) << "length " << c.message.size();
    }
}

TEST(SipHash13, TheMapFormIsTheOneAndThreeRoundWideHash) {
    const auto data = bytes_of("/assets/simpletab.js");
    EXPECT_EQ(muralto::siphash13_128(0, 42, "/assets/simpletab.js"), muralto::siphash_128(1, 3, 0, 42, data));
    EXPECT_NE(muralto::siphash13_128(0, 42, data), muralto::siphash13_128(0, 43, data))
        << "the key must matter";
}

struct ShaCase {
    std::string message;
    const char* digest;
};

TEST(Sha256, MatchesPublishedDigests) {
    const ShaCase cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmno"
         "pqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {"The quick brown fox jumps over the lazy dog",
         "d7a8fbb307d7809469ca9abcb0082e4f8d5651e46d3cdb762d02d0bf37c9e592"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hex(muralto::sha256(bytes_of(c.message))), c.digest) << "length " << c.message.size();
    }
}

TEST(ScriptHashSource, HashesTheTextWithCrLfTurnedIntoLf) {
    // A lone CR is not a line end and stays part of the text; the digest of "abc" comes from another tool.
    EXPECT_EQ(muralto::script_hash_source("a\r\nb\r\n"), muralto::script_hash_source("a\nb\n"));
    EXPECT_NE(muralto::script_hash_source("a\rb"), muralto::script_hash_source("ab"));
    EXPECT_EQ(muralto::script_hash_source("abc"), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
    EXPECT_EQ(muralto::script_hash_source("abc").size(), 53u);
}

} // namespace
