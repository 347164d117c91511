// Decoding the local-file protocol's request path into a file path.
#include "local_file.hpp"

#include <string>

#include "text/percent.hpp"

namespace tessel {

std::optional<std::filesystem::path> local_file_for(std::string_view request_path) {
    auto decoded_or = text::percent_decode(request_path);
    if (!decoded_or)
        return std::nullopt;
    std::string& decoded = *decoded_or;
    // The address's own "/" after the host comes before the encoded path's leading "/".
    if (decoded.starts_with("//"))
        decoded.erase(0, 1);
    if (!decoded.starts_with('/'))
        return std::nullopt;
    return std::filesystem::path(decoded);
}

} // namespace tessel
