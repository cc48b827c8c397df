# wyd_module(NAME SOURCES file.cc... [TESTS file_test.cc...] [OTHER file.cc...]
#            [DEPS lib...] [TEST_DEPS lib...] [TEST_ENV VAR=value...])
#
# Makes the static library NAME from the SOURCES of the calling folder. The TESTS
# become one executable NAME_test, run by ctest with the label "unit" (not in fuzz or
# benchmark builds). OTHER names files of the folder that the calling CMakeLists.txt
# builds itself (a program's main). Configuring stops with an error naming the file
# when a listed file is missing, or when a *.cc of the folder is in none of the lists.
function(wyd_module name)
  cmake_parse_arguments(M "" "" "SOURCES;TESTS;OTHER;DEPS;TEST_DEPS;TEST_ENV" ${ARGN})
  set(here ${CMAKE_CURRENT_SOURCE_DIR})
  if(NOT M_SOURCES)
    message(FATAL_ERROR "wyd_module(${name}): no SOURCES listed")
  endif()
  foreach(file IN LISTS M_SOURCES M_TESTS M_OTHER)
    if(NOT EXISTS ${here}/${file})
      message(FATAL_ERROR "wyd_module(${name}): ${here}/${file} is listed but does not exist")
    endif()
  endforeach()
  list(TRANSFORM M_SOURCES PREPEND ${here}/ OUTPUT_VARIABLE srcs)
  list(TRANSFORM M_TESTS PREPEND ${here}/ OUTPUT_VARIABLE tests)
  list(TRANSFORM M_OTHER PREPEND ${here}/ OUTPUT_VARIABLE other)
  file(GLOB present ${here}/*.cc)
  list(REMOVE_ITEM present ${srcs} ${tests} ${other})
  if(present)
    list(JOIN present " " unlisted)
    message(FATAL_ERROR "wyd_module(${name}): ${unlisted} not in SOURCES, TESTS or OTHER of ${here}/CMakeLists.txt")
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/xgsp/src ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${M_DEPS})
  set_property(GLOBAL APPEND PROPERTY WYD_MODULES ${name})
  if(tests AND NOT WYD_FUZZ AND NOT WYD_BENCH)
    add_executable(${name}_test ${tests})
    target_link_libraries(${name}_test PRIVATE ${name} ${M_TEST_DEPS} GTest::gmock GTest::gtest_main)
    wyd_test_code(${name}_test GTEST)
    target_compile_definitions(${name}_test PRIVATE
      WYD_SOURCE_DIR="${PROJECT_SOURCE_DIR}" WYD_BINARY_DIR="${PROJECT_BINARY_DIR}")
    add_test(NAME ${name} COMMAND ${name}_test)
    set_tests_properties(${name} PROPERTIES LABELS unit TIMEOUT 600
      ENVIRONMENT "ASAN_OPTIONS=allocator_may_return_null=1;${M_TEST_ENV}")
  endif()
endfunction()

# wyd_test_code(TARGET [GTEST]): TARGET is test code. It is compiled without
# optimisation in every build type: test files are most of the build, and
# optimising them roughly doubles their compile time for nothing the tests
# measure (the code under test keeps its build type's flags). With GTEST,
# gtest.h is parsed once per target instead of once per file.
function(wyd_test_code target)
  cmake_parse_arguments(T "GTEST" "" "" ${ARGN})
  target_compile_options(${target} PRIVATE -O0)
  if(T_GTEST)
    target_precompile_headers(${target} PRIVATE <gtest/gtest.h>)
  endif()
endfunction()

# wyd_all_modules(VAR): the list of every module library made so far.
function(wyd_all_modules var)
  get_property(mods GLOBAL PROPERTY WYD_MODULES)
  set(${var} ${mods} PARENT_SCOPE)
endfunction()
