# Flags of everything that runs on the Cortex-M4F: the firmware image, the device ROM, and the
# test programs linked against the real start-up. Plain variables, so that the toolchain file
# and script-mode tests can include this too.

set(PENDRAVINE_CPU_FLAGS -mcpu=cortex-m4 -mthumb -mfpu=fpv4-sp-d16 -mfloat-abi=hard)

# Freestanding C++ with no exceptions, RTTI, guards or exit-time destructors: nothing on the
# chip supports them.
set(PENDRAVINE_FREESTANDING_FLAGS
  -Os -g3
  -ffreestanding -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-use-cxa-atexit
  -fno-unwind-tables -fno-asynchronous-unwind-tables
  -ffunction-sections -fdata-sections
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Werror)

# The stack-depth report reads what the compiler writes beside each object.
set(PENDRAVINE_STACK_REPORT_FLAGS -fstack-usage -fcallgraph-info=su,da)

# The start-up's copy loops must stay loops: the image has no memcpy or memset. Its three parking
# handlers have identical bodies, and each must keep its own address.
set(PENDRAVINE_STARTUP_FLAGS -fno-tree-loop-distribute-patterns -fno-ipa-icf)

# No C runtime: the start-up and the ROM's own layout are the whole program around the code.
set(PENDRAVINE_BARE_LINK_FLAGS -nostartfiles -nostdlib -Wl,--gc-sections -Wl,--fatal-warnings)
