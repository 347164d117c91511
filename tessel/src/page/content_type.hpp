// The content type a response carries, chosen by the file name's extension (any letter case).
#pragma once

#include <string_view>

namespace tessel {

std::string_view content_type_for(std::string_view path);

} // namespace tessel
