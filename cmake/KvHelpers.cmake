# kv_add_test(NAME [SERIAL] SOURCES... LIBS lib...)   SERIAL: its tests run with nothing beside them
# One GoogleTest binary, registered with CTest test by test.
function(kv_add_test name)
  if(NOT KV_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "SERIAL" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  # Each test is labelled with the top folder it lives in: ctest -L '^panel' runs both control panels'.
  file(RELATIVE_PATH where ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REGEX REPLACE "/.*" "" area "${where}")
  # A value-parameterised case is named by its suite's name generator alone: the printed value (raw
  # bytes, pointers included, for a type without a printer) would change its name from build to build.
  if(ARG_SERIAL)
    # Tests that play a person's touches in real time: nothing else runs beside them.
    gtest_discover_tests(${name} NO_PRETTY_VALUES DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120 RUN_SERIAL TRUE
                         LABELS ${area})
  else()
    gtest_discover_tests(${name} NO_PRETTY_VALUES DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120 LABELS ${area})
  endif()
  # The control panels' test programs and what they start, built alone by the target panel_suites.
  if(area MATCHES "^panel")
    if(NOT TARGET panel_suites)
      add_custom_target(panel_suites)
    endif()
    add_dependencies(panel_suites ${name})
  endif()
endfunction()

# kv_add_benchmark(NAME SOURCES... LIBS lib...)
function(kv_add_benchmark name)
  if(NOT KV_BUILD_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark benchmark::benchmark_main Threads::Threads)
endfunction()

# The X client library as the target PkgConfig::XCB, for tests and benchmarks that talk to an X server.
macro(kv_use_xcb)
  if(NOT TARGET PkgConfig::XCB)
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(XCB REQUIRED IMPORTED_TARGET GLOBAL xcb)
  endif()
endmacro()
