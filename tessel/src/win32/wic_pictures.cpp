// Each call runs on one of the thumbnail pool's threads, so it joins the multi-threaded apartment for its
// own length and makes its own imaging factory: nothing COM is shared between threads. The frame's size
// is known before its pixels are decoded; the decode takes its share of the decoder's budget then, or
// refuses a picture that would not fit.
#include "win32/wic_pictures.hpp"

#include <windows.h>

#include <objbase.h>
#include <wincodec.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "page/local_files.hpp"

namespace tessel::win32 {
namespace {

// A file larger than this is not read into memory to be decoded: it is no picture worth a thumbnail.
constexpr std::uint64_t kLargestPictureFile = 512ull << 20;

// The decoder's own scaled decode, written out from its documented layout: the toolchain's headers
// do not name it.
struct IScaledDecode : IUnknown {
    // Declared in the interface's slot order after IUnknown. Calls go by position in the table, so
    // reordering these four would break every call.
    virtual HRESULT STDMETHODCALLTYPE CopyPixels(const WICRect* rect, UINT width, UINT height,
                                                 WICPixelFormatGUID* format,
                                                 WICBitmapTransformOptions transform, UINT stride, UINT size,
                                                 BYTE* pixels) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetClosestSize(UINT* width, UINT* height) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetClosestPixelFormat(WICPixelFormatGUID* format) = 0;
    virtual HRESULT STDMETHODCALLTYPE DoesSupportTransform(WICBitmapTransformOptions transform,
                                                           BOOL* supported) = 0;
};
// IWICBitmapSourceTransform's interface identifier.
constexpr GUID kScaledDecodeId = {
    0x3b16811b, 0x6a43, 0x4ec9, {0xb7, 0x13, 0x3d, 0x5a, 0x0c, 0x13, 0xb9, 0x40}};

// A move-only owner of one reference. put releases what it holds before handing out the slot, so
// reusing it for an out-parameter never leaks.
template <typename T> class Com {
  public:
    Com() = default;
    Com(Com&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    Com(const Com&) = delete;
    Com& operator=(const Com&) = delete;
    ~Com() {
        if (p_)
            p_->Release();
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    T** put() {
        if (p_)
            std::exchange(p_, nullptr)->Release();
        return &p_;
    }
    explicit operator bool() const { return p_ != nullptr; }

  private:
    T* p_ = nullptr;
};

class Apartment {
  public:
    // SUCCEEDED also covers S_FALSE, when the thread is already in the apartment, and that must be
    // balanced too. A thread in another apartment fails here and is not uninitialized.
    Apartment() : ok_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {}
    Apartment(const Apartment&) = delete;
    Apartment& operator=(const Apartment&) = delete;
    ~Apartment() {
        if (ok_)
            CoUninitialize();
    }

  private:
    bool ok_;
};

Com<IWICImagingFactory> make_factory() {
    Com<IWICImagingFactory> factory;
    if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IWICImagingFactory, reinterpret_cast<void**>(factory.put()))))
        factory.put();
    return factory;
}

// The reduced size: the long side at most `long_side`, never larger than the picture itself.
std::pair<UINT, UINT> reduced(UINT width, UINT height, int long_side) {
    const UINT side = std::max(width, height);
    if (long_side <= 0 || side <= static_cast<UINT>(long_side))
        return {width, height};
    const double scale = static_cast<double>(long_side) / side;
    return {std::max<UINT>(1, static_cast<UINT>(std::lround(width * scale))),
            std::max<UINT>(1, static_cast<UINT>(std::lround(height * scale)))};
}

// Pixels as 32-bit BGRA with straight alpha, rows packed.
class WicPicture final : public Picture {
  public:
    WicPicture(UINT width, UINT height, std::vector<BYTE> pixels, std::string type)
        : width_(width), height_(height), pixels_(std::move(pixels)), type_(std::move(type)) {}
    int width() const override { return static_cast<int>(width_); }
    int height() const override { return static_cast<int>(height_); }
    const std::string& type() const { return type_; }
    std::optional<std::string> png(int long_side, const TextChunks& text) const override;

