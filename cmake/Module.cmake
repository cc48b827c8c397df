# wyd_module(NAME SOURCES file.cc... [TESTS file_test.cc...] [OTHER file.cc...]
#            [DEPS lib...] [TEST_DEPS lib...] [HEADER_DEPS header...]
#            [TEST_ENV VAR=value...])
#
# Makes the static library NAME from the SOURCES of the calling folder. The TESTS
# become one executable NAME_test, run by ctest with the label "unit" (not in fuzz or
# benchmark builds). OTHER names files of the folder that the calling CMakeLists.txt
# builds itself (a program's main; it checks their includes itself). Configuring stops with an error naming the file
# when a listed file is missing, or when a *.cc of the folder is in none of the lists.
# Building NAME fails when one of its files includes a header of a module it does
# not declare in DEPS (a test: in DEPS or TEST_DEPS) or HEADER_DEPS; see
# wyd_check_includes.
function(wyd_module name)
  cmake_parse_arguments(M "" "" "SOURCES;TESTS;OTHER;DEPS;TEST_DEPS;HEADER_DEPS;TEST_ENV" ${ARGN})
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
  wyd_check_includes(${name} FILES ${srcs} TEST_FILES ${tests}
                     DEPS ${M_DEPS} TEST_DEPS ${M_TEST_DEPS} HEADER_DEPS ${M_HEADER_DEPS})
  set_property(GLOBAL APPEND PROPERTY WYD_MODULES ${name})
  if(tests AND NOT WYD_FUZZ AND NOT WYD_BENCH)
    add_executable(${name}_test ${tests})
    target_link_libraries(${name}_test PRIVATE ${name} ${M_TEST_DEPS} GTest::gmock GTest::gtest_main)
    wyd_test_code(${name}_test GTEST)
    target_compile_definitions(${name}_test PRIVATE
      WYD_SOURCE_DIR="${PROJECT_SOURCE_DIR}" WYD_BINARY_DIR="${PROJECT_BINARY_DIR}")
    add_test(NAME ${name} COMMAND ${name}_test)
    # intercept_tls_get_addr=0: GCC 12's LeakSanitizer can misread the dynamic
    # thread-local block of a module loaded at run time (the token modules) and
    # crash its tracer at exit; nothing of ours is held only there.
    set_tests_properties(${name} PROPERTIES LABELS unit TIMEOUT 600
      ENVIRONMENT "ASAN_OPTIONS=allocator_may_return_null=1:intercept_tls_get_addr=0;${M_TEST_ENV}")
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

# The folder of dir as includes spell it: "xcore" for xgsp/src/xcore, else the
# path from the top of the project ("wyd_acx_svr_v3/http").
function(wyd_include_folder dir out)
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR}/xgsp/src ${dir})
  if(rel MATCHES "^\\.\\.")
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${dir})
  endif()
  set(${out} ${rel} PARENT_SCOPE)
endfunction()

