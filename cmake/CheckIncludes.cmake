# cmake -DCONFIG=FILE -P CheckIncludes.cmake (run by wyd_check_includes)
#
# Fails when a file of a module includes a header of a module it does not
# declare. CONFIG sets MODULE (the module's name), FILES and TEST_FILES (its
# code and its tests), ALLOWED and TEST_ALLOWED (the folders each may include
# from: module folders and single headers), MODULE_FOLDERS (every module's
# folder, as includes spell it) and STAMP (touched on success).
cmake_minimum_required(VERSION 3.25)
include(${CONFIG})
list(REMOVE_ITEM FILES "")
list(REMOVE_ITEM TEST_FILES "")

set(failures "")
macro(check_files files allowed)
  foreach(file IN LISTS ${files})
    file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+\"")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" header "${line}")
      get_filename_component(folder ${header} DIRECTORY)
      if(folder IN_LIST MODULE_FOLDERS AND NOT folder IN_LIST ${allowed}
         AND NOT header IN_LIST ${allowed})
        string(APPEND failures "  ${file}: \"${header}\" is in ${folder}/, which ${MODULE} does not declare\n")
      endif()
    endforeach()
  endforeach()
endmacro()
check_files(FILES ALLOWED)
check_files(TEST_FILES TEST_ALLOWED)

if(failures)
  message(FATAL_ERROR "module ${MODULE} includes modules outside its DEPS:\n${failures}"
                      "Declare the module in DEPS (TEST_DEPS for a test) of its wyd_module(), "
                      "if the direction of dependencies allows it.")
endif()
file(TOUCH ${STAMP})
