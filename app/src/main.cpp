// The entry point: hands over to start-up, and turns a fatal stop before the event loop into exit code 101.
#include <cstdlib>

#include "error_line.hpp"
#include "startup.hpp"
#include "tessel/fatal.hpp"

int main() {
    try {
        muralto::run_main();
    } catch (const tessel::FatalStop& stop) {
        muralto::print_error_line(stop.what());
        std::exit(101);
    }
}
