// Times config::generateKeys, the 4096-bit RSA pair behind every new server:
// prints the seconds of each run, one a line. bench/keygen.sh drives it.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "config/keys.h"

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
    for (int run = 0; run < runs; ++run) {
        const auto start = std::chrono::steady_clock::now();
        auto keys = config::generateKeys();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        if (!keys) {
            std::fprintf(stderr, "%s\n", keys.error().text().c_str());
            return 1;
        }
        std::printf("%.3f\n", took.count());
    }
    return 0;
}
