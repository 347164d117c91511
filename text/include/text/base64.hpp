// Base64 in the standard alphabet, padded with "=" (the hash sources and nonces of a security policy).
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace text {

std::string base64_encode(std::span<const std::uint8_t> data);

} // namespace text