  private:
    UINT width_, height_;
    std::vector<BYTE> pixels_;
    std::string type_;
};

// `source` scaled to the reduced size and converted to BGRA, read into memory.
std::unique_ptr<WicPicture> read_pixels(IWICImagingFactory* factory, IWICBitmapSource* source, int long_side,
                                        std::string type) {
    UINT width = 0, height = 0;
    if (FAILED(source->GetSize(&width, &height)) || width == 0 || height == 0)
        return nullptr;
    const auto [w, h] = reduced(width, height, long_side);
    Com<IWICBitmapScaler> scaler;
    if (FAILED(factory->CreateBitmapScaler(scaler.put())) ||
        FAILED(scaler->Initialize(source, w, h, WICBitmapInterpolationModeFant)))
        return nullptr;
    Com<IWICFormatConverter> converter;
    if (FAILED(factory->CreateFormatConverter(converter.put())) ||
        FAILED(converter->Initialize(scaler.get(), GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone,
                                     nullptr, 0.0, WICBitmapPaletteTypeCustom)))
        return nullptr;
    const UINT stride = w * 4;
    std::vector<BYTE> pixels(static_cast<std::size_t>(stride) * h);
    if (FAILED(converter->CopyPixels(nullptr, stride, static_cast<UINT>(pixels.size()), pixels.data())))
        return nullptr;
    return std::make_unique<WicPicture>(w, h, std::move(pixels), std::move(type));
}

std::string type_of(const GUID& container) {
    if (container == GUID_ContainerFormatJpeg)
        return "image/jpeg";
    if (container == GUID_ContainerFormatPng)
        return "image/png";
    if (container == GUID_ContainerFormatGif)
        return "image/gif";
    if (container == GUID_ContainerFormatBmp)
        return "image/bmp";
    // WebP's container, spelled out: older headers do not name it.
    static const GUID webp = {0xe094b0e2, 0x67f2, 0x45b3, {0xb0, 0xea, 0x11, 0x53, 0x37, 0xca, 0x7c, 0xf3}};
    if (container == webp)
        return "image/webp";
    // Formats outside this list give an empty string, which decode_bytes treats as refusal.
    return {};
}

// A sequential JPEG's frame decoded by the decoder itself at 1/2, 1/4 or 1/8 of its size, as `width` x
// `height` (what the decoder's GetClosestSize gave), then reduced; nothing when the decoder cannot.
std::unique_ptr<WicPicture> read_scaled_jpeg(IWICImagingFactory* factory, IScaledDecode* transform,
                                             UINT width, UINT height, int long_side, std::string type) {
    WICPixelFormatGUID format = GUID_WICPixelFormat24bppBGR;
    if (FAILED(transform->GetClosestPixelFormat(&format)))
        return nullptr;
    UINT bytes_per_pixel = 0;
    if (format == GUID_WICPixelFormat24bppBGR)
        bytes_per_pixel = 3;
    else if (format == GUID_WICPixelFormat8bppGray)
        bytes_per_pixel = 1;
    else if (format == GUID_WICPixelFormat32bppCMYK || format == GUID_WICPixelFormat32bppBGR)
        bytes_per_pixel = 4;
    else
        return nullptr;
    // Rows are rounded up to four bytes. Example: 101 pixels at 3 bytes need 303 bytes, stored in
    // 304.
    const UINT stride = (width * bytes_per_pixel + 3) / 4 * 4;
    std::vector<BYTE> pixels(static_cast<std::size_t>(stride) * height);
    // The decoder writes the picture at the smaller size. Those pixels are wrapped as a bitmap and
    // passed through read_pixels for the final reduction and conversion.
    if (FAILED(transform->CopyPixels(nullptr, width, height, &format, WICBitmapTransformRotate0, stride,
                                     static_cast<UINT>(pixels.size()), pixels.data())))
        return nullptr;
    Com<IWICBitmap> bitmap;
    if (FAILED(factory->CreateBitmapFromMemory(
            width, height, format, stride, static_cast<UINT>(pixels.size()), pixels.data(), bitmap.put())))
        return nullptr;
    return read_pixels(factory, bitmap.get(), long_side, std::move(type));
}

// The frame's size decides, before any pixel is decoded, what the decode holds: a sequential JPEG the
// decoder can scale holds its scaled pixels, anything else its whole picture.
std::unique_ptr<Picture> decode_frame(IWICImagingFactory* factory, IWICBitmapFrameDecode* frame,
                                      std::string_view head, int long_side, std::string type,
                                      DecodeBudget& budget) {
    UINT width = 0, height = 0;
    if (FAILED(frame->GetSize(&width, &height)) || width == 0 || height == 0)
        return nullptr;
    // Raised to at least 1 so that jpeg_scaled_size, reduced and decode_cost never see zero or a
    // negative side.
    long_side = std::max(long_side, 1);
    if (type == "image/jpeg" && jpeg_kind(head) == DecodeKind::scaled_jpeg) {
        Com<IScaledDecode> transform;
        if (SUCCEEDED(frame->QueryInterface(kScaledDecodeId, reinterpret_cast<void**>(transform.put())))) {
            const auto [w, h] = jpeg_scaled_size(width, height, long_side);
            UINT scaled_width = static_cast<UINT>(w), scaled_height = static_cast<UINT>(h);
            // The size the decoder offers is used only when it is non-zero and no larger than the
            // frame.
            if (SUCCEEDED(transform->GetClosestSize(&scaled_width, &scaled_height)) && scaled_width > 0 &&
                scaled_height > 0 && scaled_width <= width && scaled_height <= height) {
                const std::uint64_t cost = std::uint64_t{scaled_width} * scaled_height;
                // A cost above the whole budget is never asked for. When take gives nothing, the
                // picture is refused rather than waited for.
                auto share = cost <= kDecodeBudget ? budget.take(cost) : std::nullopt;
                if (!share)
                    return nullptr;
                // If this read fails, the whole decode below is tried. That share is declared in
                // this block, so it has gone out of scope before the second share is taken.
                if (auto picture = read_scaled_jpeg(factory, transform.get(), scaled_width, scaled_height,
                                                    long_side, type))
                    return picture;
            }
        }
    }
    const DecodeKind kind = type == "image/jpeg" ? DecodeKind::whole_jpeg : DecodeKind::whole;
    const auto cost = decode_cost(kind, width, height, long_side);
    // decode_cost gives nothing for a decode it will not allow, and the picture is then refused.
    auto share = cost ? budget.take(*cost) : std::nullopt;
    if (!share)
        return nullptr;
    return read_pixels(factory, frame, long_side, std::move(type));
}

std::unique_ptr<Picture> decode_bytes(const BYTE* bytes, std::size_t size, int long_side,
                                      DecodeBudget& budget) {
    // InitializeFromMemory takes a DWORD size, so anything larger is refused before it could be
    // cut short.
    if (size == 0 || size > std::numeric_limits<DWORD>::max())
        return nullptr;
    // Declared first so it is destroyed last, after every COM object below has been released. The
    // picture returned holds plain bytes only.
    Apartment apartment;
    auto factory = make_factory();
    if (!factory)
        return nullptr;
    Com<IWICStream> stream;
    if (FAILED(factory->CreateStream(stream.put())) ||
        FAILED(stream->InitializeFromMemory(const_cast<BYTE*>(bytes), static_cast<DWORD>(size))))
        return nullptr;
    Com<IWICBitmapDecoder> decoder;
    if (FAILED(factory->CreateDecoderFromStream(stream.get(), nullptr, WICDecodeMetadataCacheOnDemand,
                                                decoder.put())))
        return nullptr;
    GUID container{};
    if (FAILED(decoder->GetContainerFormat(&container)))
        return nullptr;
    // Only what the page could show itself: a TIFF or an icon is a broken picture there too.
    auto type = type_of(container);
    if (type.empty())
        return nullptr;
    Com<IWICBitmapFrameDecode> frame;
    if (FAILED(decoder->GetFrame(0, frame.put())))
        return nullptr;
    // A JPEG's frame header lies after its metadata, which may fill a few segments of 64 KiB.
    const std::string_view head(reinterpret_cast<const char*>(bytes), std::min<std::size_t>(size, 1u << 20));
    return decode_frame(factory.get(), frame.get(), head, long_side, std::move(type), budget);
}

// The text chunks are ignored here.
std::optional<std::string> WicPicture::png(int long_side, const TextChunks&) const {
    Apartment apartment;
    auto factory = make_factory();
    if (!factory)
        return std::nullopt;
    Com<IWICBitmap> bitmap;
    if (FAILED(factory->CreateBitmapFromMemory(width_, height_, GUID_WICPixelFormat32bppBGRA, width_ * 4,
                                               static_cast<UINT>(pixels_.size()),
                                               const_cast<BYTE*>(pixels_.data()), bitmap.put())))
        return std::nullopt;
    std::unique_ptr<WicPicture> smaller;
    const WicPicture* source = this;
    // Pictures already within long_side are encoded from their own pixels without another scale.
    if (std::max(width_, height_) > static_cast<UINT>(std::max(long_side, 1))) {
        smaller = read_pixels(factory.get(), bitmap.get(), long_side, type_);
        if (!smaller)
            return std::nullopt;
        source = smaller.get();
    }

    Com<IStream> stream;
    // TRUE lets the stream free its memory when it is released.
    if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, stream.put())))
        return std::nullopt;
    Com<IWICBitmapEncoder> encoder;
    if (FAILED(factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, encoder.put())) ||
        FAILED(encoder->Initialize(stream.get(), WICBitmapEncoderNoCache)))
        return std::nullopt;
    Com<IWICBitmapFrameEncode> frame;
    Com<IPropertyBag2> options;
    if (FAILED(encoder->CreateNewFrame(frame.put(), options.put())) ||
        FAILED(frame->Initialize(options.get())) || FAILED(frame->SetSize(source->width_, source->height_)))
        return std::nullopt;
    WICPixelFormatGUID format = GUID_WICPixelFormat32bppBGRA;
    // The encoder may change the format it is given. Anything but BGRA is refused, because the
    // pixels are written in that layout.
    if (FAILED(frame->SetPixelFormat(&format)) || format != GUID_WICPixelFormat32bppBGRA)
        return std::nullopt;
    if (FAILED(frame->WritePixels(source->height_, source->width_ * 4,
                                  static_cast<UINT>(source->pixels_.size()),
                                  const_cast<BYTE*>(source->pixels_.data()))) ||
        FAILED(frame->Commit()) || FAILED(encoder->Commit()))
        return std::nullopt;

    HGLOBAL memory = nullptr;
    if (FAILED(GetHGlobalFromStream(stream.get(), &memory)))
        return std::nullopt;
    STATSTG stat{};
    // The stream's size, not the memory block's, bounds the copy below.
    if (FAILED(stream->Stat(&stat, STATFLAG_NONAME)))
        return std::nullopt;
    const auto* data = static_cast<const char*>(GlobalLock(memory));
    if (!data)
        return std::nullopt;
    // Copied while the block is locked, then unlocked.
    std::string bytes(data, static_cast<std::size_t>(stat.cbSize.QuadPart));
    GlobalUnlock(memory);
    return bytes;
}

} // namespace

