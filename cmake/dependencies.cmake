# libgcrypt (with libgpg-error) and zlib, from Debian's native -dev packages or,
# for the Windows build, from the mingw-w64 packages' static archives.

find_path(GCRYPT_INCLUDE_DIR gcrypt.h REQUIRED)
find_library(GCRYPT_LIBRARY NAMES libgcrypt.a gcrypt REQUIRED)
find_library(GPG_ERROR_LIBRARY NAMES libgpg-error.a gpg-error REQUIRED)
add_library(libgcrypt INTERFACE)
target_include_directories(libgcrypt SYSTEM INTERFACE ${GCRYPT_INCLUDE_DIR})
target_link_libraries(libgcrypt INTERFACE ${GCRYPT_LIBRARY} ${GPG_ERROR_LIBRARY})
if(WIN32)
  # libgcrypt's entropy gatherer and libgpg-error use these system libraries.
  target_link_libraries(libgcrypt INTERFACE ws2_32 advapi32)
endif()

if(WIN32)
  # The program is one self-contained exe: CMake would otherwise prefer the
  # import library and leave the exe needing zlib1.dll, which Wine has and
  # Windows does not.
  set(ZLIB_USE_STATIC_LIBS ON)
endif()
find_package(ZLIB REQUIRED)
