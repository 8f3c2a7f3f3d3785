// Writes the program's icon, the "all connected" picture at every size the
// shell shows, to the ICO file named by the one argument. Built for the
// build machine and run while the program is built, so the icon is drawn by
// the code that draws the status icon and is never kept as a binary.
#include <cstdio>
#include <fstream>

#include "tray/icon.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: write_program_icon FILE.ico\n", stderr);
        return 2;
    }
    const int sizes[] = {16, 20, 24, 32, 48, 256};
    const auto ico = tray::generateIconFile(tray::IconState::allConnected, sizes);
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(ico.data()), std::streamsize(ico.size()));
    out.close();
    if (!out) {
        std::fprintf(stderr, "write_program_icon: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
