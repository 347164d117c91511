/*
 * Turns a path into page JSON: its UTF-8 text, or an {invalidName} object otherwise.
 */
#include "page/page_path.hpp"

#include "text/path_text.hpp"

namespace tessel {

nlohmann::json page_path(const std::filesystem::path& path) {
    if (auto text = text::path_utf8(path))
        return std::move(*text);
    return nlohmann::json{{"invalidName", text::path_text(path)}};
}

} // namespace tessel
