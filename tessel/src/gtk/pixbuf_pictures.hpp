// Pictures decoded by GdkPixbuf for the shell's thumbnails: JPEG through libjpeg's scaled decode, the
// other formats the page shows decoded whole and then reduced.
#pragma once

#include "thumbnail.hpp"

namespace tessel::gtk {

class PixbufDecoder final : public PictureDecoder {
  public:
    std::optional<FileFacts> facts(const std::filesystem::path& file) override;
    std::unique_ptr<Picture> decode_file(const std::filesystem::path& file, int long_side) override;
    std::unique_ptr<Picture> decode_png(std::string_view bytes) override;
    std::string media_type(const Picture& picture) const override;
};

} // namespace tessel::gtk
