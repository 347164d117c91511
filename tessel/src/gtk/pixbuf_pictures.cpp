// GdkPixbuf's loader fed from a file descriptor that was opened without blocking and checked to be a
// regular file; it is told the reduced size as soon as the picture's header gives the real one, which
// lets the JPEG module decode at 1/2, 1/4 or 1/8 scale.
#include "pixbuf_pictures.hpp"

#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <vector>

#include "glib_ptr.hpp"

namespace tessel::gtk {
namespace {

// What the web view itself would show; other loaders (SVG, TIFF, XPM...) stay out.
constexpr std::array<std::string_view, 5> kShownFormats{"jpeg", "png", "gif", "bmp", "webp"};

class PixbufPicture final : public Picture {
  public:
    PixbufPicture(GdkPixbuf* pixbuf, std::string type) : pixbuf_(pixbuf), type_(std::move(type)) {}

    int width() const override { return gdk_pixbuf_get_width(pixbuf_.get()); }
    int height() const override { return gdk_pixbuf_get_height(pixbuf_.get()); }
    const std::string& type() const { return type_; }

    std::optional<std::string> png(int long_side, const TextChunks& text) const override {
        const int w = width(), h = height(), longest = std::max(w, h);
        GObjectPtr<GdkPixbuf> scaled;
        GdkPixbuf* source = pixbuf_.get();
        if (longest > long_side) {
            const double scale = static_cast<double>(long_side) / longest;
            const int sw = std::max(1, static_cast<int>(std::lround(w * scale)));
            const int sh = std::max(1, static_cast<int>(std::lround(h * scale)));
            scaled.reset(gdk_pixbuf_scale_simple(source, sw, sh, GDK_INTERP_BILINEAR));
            if (!scaled)
                return std::nullopt;
            source = scaled.get();
        }
        std::vector<std::string> keys;
        std::vector<char*> key_ptrs, value_ptrs;
        for (const auto& [key, value] : text)
            keys.push_back("tEXt::" + key);
        for (std::size_t i = 0; i < text.size(); ++i) {
            key_ptrs.push_back(keys[i].data());
            value_ptrs.push_back(const_cast<char*>(text[i].second.c_str()));
        }
        key_ptrs.push_back(nullptr);
        value_ptrs.push_back(nullptr);
        gchar* buffer = nullptr;
        gsize size = 0;
        GError* raw = nullptr;
        const bool ok = gdk_pixbuf_save_to_bufferv(source, &buffer, &size, "png", key_ptrs.data(),
                                                   value_ptrs.data(), &raw);
        GErrorPtr error(raw);
        GCharPtr owned(buffer);
        if (!ok)
            return std::nullopt;
        return std::string(buffer, size);
    }

  private:
    GObjectPtr<GdkPixbuf> pixbuf_;
    std::string type_;
};

struct Load {
    int long_side = 0;
};

void on_size_prepared(GdkPixbufLoader* loader, int width, int height, gpointer data) {
    const int limit = static_cast<Load*>(data)->long_side;
    const int longest = std::max(width, height);
    if (longest <= limit)
        return;
    const double scale = static_cast<double>(limit) / longest;
    gdk_pixbuf_loader_set_size(loader, std::max(1, static_cast<int>(std::lround(width * scale))),
                               std::max(1, static_cast<int>(std::lround(height * scale))));
}

bool shown_format(GdkPixbufLoader* loader, std::string* type) {
    GdkPixbufFormat* format = gdk_pixbuf_loader_get_format(loader);
    if (!format)
        return true; // not known yet
    GCharPtr name(gdk_pixbuf_format_get_name(format));
    if (!name || std::ranges::find(kShownFormats, std::string_view(name.get())) == kShownFormats.end())
        return false;
    if (type->empty()) {
        GStrvPtr types(gdk_pixbuf_format_get_mime_types(format));
        if (types && types.get()[0])
            *type = types.get()[0];
    }
    return true;
}

// Feeds the loader from `read` (bytes into the buffer, 0 at the end, negative on error) and returns the
// picture, turned as its embedded orientation says, as the web view would show it.
template <class Read> std::unique_ptr<Picture> load(int long_side, Read read) {
    GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
    Load state{long_side};
    if (long_side > 0)
        g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(on_size_prepared), &state);
    std::string type;
    std::array<guchar, 64 * 1024> buffer{};
    bool ok = true;
    for (;;) {
        const long n = read(buffer.data(), buffer.size());
        if (n == 0)
            break;
        GError* raw = nullptr;
        if (n < 0 || !gdk_pixbuf_loader_write(loader.get(), buffer.data(), static_cast<gsize>(n), &raw) ||
            !shown_format(loader.get(), &type)) {
            GErrorPtr error(raw);
            ok = false;
            break;
        }
    }
    GError* raw = nullptr;
    const bool closed = gdk_pixbuf_loader_close(loader.get(), &raw);
    GErrorPtr error(raw);
    if (!ok || !closed || !shown_format(loader.get(), &type))
        return nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
    if (!pixbuf)
        return nullptr;
    GdkPixbuf* turned = gdk_pixbuf_apply_embedded_orientation(pixbuf);
    if (!turned)
        return nullptr;
    return std::make_unique<PixbufPicture>(turned, std::move(type));
}

} // namespace

std::optional<FileFacts> PixbufDecoder::facts(const std::filesystem::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return FileFacts{static_cast<std::int64_t>(st.st_mtim.tv_sec), static_cast<std::uint64_t>(st.st_size)};
}

std::unique_ptr<Picture> PixbufDecoder::decode_file(const std::filesystem::path& file, int long_side) {
    // O_NONBLOCK: opening a FIFO with no writer must not wait for one; the check below refuses it.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st {};
    std::unique_ptr<Picture> picture;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        picture = load(long_side, [fd](guchar* into, std::size_t room) -> long {
            for (;;) {
                const ssize_t n = ::read(fd, into, room);
                if (n < 0 && errno == EINTR)
                    continue;
                return static_cast<long>(n);
            }
        });
    }
    ::close(fd);
    return picture;
}

std::unique_ptr<Picture> PixbufDecoder::decode_png(std::string_view bytes) {
    return load(0, [&bytes](guchar* into, std::size_t room) -> long {
        const std::size_t n = std::min(room, bytes.size());
        std::copy_n(bytes.data(), n, into);
        bytes.remove_prefix(n);
        return static_cast<long>(n);
    });
}

std::string PixbufDecoder::media_type(const Picture& picture) const {
    const auto* p = dynamic_cast<const PixbufPicture*>(&picture);
    return p ? p->type() : std::string();
}

} // namespace tessel::gtk
