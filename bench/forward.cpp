// One tunnel on its own, for measuring: starts a tunnel of TYPE ("Forward",
// the default, or "Reverse") between 127.0.0.1:LOCAL_PORT and
// localhost:REMOTE_PORT on SERVER, or a SOCKS proxy on LOCAL_PORT
// ("Dynamic", REMOTE_PORT unused), prints "ready", and stops when its
// standard input ends. KEEP_ALIVE_SECONDS sets the keep-alive probe's period
// (the program's own, 5 s, unless given).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "tunnel/tunnel.h"

int main(int argc, char** argv) {
    if (argc < 5 || argc > 7) {
        std::cerr << "usage: bench_forward SERVER KEY_FILE LOCAL_PORT REMOTE_PORT [Forward|Reverse|Dynamic "
                     "[KEEP_ALIVE_SECONDS]]\n";
        return 2;
    }
    const std::string tunnelType = argc >= 6 ? argv[5] : "Forward";
    if (tunnelType != "Forward" && tunnelType != "Reverse" && tunnelType != "Dynamic") {
        std::cerr << "bench_forward: TYPE is Forward, Reverse or Dynamic\n";
        return 2;
    }
    tunnel::TunnelSettings settings;
    if (argc == 7) {
        const int seconds = std::atoi(argv[6]);
        if (seconds < 1) {
            std::cerr << "bench_forward: KEEP_ALIVE_SECONDS is a whole number of seconds, at least 1\n";
            return 2;
        }
        settings.keepAlivePeriod = std::chrono::seconds(seconds);
    }
    std::ifstream keyFile(argv[2]);
    std::stringstream key;
    key << keyFile.rdbuf();
    const tunnel::Forwarding forwarding{tunnel::tunnelDirection(tunnelType), std::uint16_t(std::atoi(argv[3])), "",
                                        std::uint16_t(std::atoi(argv[4]))};
    auto tunnel = tunnel::StartTunnel(argv[1], forwarding, key.str(), settings);
    if (!tunnel) {
        std::cerr << tunnel.error().text() << "\n";
        return 1;
    }
    std::cout << "ready" << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    (*tunnel)->Stop();
    return 0;
}
