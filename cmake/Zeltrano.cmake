# Build helpers: every layer folder is a static library of its *.cpp files,
# its tests one GoogleTest executable, every tools/ subfolder one program and
# every bench/*.cpp one benchmark.

include(GoogleTest)

function(zeltrano_warnings target)
  # GCC 12 reports -Wrestrict falsely inside std::string's operator+ at -O3,
  # and -Wmaybe-uninitialized falsely for std::optional in optimised builds.
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror -Wno-restrict
                         $<$<NOT:$<CONFIG:Debug>>:-Wno-maybe-uninitialized>)
endfunction()

# zeltrano_platform_folders(out impl): every facility folder of platform/
# and its implementation folder `impl` (posix, win32).
function(zeltrano_platform_folders out impl)
  file(GLOB facilities LIST_DIRECTORIES true RELATIVE ${CMAKE_SOURCE_DIR} CONFIGURE_DEPENDS
       ${CMAKE_SOURCE_DIR}/platform/*)
  set(folders "")
  foreach(facility IN LISTS facilities)
    if(IS_DIRECTORY ${CMAKE_SOURCE_DIR}/${facility})
      list(APPEND folders ${facility})
      if(IS_DIRECTORY ${CMAKE_SOURCE_DIR}/${facility}/${impl})
        list(APPEND folders ${facility}/${impl})
      endif()
    endif()
  endforeach()
  set(${out} ${folders} PARENT_SCOPE)
endfunction()

function(zeltrano_library name)
  set(sources "")
  foreach(dir IN LISTS ARGN)
    # Headers are listed too, so that moc sees the classes with Q_OBJECT.
    file(GLOB found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp ${CMAKE_SOURCE_DIR}/${dir}/*.h)
    list(APPEND sources ${found})
  endforeach()
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  set(compiled ${sources})
  list(FILTER compiled INCLUDE REGEX "\\.cpp$")
  if(NOT compiled)
    set(sources ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  zeltrano_warnings(${name})
endfunction()

function(zeltrano_test_definitions target)
  target_compile_definitions(${target} PRIVATE
    ZELTRANO_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    ZELTRANO_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
endfunction()

# zeltrano_tests(dir lib...): the tests of `dir` (for platform and tools:
# of every folder below it), linked with the named libraries only, so that
# a layer's tests build while another layer is being worked on.
function(zeltrano_tests dir)
  if(dir STREQUAL "tests")
    set(pattern ${CMAKE_SOURCE_DIR}/tests/*.cpp)
    set(name integration_tests)
  elseif(dir STREQUAL "platform" OR dir STREQUAL "tools")
    set(pattern ${CMAKE_SOURCE_DIR}/${dir}/*/tests/*.cpp)
    set(name ${dir}_tests)
  else()
    set(pattern ${CMAKE_SOURCE_DIR}/${dir}/tests/*.cpp)
    set(name ${dir}_tests)
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${pattern})
  # The session companion and its tests are the Windows build's.
  list(FILTER sources EXCLUDE REGEX "/tools/session/")
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARGN} zt_testing GTest::gmock)
  if(sources MATCHES "/main\\.cpp")
    target_link_libraries(${name} PRIVATE GTest::gtest)
  else()
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  zeltrano_warnings(${name})
  zeltrano_test_definitions(${name})
  if(dir STREQUAL "tests" OR dir STREQUAL "service")
    # These tests run the executable and its tools.
    add_dependencies(${name} zeltrano)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES
      TIMEOUT 120
      # A build may build only some suites and run those: ctest -L <name>.
      LABELS ${name}
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ASAN_OPTIONS=detect_leaks=1:abort_on_error=1;UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1")
endfunction()

# Every tools/ subfolder is the program zeltrano-<folder>; its sources other
# than main.cpp also form the library zt_tool_<folder> that its tests use.
# The tools stand on the service layer and below, without Qt.
function(zeltrano_tools)
  set(programs "")
  file(GLOB entries LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/*)
  foreach(entry IN LISTS entries)
    get_filename_component(tool ${entry} NAME)
    # The session companion carries the window protocol to a Windows
    # user's desktop: the Windows build's alone (cmake/ZeltranoWindows.cmake).
    if(IS_DIRECTORY ${entry} AND NOT tool STREQUAL "session")
      file(GLOB sources CONFIGURE_DEPENDS ${entry}/*.cpp)
      if(sources)
        file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR} ${entry})
        zeltrano_library(zt_tool_${tool} ${folder})
        target_link_libraries(zt_tool_${tool} PUBLIC zt_service)
        add_executable(zeltrano-${tool} ${entry}/main.cpp)
        target_link_libraries(zeltrano-${tool} PRIVATE zt_tool_${tool})
        target_compile_definitions(zeltrano-${tool} PRIVATE ZELTRANO_VERSION="${PROJECT_VERSION}")
        zeltrano_warnings(zeltrano-${tool})
        list(APPEND programs zeltrano-${tool})
      endif()
    endif()
  endforeach()
  set(zeltrano_tool_programs ${programs} PARENT_SCOPE)
endfunction()

function(zeltrano_benchmarks)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/bench/*.cpp)
  foreach(source IN LISTS sources)
    get_filename_component(stem ${source} NAME_WE)
    add_executable(bench_${stem} ${source})
    target_link_libraries(bench_${stem} PRIVATE zt_app zt_testing benchmark::benchmark)
    zeltrano_warnings(bench_${stem})
    zeltrano_test_definitions(bench_${stem})
  endforeach()
endfunction()
