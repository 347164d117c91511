// Named threads on POSIX threads: the stack size through the creation attributes, the name set by the
// thread itself, shortened to the 15 bytes Linux keeps.
#include "tessel/thread.hpp"

#include <pthread.h>

#include <memory>

#include "text/os_error.hpp"

namespace tessel::detail {

class NativeThread {
  public:
    pthread_t handle{};
    bool joined = false;
};

namespace {

constexpr std::size_t kNameLimit = 15;

struct StartData {
    std::string name;
    std::function<void()> body;
};

// Cut at a character boundary so the system never shows half a UTF-8 sequence.
std::string short_name(const std::string& name) {
    if (name.size() <= kNameLimit) {
        return name;
    }
    std::size_t cut = kNameLimit;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    return name.substr(0, cut);
}

void* thread_main(void* raw) {
    std::unique_ptr<StartData> data(static_cast<StartData*>(raw));
    if (!data->name.empty()) {
        pthread_setname_np(pthread_self(), short_name(data->name).c_str());
    }
    data->body();
    return nullptr;
}

} // namespace

std::expected<std::shared_ptr<NativeThread>, std::string> start_native_thread(const ThreadOptions& options,
                                                                              std::function<void()> body) {
    pthread_attr_t attr;
    if (const int rc = pthread_attr_init(&attr); rc != 0) {
        return std::unexpected(text::errno_text(rc));
    }
    if (options.stack_size != 0) {
        if (const int rc = pthread_attr_setstacksize(&attr, options.stack_size); rc != 0) {
            pthread_attr_destroy(&attr);
            return std::unexpected(text::errno_text(rc));
        }
    }
    auto thread = std::make_shared<NativeThread>();
    auto data = std::make_unique<StartData>(StartData{options.name, std::move(body)});
    const int rc = pthread_create(&thread->handle, &attr, thread_main, data.get());
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        return std::unexpected(text::errno_text(rc));
    }
    data.release(); // the thread owns it now
    return thread;
}

void join_native_thread(NativeThread& thread) {
    if (!thread.joined) {
        pthread_join(thread.handle, nullptr);
        thread.joined = true;
    }
}

} // namespace tessel::detail
