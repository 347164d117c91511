// Small files that declare large pictures, written byte by byte: a PNG of one-bit rows (its whole data
// compresses to almost nothing, or is cut off after its header), a GIF whose screen is far larger than
// its one pixel, and a lossless WebP whose every pixel takes no bits at all. Each decodes to the size it
// declares, so a decoder that believes the header allocates all of it.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace muralto::testing_support {

inline void put_be32(std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((v >> shift) & 0xff));
}

inline void put_le(std::string& out, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

inline std::string png_chunk(const std::string& type, const std::string& data) {
    std::string chunk;
    put_be32(chunk, static_cast<std::uint32_t>(data.size()));
    const std::string body = type + data;
    chunk += body;
    put_be32(chunk, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                                     static_cast<uInt>(body.size()))));
    return chunk;
}

// A greyscale PNG of one-bit pixels, all black; with `whole` false its data stops after the first rows.
// `text` becomes tEXt chunks.
inline std::string one_bit_png(std::uint32_t width, std::uint32_t height, bool whole = true,
                               const std::vector<std::pair<std::string, std::string>>& text = {}) {
    std::string ihdr;
    put_be32(ihdr, width);
    put_be32(ihdr, height);
    ihdr += std::string("\x01\x00\x00\x00\x00", 5); // depth 1, greyscale, deflate, no filter, no interlace
    std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", ihdr);
    for (const auto& [key, value] : text)
        png += png_chunk("tEXt", key + std::string(1, '\0') + value);
    // Row by row into one deflate stream, so that nothing of the picture's size is ever held here.
    const std::string row(1 + (width + 7) / 8, '\0');
    z_stream z{};
    deflateInit(&z, Z_BEST_COMPRESSION);
    std::string data;
    std::vector<unsigned char> out(1 << 16);
    const std::uint32_t rows = whole ? height : std::min<std::uint32_t>(height, 16);
    for (std::uint32_t y = 0; y < rows; ++y) {
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(row.data()));
        z.avail_in = static_cast<uInt>(row.size());
        const int flush = y + 1 == rows ? Z_FINISH : Z_NO_FLUSH;
        do {
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            deflate(&z, flush);
            data.append(reinterpret_cast<const char*>(out.data()), out.size() - z.avail_out);
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    return png + png_chunk("IDAT", data) + png_chunk("IEND", "");
}

// A GIF whose logical screen is `width` x `height`, holding one black pixel in its corner.
inline std::string one_pixel_gif(std::uint16_t width, std::uint16_t height) {
    std::string gif = "GIF89a";
    put_le(gif, width, 2);
    put_le(gif, height, 2);
    gif += std::string("\x80\x00\x00", 3);                              // a global table of two colours
    gif += std::string("\x00\x00\x00\xff\xff\xff", 6);                  // black, white
    gif += std::string("\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00", 10); // a 1 x 1 image at 0, 0
    gif += std::string("\x02\x02\x44\x01\x00", 5); // LZW: clear, 0, end in three-bit codes
    gif += ";";
    return gif;
}

// A lossless WebP of `width` x `height` (each at most 16384), every pixel grey: one Huffman code of a
// single symbol for each channel, so that its pixels take no bits.
inline std::string grey_webp(std::uint32_t width, std::uint32_t height) {
    std::vector<bool> bits;
    auto put = [&](std::uint32_t v, int n) {
        for (int i = 0; i < n; ++i)
            bits.push_back(((v >> i) & 1) != 0);
    };
    put(width - 1, 14);
    put(height - 1, 14);
    put(0, 1); // no alpha in use
    put(0, 3); // version 0
    put(0, 1); // no transform
    put(0, 1); // no colour cache
    put(0, 1); // one group of codes for the whole picture
    // Green, red, blue, alpha, distance: each a simple code of one eight-bit symbol.
    for (const std::uint32_t symbol : {0x80u, 0x80u, 0x80u, 0xffu, 0u}) {
        put(1, 1);
        put(0, 1);
        put(1, 1);
        put(symbol, 8);
    }
    std::string stream(1, '\x2f');
    for (std::size_t i = 0; i < bits.size(); i += 8) {
        unsigned byte = 0;
        for (std::size_t j = 0; j < 8 && i + j < bits.size(); ++j)
            byte |= (bits[i + j] ? 1u : 0u) << j;
        stream.push_back(static_cast<char>(byte));
    }
    if (stream.size() % 2)
        stream.push_back('\0');
    std::string webp = "RIFF";
    put_le(webp, static_cast<std::uint32_t>(4 + 8 + stream.size()), 4);
    webp += "WEBPVP8L";
    put_le(webp, static_cast<std::uint32_t>(stream.size()), 4);
    return webp + stream;
}

} // namespace muralto::testing_support