std::optional<FileFacts> WicPictureDecoder::facts(const std::filesystem::path& file) {
    auto opened = open_regular_file(file);
    if (!opened)
        return std::nullopt;
    FILETIME written{};
    if (!GetFileTime(opened->get(), nullptr, nullptr, &written))
        return std::nullopt;
    ULARGE_INTEGER ticks{};
    ticks.LowPart = written.dwLowDateTime;
    ticks.HighPart = written.dwHighDateTime;
    // 100 ns ticks since 1601 to seconds since 1970.
    const auto seconds = static_cast<std::int64_t>(ticks.QuadPart / 10000000ull) - 11644473600ll;
    return FileFacts{seconds, opened->size()};
}

std::unique_ptr<Picture> WicPictureDecoder::decode_file(const std::filesystem::path& file, int long_side) {
    auto opened = open_regular_file(file);
    if (!opened || opened->size() == 0 || opened->size() > kLargestPictureFile)
        return nullptr;
    std::vector<BYTE> bytes(static_cast<std::size_t>(opened->size()));
    std::size_t done = 0;
    // Each read takes at most 16 MiB, because ReadFile takes a DWORD. An error or a read of zero
    // bytes ends the loop, and whatever was read by then is decoded.
    while (done < bytes.size()) {
        DWORD got = 0;
        const auto want = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 24));
        if (!ReadFile(opened->get(), bytes.data() + done, want, &got, nullptr) || got == 0)
            break;
        done += got;
    }
    return decode_bytes(bytes.data(), done, long_side, budget_);
}

std::string WicPictureDecoder::media_type(const Picture& picture) const {
    const auto* wic = dynamic_cast<const WicPicture*>(&picture);
    // Empty for a picture this decoder did not make.
    return wic ? wic->type() : std::string();
}

} // namespace tessel::win32
