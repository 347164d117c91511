// What the readers say about a value they refuse: "invalid type: <found>, expected <expected>" and
// "invalid value: ...", with what was found shown as users of config.json see it. Shared by the JSON
// text reader, the parsed-value reader and the commands' argument conversion.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace muralto {

// A number as the JSON text or value holds it: non-negative integers, negative integers, and the rest
// (fractions, exponents, integers beyond 64 bits, minus zero) as floating point.
struct Number {
    enum class Kind { Unsigned, Negative, Float } kind = Kind::Unsigned;
    std::uint64_t unsigned_value = 0;
    std::int64_t negative_value = 0;
    double float_value = 0;
};

std::string found_bool(bool value);
std::string found_unsigned(std::uint64_t value);
std::string found_signed(std::int64_t value);
std::string found_float(double value);
std::string found_number(const Number& number);
std::string found_string(std::string_view text);

// The kind of a parsed value without its value: "null", "boolean", "integer", "floating point",
// "string", "sequence", "map" or "byte array".
std::string_view json_kind(const nlohmann::json& value);

std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);

// Checks a number against an unsigned member whose largest value is `max`: the message on failure,
// otherwise none and the value in `out`.
std::optional<std::string> unsigned_fault(const Number& number, std::uint64_t max, std::string_view expected,
                                          std::uint64_t& out);

} // namespace muralto
