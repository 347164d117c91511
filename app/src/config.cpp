#include "config.hpp"

namespace muralto {

AppConfig default_config() { return AppConfig{}; }

AppConfig clone_config(const AppConfig& config) { return config; }

} // namespace muralto
