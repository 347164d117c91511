// A read-only IStream over a file handle. The view may read it from a thread of its own, one call at a
// time; the handle's file position is the stream's.
#include "win32/webview2_file_stream.hpp"

#include "local_file.hpp"

namespace tessel::win32 {
namespace {

// Owns the handle and closes it when the last reference goes. The destructor is private, so the
// object cannot be deleted directly or made on the stack.
class FileStream final : public ComObject<IStream> {
  public:
    FileStream(HANDLE handle, std::uint64_t size) : handle_(handle), size_(size) {}

    // A short read is not an error. If 1000 bytes are left and 4096 are wanted, got is 1000 and
    // the result is S_FALSE; at the end of the file, got is 0. got is set even when ReadFile
    // fails.
    HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG wanted, ULONG* got) override {
        DWORD n = 0;
        const BOOL ok = ReadFile(handle_, buffer, wanted, &n, nullptr);
        if (got)
            *got = n;
        if (!ok)
            return HRESULT_FROM_WIN32(GetLastError());
        return n < wanted ? S_FALSE : S_OK;
    }
    HRESULT STDMETHODCALLTYPE Write(const void*, ULONG, ULONG* written) override {
        if (written)
            *written = 0;
        return STG_E_ACCESSDENIED;
    }
    // The three stream origins map to the file-pointer methods, and any other origin is rejected.
    // A move that SetFilePointerEx refuses, such as one before the start, becomes
    // STG_E_INVALIDFUNCTION.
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
    // The stream cannot be resized. Commit and Revert below succeed, since nothing is ever
    // written.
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
    // The size is the one taken when the file was opened, not re-read from the handle. pwcsName
    // stays null, so the caller has nothing to free.
    HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD) override {
        if (!stat)
            return STG_E_INVALIDPOINTER;
        *stat = STATSTG{};
        stat->type = STGTY_STREAM;
        stat->cbSize.QuadPart = size_;
        stat->grfMode = STGM_READ;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IStream** out) override {
        if (out)
            *out = nullptr;
        return E_NOTIMPL;
    }

  private:
    ~FileStream() override { CloseHandle(handle_); }
    // The ids it answers to are ISequentialStream and IStream. Unlike the streams in
    // webview2_stream.cpp, it does not claim IAgileObject.
    bool implements(REFIID riid) const override {
        return IsEqualIID(riid, IID_ISequentialStream) || IsEqualIID(riid, IID_IStream);
    }

    HANDLE handle_;
    std::uint64_t size_;
};

} // namespace

// The size is read before release() hands the handle over; after that, FileStream alone closes it.
ComPtr<IStream> open_file_stream(const std::filesystem::path& file) {
    auto opened = open_regular_file(file);
    if (!opened)
        return {};
    const auto size = opened->size();
    return ComPtr<IStream>::adopt(new FileStream(static_cast<HANDLE>(opened->release()), size));
}

} // namespace tessel::win32
