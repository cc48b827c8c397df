# wyd_module(NAME [DEPS lib...] [TEST_DEPS lib...] [TEST_ENV VAR=value...])
#
# Makes the static library NAME from every *.cc of the calling folder except
# tests (*_test.cc). When the folder has tests, they become one executable
# NAME_test, run by ctest with the label "unit" (not in fuzz or benchmark builds).
function(wyd_module name)
  cmake_parse_arguments(M "" "" "DEPS;TEST_DEPS;TEST_ENV" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cc)
  if(tests)
    list(REMOVE_ITEM srcs ${tests})
  endif()
  if(NOT srcs)
    return()  # a module joins the build with its first source file
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/xgsp/src ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${M_DEPS})
  set_property(GLOBAL APPEND PROPERTY WYD_MODULES ${name})
  if(tests AND NOT WYD_FUZZ AND NOT WYD_BENCH)
    add_executable(${name}_test ${tests})
    target_link_libraries(${name}_test PRIVATE ${name} ${M_TEST_DEPS} GTest::gmock GTest::gtest_main)
    target_compile_definitions(${name}_test PRIVATE
      WYD_SOURCE_DIR="${PROJECT_SOURCE_DIR}" WYD_BINARY_DIR="${PROJECT_BINARY_DIR}")
    add_test(NAME ${name} COMMAND ${name}_test)
    set_tests_properties(${name} PROPERTIES LABELS unit TIMEOUT 600
      ENVIRONMENT "ASAN_OPTIONS=allocator_may_return_null=1;${M_TEST_ENV}")
  endif()
endfunction()

# wyd_all_modules(VAR): the list of every module library made so far.
function(wyd_all_modules var)
  get_property(mods GLOBAL PROPERTY WYD_MODULES)
  set(${var} ${mods} PARENT_SCOPE)
endfunction()
