# quillory_gtest(name SOURCES a.cpp b.cpp LIBS lib1 lib2)
#   One GoogleTest executable per call, registered with CTest.
# quillory_qtest(name SOURCES a.cpp LIBS ...)
#   One Qt Test executable per call, run on the offscreen platform.
#
# Every test sees the source tree's fixtures through QUILLORY_FIXTURES
# (testdata/ in the repository) and a scratch folder of its own
# through QUILLORY_TEST_TMP.

set(QUILLORY_FIXTURES_DIR "${CMAKE_SOURCE_DIR}/testdata" CACHE PATH "Real Access files used by the tests")

function(_quillory_test_env name)
  set(tmp "${CMAKE_BINARY_DIR}/test-tmp/${name}")
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "QUILLORY_FIXTURES=${QUILLORY_FIXTURES_DIR};QUILLORY_TEST_TMP=${tmp};QT_QPA_PLATFORM=offscreen;ASAN_OPTIONS=detect_leaks=0:abort_on_error=1;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
    TIMEOUT 900)
endfunction()

function(quillory_gtest name)
  if(NOT QUILLORY_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  add_test(NAME ${name} COMMAND ${name})
  _quillory_test_env(${name})
endfunction()

function(quillory_qtest name)
  if(NOT QUILLORY_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} Qt6::Test Qt6::Widgets)
  add_test(NAME ${name} COMMAND ${name})
  _quillory_test_env(${name})
endfunction()
