// The streams of web-view responses: bytes in memory, or a file already opened, read by the view as it
// streams the response, not up front. The view reads them from a thread of its own, so both are agile.
#pragma once

#include <windows.h>

#include <objidl.h>

#include <cstdint>
#include <vector>

#include "page/local_files.hpp"
#include "win32/com.hpp"

namespace tessel::win32 {

ComPtr<IStream> memory_stream(std::vector<std::uint8_t> bytes);
// Takes over the file's handle.
ComPtr<IStream> file_stream(OpenFile file);

} // namespace tessel::win32
