// Reading the typed arguments of a page command: the value under a key of its arguments, as the kind the
// command takes. The reader says what went wrong and where; each command words its own error.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tessel {

// Why an argument could not be read.
struct ArgumentFault {
    enum class Kind {
        Missing,   // no such key, or the arguments are no object
        WrongType, // the value is of another kind
        WrongItem, // an item of the list is of another kind
    };
    Kind kind = Kind::Missing;
    const nlohmann::json* found = nullptr; // the value or item of the other kind; null when missing
};

template <class T> using ArgumentRead = std::expected<T, ArgumentFault>;

// The value under `key`, or null when `args` is no object or has no such key.
const nlohmann::json* find_argument(const nlohmann::json& args, std::string_view key);

// A value as the kind a command takes. The kinds: a boolean, a string, a number without sign (a
// negative or fractional number is of another kind), a list of strings, and a list of any values read
// in place.
template <class T> ArgumentRead<T> argument_as(const nlohmann::json& value) = delete;
template <> ArgumentRead<bool> argument_as<bool>(const nlohmann::json& value);
template <> ArgumentRead<std::string> argument_as<std::string>(const nlohmann::json& value);
template <> ArgumentRead<std::uint64_t> argument_as<std::uint64_t>(const nlohmann::json& value);
template <>
ArgumentRead<std::vector<std::string>> argument_as<std::vector<std::string>>(const nlohmann::json& value);
template <>
ArgumentRead<std::span<const nlohmann::json>>
argument_as<std::span<const nlohmann::json>>(const nlohmann::json& value);

// The argument under `key`, which must be there.
template <class T> ArgumentRead<T> read_argument(const nlohmann::json& args, std::string_view key) {
    const nlohmann::json* value = find_argument(args, key);
    if (!value)
        return std::unexpected(ArgumentFault{});
    return argument_as<T>(*value);
}

// The argument under `key`; an absent key and a null both read as nothing.
template <class T>
ArgumentRead<std::optional<T>> read_optional_argument(const nlohmann::json& args, std::string_view key) {
    const nlohmann::json* value = find_argument(args, key);
    if (!value || value->is_null())
        return std::optional<T>();
    auto read = argument_as<T>(*value);
    if (!read)
        return std::unexpected(read.error());
    return std::optional<T>(std::move(*read));
}

} // namespace tessel
