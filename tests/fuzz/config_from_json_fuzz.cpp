// Fuzzes the configuration text reader: no crash on any input, every failure carries its position, and
// every record it reads writes out and reads back the same in both forms. The JSON text reader is also
// driven alone, skipping the input as one value of any kind, so nesting and values the record never
// asks for are reached at the top.
#include "config/config.hpp"
#include "config/json_text_reader.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void expect_position(const std::string& message) {
    if (message.find(" at line ") == std::string::npos || message.find(" column ") == std::string::npos)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    muralto::JsonTextReader reader(text);
    const bool well_formed = reader.ignore_value() && reader.end_document();
    if (!well_formed)
        expect_position(reader.message());

    const auto config = muralto::config_from_json(text);
    if (!config) {
        expect_position(config.error().message);
        return 0;
    }
    if (!well_formed)
        std::abort(); // the record's reader checks more than the form, never less
    for (const auto& written : {muralto::config_to_json(*config), muralto::config_to_pretty_json(*config)}) {
        if (!written)
            std::abort(); // a record read from text has only valid texts and paths
        const auto back = muralto::config_from_json(*written);
        if (!back || !(*back == *config))
            std::abort();
    }
    return 0;
}
