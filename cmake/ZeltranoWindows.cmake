# The Windows build (MinGW-w64, see cmake/mingw-w64.cmake): the platform
# layer on the Win32 API, the core libraries above it, the programs that need
# no window, and the test suites that run under Wine. No Qt, no SQLite, no
# benchmarks. Every executable is linked statically, so it runs without DLLs
# beside it.

set(CMAKE_AUTOMOC OFF)
find_package(Threads REQUIRED)
add_link_options(-static)
# The Win32 headers: no min/max macros, the lean set, Windows 10 calls.
add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)

function(zeltrano_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror -Wno-restrict
                         $<$<NOT:$<CONFIG:Debug>>:-Wno-maybe-uninitialized>)
endfunction()

# zeltrano_windows_sources(var EXCLUDE regex... DIRS dir...): the *.cpp files
# of the folders, without those whose path matches one of the expressions.
function(zeltrano_windows_sources var)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "DIRS;EXCLUDE")
  set(sources "")
  foreach(dir IN LISTS arg_DIRS)
    file(GLOB found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
    list(APPEND sources ${found})
  endforeach()
  foreach(pattern IN LISTS arg_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${pattern}")
  endforeach()
  set(${var} ${sources} PARENT_SCOPE)
endfunction()

function(zeltrano_windows_library name)
  zeltrano_windows_sources(sources ${ARGN})
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  zeltrano_warnings(${name})
endfunction()

# The platform layer: the interfaces' plain logic and the Win32
# implementations. The POSIX and Qt implementations, and the parts that only
# the next step brings to Windows (the service manager, the windows), stay
# out.
set(ZELTRANO_WINDOWS_PLATFORM_DIRS platform platform/base/win32 platform/files/win32
    platform/registry/win32 platform/pipes/win32 platform/comm/win32 platform/time/win32
    platform/windows/win32)
zeltrano_windows_library(zt_platform DIRS ${ZELTRANO_WINDOWS_PLATFORM_DIRS}
                         EXCLUDE "/service_control_tool\\.cpp$")
target_link_libraries(zt_platform PUBLIC Threads::Threads advapi32 ws2_32)

zeltrano_windows_library(zt_serial DIRS serial)
target_link_libraries(zt_serial PUBLIC zt_platform)
zeltrano_windows_library(zt_gps DIRS gps)
target_link_libraries(zt_gps PUBLIC zt_serial)
# The application object draws windows: it comes with the windows' step.
zeltrano_windows_library(zt_service DIRS service
                         EXCLUDE "/main\\.cpp$" "/zeltrano_app\\.cpp$")
target_link_libraries(zt_service PUBLIC zt_gps)

# GoogleTest, built from the sources of Debian's googletest package.
set(ZELTRANO_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's sources")
set(gtest ${ZELTRANO_GTEST_SOURCE}/googletest)
set(gmock ${ZELTRANO_GTEST_SOURCE}/googlemock)
add_library(zt_gtest STATIC ${gtest}/src/gtest-all.cc ${gmock}/src/gmock-all.cc)
target_include_directories(zt_gtest SYSTEM PUBLIC ${gtest}/include ${gmock}/include)
target_include_directories(zt_gtest PRIVATE ${gtest} ${gmock})
target_link_libraries(zt_gtest PUBLIC Threads::Threads)
add_library(zt_gtest_main STATIC ${gtest}/src/gtest_main.cc)
target_link_libraries(zt_gtest_main PUBLIC zt_gtest)

zeltrano_windows_library(zt_testing DIRS platform/testing)
target_link_libraries(zt_testing PUBLIC zt_platform zt_gtest)

# zeltrano_windows_tests(name DIRS dir... EXCLUDE regex... LIBS lib...): one
# test executable, run under Wine by scripts/test-windows.
function(zeltrano_windows_tests name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "DIRS;EXCLUDE;LIBS")
  zeltrano_windows_sources(sources DIRS ${arg_DIRS} EXCLUDE ${arg_EXCLUDE})
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${arg_LIBS} zt_testing zt_gtest_main)
  zeltrano_warnings(${name})
  target_compile_definitions(${name} PRIVATE
    ZELTRANO_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    ZELTRANO_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
endfunction()

# The test files that cannot run on Windows, each with its reason. Those of
# the service manager and the windows come with the next step.
zeltrano_windows_tests(platform_tests
  DIRS platform/tests platform/base/win32/tests platform/files/win32/tests
       platform/registry/win32/tests platform/pipes/win32/tests
       platform/comm/win32/tests platform/time/win32/tests
  EXCLUDE
    # The POSIX layer's own files, modes and owners, and the SQLite registry.
    "/log_file_test\\.cpp$" "/paths_test\\.cpp$" "/named_pipe_test\\.cpp$"
    "/registry_sqlite_test\\.cpp$"
    # The service manager, systemd and the windows (POSIX and Qt).
    "/fake_service_manager_test\\.cpp$" "/service_manager_(fixture|launch_test|records_test|test_service|tool_test)\\.cpp$"
    "/systemd_(notify|unit)_test\\.cpp$" "/window_(display|system)_test\\.cpp$"
  LIBS zt_platform)
zeltrano_windows_tests(serial_tests DIRS serial/tests
  EXCLUDE
    # A pseudo-terminal through the POSIX tty layer; logs met by links,
    # FIFOs and file modes.
    "/tty_device_test\\.cpp$" "/com_obj_test\\.cpp$"
  LIBS zt_serial)
zeltrano_windows_tests(gps_tests DIRS gps/tests
  EXCLUDE
    # A Unix datagram socket as the time daemon's end.
    "/time_sample_test\\.cpp$"
  LIBS zt_gps)
zeltrano_windows_tests(service_tests DIRS service/tests service/win32/tests
  EXCLUDE
    # POSIX processes, users, file modes and the C compiler of this machine.
    "/c_client_header_test\\.cpp$" "/client_watch_test\\.cpp$"
    "/command_pipe_client_tool_test\\.cpp$" "/command_pipe_bad_input_test\\.cpp$"
    "/command_pipe_test\\.cpp$" "/message_log_test\\.cpp$" "/registry_tool_test\\.cpp$"
    "/settings_store_test\\.cpp$"
  LIBS zt_service)
zeltrano_windows_tests(integration_tests DIRS tests/windows LIBS zt_service)
