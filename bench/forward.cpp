// A forward tunnel on its own, for measuring: starts one tunnel from
// 127.0.0.1:LOCAL_PORT through SERVER to localhost:REMOTE_PORT, prints "ready",
// and stops when its standard input ends.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "tunnel/tunnel.h"

int main(int argc, char** argv) {
    if (argc != 5) {
        std::cerr << "usage: bench_forward SERVER KEY_FILE LOCAL_PORT REMOTE_PORT\n";
        return 2;
    }
    std::ifstream keyFile(argv[2]);
    std::stringstream key;
    key << keyFile.rdbuf();
    auto tunnel = tunnel::StartTunnel(argv[1], std::uint16_t(std::atoi(argv[3])), std::uint16_t(std::atoi(argv[4])),
                                      "Forward", key.str());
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
