// "file:" URIs to local paths: only this machine's files (no host, or "localhost"), the query and
// fragment cut off.
#include "page/uri_list.hpp"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "text/path_text.hpp"
#include "text/percent.hpp"

namespace tessel {

std::vector<std::filesystem::path> paths_from_uris(const std::vector<std::string>& uris) {
    std::vector<std::filesystem::path> paths;
    for (std::string_view uri : uris) {
        constexpr std::string_view kScheme = "file://";
        if (uri.size() < kScheme.size() ||
            !std::equal(kScheme.begin(), kScheme.end(), uri.begin(),
                        [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); }))
            continue;
        auto rest = uri.substr(kScheme.size());
        const auto slash = rest.find('/');
        if (slash == std::string_view::npos)
            continue;
        const auto host = rest.substr(0, slash);
        if (!host.empty() && host != "localhost")
            continue;
        rest = rest.substr(slash);
        if (const auto cut = rest.find_first_of("?#"); cut != std::string_view::npos)
            rest = rest.substr(0, cut);
        // The bytes are UTF-8; on Windows a narrow path would read them in the ANSI code page.
        if (const auto decoded = text::percent_decode(rest))
            paths.push_back(text::path_from_utf8(*decoded));
    }
    return paths;
}

} // namespace tessel
