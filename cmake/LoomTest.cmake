# loom_add_test(<name> SOURCES <files...> LIBS <targets...> [OWN_MAIN])
# One GoogleTest executable per module; every TEST becomes its own CTest case. Tests below
# tests/e2e carry the label "e2e", all others "unit", so `ctest -L unit` runs one half.
# OWN_MAIN: the sources bring main() (the GUI tests create their QApplication there).
find_package(GTest REQUIRED)
include(GoogleTest)

# A hung test costs its time-out, not the whole run: a unit test never needs more than a few
# seconds, an end-to-end run against korvsim well under a minute.
set(LOOM_UNIT_TEST_TIMEOUT 60)
set(LOOM_E2E_TEST_TIMEOUT 60)

function(loom_add_test name)
  cmake_parse_arguments(T "OWN_MAIN" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  if(T_OWN_MAIN)
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest)
  else()
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main)
  endif()
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(CMAKE_CURRENT_SOURCE_DIR MATCHES "/tests/e2e(/|$)")
    set(label e2e)
    set(timeout ${LOOM_E2E_TEST_TIMEOUT})
  else()
    set(label unit)
    set(timeout ${LOOM_UNIT_TEST_TIMEOUT})
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_PREFIX "${name}."
                       PROPERTIES LABELS ${label} TIMEOUT ${timeout})
endfunction()
