// The label of the program's one window: the page view's window, and the only window the access grant
// names.
#pragma once

#include <string_view>

namespace muralto {

inline constexpr std::string_view kMainWindowLabel = "muralto_desk";

} // namespace muralto
