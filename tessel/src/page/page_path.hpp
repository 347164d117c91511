// A path as a page is given it (a dropped file, a chosen one): its text, or, when its name is not valid
// Unicode (bytes that are not UTF-8 on Linux, an unpaired surrogate on Windows), the object
// { "invalidName": its text with U+FFFD in place of what is not text }. That text names another file or
// none, so it must never come back as a path: it is there to be shown.
#pragma once

#include <filesystem>

#include <nlohmann/json.hpp>

namespace tessel {

nlohmann::json page_path(const std::filesystem::path& path);

} // namespace tessel
