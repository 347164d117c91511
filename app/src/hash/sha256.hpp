// SHA-256 and the content-security source text made from it ("'sha256-" + Base64 + "'").
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace muralto {

std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> data);

// The source for a script: the digest of its text with every CR LF pair turned into LF.
std::string script_hash_source(std::string_view script_text);

} // namespace muralto
