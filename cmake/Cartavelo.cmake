# Helpers shared by the folder CMakeLists files.

# cartavelo_library(<target> [SHARED] [DEPS libs...] [SOURCES files...])
# One library per folder, made of every .cpp in the folder and its subfolders
# (one subfolder per part of a layer), or of the SOURCES given; the include root is the repository
# root, so headers are included as "engine/lib/Name.h".
#
# SHARED makes a shared library that ships beside the program (bin/). It
# exports only what its sources mark with the default visibility and keeps
# the static libraries it links to itself (their symbols stay hidden), so a
# caller that links the same static libraries never has its copy interposed;
# its DEPS are private, and it records only the shared libraries it calls.
function(cartavelo_library target)
  cmake_parse_arguments(ARG "SHARED" "" "DEPS;SOURCES" ${ARGN})
  if(ARG_SOURCES)
    set(sources ${ARG_SOURCES})
  else()
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  if(ARG_SHARED)
    add_library(${target} SHARED ${sources})
    set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
    target_link_options(${target} PRIVATE LINKER:--exclude-libs,ALL LINKER:--as-needed)
    target_link_libraries(${target} PRIVATE ${ARG_DEPS})
  else()
    add_library(${target} STATIC ${sources})
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  endif()
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
endfunction()

# cartavelo_tests(<target> [DEPS libs...] [SOURCES files...])
# One GoogleTest program per test folder, made of every .cpp in the folder and
# its subfolders, which mirror the source folders, or of the SOURCES given.
# Every program links the test-support unit (tests/support).
function(cartavelo_tests target)
  cmake_parse_arguments(ARG "" "" "DEPS;SOURCES" ${ARGN})
  if(ARG_SOURCES)
    set(sources ${ARG_SOURCES})
  else()
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  if(NOT sources)
    return()
  endif()
  add_executable(${target} ${sources})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} test_support GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES ENVIRONMENT "CARTAVELO_TEST_TMP=${CMAKE_BINARY_DIR}/testtmp"
                                  ENVIRONMENT_MODIFICATION "${CARTAVELO_LSAN_ENVIRONMENT}")
endfunction()

# cartavelo_remote_rerun(<target> <gtest filter>)
# The tests of <target> that the filter names run a second time, as one
# CTest entry <target>_remote, against a database server in a process of
# its own: the fixtures read CARTAVELO_REMOTE=1 and serve their folders
# through tests/engine/server/rerun/RemoteRerun.h.
function(cartavelo_remote_rerun target filter)
  target_link_libraries(${target} PRIVATE test_remote_rerun)
  add_test(NAME ${target}_remote COMMAND ${target} --gtest_filter=${filter})
  set_tests_properties(${target}_remote PROPERTIES
                       ENVIRONMENT "CARTAVELO_REMOTE=1;CARTAVELO_TEST_TMP=${CMAKE_BINARY_DIR}/testtmp"
                       ENVIRONMENT_MODIFICATION "${CARTAVELO_LSAN_ENVIRONMENT}")
endfunction()

# LeakSanitizer's suppressions for what system libraries keep until exit
# (font caches and the like), given to every test: a leak there is not ours
# and must not fail a suite, while a leak of ours still does.
set(CARTAVELO_LSAN_ENVIRONMENT
    "LSAN_OPTIONS=set:suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0")
