# The host build drives the cross build as a sub-build so that one configure gives the
# simulator its ROM image and the whole-image tests their firmware ELF. The presets point every
# host build at the firmware preset's directory, so the image is cross-built once and the
# bench, the sanitizer build and the board all run the very same bytes.
include(ExternalProject)

set(PENDRAVINE_TARGET_DIR ${CMAKE_BINARY_DIR}/target CACHE PATH
  "Build directory of the cross build (firmware image and device ROM)")
set(PENDRAVINE_FIRMWARE_ELF ${PENDRAVINE_TARGET_DIR}/firmware/pendravine.elf)
set(PENDRAVINE_ROM_BIN ${PENDRAVINE_TARGET_DIR}/rom/pendravine-rom.bin)

ExternalProject_Add(target_build
  SOURCE_DIR ${CMAKE_SOURCE_DIR}
  BINARY_DIR ${PENDRAVINE_TARGET_DIR}
  CMAKE_ARGS
    -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/arm-none-eabi.cmake
    -DCMAKE_BUILD_TYPE=MinSizeRel
  CMAKE_GENERATOR ${CMAKE_GENERATOR}
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS ${PENDRAVINE_FIRMWARE_ELF} ${PENDRAVINE_ROM_BIN}
  USES_TERMINAL_BUILD ON)
