// Pictures decoded by GdkPixbuf for the shell's thumbnails: JPEG through libjpeg's scaled decode, the
// other formats the page shows decoded whole and then reduced, all within one decode budget.
#pragma once

#include "page/thumbnail.hpp"

namespace tessel::gtk {

class PixbufDecoder final : public PictureDecoder {
  public:
    std::optional<FileFacts> facts(const std::filesystem::path& file) override;
    std::unique_ptr<Picture> decode_file(const std::filesystem::path& file, int long_side) override;
    std::string media_type(const Picture& picture) const override;

  private:
    // Shared by every thread that decodes with this decoder.
    DecodeBudget budget_;
};

} // namespace tessel::gtk
