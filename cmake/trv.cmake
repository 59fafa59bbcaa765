# Helpers shared by the folders' CMakeLists.

# trv_library(NAME FOLDER [DEPS ...]): one static library from every .cpp of a source folder.
# New files are picked up without editing any CMakeLists (CONFIGURE_DEPENDS).
function(trv_library name folder)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*.cpp ${CMAKE_SOURCE_DIR}/${folder}/*.c)
  if(NOT srcs)
    set(srcs ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# trv_test_program(NAME FOLDER SOURCES ... DEPS ...): one GoogleTest program from the given test
# files of a folder under tests/ (its data folder is TRV_TEST_DATA).
function(trv_test_program name folder)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  # GoogleTest's and GoogleMock's headers take about a second to parse in every test file.
  target_precompile_headers(${name} PRIVATE <gtest/gtest.h> <gmock/gmock.h>)
  # The test code itself is for finding faults, not for speed: -O1 with line tables compiles it
  # in half the time of -O2 -g (the engine it tests keeps the tree's flags).
  target_compile_options(${name} PRIVATE $<$<CONFIG:RelWithDebInfo>:-O1 -g1>)
  target_compile_definitions(${name} PRIVATE TRV_TEST_DATA="${CMAKE_SOURCE_DIR}/tests/${folder}/data")
endfunction()

# trv_test_folder(NAME FOLDER DEPS ...): one GoogleTest program from every *_test.cpp of a folder
# under tests/; every test case becomes a ctest entry.
function(trv_test_folder name folder)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${folder}/*_test.cpp)
  if(NOT srcs)
    return()
  endif()
  trv_test_program(${name} ${folder} SOURCES ${srcs} DEPS ${ARG_DEPS})
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT 300
                       WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/testwork)
endfunction()
