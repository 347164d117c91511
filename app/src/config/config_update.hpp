// The one read-modify-write of "config.json": its load, the caller's change, the write and the running
// program's copy of the record, all under the config.json lock (config_lock.hpp), so that no other
// change's read falls between this one's read and the program having its result.
#pragma once

#include <expected>
#include <functional>
#include <string>

#include "config/config_file.hpp"

namespace muralto {

using ConfigWriteResult = std::expected<void, ConfigWriteError>;

// Makes the record to write out of what the file held, in place in `stored.config`, or refuses in its
// caller's own words; nothing is written then. A failed load comes here too (its outcome says which);
// its path is empty when the file could not be located, which the change must refuse.
using ConfigChange = std::function<std::expected<void, std::string>(ConfigLoad& stored)>;

// Takes the record into the running program, told how its write went; runs while the lock is held.
using ConfigPublish = std::function<void(AppConfig& written, const ConfigWriteResult& write)>;

// Loads config.json, lets `change` make the new record, writes it where it was loaded from and hands it
// to `publish`. Fails with the change's refusal or with the failed write's text (write_error_text).
std::expected<void, std::string> update_config_file(const ExePathLookup& exe_path, const ConfigChange& change,
                                                    const ConfigPublish& publish);

} // namespace muralto
