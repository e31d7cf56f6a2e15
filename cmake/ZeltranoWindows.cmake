# The Windows build (MinGW-w64, see cmake/mingw-w64.cmake): the platform
# layer on the Win32 API, the core layers above it, the tools that need
# neither windows nor the service manager, and the test suites that run
# under Wine (scripts/test-windows). No Qt, no SQLite, no benchmarks. Every
# executable is linked statically, so it runs without DLLs beside it.

set(CMAKE_AUTOMOC OFF)
find_package(Threads REQUIRED)
add_link_options(-static)
# The Win32 headers: no min/max macros, the lean set, Windows 10 calls.
add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)

include(cmake/Zeltrano.cmake)

# zeltrano_windows_sources(var DIRS dir... EXCLUDE regex...): the *.cpp
# files of the folders, without those whose path matches an expression.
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

# The platform: every facility's interface and shared logic with its Win32
# implementation.
zeltrano_platform_folders(platform_folders win32)
zeltrano_library(zt_platform ${platform_folders})
target_link_libraries(zt_platform PUBLIC Threads::Threads advapi32 user32 shell32 ole32 uuid)
# The foreground start is how a systemd boot unit runs the service, and the
# service account whom a POSIX launcher becomes; Windows starts services
# through its own service control manager, under the record's account.
get_target_property(platform_sources zt_platform SOURCES)
list(FILTER platform_sources EXCLUDE REGEX "/services/(foreground_start|service_account)\\.h$")
set_property(TARGET zt_platform PROPERTY SOURCES ${platform_sources})

