# cmake -DBUILD_DIR=DIR -DSOURCE_DIR=DIR -P CheckIncludesTest.cmake (a ctest)
#
# The build's own include check, run on the http module as configured: it
# passes on the module's files, and fails, naming the file and the module,
# once a file of http includes a handler header (http may not depend on
# handlers) or the engine beyond its code constants.
set(checker ${SOURCE_DIR}/cmake/CheckIncludes.cmake)
set(config ${BUILD_DIR}/include_checks/http.cmake)
set(work ${BUILD_DIR}/include_check_test)
file(REMOVE_RECURSE ${work})
file(MAKE_DIRECTORY ${work})

function(run_check config_file out_result out_output)
  execute_process(COMMAND ${CMAKE_COMMAND} -DCONFIG=${config_file} -P ${checker}
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  set(${out_result} ${result} PARENT_SCOPE)
  set(${out_output} "${output}" PARENT_SCOPE)
endfunction()

# The module as it is passes.
file(READ ${config} real)
string(REPLACE "set(STAMP " "set(STAMP \"${work}/real.stamp\")\n#" real_config "${real}")
file(WRITE ${work}/real.cmake "${real_config}")
run_check(${work}/real.cmake result output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the http module fails its own check:\n${output}")
endif()

# Each include that breaks the direction fails, naming file and folder.
set(cases
  "wyd_acx_svr_v3/handlers/create_response.h|wyd_acx_svr_v3/handlers/"
  "wyd_acx/src/dispatch_state.h|wyd_acx/src/"
  "wyd_acx_svr_v3/service_loop.h|wyd_acx_svr_v3/")
set(n 0)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 header)
  list(GET parts 1 folder)
  math(EXPR n "${n} + 1")
  set(file ${work}/bad${n}.cc)
  file(WRITE ${file} "#include \"xnet/sock.h\"\n  #  include \"${header}\"  // up\n")
  file(WRITE ${work}/bad${n}.cmake "${real_config}\nset(FILES \"${file}\")\n")
  run_check(${work}/bad${n}.cmake result output)
  if(result EQUAL 0)
    message(FATAL_ERROR "including ${header} from http passed the check")
  endif()
  string(FIND "${output}" "bad${n}.cc: \"${header}\" is in ${folder}, which http does not declare" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the check's message for ${header} does not name it:\n${output}")
  endif()
endforeach()
message(STATUS "include check: the http module passes; ${n} undeclared includes fail")
