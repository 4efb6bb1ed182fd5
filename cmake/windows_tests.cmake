# The C++ suites of the Windows build, run under Wine by ctest (through the
# toolchain's CMAKE_CROSSCOMPILING_EMULATOR). Included from tests/ in place
# of the Linux test setup.
#
# One binary, kavri_tests.exe: the shared suites whose behaviour is the same
# on both systems, run exactly as on Linux, and tests/windows/, which holds
# the Windows side of every rule that differs (paths, programs, errors,
# environment) plus the Windows-only checks (resources, Unicode tables).

# GoogleTest from Debian's source package, built with the cross compiler.
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
target_compile_options(gtest PRIVATE -w)
target_compile_options(gtest_main PRIVATE -w)
include(GoogleTest)

set(KAVRI_SHARED_TEST_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/chunk_search_test.cpp
                              ${CMAKE_CURRENT_SOURCE_DIR}/health_exchange_test.cpp
                              ${CMAKE_CURRENT_SOURCE_DIR}/launcher_layout_test.cpp
                              ${CMAKE_CURRENT_SOURCE_DIR}/runtime_stop_test.cpp
                              ${CMAKE_CURRENT_SOURCE_DIR}/scanner_times_test.cpp)
file(GLOB KAVRI_WINDOWS_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/windows/*_test.cpp)
add_executable(kavri_tests ${KAVRI_SHARED_TEST_SOURCES} ${KAVRI_WINDOWS_TEST_SOURCES}
                           ${CMAKE_CURRENT_SOURCE_DIR}/test_support.cpp
                           ${CMAKE_CURRENT_SOURCE_DIR}/windows/test_support_win32.cpp)
target_include_directories(kavri_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}
                                               ${CMAKE_CURRENT_SOURCE_DIR}/windows)
target_link_libraries(kavri_tests PRIVATE kavri_core gtest_main gtest version)
target_compile_definitions(kavri_tests PRIVATE
  KAVRI_DAEMON_BINARY="$<TARGET_FILE:kavri_daemon>"
  KAVRI_DAEMON_TESTBUILD_BINARY="$<TARGET_FILE:kavri_daemon_testbuild>"
  KAVRI_TEST_DAEMON_BINARY="$<TARGET_FILE:kavri_test_daemon>"
  KAVRI_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
add_dependencies(kavri_tests kavri_daemon kavri_daemon_testbuild kavri_test_daemon)

# The tests are listed by running the binary when ctest starts, not at build
# time, so building needs no Wine. Each test is one Wine process. Tests named
# MachineWide* touch something the whole machine shares (c:\Vor_Laxis, the
# daemon's port 8765) and run together, alone.
gtest_discover_tests(kavri_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
                     TEST_FILTER "-*.MachineWide*" PROPERTIES TIMEOUT 120)
add_test(NAME Win32.MachineWide COMMAND kavri_tests "--gtest_filter=*.MachineWide*")
# Like the discovered tests, a skip inside is reported as one, never as a pass.
set_tests_properties(Win32.MachineWide PROPERTIES RUN_SERIAL TRUE TIMEOUT 120
                     SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")

# The resource directory as objdump -p shows it, checked on the build machine
# (a host command, so ctest runs it without Wine).
add_test(NAME Win32Resources.ObjdumpShowsIconManifestAndVersion
         COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP}
                 -DEXECUTABLE=$<TARGET_FILE:kavri_daemon>
                 -P ${PROJECT_SOURCE_DIR}/cmake/check_windows_resources.cmake)
