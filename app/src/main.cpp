// The entry point: hands over to start-up, and turns a fatal stop before the event loop into exit code 101.
#include "startup.hpp"
#include "tessel/fatal.hpp"

int main() {
    try {
        muralto::run_main();
    } catch (const tessel::FatalStop& stop) {
        tessel::end_with_fatal_stop(stop.what());
    }
}
