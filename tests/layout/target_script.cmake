# Shared by the layout tests that run as CMake scripts and build small target programs: their
# inputs, a fresh scratch directory, the firmware's flags, and a runner that keeps a command's
# output for the failure message.
#
# target_script_setup(<test name> <input>...) checks that every input was passed with -D,
# empties WORK_DIR and brings in cmake/FirmwareFlags.cmake from SOURCE_DIR.

macro(target_script_setup name)
  foreach(input ${ARGN} SOURCE_DIR WORK_DIR)
    if(NOT DEFINED ${input})
      message(FATAL_ERROR "${name}: pass -D${input}=...")
    endif()
  endforeach()
  file(REMOVE_RECURSE ${WORK_DIR})
  file(MAKE_DIRECTORY ${WORK_DIR})
  include(${SOURCE_DIR}/cmake/FirmwareFlags.cmake)
endmacro()

function(run result_var output_var)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(${result_var} ${result} PARENT_SCOPE)
  set(${output_var} "${out}${err}" PARENT_SCOPE)
endfunction()
