# Writes a C++ source that defines sim::rom_image::bytes() over the contents of INPUT.
# Run as: cmake -DINPUT=<rom.bin> -DOUTPUT=<file.cpp> -P embed_bytes.cmake
if(NOT EXISTS "${INPUT}")
  message(FATAL_ERROR "device ROM image not found: ${INPUT}")
endif()
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hexLength)
if(hexLength EQUAL 0)
  message(FATAL_ERROR "device ROM image is empty: ${INPUT}")
endif()
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
# Sixteen bytes to a line keeps the generated file readable in a diff.
string(REGEX REPLACE "((0x..,){16})" "\\1\n    " bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp" "// Generated from ${INPUT}; do not edit.
#include \"sim/rom_image.h\"

namespace {
constexpr std::uint8_t kRomBytes[] = {
    ${bytes}
};
}  // namespace

std::span<const std::uint8_t> sim::rom_image::bytes() { return kRomBytes; }
")
# Only a changed image rebuilds the simulator.
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
