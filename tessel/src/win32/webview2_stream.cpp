// Read-only IStreams over bytes and over a file handle. The view may read them from a thread of its own,
// one call at a time: each says it is agile, so the view takes it as it is instead of marshalling each
// read back to the UI thread.
#include "win32/webview2_stream.hpp"

#include <algorithm>
#include <cstring>

namespace tessel::win32 {
namespace {

// What both streams share: no writing, no regions, no clones.
class ReadOnlyStream : public ComObject<IStream> {
  public:
    // Writes are refused and report nothing written, as are SetSize, region locks and clones
    // below. Commit and Revert succeed because nothing can change.
    HRESULT STDMETHODCALLTYPE Write(const void*, ULONG, ULONG* written) override {
        if (written)
            *written = 0;
        return STG_E_ACCESSDENIED;
    }
    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return STG_E_ACCESSDENIED; }
    HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Revert() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
        return STG_E_INVALIDFUNCTION;
    }
    HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
        return STG_E_INVALIDFUNCTION;
    }
    // The size comes from each subclass through size(): the byte count, or the file size taken at
    // opening. pwcsName stays null, so the caller frees nothing.
    HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD) override {
        if (!stat)
            return STG_E_INVALIDPOINTER;
        *stat = STATSTG{};
        stat->type = STGTY_STREAM;
        stat->cbSize.QuadPart = size();
        stat->grfMode = STGM_READ;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IStream** out) override {
        if (out)
            *out = nullptr;
        return E_NOTIMPL;
    }

  protected:
    virtual std::uint64_t size() const = 0;

  private:
    // Claiming IAgileObject lets the view call the stream from its own thread instead of
    // marshalling each call. This holds only because the view makes one call at a time, since
    // neither stream locks.
    bool implements(REFIID riid) const override {
        return IsEqualIID(riid, IID_ISequentialStream) || IsEqualIID(riid, IID_IStream) ||
               IsEqualIID(riid, IID_IAgileObject);
    }
};

// Owns its bytes. at_ is the read position; it can go past the end through Seek.
class MemoryStream final : public ReadOnlyStream {
  public:
    explicit MemoryStream(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

    // With 10 bytes and at_ 8, a read of 4 copies 2, moves at_ to 10 and returns S_FALSE. With at_
    // at or past the end, left is 0 and nothing is copied.
    HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG wanted, ULONG* got) override {
        const std::uint64_t left = at_ < bytes_.size() ? bytes_.size() - at_ : 0;
        const auto n = static_cast<ULONG>(std::min<std::uint64_t>(wanted, left));
        if (n)
            std::memcpy(buffer, bytes_.data() + at_, n);
        at_ += n;
        if (got)
            *got = n;
        return n < wanted ? S_FALSE : S_OK;
    }
    // A seek to a position before 0 is refused, and so is an unknown origin (base -1). A seek past
    // the end is allowed, and later reads there return 0 bytes. With 10 bytes, STREAM_SEEK_END
    // with -3 gives 7.
    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override {
        const std::int64_t base = origin == STREAM_SEEK_SET   ? 0
                                  : origin == STREAM_SEEK_CUR ? static_cast<std::int64_t>(at_)
                                  : origin == STREAM_SEEK_END ? static_cast<std::int64_t>(bytes_.size())
                                                              : -1;
        if (base < 0 || base + move.QuadPart < 0)
            return STG_E_INVALIDFUNCTION;
        at_ = static_cast<std::uint64_t>(base + move.QuadPart);
        if (position)
            position->QuadPart = at_;
        return S_OK;
    }

  private:
    ~MemoryStream() override = default;
    std::uint64_t size() const override { return bytes_.size(); }

    std::vector<std::uint8_t> bytes_;
    std::uint64_t at_ = 0;
};

// The handle's file position is the stream's.
class FileStream final : public ReadOnlyStream {
  public:
    // Reads and seeks go to the file itself, so the handle's file position is the stream's. The
    // handle is closed when the last reference goes.
    FileStream(HANDLE handle, std::uint64_t size) : handle_(handle), size_(size) {}

    // The result codes match MemoryStream: S_FALSE for a short read, with got set even on failure.
    HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG wanted, ULONG* got) override {
        DWORD n = 0;
        const BOOL ok = ReadFile(handle_, buffer, wanted, &n, nullptr);
        if (got)
            *got = n;
        if (!ok)
            return HRESULT_FROM_WIN32(GetLastError());
        return n < wanted ? S_FALSE : S_OK;
    }
    // A move that SetFilePointerEx refuses, such as one before the start, becomes
    // STG_E_INVALIDFUNCTION. A seek past the end is allowed.
    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override {
        const DWORD method = origin == STREAM_SEEK_SET   ? FILE_BEGIN
                             : origin == STREAM_SEEK_CUR ? FILE_CURRENT
                             : origin == STREAM_SEEK_END ? FILE_END
                                                         : MAXDWORD;
        if (method == MAXDWORD)
            return STG_E_INVALIDFUNCTION;
        LARGE_INTEGER now{};
        if (!SetFilePointerEx(handle_, move, &now, method))
            return STG_E_INVALIDFUNCTION;
        if (position)
            position->QuadPart = static_cast<ULONGLONG>(now.QuadPart);
        return S_OK;
    }

  private:
    ~FileStream() override { CloseHandle(handle_); }
    std::uint64_t size() const override { return size_; }

    HANDLE handle_;
    std::uint64_t size_;
};

} // namespace

// The vector is moved in, so the bytes are not copied again.
ComPtr<IStream> memory_stream(std::vector<std::uint8_t> bytes) {
    return ComPtr<IStream>::adopt(new MemoryStream(std::move(bytes)));
}

// The size is read before release() hands the handle to FileStream, which then closes it in its
// destructor.
ComPtr<IStream> file_stream(OpenFile file) {
    const auto size = file.size();
    return ComPtr<IStream>::adopt(new FileStream(static_cast<HANDLE>(file.release()), size));
}

} // namespace tessel::win32
