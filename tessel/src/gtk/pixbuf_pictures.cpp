// GdkPixbuf's loader fed from a file descriptor that was opened without blocking and checked to be a
// regular file. As soon as the picture's header gives its size, and before the module allocates any
// pixels, the load takes its share of the decode budget and tells the module the reduced size (which
// lets the JPEG module decode at 1/2, 1/4 or 1/8 scale), or refuses a picture that would not fit.
#include "pixbuf_pictures.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "glib_ptr.hpp"
#include "tessel/posix_file.hpp"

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

// What a load has learned so far.
struct Load {
    int long_side = 0;
    DecodeBudget* budget = nullptr;
    // The bytes fed before the size was known, for the JPEG's frame header.
    std::string head;
    bool sized = false;
    bool refused = false;
    std::optional<DecodeBudget::Share> share;
};

// A JPEG's frame header lies after its metadata, which may fill a few segments of 64 KiB.
constexpr std::size_t kLongestHead = 1u << 20;

std::string format_name(GdkPixbufLoader* loader) {
    GdkPixbufFormat* format = gdk_pixbuf_loader_get_format(loader);
    GCharPtr name(format ? gdk_pixbuf_format_get_name(format) : nullptr);
    return name ? std::string(name.get()) : std::string();
}

std::optional<std::uint64_t> cost_of(GdkPixbufLoader* loader, const Load& load, int width, int height) {
    const std::string format = format_name(loader);
    if (width <= 0 || height <= 0 || std::ranges::find(kShownFormats, format) == kShownFormats.end())
        return std::nullopt;
    // A JPEG whose frame header was not found counts as the costlier kind.
    const DecodeKind kind =
        format == "jpeg" ? jpeg_kind(load.head).value_or(DecodeKind::whole_jpeg) : DecodeKind::whole;
    return decode_cost(kind, static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height),
                       load.long_side);
}

// WebP's module keeps every byte until the loader is closed and then decodes the whole picture, whatever
// size it is told: its size is checked from the file's first bytes, before the module sees any.
bool fits_before_loading(std::string_view head, int long_side) {
    if (!head.starts_with("RIFF") || head.size() < 12 || head.substr(8, 4) != "WEBP")
        return true;
    const auto size = webp_size(head);
    return size && decode_cost(DecodeKind::whole, size->first, size->second, long_side);
}

// The module asks here before it allocates the picture: a size of 0 x 0 tells it to stop.
void on_size_prepared(GdkPixbufLoader* loader, int width, int height, gpointer data) {
    auto& load = *static_cast<Load*>(data);
    if (load.sized)
        return;
    load.sized = true;
    const auto cost = cost_of(loader, load, width, height);
    load.head = {};
    if (cost)
        load.share = load.budget->take(*cost);
    if (!load.share) {
        load.refused = true;
        gdk_pixbuf_loader_set_size(loader, 0, 0);
        return;
    }
    const int longest = std::max(width, height);
    if (longest <= load.long_side)
        return;
    const double scale = static_cast<double>(load.long_side) / longest;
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

// Feeds the loader from `fd` and returns the picture, turned as its embedded orientation says, as the
// web view would show it. The loader is gone, and the budget's share with it, when this returns.
std::unique_ptr<Picture> load(int fd, int long_side, DecodeBudget& budget) {
    GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
    Load state{std::max(long_side, 1), &budget, {}, false, false, std::nullopt};
    g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(on_size_prepared), &state);
    std::string type;
    std::array<char, 64 * 1024> buffer{};
    bool ok = true;
    for (;;) {
        const auto got = posix::read_some(fd, buffer);
        if (!got) {
            ok = false;
            break;
        }
        const std::size_t n = *got;
        if (n == 0)
            break;
        if (!state.sized && state.head.size() < kLongestHead) {
            const bool first = state.head.empty();
            state.head.append(buffer.data(), n);
            if (first && !fits_before_loading(state.head, state.long_side)) {
                ok = false;
                break;
            }
        }
        GError* raw = nullptr;
        if (!gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(buffer.data()), n, &raw) ||
            state.refused || !shown_format(loader.get(), &type)) {
            GErrorPtr error(raw);
            ok = false;
            break;
        }
    }
    GError* raw = nullptr;
    const bool closed = gdk_pixbuf_loader_close(loader.get(), &raw);
    GErrorPtr error(raw);
    if (!ok || !closed || state.refused || !shown_format(loader.get(), &type))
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
    const auto opened = posix::open_regular_file(file.c_str());
    if (!opened)
        return nullptr;
    return load(opened->descriptor.get(), long_side, budget_);
}

std::string PixbufDecoder::media_type(const Picture& picture) const {
    const auto* p = dynamic_cast<const PixbufPicture*>(&picture);
    return p ? p->type() : std::string();
}

} // namespace tessel::gtk
