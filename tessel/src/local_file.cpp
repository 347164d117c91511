// Decoding the local-file protocol's request path into a file path.
#include "local_file.hpp"

#include <string>

namespace tessel {

std::optional<std::filesystem::path> local_file_for(std::string_view request_path) {
    std::string decoded;
    for (std::size_t i = 0; i < request_path.size(); ++i) {
        char c = request_path[i];
        if (c == '%') {
            if (i + 2 >= request_path.size())
                return std::nullopt;
            auto hex = [](char h) {
                return h >= '0' && h <= '9'   ? h - '0'
                       : h >= 'a' && h <= 'f' ? h - 'a' + 10
                       : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                              : -1;
            };
            const int hi = hex(request_path[i + 1]), lo = hex(request_path[i + 2]);
            if (hi < 0 || lo < 0)
                return std::nullopt;
            c = static_cast<char>(hi * 16 + lo);
            i += 2;
        }
        if (c == '\0')
            return std::nullopt;
        decoded.push_back(c);
    }
    // The address's own "/" after the host comes before the encoded path's leading "/".
    if (decoded.starts_with("//"))
        decoded.erase(0, 1);
    if (!decoded.starts_with('/'))
        return std::nullopt;
    return std::filesystem::path(decoded);
}

} // namespace tessel
