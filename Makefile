# The two everyday commands; everything else is plain CMake presets (see README.md).
.PHONY: run run-web test build firmware report bench clean debug flash debug-board bench-semihosting coverage

SIM := build/host/sim/pendravine-sim
ELF := build/firmware/firmware/pendravine.elf
# Finds the board's configuration among openocd's scripts by the board's name (a gdb.board test
# checks what it finds).
BOARD_CFG := scripts/openocd-board.cfg
GDB_PORT := 3333
# Where make run-web serves the board page (0: any free port, named on stderr).
WEB_PORT ?= 8480

# On a terminal the board view; piped, the raw bytes as they leave UART0. RECORD=FILE logs the
# session's inputs for --replay; REPLAY=FILE plays such a log again in the view.
run: build
	@$(SIM) $(ELF) --realtime $(if $(RECORD),--record $(RECORD)) $(if $(REPLAY),--replay $(REPLAY))

# The board page in a browser at http://127.0.0.1:$(WEB_PORT)/; this terminal keeps the keys
# (1/2 tap the buttons, q quits) and stays clear of UART0's bytes.
run-web: build
	@$(SIM) $(ELF) --web $(WEB_PORT) --realtime --raw --output /dev/null

# The host builds cross-build the image into the firmware preset's directory, once for both.
test:
	scripts/ensure-packages.sh
	cmake --preset host && cmake --build --preset host
	ctest --preset host
	cmake --preset host-asan && cmake --build --preset host-asan
	ctest --preset host-asan

# The build talks on stderr, so that `make run | tee log` holds only what UART0 sent.
build:
	@scripts/ensure-packages.sh
	@cmake --preset host >/dev/null && cmake --build --preset host >&2

firmware:
	scripts/ensure-packages.sh
	cmake --preset firmware && cmake --build --preset firmware

# The measured figures: image size, static stack depth, simulation speed, cost of a tick,
# the contact bounce the debouncer takes.
report: build
	@cat build/firmware/firmware/pendravine.size.txt build/firmware/firmware/pendravine.stack.txt
	$(SIM) $(ELF) --until 60s --stats --output /dev/null
	build/host/sim/bench/pendravine-tick-cost $(ELF) --seconds 10
	build/host/sim/bench/pendravine-bounce $(ELF)

# The simulator's speed against QEMU on an instruction-mix loop, and on the clock image over a
# whole game and ten hours (a minute or so; not part of the tests); then the semihosting image
# on both, which must print the same and exit with the same status.
bench: build
	scripts/bench.sh
	scripts/semihosting-qemu.sh build/host/tests/semihosting/hello.elf $(SIM)

# Which firmware lines, functions and branches the tests reach, on the simulated board and on
# the host bench: one lcov report in build/coverage/html.
coverage: build
	scripts/coverage.sh

# gdb-multiarch on the simulated board, held at reset until gdb continues; REPLAY=FILE replays
# the run --save-on-fail FILE left and holds it where it failed, the run's past behind it for
# gdb's reverse commands.
debug: build
	PENDRAVINE_SIM_ARGS="$(if $(REPLAY),--replay $(REPLAY))" scripts/debug-session.sh sim $(ELF) $(GDB_PORT) $(SIM)

# The image onto the real board over its DEBUG USB port, and gdb on the real board.
flash: firmware
	scripts/ensure-packages.sh openocd
	openocd -f $(BOARD_CFG) -c "program $(ELF) verify reset exit"

debug-board: firmware
	scripts/ensure-packages.sh openocd gdb-multiarch
	scripts/debug-session.sh board $(ELF) $(GDB_PORT) $(SIM) $(BOARD_CFG)

# The semihosting bench image on the simulator and on QEMU: the same output, the same status.
bench-semihosting: build
	scripts/semihosting-qemu.sh build/host/tests/semihosting/hello.elf $(SIM)

clean:
	rm -rf build
