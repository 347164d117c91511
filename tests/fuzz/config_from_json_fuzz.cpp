// Fuzzes the configuration text reader: no crash on any input, every failure carries its position, and
// every record it reads writes out and reads back the same in both forms.
#include "config.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto config = muralto::config_from_json(text);
    if (!config) {
        const std::string& message = config.error().message;
        if (message.find(" at line ") == std::string::npos || message.find(" column ") == std::string::npos) {
            std::abort();
        }
        return 0;
    }
    for (const auto& written : {muralto::config_to_json(*config), muralto::config_to_pretty_json(*config)}) {
        if (!written)
            std::abort(); // a record read from text has only valid texts and paths
        const auto back = muralto::config_from_json(*written);
        if (!back || !(*back == *config))
            std::abort();
    }
    return 0;
}
