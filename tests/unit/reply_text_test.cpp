// The text the page reads for the commands that reply with the configuration or the target list: written
// once, straight from the record, it must be exactly what writing the record, parsing it into a value and
// writing that value again made, for names of every kind.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include <nlohmann/json.hpp>

#include "case_name.hpp"
#include "commands.hpp"
#include "page/answers.hpp"
#include "temp_folder.hpp"

namespace muralto {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

void put(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

struct Folder {
    Folder() : root(testing_support::make_temp_folder("muralto-reply-text-")) {}
    ~Folder() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    CommandEnv env() {
        return CommandEnv{
            [this]() -> std::expected<fs::path, std::error_code> { return root / "muralto_desk"; },
            [this]() -> AppState& { return state; }};
    }
    fs::path config_file() const { return root / "config.json"; }

    // The page's envelope of a command's reply.
    std::string envelope(const std::string& name, json args = json::object()) {
        tessel::CommandRequest request;
        request.name = name;
        request.args = std::move(args);
        auto reply = dispatch_command(env(), request);
        EXPECT_TRUE(reply) << name << " was not handled";
        return reply ? tessel::reply_envelope(*reply) : std::string();
    }

    fs::path root;
    AppState state{default_config(), std::nullopt};
};

// The load reply as it used to be built: the record's compact text, parsed into a value, written again.
std::string load_envelope_through_a_value(const fs::path& exe) {
    ConfigLoad load = load_config_file([exe]() -> std::expected<fs::path, std::error_code> { return exe; });
    if (auto failed = config_load_failure(load, ConfigLoadWording::LoadReply))
        return tessel::reply_envelope(std::unexpected(*failed));
    auto text = config_to_json(std::move(load.config));
    if (!text)
        return tessel::reply_envelope(std::unexpected("serialize error: " + text.error().message));
    return tessel::reply_envelope(json::parse(*text));
}

struct LoadCase {
    const char* name;
    std::string file; // config.json's bytes
};

// Escapes as they stand in the file: the reader turns them into the characters they name.
const LoadCase kLoadCases[] = {
    {"NonAscii", R"({"fileTargets": ["/写真/été.png", "/😀/ß.jpg"], "weekly": ["月"]})"},
    {"QuotesAndBackslashes", R"({"fileTargets": ["/a\"b/c\\d.png", "\\\\server\\share\\x.png"],
      "startDt": "\"08:00\\"})"},
    {"ControlCharacters", R"({"fileTargets": ["/n\u0001\u001f\n\t\b\f\r\u007f\u0000.png"],
      "endDt": "\u0002\n"})"},
    {"EscapedCharactersOutsideAscii",
     R"({"fileTargets": ["/\u00e9\u65e5\ud83d\ude00.png", "/\u2028\u2029"]})"},
    // What the program lists for a name that is not valid text.
    {"ReplacementCharacter", R"({"fileTargets": ["/bad\ufffd\ufffd.png", "/\uFFFD"]})"},
    {"LoneSurrogate", R"({"fileTargets": ["/\ud800x.png"]})"},
    {"EveryMember", R"({"interval": 18446744073709551615, "startDt": "07:00", "endDt": null,
      "weekly": ["Mon", "Sun"], "monthly": [1, 31], "defaultWallpaperPath": "/w/\u00e9.png",
      "fileTargets": [], "random": false, "windowWidth": 0, "windowHeight": 4294967295,
      "windowMinimized": true})"},
    {"TextThatIsNotUtf8", "{\"fileTargets\": [\"/\xff\xfe.png\"]}"},
    {"Unparsable", R"({"fileTargets": ["/a.png",)"},
};

void PrintTo(const LoadCase& c, std::ostream* out) {
    *out << c.name;
}

class LoadReplyText : public testing::TestWithParam<LoadCase> {};

TEST_P(LoadReplyText, IsTheTextTheParsedValueMade) {
    Folder folder;
    put(folder.config_file(), GetParam().file);
    EXPECT_EQ(folder.envelope("load_config_for_frontend"), load_envelope_through_a_value(folder.root / "x"));
}

INSTANTIATE_TEST_SUITE_P(Names, LoadReplyText, testing::ValuesIn(kLoadCases), testing_support::CaseName());

#ifndef _WIN32 // names with quotes, backslashes and control characters, which Windows refuses
// The list reply as it used to be built: a value holding the stored targets' texts.
std::string list_envelope_through_a_value(const fs::path& config_file) {
    const AppConfig stored = config_from_json([&] {
                                 std::ifstream in(config_file, std::ios::binary);
                                 return std::string(std::istreambuf_iterator<char>(in), {});
                             }())
                                 .value();
    json texts = json::array();
    for (const fs::path& target : stored.fileTargets)
        texts.push_back(target_text(target));
    return tessel::reply_envelope(texts);
}

TEST(ListReplyText, IsTheTextTheParsedValueMadeForEveryKindOfName) {
    Folder folder;
    const fs::path pictures = folder.root / "pictures";
    fs::create_directories(pictures);
    std::vector<std::string> names = {"写真 été.png", "a\"b.png", "c\\d.png", "tab\tnew\nline.png",
                                      "\x01\x1f\x7f.png"};
    // Bytes that are no text: listed, and shown, with U+FFFD in their place.
    names.push_back("bad\xff\xfe.png");
    names.push_back("half\xe6\x97.png");
    for (const std::string& name : names)
        put(pictures / target_path(name), "");
    const std::string added = folder.envelope("add_file_targets", {{"paths", {target_text(pictures)}}});
    EXPECT_EQ(added, list_envelope_through_a_value(folder.config_file()));
    EXPECT_EQ(json::parse(added)["value"].size(), names.size());

    const std::string removed =
        folder.envelope("remove_file_target", {{"path", target_text(pictures / "a\"b.png")}});
    EXPECT_EQ(removed, list_envelope_through_a_value(folder.config_file()));
    EXPECT_EQ(json::parse(removed)["value"].size(), names.size() - 1);
}
#endif

} // namespace
} // namespace muralto
