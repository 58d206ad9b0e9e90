# The board configuration that `make flash` and `make debug-board` hand to OpenOCD finds, among
# the scripts of the openocd installed, one that configures the board's TM4C123 and is not a
# deprecated alias of another; and where both are installed it takes the board file, not the
# alias, and where neither is it says so.
#
# Inputs: MAKEFILE (the repository's Makefile), OPENOCD (the program), SCRATCH (a directory).

cmake_minimum_required(VERSION 3.25)

file(STRINGS ${MAKEFILE} line REGEX "^BOARD_CFG[ ]*:=")
if(NOT line MATCHES ":=[ ]*([^ ]+)")
  message(FATAL_ERROR "the Makefile names no BOARD_CFG")
endif()
get_filename_component(source_dir ${MAKEFILE} DIRECTORY)
set(board_cfg ${source_dir}/${CMAKE_MATCH_1})

# The configuration board_cfg settles on with extra_scripts searched first (none: as installed).
function(found_config extra_scripts out_config out_log)
  set(search "")
  if(extra_scripts)
    set(search -s ${extra_scripts})
  endif()
  execute_process(
    COMMAND ${OPENOCD} ${search} -f ${board_cfg} -c "echo \"board configuration: $board_config\"; shutdown"
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status TIMEOUT 30)
  set(log "${out}${err}")
  if(log MATCHES "board configuration: ([^\n]+)")
    set(${out_config} ${CMAKE_MATCH_1} PARENT_SCOPE)
  else()
    set(${out_config} "" PARENT_SCOPE)
  endif()
  set(${out_log} "${log}" PARENT_SCOPE)
endfunction()

found_config("" config log)
if(NOT config OR NOT EXISTS ${config})
  message(FATAL_ERROR "${board_cfg} found no board configuration:\n${log}")
endif()
file(READ ${config} text)
if(text MATCHES "deprecated")
  message(FATAL_ERROR "${config} is deprecated in this openocd:\n${text}")
endif()
if(NOT text MATCHES "tm4c123")
  message(FATAL_ERROR "${config} does not configure a TM4C123 target:\n${text}")
endif()
message(STATUS "OpenOCD board configuration ${config}")

# Scripts directories of their own: "|"-separated file names in board/, then the one taken.
set(alias "echo \"WARNING: board/ek-tm4c123gxl.cfg is deprecated\"\n")
set(board_file "set CHIPNAME tm4c123gh6pm\n")
set(cases
  "alias first in order, board file second|ek-tm4c123gxl.cfg|zz_ek-tm4c123gxl.cfg|zz_ek-tm4c123gxl.cfg"
  "board file first in order, alias second|a_ek-tm4c123gxl.cfg|ek-tm4c123gxl.cfg|a_ek-tm4c123gxl.cfg"
  "the alias alone|ek-tm4c123gxl.cfg||ek-tm4c123gxl.cfg"
  "another board's files only|ek-tm4c1294xl.cfg|ek-tm4c123gxl-usb.cfg|")
set(n 0)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 name)
  list(GET fields 1 first)
  list(GET fields 2 second)
  list(GET fields 3 expected)
  math(EXPR n "${n} + 1")
  set(scripts ${SCRATCH}/case${n})
  file(REMOVE_RECURSE ${scripts})
  file(MAKE_DIRECTORY ${scripts}/board)
  if(first STREQUAL "ek-tm4c123gxl.cfg")
    file(WRITE ${scripts}/board/${first} "${alias}")
  else()
    file(WRITE ${scripts}/board/${first} "${board_file}")
  endif()
  if(second STREQUAL "ek-tm4c123gxl.cfg")
    file(WRITE ${scripts}/board/${second} "${alias}")
  elseif(second)
    file(WRITE ${scripts}/board/${second} "${board_file}")
  endif()
  found_config(${scripts} config log)
  if(expected AND NOT config STREQUAL "${scripts}/board/${expected}")
    message(FATAL_ERROR "${name}: took '${config}', not board/${expected}:\n${log}")
  endif()
  if(NOT expected AND (config OR NOT log MATCHES "no configuration for the ek-tm4c123gxl board"))
    message(FATAL_ERROR "${name}: took '${config}' instead of saying there is none:\n${log}")
  endif()
endforeach()
