// The locked read-modify-write of config.json.
#include "config/config_update.hpp"

#include <mutex>

#include "config/config_lock.hpp"

namespace muralto {

std::expected<void, std::string> update_config_file(const ExePathLookup& exe_path, const ConfigChange& change,
                                                    const ConfigPublish& publish) {
    // Held until the program has the new record, so that a resize record never interleaves with a save.
    const std::lock_guard lock(config_file_mutex());
    ConfigLoad stored = load_config_file(exe_path);
    if (auto changed = change(stored); !changed)
        return changed;
    const ConfigWriteResult written = write_config_file(stored.path, stored.config);
    publish(stored.config, written);
    if (!written)
        return std::unexpected(write_error_text(written.error()));
    return {};
}

} // namespace muralto
