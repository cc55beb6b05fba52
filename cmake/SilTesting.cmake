# sil_add_test(name SOURCES a.cpp b.cpp [LIBS x y]): a GoogleTest executable
# over the library's internals (silcore) and the simulated platform.
find_package(GTest REQUIRED)
include(GoogleTest)
function(sil_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE silcore platform_sim GTest::gmock GTest::gtest_main ${T_LIBS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/common)
  # Where the tests find the build's libraries and models and the committed
  # test data; tests/common/TestPaths.h reads these (an environment variable of
  # the same name overrides each).
  target_compile_definitions(${name} PRIVATE
    SIL_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data"
    SIL_TEST_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
    SIL_TEST_MODELS_DIR="${CMAKE_BINARY_DIR}/models")
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST)
endfunction()
