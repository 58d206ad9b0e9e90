# The board configuration that `make flash` and `make debug-board` hand to OpenOCD must be one
# that Debian's openocd ships under that name, and not a deprecated alias of another.
#
# Inputs: MAKEFILE (the repository's Makefile), SCRIPTS (openocd's scripts directory).

file(STRINGS ${MAKEFILE} line REGEX "^BOARD_CFG[ ]*:=")
if(NOT line MATCHES ":=[ ]*([^ ]+)")
  message(FATAL_ERROR "the Makefile names no BOARD_CFG")
endif()
set(config ${SCRIPTS}/${CMAKE_MATCH_1})
if(NOT EXISTS ${config})
  message(FATAL_ERROR "OpenOCD has no ${CMAKE_MATCH_1} (looked for ${config})")
endif()
file(READ ${config} text)
if(text MATCHES "deprecated")
  message(FATAL_ERROR "${config} is deprecated in this openocd:\n${text}")
endif()
if(NOT text MATCHES "tm4c123")
  message(FATAL_ERROR "${config} does not configure a TM4C123 target:\n${text}")
endif()
message(STATUS "OpenOCD board configuration ${config}")
