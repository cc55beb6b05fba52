# sil_add_test(name SOURCES a.cpp b.cpp [LIBS x y]): a GoogleTest executable
# over the library's internals (silcore) and the simulated platform.
find_package(GTest REQUIRED)
include(GoogleTest)
function(sil_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE silcore platform_sim GTest::gmock GTest::gtest_main ${T_LIBS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/common)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "SIL_TEST_DATA=${PROJECT_SOURCE_DIR}/tests/data;SIL_BIN_DIR=${CMAKE_BINARY_DIR}/bin;SIL_MODELS_DIR=${CMAKE_BINARY_DIR}/models")
endfunction()
