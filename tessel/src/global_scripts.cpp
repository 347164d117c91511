// Placeholder texts of the global script interface until the real scripts are embedded.
#include "tessel/global_scripts.hpp"

namespace tessel {

std::vector<std::string_view> global_api_scripts()
{
    std::vector<std::string_view> scripts;
    for (auto name : kGlobalScriptNames) {
        (void)name;
        scripts.push_back("/* global script placeholder */");
    }
    return scripts;
}

} // namespace tessel
