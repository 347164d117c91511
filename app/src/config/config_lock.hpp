// The one lock over every read-modify-write of config.json in the program, which update_config_file
// takes. The page's commands run on the event loop and the resize record on its own worker; without the
// lock a record that read the file before a save would write the older settings back over it. Taken
// before any lock of AppState.
#pragma once

#include <mutex>

namespace muralto {

inline std::mutex& config_file_mutex() {
    static std::mutex mutex;
    return mutex;
}

} // namespace muralto
