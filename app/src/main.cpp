// The entry point: hands over to start-up, and turns a fatal stop before the event loop into exit code 101.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "startup.hpp"
#include "tessel/fatal.hpp"

int main() {
    try {
        muralto::run_main();
    } catch (const tessel::FatalStop& stop) {
        const std::string line = std::string(stop.what()) + "\n";
        std::fputs(line.c_str(), stderr);
        std::exit(101);
    }
}
