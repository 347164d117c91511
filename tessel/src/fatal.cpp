#include "tessel/fatal.hpp"

namespace tessel {

void fatal(const std::string& message) {
    throw FatalStop(message);
}

} // namespace tessel
