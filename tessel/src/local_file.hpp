// The local-file protocol's logic: the file a request names. The address carries the whole absolute
// path as one percent-encoded component after the host ("/%2Ftmp%2Fa%20b.png").
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace tessel {

// Nothing for a bad escape, a NUL or a path that is not absolute.
std::optional<std::filesystem::path> local_file_for(std::string_view request_path);

} // namespace tessel
