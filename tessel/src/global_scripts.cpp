// The global script interface: the ten scripts of tessel/js, embedded when the shell is built.
#include "tessel/global_scripts.hpp"

namespace tessel {
namespace detail {
extern const std::array<std::string_view, 10> kGlobalScriptTexts;
} // namespace detail

std::vector<std::string_view> global_api_scripts() {
    return {detail::kGlobalScriptTexts.begin(), detail::kGlobalScriptTexts.end()};
}

} // namespace tessel
