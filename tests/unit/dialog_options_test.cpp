// The dialog plug-in's reading of the page's { options }: each option taken, absent and null ones left
// at their defaults, and a wrong one refused in the plug-in's own words.
#include "tessel/dialog.hpp"

#include <gtest/gtest.h>

namespace tessel::plugin::dialog {
namespace {

using nlohmann::json;

TEST(OpenOptionsFromJson, TakesEveryOption) {
    // The key "defaultPath" is read into default_path. The filters are a list of { name,
    // extensions } objects.
    const auto options =
        open_options_from_json(json{{"multiple", true},
                                    {"directory", false},
                                    {"recursive", true},
                                    {"title", "Bilder"},
                                    {"defaultPath", "/home/u"},
                                    {"filters", {{{"name", "Fotos"}, {"extensions", {"jpg", "png"}}}}}});
    ASSERT_TRUE(options) << options.error();
    EXPECT_TRUE(options->multiple);
    EXPECT_FALSE(options->directory);
    EXPECT_TRUE(options->recursive);
    EXPECT_EQ(options->title, "Bilder");
    EXPECT_EQ(options->default_path, std::filesystem::path("/home/u"));
    ASSERT_EQ(options->filters.size(), 1u);
    EXPECT_EQ(options->filters[0].name, "Fotos");
    EXPECT_EQ(options->filters[0].extensions, (std::vector<std::string>{"jpg", "png"}));
}

TEST(OpenOptionsFromJson, LeavesAbsentAndNullOptionsAtTheirDefaults) {
    // A null value for the whole options acts like an empty object, and a null option like an
    // absent one.
    for (const json& given :
         {json(), json::object(), json{{"multiple", nullptr}, {"title", nullptr}, {"filters", nullptr}}}) {
        const auto options = open_options_from_json(given);
        ASSERT_TRUE(options) << given.dump();
        EXPECT_FALSE(options->multiple) << given.dump();
        // The title is optional, so an absent one stays empty instead of being an empty string.
        EXPECT_FALSE(options->title) << given.dump();
        EXPECT_FALSE(options->default_path) << given.dump();
        EXPECT_TRUE(options->filters.empty()) << given.dump();
    }
}

TEST(OpenOptionsFromJson, RefusesAWrongOptionInItsOwnWords) {
    struct Case {
        const char* name;
        json options;
        const char* error;
    };
    // Each case's message names the option that was wrong. A filter is checked as a whole object
    // before its extensions, so the last case gets the filter message instead of the extension
    // message.
    const std::vector<Case> cases{
        {"options that are no object", json::array(), "invalid type for `options`: expected an object"},
        {"text for a boolean",
         {{"directory", "yes"}},
         "invalid type for option `directory`: expected a boolean"},
        {"number for the title", {{"title", 3}}, "invalid type for option `title`: expected a string"},
        {"list for the path",
         {{"defaultPath", json::array()}},
         "invalid type for option `defaultPath`: expected a string"},
        {"object for the filters",
         {{"filters", json::object()}},
         "invalid type for option `filters`: expected a list"},
        {"filter that is no object", {{"filters", {"jpg"}}}, "invalid filter: expected { name, extensions }"},
        {"filter without a name",
         {{"filters", {{{"extensions", {"jpg"}}}}}},
         "invalid filter: expected { name, extensions }"},
        {"filter whose extensions are a text",
         {{"filters", {{{"name", "F"}, {"extensions", "jpg"}}}}},
         "invalid filter: expected { name, extensions }"},
        {"filter with a number among its extensions",
         {{"filters", {{{"name", "F"}, {"extensions", {"jpg", 1}}}}}},
         "invalid filter extension: expected a string"},
        {"number for the name before a bad extension",
         {{"filters", {{{"name", 1}, {"extensions", {2}}}}}},
         "invalid filter: expected { name, extensions }"},
    };
    // The error must match word for word, because it is the text the plug-in reports.
    for (const Case& c : cases) {
        const auto options = open_options_from_json(c.options);
        ASSERT_FALSE(options) << c.name;
        EXPECT_EQ(options.error(), c.error) << c.name;
    }
}

} // namespace
} // namespace tessel::plugin::dialog
