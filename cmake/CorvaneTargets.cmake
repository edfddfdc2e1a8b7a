# Shared helpers for the project's targets: warnings, sanitizers, one static library per folder.

set(CORVANE_WARNINGS -Wall -Wextra)

function(corvane_apply_options target)
  target_compile_options(${target} PRIVATE ${CORVANE_WARNINGS})
  if(CORVANE_SANITIZE)
    string(REPLACE "," ";" _sans "${CORVANE_SANITIZE}")
    foreach(_san IN LISTS _sans)
      target_compile_options(${target} PRIVATE -fsanitize=${_san} -fno-omit-frame-pointer)
      target_link_options(${target} PRIVATE -fsanitize=${_san})
    endforeach()
  endif()
endfunction()

# corvane_library(<name> SOURCES ... [PUBLIC_DEPS ...] [PRIVATE_DEPS ...] [CXX_STANDARD 17])
# Headers are included as "<folder>/<Header>.hpp" from the source root.
function(corvane_library name)
  cmake_parse_arguments(ARG "" "CXX_STANDARD" "SOURCES;PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
  if(ARG_SOURCES)
    add_library(${name} STATIC ${ARG_SOURCES})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
    target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
    corvane_apply_options(${name})
    if(ARG_CXX_STANDARD)
      set_target_properties(${name} PROPERTIES CXX_STANDARD ${ARG_CXX_STANDARD})
    endif()
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
    target_link_libraries(${name} INTERFACE ${ARG_PUBLIC_DEPS})
  endif()
endfunction()

# corvane_executable(<name> SOURCES ... [DEPS ...]); lands in build/bin.
function(corvane_executable name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  corvane_apply_options(${name})
endfunction()

# Test code (test programs and their support libraries) is compiled with less optimization and
# line-table debug information only: at -O2 with full debug information it took half of a cold
# build's compile time, while what the tests run is the libraries' code, built as configured.
# Failures still show the file and line. Other build types keep their own flags.
# Test tables and option structs are filled with designated initializers that leave members at
# their defaults, which GCC 12 warns about member by member.
set(CORVANE_TEST_CODE_OPTIONS $<$<CONFIG:RelWithDebInfo>:-O1 -g1> $<$<CONFIG:Release>:-O1>
    -Wno-missing-field-initializers)

function(corvane_apply_test_options target)
  corvane_apply_options(${target})
  target_compile_options(${target} PRIVATE ${CORVANE_TEST_CODE_OPTIONS})
endfunction()

# corvane_test(<name> SOURCES ... [DEPS ...] [LABELS ...] [TIMEOUT seconds] [COST seconds])
# One GoogleTest executable; every test case runs as its own CTest test. COST, about the seconds a
# test of the program takes, makes a parallel run start such tests first, so that a run without
# earlier timings (a clean clone) does not end waiting for the longest tests it started last.
function(corvane_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT;COST;ALONE" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} corvane_test_support GTest::gmock GTest::gtest_main)
  corvane_apply_test_options(${name})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  # Instrumented code runs several times slower: a sanitizer build gives every test more time, and
  # the listing of a program's tests too (an instrumented test program took over a minute to list
  # its tests on a busy machine, which failed the build).
  set(_discovery_timeout 60)
  if(CORVANE_SANITIZE)
    math(EXPR ARG_TIMEOUT "${ARG_TIMEOUT} * 4")
    math(EXPR _discovery_timeout "${_discovery_timeout} * 4")
  endif()
  set(_properties TIMEOUT ${ARG_TIMEOUT})
  if(ARG_LABELS)
    list(APPEND _properties LABELS "${ARG_LABELS}")
  endif()
  if(ARG_COST)
    list(APPEND _properties COST ${ARG_COST})
  endif()
  # ALONE <gtest filter>: the tests it matches run while no other test runs (tests that drive a
  # desktop with synthetic input, whose timing a loaded machine can upset); the others as usual.
  if(ARG_ALONE)
    gtest_discover_tests(${name}
      WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
      TEST_FILTER "-${ARG_ALONE}"
      PROPERTIES ${_properties}
      DISCOVERY_TIMEOUT ${_discovery_timeout})
    gtest_discover_tests(${name}
      WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
      TEST_FILTER "${ARG_ALONE}"
      PROPERTIES ${_properties} RUN_SERIAL TRUE
      DISCOVERY_TIMEOUT ${_discovery_timeout})
    return()
  endif()
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    PROPERTIES ${_properties}
    DISCOVERY_TIMEOUT ${_discovery_timeout})
endfunction()

# corvane_test_folder(<library> [extra deps...] [SOURCES <support sources>...] [EXCEPT <file>...])
# The *Test.cpp files of the calling folder make one test program, <library>_tests, linked with
# <library> (one link and one test listing per folder instead of one per file); every test case
# still runs as its own CTest test, in a process of its own. Files named after EXCEPT are left out,
# for a program of their own (one that links the model runtime, whose start costs every test of
# its program most of a second).
function(corvane_test_folder library)
  cmake_parse_arguments(ARG "" "" "EXCEPT;SOURCES" ${ARGN})
  file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*Test.cpp)
  foreach(_except IN LISTS ARG_EXCEPT)
    list(REMOVE_ITEM _tests ${CMAKE_CURRENT_SOURCE_DIR}/${_except})
  endforeach()
  if(_tests)
    corvane_test(${library}_tests SOURCES ${_tests} ${ARG_SOURCES} DEPS ${library} ${ARG_UNPARSED_ARGUMENTS})
  endif()
endfunction()

# corvane_sanitized_test(<name> SOURCES <test sources> UNDER_TEST <sources of the code under test>
#                        [DEPS ...] [SANITIZERS address,undefined] [TIMEOUT s] [LABELS ...])
# A test program that compiles the code under test once more, with sanitizers, next to the test
# sources, so only that code (not every library of the build) pays for the instrumentation.
# DEPS are what the code under test links against; never name the library that already holds the
# UNDER_TEST sources. Sanitizer reports abort the program, so a finding fails the test.
function(corvane_sanitized_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT;SANITIZERS" "SOURCES;UNDER_TEST;DEPS;LABELS" ${ARGN})
  if(NOT ARG_SANITIZERS)
    set(ARG_SANITIZERS address,undefined)
  endif()
  # ThreadSanitizer cannot join a build that is instrumented as a whole with other sanitizers;
  # such programs run in the ordinary build only.
  if(CORVANE_SANITIZE AND ARG_SANITIZERS MATCHES "thread" AND NOT CORVANE_SANITIZE MATCHES "thread")
    return()
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set(_flags -fno-omit-frame-pointer -fno-sanitize-recover=all)
  string(REPLACE "," ";" _sans "${ARG_SANITIZERS}")
  foreach(_san IN LISTS _sans)
    list(APPEND _flags -fsanitize=${_san})
  endforeach()
  corvane_test(${name}
    SOURCES ${ARG_SOURCES} ${ARG_UNDER_TEST}
    DEPS ${ARG_DEPS}
    TIMEOUT ${ARG_TIMEOUT}
    LABELS sanitized ${ARG_LABELS})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
  target_compile_options(${name} PRIVATE ${_flags})
  target_link_options(${name} PRIVATE ${_flags})
endfunction()
