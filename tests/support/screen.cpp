/*
 * Gives tests two ways to see the screen: captureScreen() copies it into memory through GDI for
 * counting pixels, and requestScreenshot() asks an outside program for a picture by way of files
 * in a shared folder.
 */
#include "support/screen.h"

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

namespace testsupport {

int Screenshot::count(Color color) const {
    // Packed as the pixels are, with red highest: (255, 128, 0) becomes 0xFF8000. The unused top
    // byte is masked off below, since its content is not defined.
    const std::uint32_t wanted = std::uint32_t(color.r) << 16 | std::uint32_t(color.g) << 8 | color.b;
    return int(std::count_if(pixels.begin(), pixels.end(), [&](std::uint32_t p) { return (p & 0xFFFFFF) == wanted; }));
}

Screenshot captureScreen() {
    Screenshot shot;
    shot.width = GetSystemMetrics(SM_CXSCREEN);
    shot.height = GetSystemMetrics(SM_CYSCREEN);
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, shot.width, shot.height);
    HGDIOBJ previous = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, shot.width, shot.height, screen, 0, 0, SRCCOPY);
    // GetDIBits requires that the bitmap is not selected into a device context, so it is taken out
    // before the read.
    SelectObject(memory, previous);

    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = shot.width;
    info.bmiHeader.biHeight = -shot.height;  // top row first
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    shot.pixels.resize(std::size_t(shot.width) * std::size_t(shot.height));
    if (GetDIBits(memory, bitmap, 0, UINT(shot.height), shot.pixels.data(), &info, DIB_RGB_COLORS) == 0) {
        // A failed read leaves no pixels, so count() gives 0 for each colour, while width and
        // height keep the screen's size.
        shot.pixels.clear();
    }
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return shot;
}

bool requestScreenshot(const std::string& name) {
    const char* folder = std::getenv("TARNOVALE_SCREENSHOTS");
    if (folder == nullptr) return false;
    const std::string base = std::string(folder) + "\\" + name;
    // Has to go before the request is made, or the first look below would take it for the answer.
    DeleteFileA((base + ".png").c_str());  // one of an earlier run
    // The temporary stream closes at the end of the statement, so the request file is complete
    // before the waiting starts.
    std::ofstream(base + ".request").put('\n');
    for (int attempt = 0; attempt < 100; ++attempt) {  // at most ten seconds
        if (GetFileAttributesA((base + ".png").c_str()) != INVALID_FILE_ATTRIBUTES) return true;
        Sleep(100);
    }
    return false;
}

}  // namespace testsupport