file(GLOB testing_folders LIST_DIRECTORIES true RELATIVE ${CMAKE_SOURCE_DIR} CONFIGURE_DEPENDS
     ${CMAKE_SOURCE_DIR}/platform/*/testing)
# The doubles that run the POSIX service processes stay out.
zeltrano_windows_sources(testing_sources DIRS ${testing_folders}
  EXCLUDE "/services/testing/(service_manager_fixture|test_service)\\.cpp$")
add_library(zt_testing STATIC ${testing_sources})
zeltrano_warnings(zt_testing)

zeltrano_library(zt_serial serial)
target_link_libraries(zt_serial PUBLIC zt_platform)
zeltrano_library(zt_gps gps)
target_link_libraries(zt_gps PUBLIC zt_serial)
zeltrano_library(zt_service service)
target_link_libraries(zt_service PUBLIC zt_gps)

# The user interface: its plain logic and its Win32 faces (ui/win32/), with
# the application's resources. The Qt faces (ui/qt/) and the loadable
# drawing (ui/module/) are the Linux build's.
zeltrano_windows_sources(ui_sources DIRS ui ui/win32)
add_library(zt_ui STATIC ${ui_sources})
zeltrano_warnings(zt_ui)
target_link_libraries(zt_ui PUBLIC zt_service user32 gdi32)

# The resources: the icon 128 is drawn at build time (ui/win32/make_icon.py).
# Every executable that links zt_ui takes the compiled resources along; from
# the archive alone the linker would leave them out, as nothing refers to
# them by name.
enable_language(RC)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(zeltrano_icon ${CMAKE_BINARY_DIR}/ui/win32/zeltrano.ico)
add_custom_command(OUTPUT ${zeltrano_icon}
  COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/ui/win32/make_icon.py ${zeltrano_icon}
  DEPENDS ${CMAKE_SOURCE_DIR}/ui/win32/make_icon.py
  COMMENT "Drawing the application's icon")
add_custom_target(zt_ui_icon DEPENDS ${zeltrano_icon})
add_library(zt_ui_resources OBJECT ui/win32/zeltrano.rc)
set_source_files_properties(ui/win32/zeltrano.rc PROPERTIES OBJECT_DEPENDS ${zeltrano_icon})
target_include_directories(zt_ui_resources PRIVATE ${CMAKE_BINARY_DIR}/ui/win32)
add_dependencies(zt_ui_resources zt_ui_icon)
target_sources(zt_ui INTERFACE $<TARGET_OBJECTS:zt_ui_resources>)

# The application and the service's executable.
zeltrano_library(zt_app app)
target_link_libraries(zt_app PUBLIC zt_ui)
# A windowed program (the windows subsystem): started from Explorer or a
# shortcut it opens no console beside its dialog or message box; its exit
# status stays, and its lines reach a console it was started from
# (UseParentConsole). The tools stay console programs.
add_executable(zeltrano WIN32 app/main.cpp)
target_link_libraries(zeltrano PRIVATE zt_app)
zeltrano_warnings(zeltrano)

# zeltrano_windows_tool(tool): the program zeltrano-<tool> from the same
# sources as on Linux (tools/<tool>/), with the library zt_tool_<tool> of
# its sources other than main.cpp for the tests.
function(zeltrano_windows_tool tool)
  zeltrano_library(zt_tool_${tool} tools/${tool})
  target_link_libraries(zt_tool_${tool} PUBLIC zt_service)
  add_executable(zeltrano-${tool} ${CMAKE_SOURCE_DIR}/tools/${tool}/main.cpp)
  target_link_libraries(zeltrano-${tool} PRIVATE zt_tool_${tool})
  target_compile_definitions(zeltrano-${tool} PRIVATE ZELTRANO_VERSION="${PROJECT_VERSION}")
  zeltrano_warnings(zeltrano-${tool})
endfunction()
# The client asks through the command pipe or the status window's message.
# The registry tool has no Windows build: Windows' own reg.exe writes the
# service's settings.
zeltrano_windows_tool(client)
# The manager from the shell, for the controls that Wine's sc.exe lacks
# (pause, continue and the service's own codes).
zeltrano_windows_tool(sc)

# The session companion (tools/session/): the status window's class and
# its location request on a user's desktop, answered from the command pipe,
# and the status view. A windowed program: started at logon, it opens no
# console. It stands on the user interface's Win32 faces and resources.
zeltrano_library(zt_tool_session tools/session)
target_link_libraries(zt_tool_session PUBLIC zt_ui)
add_executable(zeltrano-session WIN32 ${CMAKE_SOURCE_DIR}/tools/session/main.cpp)
target_link_libraries(zeltrano-session PRIVATE zt_tool_session)
zeltrano_warnings(zeltrano-session)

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
target_link_libraries(zt_testing PUBLIC zt_platform zt_gtest)

# zeltrano_windows_tests(name DIRS dir... EXCLUDE regex... LIBS lib...): one
# test executable, run under Wine by scripts/test-windows.
function(zeltrano_windows_tests name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "DIRS;EXCLUDE;LIBS")
  zeltrano_windows_sources(sources DIRS ${arg_DIRS} EXCLUDE ${arg_EXCLUDE})
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${arg_LIBS} zt_testing zt_gtest_main)
  zeltrano_warnings(${name})
  zeltrano_test_definitions(${name})
endfunction()

# The test files that cannot run on Windows, each with its reason.
file(GLOB platform_test_folders LIST_DIRECTORIES true RELATIVE ${CMAKE_SOURCE_DIR} CONFIGURE_DEPENDS
     ${CMAKE_SOURCE_DIR}/platform/*/tests ${CMAKE_SOURCE_DIR}/platform/*/win32/tests)
zeltrano_windows_tests(platform_tests DIRS ${platform_test_folders}
  EXCLUDE
    # The POSIX implementations' own files, modes, owners and sockets, and
    # the SQLite registry; their Win32 counterparts have tests of their own.
    "/files/tests/" "/pipes/tests/" "/registry/tests/registry_sqlite_test\\.cpp$"
    # The POSIX service manager's records, launcher, boot units, systemd
    # socket and journal stream, and the double that keeps its records the POSIX way; the
    # Win32 manager has tests of its own, with a test service.
    "/services/tests/(fake_service_manager|service_manager_launch|service_manager_records|systemd_journal|systemd_notify|systemd_unit)_test\\.cpp$"
    # The POSIX windows' endpoints, the Qt display and the POSIX main
    # loop's timer descriptor; the Win32 windows and timers have tests of
    # their own.
    "/windows/tests/(main_thread_timers|window_display|window_system)_test\\.cpp$"
  LIBS zt_platform)
# The service that the Win32 service manager's tests install and start,
# beside platform_tests.exe.
add_executable(win32_test_service platform/services/win32/testing/win32_test_service.cpp)
target_link_libraries(win32_test_service PRIVATE zt_platform)
zeltrano_warnings(win32_test_service)
add_dependencies(platform_tests win32_test_service)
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
zeltrano_windows_tests(service_tests DIRS service/tests
  EXCLUDE
    # POSIX processes, users, file modes and the C compiler of this machine,
    # and the tools (zeltrano-reg, zeltrano-client) run as POSIX processes.
    "/c_client_header_test\\.cpp$" "/client_watch_test\\.cpp$"
    "/command_pipe_client_tool_test\\.cpp$" "/command_pipe_bad_input_test\\.cpp$"
    "/command_pipe_test\\.cpp$" "/message_log_test\\.cpp$" "/registry_tool_test\\.cpp$"
    "/settings_store_test\\.cpp$" "/slow_pipe_client_test\\.cpp$"
  LIBS zt_service)
# End to end on Windows: the receiver through a COM port, and the client
# program run against a command pipe and a status window of the test.
zeltrano_windows_tests(integration_tests DIRS tests/windows LIBS zt_ui)
add_dependencies(integration_tests zeltrano-client zeltrano-session)
# The helper of the service's run end to end (scripts/test-windows-service):
# answers the message boxes of zeltrano.exe as a user would.
add_executable(answer-box tests/windows/tools/answer_box.cpp)
target_link_libraries(answer-box PRIVATE user32)
zeltrano_warnings(answer-box)
# The Win32 faces of the user interface: the dialog from its template, the
# message box and the status window's frame, under Wine with a display.
zeltrano_windows_tests(ui_tests DIRS ui/win32/tests LIBS zt_ui)
# The session companion's plain logic; the program itself runs in
# integration_tests.
zeltrano_windows_tests(session_tests DIRS tools/session/tests LIBS zt_tool_session)

# The zip package (scripts/package-windows, cpack -G ZIP): the programs and
# packaging/windows/README.txt in one folder Zeltrano-<version>-win64. The
# install rules are made once the whole build is read, so that they take
# the service's program wherever the build defines it. The target
# windows_programs builds what the package holds, and the MSI package
# (packaging/windows/zeltrano.wxs) the same programs.
function(zeltrano_windows_package)
  set(programs zeltrano-client zeltrano-sc zeltrano-session)
  if(TARGET zeltrano)
    list(PREPEND programs zeltrano)
  endif()
  install(TARGETS ${programs} RUNTIME DESTINATION .)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/windows/README.txt DESTINATION .)
  add_custom_target(windows_programs)
  add_dependencies(windows_programs ${programs})
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_NAME Zeltrano)
  set(CPACK_PACKAGE_VENDOR Zeltrano)
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_PACKAGE_FILE_NAME Zeltrano-${PROJECT_VERSION}-win64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/package)
  include(CPack)
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL zeltrano_windows_package)
