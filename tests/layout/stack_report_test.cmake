# Runs the stack report on small programs built with the firmware's compiler and flags: it must
# follow the deeper of two callees, charge a ROM allowance for indirect calls, credit the calls
# main makes before interrupts, enforce its limit at the exact total, see FPU use and refuse
# recursion.
#
# Inputs: CXX, OBJDUMP, CXXFILT, PYTHON (tools), SOURCE_DIR (repository), WORK_DIR (scratch).

include(${CMAKE_CURRENT_LIST_DIR}/target_script.cmake)
target_script_setup(stack_report_test CXX OBJDUMP CXXFILT PYTHON)

set(COMPILE_FLAGS ${PENDRAVINE_CPU_FLAGS} -std=c++20 ${PENDRAVINE_FREESTANDING_FLAGS}
  ${PENDRAVINE_STACK_REPORT_FLAGS})

set(failures "")

function(fault text)
  set(failures "${failures}${text}\n" PARENT_SCOPE)
endfunction()

# Builds <name>.elf from one source; the frames come from GCC, not from this file.
function(program name source)
  set(dir ${WORK_DIR}/${name})
  file(MAKE_DIRECTORY ${dir})
  file(WRITE ${dir}/app.cpp "${source}")
  run(result output ${CXX} ${COMPILE_FLAGS} -c ${dir}/app.cpp -o ${dir}/app.cpp.obj)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "stack_report_test: cannot compile ${name}:\n${output}")
  endif()
  run(result output ${CXX} ${PENDRAVINE_CPU_FLAGS} -nostartfiles -nostdlib -Wl,-e,main -Wl,--gc-sections
    ${dir}/app.cpp.obj -lgcc -o ${dir}/app.elf)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "stack_report_test: cannot link ${name}:\n${output}")
  endif()
endfunction()

function(report name limit result_var output_var)
  set(dir ${WORK_DIR}/${name})
  run(result output ${PYTHON} ${SOURCE_DIR}/tools/stack_depth.py --elf ${dir}/app.elf
    --objdump ${OBJDUMP} --cxxfilt ${CXXFILT} --handler Tick --before-interrupts greet
    --limit ${limit} ${ARGN} ${dir}/app.cpp.obj)
  set(${result_var} ${result} PARENT_SCOPE)
  set(${output_var} "${output}" PARENT_SCOPE)
endfunction()

set(CALLS [=[
using Rom = void (*)(int);
extern "C" volatile unsigned romTable;
volatile unsigned romTable;
static void romCall(int v) { reinterpret_cast<Rom>(romTable)(v); }
extern "C" __attribute__((noinline)) void shallow(int v) { romCall(v); }
extern "C" __attribute__((noinline)) void deep(int v) {
  volatile char buffer[96];
  buffer[v & 63] = 1;
  romCall(buffer[v & 31]);
}
extern "C" __attribute__((noinline)) void greet(int v) {
  volatile char line[16];
  line[v & 127] = 2;
  deep(line[v & 15]);
}
extern "C" void Tick() { shallow(1); deep(2); shallow(3); }
]=])

program(integer "${CALLS}
extern \"C\" int main() { greet(0); for (;;) { shallow(4); } }
")
report(integer 100000 result output)
if(NOT result EQUAL 0)
  fault("the integer program failed a generous limit:\n${output}")
endif()
if(NOT output MATCHES "Tick +[0-9]+ bytes +Tick \\([0-9]+\\) -> deep")
  fault("the handler's path does not go through its deeper callee:\n${output}")
endif()
if(NOT output MATCHES "deep \\([0-9]+\\) -> ROM call \\(allowance\\)")
  fault("indirect calls are not charged as ROM calls:\n${output}")
endif()
if(NOT output MATCHES "interruptible\\) +[0-9]+ bytes +main \\([0-9]+\\) -> shallow")
  fault("the call main makes before interrupts was stacked on:\n${output}")
endif()
if(NOT output MATCHES "no FPU instruction")
  fault("integer code was taken for FPU code:\n${output}")
endif()

string(REGEX MATCH "worst case +([0-9]+) bytes" worst "${output}")
set(total "${CMAKE_MATCH_1}")
if(total)
  report(integer ${total} result output)
  if(NOT result EQUAL 0)
    fault("a limit equal to the total (${total}) was refused:\n${output}")
  endif()
  math(EXPR below "${total} - 1")
  report(integer ${below} result output)
  if(result EQUAL 0 OR NOT output MATCHES "exceeds the ${below}-byte stack")
    fault("a limit below the total was accepted:\n${output}")
  endif()
  # One ROM leaf lies under the interrupted foreground, one under the tick.
  report(integer 100000 result output --rom-allowance 100)
  string(REGEX MATCH "worst case +([0-9]+) bytes" worst "${output}")
  math(EXPR growth "${CMAKE_MATCH_1} - ${total}")
  if(NOT growth EQUAL 136)
    fault("a ROM allowance larger by 68 grew the total by ${growth}, not 136:\n${output}")
  endif()
else()
  fault("no worst case in the report:\n${output}")
endif()

program(floating "${CALLS}
extern \"C\" volatile float level;
volatile float level;
extern \"C\" int main() { greet(0); for (;;) { level = level * 1.5f; shallow(4); } }
")
report(floating 100000 result output)
if(NOT output MATCHES "uses the FPU" OR NOT output MATCHES "exception frame +104 bytes")
  fault("FPU code in the foreground did not select the 104-byte frame:\n${output}")
endif()

program(recursive "${CALLS}
extern \"C\" __attribute__((noinline)) int count(int v) {
  return v > 0 ? count(v - 1) * static_cast<int>(romTable) + count(v - 2) : 0;
}
extern \"C\" int main() { greet(0); for (;;) { romTable = count(5); } }
")
report(recursive 100000 result output)
if(result EQUAL 0 OR NOT output MATCHES "recursion: main -> count -> count")
  fault("recursion was not refused:\n${output}")
endif()

if(failures)
  message(FATAL_ERROR "${failures}")
endif()
