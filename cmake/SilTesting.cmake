# sil_add_test(name SOURCES a.cpp b.cpp [LIBS x y]): a GoogleTest executable
# over the library's internals (silcore) and the simulated platform.
find_package(GTest REQUIRED)
include(GoogleTest)
# Where a test program finds the build's libraries and models and the
# committed test data; tests/common/TestPaths.h reads these (an environment
# variable of the same name overrides each).
function(sil_test_paths target)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests/common)
  target_compile_definitions(${target} PRIVATE
    SIL_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data"
    SIL_TEST_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
    SIL_TEST_MODELS_DIR="${CMAKE_BINARY_DIR}/models")
endfunction()

# PROPERTIES are set on every test the executable holds (LABELS, ...).
function(sil_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE silcore platform_sim GTest::gmock GTest::gtest_main ${T_LIBS})
  sil_test_paths(${name})
  if(T_PROPERTIES)
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES ${T_PROPERTIES})
  else()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST)
  endif()
endfunction()
