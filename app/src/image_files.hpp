// Which paths are images, and the expansion of a file or folder into the image files it holds.
#pragma once

#include <filesystem>
#include <vector>

namespace muralto {

// By the name alone: the extension after the last dot of the last component, in any ASCII letter case,
// is one of jpg, jpeg, png, bmp, gif, webp; a path holding a NUL never is. Never touches the file system.
bool is_image_file(const std::filesystem::path& path);

// A regular file (links followed) gives itself when it has an image name; a folder gives such files of
// its whole tree, depth first in the system's listing order, links to folders followed, each folder once.
// Pipes, devices and broken links are skipped. Problems only shorten the list.
std::vector<std::filesystem::path> collect_image_files(const std::filesystem::path& path);

} // namespace muralto
