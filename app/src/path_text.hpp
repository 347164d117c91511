// The text form of a path: UTF-8, with each part that is not valid text replaced by U+FFFD (bytes that are
// not UTF-8 on Linux, unpaired surrogates on Windows).
#pragma once

#include <filesystem>
#include <string>

namespace muralto {

std::string path_text(const std::filesystem::path& path);

} // namespace muralto
