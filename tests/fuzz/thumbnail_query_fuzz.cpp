// Fuzzes the query of a local-file address, which the page writes: no crash on any text; a size asked
// for is at least one pixel and never above the largest thumbnail; and only the first "thumbnail=" part
// counts, so other parts before or after it change nothing, and a query without one asks for nothing.
#include "page/thumbnail.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view query(reinterpret_cast<const char*>(data), size);
    const auto asked = tessel::thumbnail_size_from_query(query);
    if (asked && (*asked < 1 || *asked > tessel::kLargestThumbnail))
        std::abort();
    if (tessel::thumbnail_size_from_query("a=1&" + std::string(query)) != asked)
        std::abort();
    if (query.find("thumbnail=") == std::string_view::npos &&
        (asked || tessel::thumbnail_size_from_query(std::string(query) + "&thumbnail=7") != 7))
        std::abort();
    if (tessel::thumbnail_size_from_query(std::string(query) + "&a=1") != asked)
        std::abort();
    return 0;
}
