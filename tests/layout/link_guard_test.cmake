# Links the real start-up and link map with small application objects: a clean one must link and
# pass the reference check, while a static constructor must stop the link and a heap or
# exception reference must be named by the check. Copies of the link map without the word
# alignment of .data's or .bss's end must stop the link too.
#
# Inputs: CXX, NM, PYTHON (tools), SOURCE_DIR (repository), WORK_DIR (scratch directory).

include(${CMAKE_CURRENT_LIST_DIR}/target_script.cmake)
target_script_setup(link_guard_test CXX NM PYTHON)

# The image's own flags; the application that throws turns exceptions back on after them.
set(COMPILE_FLAGS ${PENDRAVINE_CPU_FLAGS} -std=c++20 ${PENDRAVINE_FREESTANDING_FLAGS}
  ${PENDRAVINE_STARTUP_FLAGS}
  -I${SOURCE_DIR}/firmware -I${SOURCE_DIR}/firmware/platform
  -I${SOURCE_DIR}/firmware/platform/target -I${SOURCE_DIR})
set(LINK_MAP ${SOURCE_DIR}/firmware/startup/pendravine.ld)
set(LINK_FLAGS ${PENDRAVINE_CPU_FLAGS} ${PENDRAVINE_BARE_LINK_FLAGS})

function(compile source object)
  run(result output ${CXX} ${COMPILE_FLAGS} ${ARGN} -c ${source} -o ${object})
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "link_guard_test: cannot compile ${source}:\n${output}")
  endif()
endfunction()

# What the start-up needs from the application, so that only the added construct differs.
set(APPLICATION [=[
extern "C" void Timer0IntHandler() {}
extern "C" void Timer1IntHandler() {}
extern "C" int main() { for (;;) { __asm__ volatile(""); } }
]=])

function(application name extra_source)
  file(WRITE ${WORK_DIR}/${name}.cpp "${APPLICATION}${extra_source}")
  compile(${WORK_DIR}/${name}.cpp ${WORK_DIR}/${name}.o ${ARGN})
endfunction()

compile(${SOURCE_DIR}/firmware/startup/startup.cpp ${WORK_DIR}/startup.o)
application(clean "")
application(constructor [=[
extern "C" volatile int seed;
volatile int seed;
int reading() { return seed; }
int counted = reading();
extern "C" int use() { return counted; }
]=])
application(heap [=[
extern "C" int* make() { return new int(3); }
]=])
application(exceptions [=[
extern "C" void raise() { throw 1; }
]=] -fexceptions)

# link(name result output [SCRIPT link-map] [extra link flags...])
function(link name result_var output_var)
  cmake_parse_arguments(ARG "" "SCRIPT" "" ${ARGN})
  if(NOT ARG_SCRIPT)
    set(ARG_SCRIPT ${LINK_MAP})
  endif()
  run(result output ${CXX} ${LINK_FLAGS} -T${ARG_SCRIPT} ${ARG_UNPARSED_ARGUMENTS}
    ${WORK_DIR}/startup.o ${WORK_DIR}/${name}.o -lgcc -o ${WORK_DIR}/${name}.elf)
  set(${result_var} ${result} PARENT_SCOPE)
  set(${output_var} "${output}" PARENT_SCOPE)
endfunction()

function(check_references name result_var output_var)
  run(result output ${PYTHON} ${SOURCE_DIR}/tools/check_references.py --nm ${NM}
    ${WORK_DIR}/startup.o ${WORK_DIR}/${name}.o)
  set(${result_var} ${result} PARENT_SCOPE)
  set(${output_var} "${output}" PARENT_SCOPE)
endfunction()

set(failures "")

link(clean result output)
if(NOT result EQUAL 0)
  string(APPEND failures "the clean application does not link:\n${output}\n")
endif()
check_references(clean result output)
if(NOT result EQUAL 0)
  string(APPEND failures "the check refuses the clean application:\n${output}\n")
endif()

link(constructor result output)
if(result EQUAL 0 OR NOT output MATCHES "must not hold static constructors")
  string(APPEND failures "a static constructor was not refused by the link map:\n${output}\n")
endif()

check_references(heap result output)
if(result EQUAL 0 OR NOT output MATCHES "refers to _Znwj, but the image has no heap")
  string(APPEND failures "operator new was not refused:\n${output}\n")
endif()

check_references(exceptions result output)
if(result EQUAL 0 OR NOT output MATCHES "refers to __cxa_throw, but the image has no exception")
  string(APPEND failures "a throw was not refused:\n${output}\n")
endif()

# The start-up copies .data and zeroes .bss a word at a time: a link map that lost the alignment
# of either region's end must refuse a three-byte variable there, and say how to fix it.
file(READ ${LINK_MAP} link_map_text)
function(check_region_end_alignment region variable)
  set(anchor "__${region}_end = .;")
  string(REPLACE ". = ALIGN(4);\n    ${anchor}" "${anchor}" unaligned "${link_map_text}")
  if(unaligned STREQUAL link_map_text)
    message(FATAL_ERROR "link_guard_test: the link map no longer aligns ${anchor}")
  endif()
  file(WRITE ${WORK_DIR}/unaligned_${region}.ld "${unaligned}")
  application(unaligned_${region} "extern \"C\" { ${variable} }")
  link(unaligned_${region} result output SCRIPT ${WORK_DIR}/unaligned_${region}.ld
    -Wl,--undefined=odd)
  if(result EQUAL 0 OR NOT output MATCHES
     "\\.${region} does not start and end on a word boundary.*keep ALIGN\\(4\\)")
    set(failures "${failures}a .${region} ending off a word boundary was not refused:\n${output}\n"
      PARENT_SCOPE)
  endif()
endfunction()
check_region_end_alignment(data "volatile char odd[3] = {1, 2, 3};")
check_region_end_alignment(bss "volatile char odd[3];")

if(failures)
  message(FATAL_ERROR "${failures}")
endif()
