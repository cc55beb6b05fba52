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
# LIVE names (a GoogleTest filter) the cases that measure audio in real time:
# they are labelled "live" and run in the quiet stage with the end-to-end
# tests, and are left out of the sanitizer builds, whose slower code on a busy
# machine makes an audio server drop samples.
function(sil_add_test name)
  cmake_parse_arguments(T "" "LIVE" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE silcore platform_sim GTest::gmock GTest::gtest_main ${T_LIBS})
  sil_test_paths(${name})
  set(filter)
  if(T_LIVE)
    set(filter TEST_FILTER "-${T_LIVE}")
    if(NOT SIL_ANY_SANITIZER)
      gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST TEST_FILTER "${T_LIVE}" PROPERTIES LABELS live)
    endif()
  endif()
  if(T_PROPERTIES)
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST ${filter} PROPERTIES ${T_PROPERTIES})
  else()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST ${filter})
  endif()
endfunction()
