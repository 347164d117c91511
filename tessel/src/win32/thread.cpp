// Named threads on Windows: CreateThread with the stack size as a reservation, the whole name given to the
// system as the thread's description.
#include "tessel/thread.hpp"

#include <windows.h>

#include <memory>

#include "system_entry.hpp"
#include "text/os_error.hpp"
#include "text/utf8.hpp"

namespace tessel::detail {

class NativeThread {
  public:
    HANDLE handle = nullptr;
    bool joined = false;
    ~NativeThread() {
        if (handle != nullptr)
            CloseHandle(handle);
    }
};

namespace {

struct StartData {
    std::wstring name;
    std::function<void()> body;
};

DWORD WINAPI thread_main(LPVOID raw) {
    std::unique_ptr<StartData> data(static_cast<StartData*>(raw));
    // Windows 10 1607 and later; not declared by every SDK's headers. A name the system refuses, or
    // cannot take, leaves the thread unnamed; it changes nothing else.
    using SetThreadDescriptionFn = HRESULT WINAPI(HANDLE, PCWSTR);
    static auto* const describe =
        win32::system_entry<SetThreadDescriptionFn>(L"kernel32.dll", "SetThreadDescription");
    if (describe && !data->name.empty())
        (void)describe(GetCurrentThread(), data->name.c_str());
    data->body();
    return 0;
}

} // namespace

std::expected<std::shared_ptr<NativeThread>, std::string> start_native_thread(const ThreadOptions& options,
                                                                              std::function<void()> body) {
    auto thread = std::make_shared<NativeThread>();
    auto data = std::make_unique<StartData>(StartData{text::wide_from_utf8(options.name), std::move(body)});
    const DWORD flags = options.stack_size != 0 ? STACK_SIZE_PARAM_IS_A_RESERVATION : 0;
    thread->handle = CreateThread(nullptr, options.stack_size, thread_main, data.get(), flags, nullptr);
    if (thread->handle == nullptr) {
        return std::unexpected(text::system_error_text(GetLastError()));
    }
    data.release(); // the thread owns it now
    return thread;
}

void join_native_thread(NativeThread& thread) {
    if (!thread.joined) {
        WaitForSingleObject(thread.handle, INFINITE);
        thread.joined = true;
    }
}

} // namespace tessel::detail
