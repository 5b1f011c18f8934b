# tolva_add_test(NAME SOURCES src... [LIBS lib...] [TIMEOUT seconds])
# One GoogleTest executable, registered with ctest case by case so that
# `ctest -R Suite.Case` runs a single test. TIMEOUT caps each case (for
# tests whose failure mode is running for ever).
# With -DBUILD_TESTING=OFF it does nothing, so a build without GoogleTest
# configures; code that adjusts a test target checks if(TARGET ...).
function(tolva_add_test name)
  if(NOT BUILD_TESTING)
    return()
  endif()
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  set(extra_properties)
  if(T_TIMEOUT)
    set(extra_properties TIMEOUT ${T_TIMEOUT})
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
    TOLVA_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
    TOLVA_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "TOLVA_BIN_DIR=${CMAKE_BINARY_DIR}/bin" ${extra_properties})
endfunction()
