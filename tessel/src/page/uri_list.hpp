// The paths of a dropped text/uri-list.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tessel {

// The local paths of "file:" URIs (percent escapes decoded); other URIs are left out.
std::vector<std::filesystem::path> paths_from_uris(const std::vector<std::string>& uris);

} // namespace tessel
