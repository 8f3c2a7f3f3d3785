#include <gtest/gtest.h>

#include <string>

#include "platform/windows_path.h"

namespace {

// The lexical clean-up of the Run entry's path: nothing is looked up on disk.
TEST(CleanWindowsPath, RemovesRedundantElementsOnly) {
    struct Case {
        std::string path;
        std::string clean;
    };
    const Case cases[] = {
        {"C:\\Program Files\\Tarnovale\\tarnovale.exe", "C:\\Program Files\\Tarnovale\\tarnovale.exe"},
        {"C:/Program Files//Tarnovale/./tarnovale.exe", "C:\\Program Files\\Tarnovale\\tarnovale.exe"},
        {"C:\\Program Files\\Other\\..\\Tarnovale\\tarnovale.exe", "C:\\Program Files\\Tarnovale\\tarnovale.exe"},
        {"C:\\..\\..\\tarnovale.exe", "C:\\tarnovale.exe"},
        {"C:\\dir with spaces\\sub dir\\", "C:\\dir with spaces\\sub dir"},
        {"C:\\", "C:\\"},
        {"\\\\server\\share\\apps\\..\\tarnovale.exe", "\\\\server\\share\\tarnovale.exe"},
        {"\\\\server\\share\\..\\tarnovale.exe", "\\\\server\\share\\tarnovale.exe"},
        {"relative\\..\\..\\tarnovale.exe", "..\\tarnovale.exe"},
        {"\\\\?\\C:\\a\\..\\b", "\\\\?\\C:\\a\\..\\b"},
        {".", "."},
    };
    for (const Case& c : cases) EXPECT_EQ(platform::cleanWindowsPath(c.path), c.clean) << c.path;
}

}  // namespace
