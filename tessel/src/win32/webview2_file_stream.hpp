// A local file as the stream of a web-view response: opened only when it is a regular file, and read by
// the view as it streams the response, not up front.
#pragma once

#include <windows.h>

#include <objidl.h>

#include <filesystem>

#include "win32/com.hpp"

namespace tessel::win32 {

// Empty when the file cannot be opened or is not a regular file.
ComPtr<IStream> open_file_stream(const std::filesystem::path& file);

} // namespace tessel::win32
