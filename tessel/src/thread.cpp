// The part of named threads that both systems share: a fatal stop ends the thread, not the process, and
// is reported with the thread's name. The system's threads are in posix/thread.cpp and win32/thread.cpp.
#include "tessel/thread.hpp"

#include <iostream>
#include <new>

namespace tessel::detail {

bool run_guarded(const std::string& thread_name, const std::function<void()>& body) {
    try {
        body();
        return true;
    } catch (const std::bad_alloc&) {
        throw; // out of memory ends the process, not just the thread
    } catch (const std::exception& stop) {
        std::cerr << "thread '" << thread_name << "' ended in a fatal stop: " << stop.what() << std::endl;
        return false;
    }
}

} // namespace tessel::detail
