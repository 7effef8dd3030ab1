// A stand-in host for the process tests: starts the program named by its first
// argument through the platform's spawn and reads its events until killed.
#include <cstdio>

#include "platform/process/process.hpp"

int main(int argc, char** argv) {
    if (argc < 2) return 64;
    auto spawned = platform::process::spawn(argv[1], {});
    if (!spawned) {
        std::fprintf(stderr, "%s\n", spawned.error().c_str());
        return 1;
    }
    while (spawned->events.receive()) {
    }
    return 0;
}
