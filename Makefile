# The two everyday commands; everything else is plain CMake presets (see README.md).
.PHONY: run test build firmware report clean

SIM := build/host/sim/pendravine-sim
ELF := build/firmware/firmware/pendravine.elf

run: build
	$(SIM) $(ELF) --realtime

# The host builds cross-build the image into the firmware preset's directory, once for both.
test:
	scripts/ensure-packages.sh
	cmake --preset host && cmake --build --preset host
	ctest --preset host
	cmake --preset host-asan && cmake --build --preset host-asan
	ctest --preset host-asan

build:
	scripts/ensure-packages.sh
	cmake --preset host >/dev/null && cmake --build --preset host

firmware:
	scripts/ensure-packages.sh
	cmake --preset firmware && cmake --build --preset firmware

# The measured figures: image size, static stack depth, simulation speed, cost of a tick.
report: build
	@cat build/firmware/firmware/pendravine.size.txt build/firmware/firmware/pendravine.stack.txt
	$(SIM) $(ELF) --until 60s --stats --output /dev/null
	build/host/sim/bench/pendravine-tick-cost $(ELF) --seconds 10

clean:
	rm -rf build
