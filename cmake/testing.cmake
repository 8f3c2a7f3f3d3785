# GoogleTest from the source tree that Debian's googletest package installs,
# built with this project's compiler so that both targets have it.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
# Warnings as errors are for our own code, not for GoogleTest's.
foreach(target gtest gtest_main gmock gmock_main)
  target_compile_options(${target} PRIVATE -Wno-error)
endforeach()

include(GoogleTest)

# tarnovale_test(NAME SOURCES... [LIBRARIES libs...] [LABELS labels...])
# Natively every test case is its own CTest test, so they run in parallel.
# Under Wine a process costs seconds to start, so each executable is one test.
# Every test is labelled with its program's name too, so `ctest -L` can pick
# whole programs.
function(tarnovale_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;LIBRARIES;LABELS")
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE ${arg_LIBRARIES} GTest::gtest_main GTest::gmock)
  set(labels ${name} ${arg_LABELS})
  set(properties TIMEOUT 300 LABELS "${labels}")
  if(CMAKE_CROSSCOMPILING)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES ${properties})
  else()
    gtest_discover_tests(${name} PROPERTIES ${properties} DISCOVERY_TIMEOUT 60)
  endif()
endfunction()
