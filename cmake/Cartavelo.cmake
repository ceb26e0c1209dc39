# Helpers shared by the folder CMakeLists files.

# cartavelo_library(<target> [DEPS libs...])
# One library per folder, made of every .cpp in the folder and its subfolders
# (one subfolder per part of a layer); the include root is the repository
# root, so headers are included as "engine/lib/Name.h".
function(cartavelo_library target)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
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
                       PROPERTIES ENVIRONMENT "CARTAVELO_TEST_TMP=${CMAKE_BINARY_DIR}/testtmp")
endfunction()
