// The typed reading of a page command's arguments: each kind read as asked, and a fault that names the
// value (or the list's item) of another kind, so that every command can word its own error.
#include "tessel/command_args.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace tessel {
namespace {

using nlohmann::json;
using Kind = ArgumentFault::Kind;

// The fault of a read, or nothing when it succeeded.
template <class T> std::function<std::optional<ArgumentFault>(const json&)> reading(std::string key) {
    // The key is captured by value because the returned function outlives the call to reading and
    // only runs later, in the case loop.
    return [key](const json& args) -> std::optional<ArgumentFault> {
        auto read = read_argument<T>(args, key);
        // A successful read becomes nullopt and a failed one its ArgumentFault, so reads of
        // different value types share one function type in the Case table.
        return read ? std::nullopt : std::optional(read.error());
    };
}

TEST(ReadArgument, ReadsEachKindAsAsked) {
    const json args = {{"flag", true},
                       {"text", "der Text"},
                       {"count", std::numeric_limits<std::uint64_t>::max()},
                       {"texts", {"a", "b"}},
                       {"list", {1, "two", nullptr}}};
    // count holds the largest std::uint64_t, so reading it back unchanged shows the full unsigned
    // range survives.
    EXPECT_EQ(read_argument<bool>(args, "flag"), true);
    EXPECT_EQ(read_argument<std::string>(args, "text"), "der Text");
    EXPECT_EQ(read_argument<std::uint64_t>(args, "count"), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(read_argument<std::vector<std::string>>(args, "texts"), (std::vector<std::string>{"a", "b"}));
    const auto list = read_argument<std::span<const json>>(args, "list");
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 3u);
    EXPECT_EQ(&list->front(), &args["list"][0]) << "the list is read in place, not copied";
}

TEST(ReadArgument, NamesTheValueOfAnotherKind) {
    struct Case {
        const char* name;
        json args;
        std::function<std::optional<ArgumentFault>(const json&)> read;
        Kind kind;
        std::function<const json*(const json&)> found; // null: nothing is named
    };
    // at(key) gives the position the fault must name, as a pointer to the value under key in the
    // case's own args. found must point into the json that was read, not into an equal copy.
    const auto at = [](const char* key) { return [key](const json& args) { return &args[key]; }; };
    // An args value that is an array instead of an object reads as a missing key, not a wrong
    // type. A negative or fractional number is a wrong type for std::uint64_t. In a list of texts
    // a bad item gives WrongItem, naming that item, here the one at index 1.
    const std::vector<Case> cases{
        {"no such key", {{"other", 1}}, reading<std::string>("text"), Kind::Missing, nullptr},
        {"arguments that are no object", json::array({"text"}), reading<std::string>("text"), Kind::Missing,
         nullptr},
        {"null where a text must be",
         {{"text", nullptr}},
         reading<std::string>("text"),
         Kind::WrongType,
         at("text")},
        {"number for a text", {{"text", 5}}, reading<std::string>("text"), Kind::WrongType, at("text")},
        {"text for a boolean", {{"flag", "yes"}}, reading<bool>("flag"), Kind::WrongType, at("flag")},
        {"negative number", {{"count", -1}}, reading<std::uint64_t>("count"), Kind::WrongType, at("count")},
        {"fractional number",
         {{"count", 1.5}},
         reading<std::uint64_t>("count"),
         Kind::WrongType,
         at("count")},
        {"text for a list",
         {{"texts", "a"}},
         reading<std::vector<std::string>>("texts"),
         Kind::WrongType,
         at("texts")},
        {"object for a list",
         {{"list", json::object()}},
         reading<std::span<const json>>("list"),
         Kind::WrongType,
         at("list")},
        {"number in a list of texts",
         {{"texts", {"a", 3, "c"}}},
         reading<std::vector<std::string>>("texts"),
         Kind::WrongItem,
         [](const json& args) { return &args["texts"][1]; }},
    };
    for (const Case& c : cases) {
        const auto fault = c.read(c.args);
        ASSERT_TRUE(fault) << c.name;
        EXPECT_EQ(fault->kind, c.kind) << c.name;
        // found is compared as a pointer, so it must be the very element inside c.args; cases that
        // name nothing expect a null pointer.
        EXPECT_EQ(fault->found, c.found ? c.found(c.args) : nullptr) << c.name;
    }
}

TEST(ReadOptionalArgument, AbsentAndNullReadAsNothingAndAnotherKindStillFails) {
    const json args = {{"none", nullptr}, {"title", "Bilder"}, {"flag", "yes"}};
    // A key that is absent and a key holding null both read as success holding an empty optional.
    for (const char* key : {"absent", "none"}) {
        const auto read = read_optional_argument<std::string>(args, key);
        ASSERT_TRUE(read) << key;
        EXPECT_FALSE(*read) << key;
    }
    const auto title = read_optional_argument<std::string>(args, "title");
    ASSERT_TRUE(title && *title);
    EXPECT_EQ(**title, "Bilder");
    // A present value of the wrong kind still fails and names that value, so the optional read
    // excuses only absence and null.
    const auto flag = read_optional_argument<bool>(args, "flag");
    ASSERT_FALSE(flag);
    EXPECT_EQ(flag.error().kind, Kind::WrongType);
    EXPECT_EQ(flag.error().found, &args["flag"]);
}

} // namespace
} // namespace tessel
