// The freedesktop.org thumbnail cache: names, freshness, and its files read and written by its rules.
#include "page/freedesktop_thumbnails.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>

#include "tessel/posix_file.hpp"

namespace tessel {
namespace {

// Folder names with the largest pixel size each holds, in ascending order; thumbnail_folder_for
// relies on that order to pick the smallest folder that fits.
constexpr std::array<ThumbnailFolder, 4> kFolders{
    {{"normal", 128}, {"large", 256}, {"x-large", 512}, {"xx-large", 1024}}};

// A thumbnail of the largest folder stays well below this; anything bigger is not one of ours.
constexpr std::size_t kLargestCachedFile = 16u << 20;

// The MD5 chaining state, starting at the algorithm's standard initial words; block folds one
// 64-byte block into it.
struct Md5 {
    std::array<std::uint32_t, 4> h{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};

    void block(const unsigned char* p) {
        static constexpr std::array<std::uint32_t, 64> k = [] {
            // floor(abs(sin(i + 1)) * 2^32), written out so that no floating point is involved.
            return std::array<std::uint32_t, 64>{
                0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
                0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
                0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
                0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
                0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
                0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
                0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
                0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
                0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
                0xeb86d391};
        }();
        static constexpr std::array<int, 64> r{7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                               5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                               4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                               6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
        std::array<std::uint32_t, 16> m{};
        // The block is read as sixteen little-endian 32-bit words, as MD5 requires, whatever the
        // host's byte order.
        for (int i = 0; i < 16; ++i)
            m[i] = std::uint32_t(p[i * 4]) | std::uint32_t(p[i * 4 + 1]) << 8 |
                   std::uint32_t(p[i * 4 + 2]) << 16 | std::uint32_t(p[i * 4 + 3]) << 24;
        std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
        for (int i = 0; i < 64; ++i) {
            std::uint32_t f = 0;
            int g = 0;
            // Four rounds of sixteen steps, each round with its own mixing function and its own
            // order g of message words.
            if (i < 16) {
                f = (b & c) | (~b & d);
                g = i;
            } else if (i < 32) {
                f = (d & b) | (~d & c);
                g = (5 * i + 1) % 16;
            } else if (i < 48) {
                f = b ^ c ^ d;
                g = (3 * i + 5) % 16;
            } else {
                f = c ^ (b | ~d);
                g = (7 * i) % 16;
            }
            const std::uint32_t t = d;
            d = c;
            c = b;
            const std::uint32_t x = a + f + k[i] + m[g];
            // Unsigned 32-bit arithmetic wraps modulo 2^32 as MD5 needs; every r[i] lies between 4
            // and 23, so both shifts stay in range.
            b = b + ((x << r[i]) | (x >> (32 - r[i])));
            a = t;
        }
        // The block's result is added to the state word by word, so blocks chain in order.
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
    }
};

// Reads a whole regular file of at most `limit` bytes; a FIFO or device is refused without blocking.
std::optional<std::string> read_regular_file(const std::filesystem::path& path, std::size_t limit) {
    const auto opened = posix::open_regular_file(path.c_str());
    // The size is checked before the buffer is allocated, so an oversized file never causes a
    // large allocation.
    if (!opened || opened->size > limit)
        return std::nullopt;
    std::string bytes(static_cast<std::size_t>(opened->size), '\0');
    if (!posix::read_all(opened->descriptor.get(), bytes))
        return std::nullopt;
    return bytes;
}

bool make_private_dir(const std::filesystem::path& dir) {
    // An existing entry is accepted and keeps its own mode, since 0700 applies only when mkdir
    // creates it; stat follows links, so a link to a directory also passes.
    if (::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST) {
        struct stat st {};
        return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    return false;
}

} // namespace

std::string file_uri_for(const std::filesystem::path& file) {
    static constexpr std::string_view kKept = "!$&'()*+,-./:=@_~";
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = "file://";
    for (const char ch : file.native()) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            kKept.find(static_cast<char>(c)) != std::string_view::npos) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

std::string md5_hex(std::string_view text) {
    Md5 md5;
    // The message length in bits, written little-endian into the last 8 bytes of the padded tail.
    const std::uint64_t bits = static_cast<std::uint64_t>(text.size()) * 8;
    std::size_t at = 0;
    // Whole 64-byte blocks are hashed straight from the input; the remaining 0 to 63 bytes go to
    // the tail.
    for (; at + 64 <= text.size(); at += 64)
        md5.block(reinterpret_cast<const unsigned char*>(text.data() + at));
    std::array<unsigned char, 128> tail{};
    const std::size_t rest = text.size() - at;
    std::memcpy(tail.data(), text.data() + at, rest);
    tail[rest] = 0x80;
    // The tail needs the 0x80 byte plus 8 length bytes: 55 leftover bytes need 64 and fit one
    // block, 56 need 65 and take two; the zeroed array supplies the fill.
    const std::size_t tail_size = rest + 9 <= 64 ? 64 : 128;
    for (int i = 0; i < 8; ++i)
        tail[tail_size - 8 + i] = static_cast<unsigned char>(bits >> (8 * i));
    for (std::size_t b = 0; b < tail_size; b += 64)
        md5.block(tail.data() + b);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    // The digest is h[0] to h[3], each word low byte first, giving 32 lower-case hex digits.
    for (const std::uint32_t word : md5.h)
        for (int i = 0; i < 4; ++i) {
            const auto byte = static_cast<unsigned char>(word >> (8 * i));
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 15]);
        }
    return out;
}

// The smallest folder that holds the size: 100 gives normal (128), 129 gives large, 1024 gives
// xx-large, 1025 gives nothing, and zero or a negative size gives normal.
std::optional<ThumbnailFolder> thumbnail_folder_for(int size) {
    for (const auto& folder : kFolders)
        if (size <= folder.size)
            return folder;
    return std::nullopt;
}

std::map<std::string, std::string> png_text(std::string_view bytes) {
    std::map<std::string, std::string> text;
    // Only bytes that png_dimensions accepts are walked, starting after the 8-byte signature.
    if (!png_dimensions(bytes))
        return text;
    std::size_t at = 8;
    // Each chunk is a 4-byte big-endian length, a 4-byte type, the data and a 4-byte CRC, hence 12
    // bytes of framing; the CRC is not checked.
    while (at + 12 <= bytes.size()) {
        std::uint32_t length = 0;
        for (int i = 0; i < 4; ++i)
            length = (length << 8) | static_cast<unsigned char>(bytes[at + i]);
        const std::string_view type = bytes.substr(at + 4, 4);
        // The loop guard keeps at + 12 within the size, so this subtraction cannot underflow; a
        // truncated chunk ends the scan and the keys already read are kept.
        if (length > bytes.size() - at - 12)
            break;
        const std::string_view data = bytes.substr(at + 8, length);
        if (type == "IEND")
            break;
        const auto nul = data.find('\0');
        if (type == "tEXt" && nul != std::string_view::npos) {
            // emplace keeps the first value when a keyword repeats.
            text.emplace(std::string(data.substr(0, nul)), std::string(data.substr(nul + 1)));
        } else if (type == "iTXt" && nul != std::string_view::npos && nul + 2 < data.size() &&
                   data[nul + 1] == 0) {
            // keyword, compression flag and method, language tag, translated keyword, text
            const auto language_end = data.find('\0', nul + 3);
            const auto translated_end =
                language_end == std::string_view::npos ? language_end : data.find('\0', language_end + 1);
            if (translated_end != std::string_view::npos)
                text.emplace(std::string(data.substr(0, nul)), std::string(data.substr(translated_end + 1)));
        }
        at += 12 + length;
    }
    return text;
}

bool thumbnail_fresh(const std::map<std::string, std::string>& text, std::string_view uri,
                     const FileFacts& facts) {
    // An absent key passes only when not required; a present one must parse completely as the type
    // of the fact and equal it, so "123abc" or "123 " fails.
    auto number_is = [&](const char* key, auto expected, bool required) {
        const auto it = text.find(key);
        if (it == text.end())
            return !required;
        decltype(expected) value{};
        const auto& s = it->second;
        const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
        return ec == std::errc() && end == s.data() + s.size() && value == expected;
    };
    // Fresh only when the URI matches exactly and the modification time is present and equal; the
    // size is compared only when the file records one.
    const auto it = text.find("Thumb::URI");
    return it != text.end() && it->second == uri && number_is("Thumb::MTime", facts.mtime, true) &&
           number_is("Thumb::Size", facts.size, false);
}

std::optional<int> FreedesktopThumbnailCache::stored_size(int size) const {
    const auto folder = thumbnail_folder_for(size);
    return folder ? std::optional<int>(folder->size) : std::nullopt;
}

std::optional<std::filesystem::path> FreedesktopThumbnailCache::cached_file(const std::filesystem::path& file,
                                                                            int size) const {
    const auto folder = thumbnail_folder_for(size);
    // An empty root means no cache; the name is the MD5 of the file's URI in lower-case hex plus
    // ".png", inside the size's folder.
    if (!folder || root_.empty())
        return std::nullopt;
    return root_ / folder->name / (md5_hex(file_uri_for(file)) + ".png");
}

std::optional<std::string> FreedesktopThumbnailCache::find(const std::filesystem::path& file,
                                                           const FileFacts& facts, int size) {
    const auto path = cached_file(file, size);
    if (!path)
        return std::nullopt;
    auto bytes = read_regular_file(*path, kLargestCachedFile);
    if (!bytes || !thumbnail_fresh(png_text(*bytes), file_uri_for(file), facts))
        return std::nullopt;
    // Anything may have written it: one larger than its folder's size is no thumbnail of the cache's,
    // whatever else its file claims, and is made anew.
    const auto dims = png_dimensions(*bytes);
    // thumbnail_folder_for(size) has a value here because cached_file found a folder for the same
    // size.
    if (!dims || std::max(dims->first, dims->second) > thumbnail_folder_for(size)->size)
        return std::nullopt;
    return bytes;
}

std::optional<std::string> FreedesktopThumbnailCache::store(const std::filesystem::path& file,
                                                            const FileFacts& facts, int size,
                                                            const Picture& picture,
                                                            const PictureDecoder& decoder) {
    const auto folder = thumbnail_folder_for(size);
    const auto path = cached_file(file, size);
    // A size beyond the largest folder, or no cache root: a PNG at the requested size without
    // metadata is returned and nothing is stored.
    if (!folder || !path)
        return picture.png(size, {});
    const std::string uri = file_uri_for(file);
    TextChunks text{{"Thumb::URI", uri},
                    {"Thumb::MTime", std::to_string(facts.mtime)},
                    {"Thumb::Size", std::to_string(facts.size)}};
    if (auto type = decoder.media_type(picture); !type.empty())
        text.emplace_back("Thumb::Mimetype", std::move(type));
    // Rendered at the folder's size, not the requested one, so the stored file fits its folder and
    // find's dimension check accepts it.
    auto png = picture.png(folder->size, text);
    if (!png)
        return std::nullopt;
    // The cache keeps no thumbnails of its own files.
    const auto [root_end, file_end] = std::mismatch(root_.begin(), root_.end(), file.begin(), file.end());
    if (root_end == root_.end())
        return png;
    std::error_code ec;
    // Errors here are ignored; the root and the size folder are then each made 0700, and if either
    // fails the PNG is still returned uncached.
    std::filesystem::create_directories(root_.parent_path(), ec);
    if (!make_private_dir(root_) || !make_private_dir(path->parent_path()))
        return png;
    static std::atomic<unsigned> serial{0};
    // The temporary name differs per process and per call (pid and counter); O_EXCL and O_NOFOLLOW
    // keep open from reusing an existing file or following a link, and rename replaces the target
    // in one step, so readers see the old file or the whole new one.
    const std::filesystem::path temporary =
        path->native() + "." + std::to_string(::getpid()) + "-" + std::to_string(serial++) + ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return png;
    const bool written = posix::write_all(fd, *png);
    // Any failure removes the temporary file; the PNG is returned whatever happened to the cache.
    if (::close(fd) != 0 || !written || ::rename(temporary.c_str(), path->c_str()) != 0)
        ::unlink(temporary.c_str());
    return png;
}

} // namespace tessel