# wyd_check_includes(TARGET [PROGRAM] FILES file... [TEST_FILES file...]
#                    [DEPS lib...] [TEST_DEPS lib...] [HEADER_DEPS header...])
#
# Registers the calling folder as TARGET's module (a PROGRAM shares its
# library's folder: only its FILES are checked, not the headers) and makes
# building TARGET
# fail when FILES (or the folder's headers) include a header from the folder of
# another module that DEPS does not name; TEST_FILES may also use TEST_DEPS.
# HEADER_DEPS names single headers of other modules that need no linking (the
# engine's code constants). Only direct dependencies count: a module declares
# every module it includes. The folders are resolved once every module is
# registered (wyd_write_include_checks); the check runs at build time.
function(wyd_check_includes name)
  cmake_parse_arguments(C "PROGRAM" "" "FILES;TEST_FILES;DEPS;TEST_DEPS;HEADER_DEPS" ${ARGN})
  wyd_include_folder(${CMAKE_CURRENT_SOURCE_DIR} folder)
  foreach(list_name IN ITEMS C_FILES C_TEST_FILES)
    set(absolute "")
    foreach(file IN LISTS ${list_name})
      get_filename_component(file ${file} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
      list(APPEND absolute ${file})
    endforeach()
    set(${list_name} ${absolute})
  endforeach()
  set(headers "")
  if(NOT C_PROGRAM)
    file(GLOB headers ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  endif()
  if(headers AND C_TEST_FILES)
    list(REMOVE_ITEM headers ${C_TEST_FILES})  # a test's own header is test code
  endif()
  set_property(GLOBAL PROPERTY WYD_FOLDER_${name} ${folder})
  set_property(GLOBAL PROPERTY WYD_DEPS_${name} ${C_DEPS})
  set_property(GLOBAL PROPERTY WYD_TEST_DEPS_${name} ${C_TEST_DEPS})
  set_property(GLOBAL PROPERTY WYD_HEADER_DEPS_${name} ${C_HEADER_DEPS})
  set_property(GLOBAL APPEND PROPERTY WYD_CHECKED_MODULES ${name})
  set(config ${PROJECT_BINARY_DIR}/include_checks/${name}.cmake)
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${name}_includes.stamp)
  set_property(GLOBAL PROPERTY WYD_CHECK_FILES_${name} "${C_FILES};${headers}")
  set_property(GLOBAL PROPERTY WYD_CHECK_TEST_FILES_${name} "${C_TEST_FILES}")
  set_property(GLOBAL PROPERTY WYD_CHECK_STAMP_${name} ${stamp})
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DCONFIG=${config} -P ${PROJECT_SOURCE_DIR}/cmake/CheckIncludes.cmake
    DEPENDS ${C_FILES} ${headers} ${C_TEST_FILES} ${config}
            ${PROJECT_SOURCE_DIR}/cmake/CheckIncludes.cmake
    COMMENT "Checking the includes of ${name}" VERBATIM)
  add_custom_target(${name}_includes DEPENDS ${stamp})
  add_dependencies(${name} ${name}_includes)
endfunction()

# The folders of the modules named in the list variable names_var.
function(wyd_folders_of names_var out_var)
  set(found "")
  foreach(dep IN LISTS ${names_var})
    get_property(dep_folder GLOBAL PROPERTY WYD_FOLDER_${dep})
    list(APPEND found ${dep_folder})
  endforeach()
  set(${out_var} ${found} PARENT_SCOPE)
endfunction()

# wyd_write_include_checks(): writes what CheckIncludes.cmake reads for every
# module registered by wyd_check_includes; called once all modules are made.
function(wyd_write_include_checks)
  get_property(modules GLOBAL PROPERTY WYD_CHECKED_MODULES)
  set(all_folders "")
  foreach(name IN LISTS modules)
    get_property(folder GLOBAL PROPERTY WYD_FOLDER_${name})
    list(APPEND all_folders ${folder})
  endforeach()
  foreach(name IN LISTS modules)
    get_property(folder GLOBAL PROPERTY WYD_FOLDER_${name})
    get_property(deps GLOBAL PROPERTY WYD_DEPS_${name})
    get_property(test_deps GLOBAL PROPERTY WYD_TEST_DEPS_${name})
    get_property(header_deps GLOBAL PROPERTY WYD_HEADER_DEPS_${name})
    get_property(files GLOBAL PROPERTY WYD_CHECK_FILES_${name})
    get_property(test_files GLOBAL PROPERTY WYD_CHECK_TEST_FILES_${name})
    get_property(stamp GLOBAL PROPERTY WYD_CHECK_STAMP_${name})
    wyd_folders_of(deps allowed)
    wyd_folders_of(test_deps test_allowed)
    list(PREPEND allowed ${folder} ${header_deps})
    list(PREPEND test_allowed ${allowed})
    file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/include_checks/${name}.cmake CONTENT "set(MODULE ${name})
set(FILES \"${files}\")
set(TEST_FILES \"${test_files}\")
set(ALLOWED \"${allowed}\")
set(TEST_ALLOWED \"${test_allowed}\")
set(MODULE_FOLDERS \"${all_folders}\")
set(STAMP \"${stamp}\")
")
  endforeach()
endfunction()
