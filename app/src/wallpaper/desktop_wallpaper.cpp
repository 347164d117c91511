// The display text of a wallpaper failure, shared by both forms of the component.
#include "desktop_wallpaper.hpp"

#include "text/os_error.hpp"

namespace muralto {

std::string WallpaperError::display_text() const {
    if (kind == Kind::InvalidUtf16)
        return "invalid utf-16: lone surrogate found";
    return text::os_error_text(message, code);
}

} // namespace muralto
