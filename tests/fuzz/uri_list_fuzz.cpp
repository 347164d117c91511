// Fuzzes the list of addresses that a drop onto the window hands the shell, one a line as the system
// gives them: no crash on any text; never more paths than addresses, and each one absolute, without a
// NUL, from a "file:" address of this machine.
#include "page/uri_list.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view list(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> uris;
    while (!list.empty()) {
        const auto end = list.find('\n');
        uris.emplace_back(list.substr(0, end));
        if (end == std::string_view::npos)
            break;
        list.remove_prefix(end + 1);
    }

    const auto paths = tessel::paths_from_uris(uris);
    if (paths.size() > uris.size())
        std::abort();
    for (const auto& path : paths) {
        if (!path.is_absolute() || path.native().find('\0') != std::string::npos)
            std::abort();
    }
    return 0;
}
