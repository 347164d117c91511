// The light or dark look of a window, as the desktop or the manifest names it.
#pragma once

namespace tessel {

enum class Theme { Light, Dark };

} // namespace tessel
