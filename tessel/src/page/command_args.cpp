// The typed reading of a page command's arguments.
#include "tessel/command_args.hpp"

namespace tessel {
namespace {

using nlohmann::json;

// The fault keeps a pointer to the offending value inside the caller's JSON, so it is valid only
// while that JSON lives.
std::unexpected<ArgumentFault> wrong(ArgumentFault::Kind kind, const json& found) {
    return std::unexpected(ArgumentFault{kind, &found});
}

} // namespace

// Null both for a missing key and for arguments that are not an object (an array, null), so
// callers treat the two alike.
const json* find_argument(const json& args, std::string_view key) {
    if (!args.is_object())
        return nullptr;
    const auto found = args.find(key);
    return found == args.end() ? nullptr : &*found;
}

template <> ArgumentRead<bool> argument_as<bool>(const json& value) {
    if (!value.is_boolean())
        return wrong(ArgumentFault::Kind::WrongType, value);
    return value.get<bool>();
}

template <> ArgumentRead<std::string> argument_as<std::string>(const json& value) {
    if (!value.is_string())
        return wrong(ArgumentFault::Kind::WrongType, value);
    return value.get<std::string>();
}

template <> ArgumentRead<std::uint64_t> argument_as<std::uint64_t>(const json& value) {
    // Only a JSON unsigned integer qualifies: a negative number or a float such as 1.0 is
    // WrongType, while a parsed 5 is read.
    if (!value.is_number_unsigned())
        return wrong(ArgumentFault::Kind::WrongType, value);
    return value.get<std::uint64_t>();
}

template <> ArgumentRead<std::vector<std::string>> argument_as<std::vector<std::string>>(const json& value) {
    if (!value.is_array())
        return wrong(ArgumentFault::Kind::WrongType, value);
    std::vector<std::string> texts;
    texts.reserve(value.size());
    for (const json& item : value) {
        // The first element that is not a string fails the whole read, and the fault points at
        // that element rather than at the array.
        if (!item.is_string())
            return wrong(ArgumentFault::Kind::WrongItem, item);
        texts.push_back(item.get<std::string>());
    }
    return texts;
}

template <> ArgumentRead<std::span<const json>> argument_as<std::span<const json>>(const json& value) {
    if (!value.is_array())
        return wrong(ArgumentFault::Kind::WrongType, value);
    // The span views the array's own storage without copying; it stays valid only while `value`
    // lives and is not changed.
    return std::span<const json>(value.get_ref<const json::array_t&>());
}

} // namespace tessel
