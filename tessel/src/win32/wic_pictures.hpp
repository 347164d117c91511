// Pictures decoded and reduced with the Windows Imaging Component, for the shell's thumbnails. Windows
// has no shared thumbnail store that the shell writes to, so thumbnails are made without one.
#pragma once

#include "page/thumbnail.hpp"

namespace tessel::win32 {

class WicPictureDecoder final : public PictureDecoder {
  public:
    std::optional<FileFacts> facts(const std::filesystem::path& file) override;
    std::unique_ptr<Picture> decode_file(const std::filesystem::path& file, int long_side) override;
    std::string media_type(const Picture& picture) const override;

  private:
    // Shared by every thread that decodes with this decoder.
    DecodeBudget budget_;
};

} // namespace tessel::win32
