#!/usr/bin/env python3
"""gdb-multiarch in batch mode against pendravine-sim --gdb on the real image: breakpoints,
prints, a watchpoint, steps, memory, a variable changed under the running clock, a button
pressed from gdb, Ctrl-C, and a detach that leaves the clock running.

    gdb_session_test.py SIMULATOR IMAGE GDB WORK_DIR [fault|board|semihosting|reverse|replay]

With `fault` gdb plants a store to flash in the tick handler: the bus fault parks the processor
in FaultISR, the stop is a SIGSEGV that gdb unwinds back into the handler and main, and
`monitor cause` says what happened. With `semihosting` the image is one that exits through a
semihosting call: gdb hears its status, and so does the simulator's caller. With `board` gdb
does what a board's scripts do through OpenOCD (see BOARD_SESSION). With `reverse` gdb runs
backwards through the board's past (see REVERSE_SESSION); with `replay` it takes a failed run
replayed to where it failed, as make debug REPLAY= does, and goes back from there. The whole gdb
transcript is printed;
each expectation is looked for after the one before.
"""
import os
import re
import signal
import subprocess
import sys
import time

RUNNING_MARK = "MARK-RUNNING"

# (gdb command, expectations that must follow in order in the transcript)
SESSION = [
    ("break Timer1IntHandler", [r"Breakpoint 1 at 0x[0-9a-f]+"]),
    ("continue", [r"Breakpoint 1, Timer1IntHandler \(\)"]),
    ("p cOne", [r"\$1 = 4000\b"]),
    ("continue", [r"Breakpoint 1, Timer1IntHandler \(\)"]),
    ("p cOne", [r"\$2 = 3999\b"]),
    ("watch cTwo", [r"Hardware watchpoint 2: cTwo"]),
    ("continue", [r"Hardware watchpoint 2: cTwo", r"Old value = 3999\b", r"New value = 3998\b"]),
    ("bt", [r"#\d+ .*Timer1IntHandler \(\)", r"<signal handler called>", r"main \(\)"]),
    ("delete 2", []),
    ("info registers", [r"\nsp\s+0x2000", r"\npc\s+0x[0-9a-f]+", r"\nxpsr\s+0x[0-9a-f]+", r"\nprimask\s+0x1\b"]),
    ("x/4xw 0x20000100", [r"0x20000100 <\w+>:\s+0x[0-9a-f]{8}\s+0x00000f9e\s+0x00000f9f\s+0x[0-9a-f]{8}"]),
    ("set var cOne = 5", []),
    ("p cOne", [r"\$3 = 5\b"]),
    ("delete", []),
    ("break ButtonsPoll", [r"Breakpoint 3 at 0x[0-9a-f]+"]),
    ("continue", [r"Breakpoint 3, ButtonsPoll \("]),
    ("p/x $pc", [r"\$4 = 0x[0-9a-f]+"]),
    ("stepi", [r"0x[0-9a-f]+\s+in "]),
    ("p/x $pc", [r"\$5 = 0x[0-9a-f]+"]),
    ("next", [r"\n\d+\t"]),
    ("delete", []),
    ("p TurnOffCtwo", [r"\$6 = 0\b"]),
    ("monitor press SW2", [r"SW2 \(PF0\) pressed"]),
    ("watch TurnOffCtwo", [r"Hardware watchpoint 4: TurnOffCtwo"]),
    ("continue", [r"Old value = 0\b", r"New value = 1\b"]),
    ("monitor release SW2", [r"SW2 \(PF0\) released"]),
    ("delete", []),
    ("monitor time", [r"virtual time \d+\.\d+ s, cycle \d+, \d+ instructions"]),
    ("monitor stats", [r"handler Timer1IntHandler: \d+ entries"]),
    ("monitor save {work}/board.state", [r"board state at cycle \d+ saved to .*board\.state \(\d+ bytes\)"]),
    ("echo " + RUNNING_MARK + "\\n", [RUNNING_MARK]),
    ("continue", [r"Program received signal SIGINT"]),
    ("p $pc", [r"\$7 = "]),
    ("detach", [r"\[Inferior 1 \(Remote target\) detached\]"]),
]


# A store to flash planted in the tick handler: `str r0, [r1]` with r1 = 0x100.
FAULT_SESSION = [
    ("break Timer1IntHandler", [r"Breakpoint 1 at"]),
    ("continue", [r"Breakpoint 1, Timer1IntHandler \(\)"]),
    ("delete", []),
    ("set var $r1 = 0x100", []),
    # gdb writes flash only by `load`, as on the board; the simulator's probe writes it anywhere.
    ("set var *(unsigned short *)$pc = 0x6008", [r"Writing to flash memory forbidden in this context"]),
    ('eval "monitor mwh 0x%x 0x6008", $pc', []),
    ("x/i $pc", [r"str\s+r0, \[r1(, #0)?\]"]),
    ("continue", [r"Program received signal SIGSEGV"]),
    ("bt", [r"#0 .*FaultISR", r"<signal handler called>", r"Timer1IntHandler", r"main \(\)"]),
    ("info registers", [r"\nxpsr\s+0x[0-9a-f]+", r"\nprimask\s+0x0\b"]),
    ("monitor cause", [r"processor parked in FaultISR \(bus fault: write to flash at 0x00000100\)"]),
    ("continue", [r"Program received signal SIGSEGV"]),
    ("monitor reset halt", [r"board reset; the processor waits at 0x[0-9a-f]+ in ResetISR"]),
    ("maintenance flush register-cache", []),
    ("info symbol $pc", [r"ResetISR"]),
    ("detach", [r"detached"]),
]


# What a board's scripts do through OpenOCD, done on the simulator: the memory map, the debug
# unit's six breakpoints and four watchpoints (gdb inserts in address order, so the last
# numbered is the one refused), DHCSR while halted, OpenOCD's monitor commands, a step with an
# interrupt due under each interrupt mask mode, and a load into flash that the board then runs.
ISPR0, TIMER1A = "*(unsigned int *)0xE000E200", "0x200000"  # TIMER1A is interrupt 21
NOT_THE_HANDLER = r"0x[0-9a-f]+ in (?!Timer1IntHandler)\S+ \("
BOARD_SESSION = [
    ("info mem", [r"Using memory regions provided by the target",
                  r"\d+\s+y\s+0x00000000 0x00040000 flash blocksize 0x400 nocache",
                  r"0x01000000 0x01010000 ro", r"0x20000000 0x20008000 rw", r"0x22000000 0x22100000 rw",
                  r"0x40000000 0x40100000 rw", r"0x42000000 0x44000000 rw", r"0xe0000000 0xe0100000 rw"]),
    ("x/xw 0xE000EDF0", [r"0xe000edf0:\s+0x00030003"]),  # DHCSR: S_REGRDY, S_HALT, C_HALT, C_DEBUGEN
    ("hbreak Timer1IntHandler", [r"Hardware assisted breakpoint 1 at 0x[0-9a-f]+"]),
] + [(f"hbreak *0x3ff{2 * n:02x}", [rf"Hardware assisted breakpoint {n + 2} at 0x3ff{2 * n:02x}"]) for n in range(6)] + [
    ("continue", [r"Cannot insert hardware breakpoint 7\.",
                  r"You may have requested too many hardware breakpoints/watchpoints"]),
    ("delete 7", []),
    ("continue", [r"Breakpoint 1, Timer1IntHandler \(\)"]),
    ("delete", []),
] + [(f"watch *(int *)0x200004{4 * n:02x}", [rf"Hardware watchpoint {n + 8}: "]) for n in range(5)] + [
    ("continue", [r"Could not insert hardware watchpoint 12\."]),
    ("delete", []),
    ("watch *(int *)0x20000402", [r"Hardware watchpoint 13: "]),  # the DWT matches aligned ranges only
    ("continue", [r"Could not insert hardware watchpoint 13\."]),
    ("delete", []),
    ("monitor mww 0x20007000 0x12345678 2", []),
    ("monitor mdw 0x20007000 2", [r"0x20007000: 12345678 12345678 \n"]),
    ("monitor mwb 0x20007001 0xab", []),
    ("monitor mdh 0x20007000 3", [r"0x20007000: ab78 1234 5678 \n"]),
    ("monitor mdb 0x20007000 4", [r"0x20007000: 78 ab 34 12 \n"]),
    ("monitor mdw 0x00040000", [r"Failed to read memory at 0x00040000"]),
    ("monitor reg r0 0x1234", [r"r0 \(/32\): 0x00001234"]),
    ("maintenance flush register-cache", []),
    ("p/x $r0", [r"= 0x1234"]),
    ("monitor reg", [r"===== arm v7m registers\n\(0\) r0 \(/32\): 0x00001234", r"\(16\) xPSR \(/32\): 0x[0-9a-f]{8}",
                     r"\(23\) control \(/3\): 0x0[0-7]\n\(42\) d0 \(/64\): 0x[0-9a-f]{16}", r"\(58\) fpscr \(/32\)"]),
    # Run with gdb waiting for nothing, then stopped: the clock went on meanwhile.
    ("set $ticks = cOne", []),
    ("monitor resume", []),
    ("shell sleep 0.1", []),
    ("monitor halt", [r"\[tm4c123gh6pm\.cpu\] halted due to debug-request, current mode: (Thread|Handler) [^\n]*"
                      r"\nxPSR: 0x[0-9a-f]{8} pc: 0x[0-9a-f]{8} msp: 0x2000[0-9a-f]{4}\n"]),
    ("p cOne < $ticks", [r"= true"]),
    ("set var cOne = 5", []),
    ("monitor reset", []),
    ("monitor halt", [r"halted due to debug-request"]),
    ("p cOne > 100", [r"= true"]),  # the start-up ran again
    ("break ButtonsPoll", [r"Breakpoint \d+ at"]),
    ("continue", [r"Breakpoint \d+, ButtonsPoll \("]),
    ("delete", []),
    ("monitor cortex_m maskisr", [r"cortex_m interrupt mask auto\n"]),
    ("set $before = cOne", []),
    (f"set var {ISPR0} = {TIMER1A}", []),
    ("stepi", [NOT_THE_HANDLER]),
    ("p cOne < $before", [r"= true"]),  # the handler ran unseen (a real tick may have come too)
    (f"p/x {ISPR0} & {TIMER1A}", [r"= 0x0\n"]),
    ("monitor cortex_m maskisr on", [r"cortex_m interrupt mask on\n"]),
    (f"set var {ISPR0} = {TIMER1A}", []),
    ("stepi", [NOT_THE_HANDLER]),
    (f"p/x {ISPR0} & {TIMER1A}", [r"= 0x200000\n"]),  # held off
    ("monitor cortex_m maskisr off", [r"cortex_m interrupt mask off\n"]),
    ("stepi", [r"Timer1IntHandler \(\)"]),
    ("monitor cortex_m maskisr auto", [r"cortex_m interrupt mask auto\n"]),
    ("finish", [r"0x[0-9a-f]+ in ButtonsPoll \("]),  # back where the step entered it
    ("delete", []),
    # Auto needs a free breakpoint comparator; with all six in use a step enters the handler.
] + [(f"hbreak *0x3ff{2 * n:02x}", []) for n in range(6)] + [
    (f"set var {ISPR0} = {TIMER1A}", []),
    ("stepi", [r"Timer1IntHandler \(\)"]),
    ("delete", []),
    ("monitor mww 0x300 0", []),  # the simulator's probe writes flash; gdb only loads it
    ("compare-sections", [r"Section \.text, range 0x[0-9a-f]+ -- 0x[0-9a-f]+: MIS-MATCHED"]),
    ("load", [r"Loading section \.text", r"Start address 0x[0-9a-f]+, load size \d+"]),
    ("compare-sections", [r"Section \.intvecs, range 0x0 -- 0x[0-9a-f]+: matched",
                          r"Section \.text, range 0x[0-9a-f]+ -- 0x[0-9a-f]+: matched"]),
    ("monitor reset init", [r"\[tm4c123gh6pm\.cpu\] halted due to debug-request, current mode: Thread \n"
                            r"xPSR: 0x01000000 pc: 0x[0-9a-f]{8} msp: 0x[0-9a-f]{8}\n"]),
    ("maintenance flush register-cache", []),
    ("info symbol $pc", [r"ResetISR"]),
    ("break Timer1IntHandler", [r"Breakpoint \d+ at"]),
    ("continue", [r"Breakpoint \d+, Timer1IntHandler \(\)"]),
    ("p cOne", [r"= 4000\b"]),
    ("kill", [r"\[Inferior 1 \(Remote target\) killed\]"]),
]


# Reverse execution: gdb's reverse commands against the board's kept past. Between the marks
# the registers and SRAM before 25 steps back and 25 forward, and after them.
SRAM_DUMP = "dump binary memory {work}/sram-%s.bin 0x20000000 0x20008000"
REVERSE_SESSION = [
    ("reverse-stepi", [r"No more reverse-execution history\."]),
    ("break Timer1IntHandler", [r"Breakpoint 1 at 0x[0-9a-f]+"]),
    ("continue", [r"Breakpoint 1, Timer1IntHandler \(\)"]),
    ("delete", []),
    ("watch cTwo", [r"Hardware watchpoint 2: cTwo"]),
    ("continue", [r"Old value = 4000\b", r"New value = 3999\b"]),
    ("continue", [r"Old value = 3999\b", r"New value = 3998\b"]),
    # Back to just before that write: gdb shows the value after it as the old one.
    ("reverse-continue", [r"Hardware watchpoint 2: cTwo", r"Old value = 3998\b", r"New value = 3999\b"]),
    ("p cTwo", [r"= 3999\b"]),
    ("delete", []),
    ("break ButtonsPoll", [r"Breakpoint 3 at"]),
    ("continue", [r"Breakpoint 3, ButtonsPoll \("]),
    ("delete", []),
    ("echo REGISTERS-BEFORE\\n", []),
    ("info registers", [r"\npc\s+0x[0-9a-f]+"]),
    ("echo REGISTERS-END\\n", []),
    (SRAM_DUMP % "before", []),
    ("reverse-stepi 25", []),
    ("stepi 25", []),
    ("echo REGISTERS-AFTER\\n", []),
    ("info registers", [r"\npc\s+0x[0-9a-f]+"]),
    ("echo REGISTERS-END\\n", []),
    (SRAM_DUMP % "after", []),
    # Out of the tick's handler backwards: into the code it interrupted, in thread mode.
    ("break Timer1IntHandler", [r"Breakpoint 4 at"]),
    ("continue", [r"Breakpoint 4, Timer1IntHandler \(\)"]),
    ("delete", []),
    ("next", [r"\n\d+\t"]),
    # Two lines on and two back: where the first of them began.
    ("set $line = $pc", []),
    ("next", [r"\n\d+\t"]),
    ("next", [r"\n\d+\t"]),
    ("reverse-next", [r"\n\d+\t"]),
    ("reverse-next", [r"\n\d+\t"]),
    ("p $pc == $line", [r"= true"]),
    ("reverse-finish", [r"\n0x[0-9a-f]+ in (?!Timer1IntHandler)[\w:]+ \("]),
    ("p/x $xpsr & 0x1ff", [r"= 0x0\n"]),
    ("info symbol $pc", [r"(?m)^(?!Timer1IntHandler)\w+ \+ \d+ in section \.text"]),
    ("monitor history", [r"past kept back to 0\.000000 s: \d+ snapshots, [0-9.]+ MiB; the processor stands in the past"]),
    ("reverse-continue", [r"No more reverse-execution history\."]),
    ("p/x $pc", [r"= 0x[0-9a-f]+"]),
    ("monitor time", [r"cycle 0, 0 instructions"]),
    ("detach", [r"detached"]),
]


# make debug REPLAY=FILE: a run that failed replayed to where it failed, its past behind it.
REPLAY_SESSION = [
    ("monitor time", [r"virtual time 3\.000000 s, cycle 48000000, "]),
    ("p cTwo", [r"= 3995\b"]),
    ("watch cTwo", [r"Hardware watchpoint 1: cTwo"]),
    ("reverse-continue", [r"Old value = 3995\b", r"New value = 3996\b"]),
    ("reverse-stepi", [r"0x[0-9a-f]+\s+\d+\s"]),
    ("detach", [r"detached"]),
]


def failed_run(simulator, image, work):
    """A run whose check fails at 3 s, leaving its log for --replay (what make debug REPLAY= takes)."""
    log = os.path.join(work, "failed.log")
    subprocess.run([simulator, image, "--until", "3s", "--press", "SW1@1s", "--expect-text", "NEVER",
                    "--output", "/dev/null", "--save-on-fail", log], capture_output=True, timeout=60)
    return log


SEMIHOSTING_SESSION = [
    ("break write_tt", [r"Breakpoint 1 at"]),
    ("continue", [r"Breakpoint 1, 0x[0-9a-f]+ in write_tt \(\)"]),
    ("delete", []),
    ("continue", [r"\[Inferior 1 \(Remote target\) exited with code 07\]"]),
]


# How long a loaded machine may take for what takes milliseconds when idle.
GENEROUS_SECONDS = 30


def listening_port(sim):
    """The port the simulator chose (--gdb 0), as it says on stderr: no other run can take it."""
    line = sim.stderr.readline()
    found = re.search(r"listening on 127\.0\.0\.1:(\d+)", line)
    if not found:
        sys.exit("the simulator did not start its gdb server: " + line + sim.stderr.read())
    return int(found.group(1))


def grows(path):
    """Whether the file grows, waiting for it as long as a loaded machine may need."""
    before = os.path.getsize(path)
    deadline = time.monotonic() + GENEROUS_SECONDS
    while os.path.getsize(path) <= before and time.monotonic() < deadline:
        time.sleep(0.01)
    return os.path.getsize(path) > before


def run_gdb(gdb, image, port, session, uart):
    args = [gdb, "-q", "-nx", "-batch", "-ex", "set pagination off", "-ex", "set confirm off",
            "-ex", f"target remote :{port}"]
    for command, _ in session:
        args += ["-ex", command]
    args.append(image)
    process = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, bufsize=1)
    transcript = []
    for line in process.stdout:
        transcript.append(line)
        if RUNNING_MARK in line:
            # Once gdb's continue has the clock sending again, Ctrl-C: gdb sends the 0x03 byte.
            grows(uart)
            process.send_signal(signal.SIGINT)
    process.wait(timeout=60)
    return "".join(transcript)


def check_transcript(transcript, session):
    failures, position = [], 0
    for command, expectations in session:
        for pattern in expectations:
            found = re.compile(pattern).search(transcript, position)
            if not found:
                failures.append(f"after '{command}': no match for /{pattern}/")
                continue
            position = found.end()
    return failures


def status_values(uart_text):
    return [int(value) for value in re.findall(r"T1: (-?\d+)  T2:", uart_text)]


def check_uart(path):
    with open(path, "rb") as wire:
        values = status_values(wire.read().decode("latin-1"))
    # Each tick writes the line twice, once per clock's step: the first after the change still
    # shows 5, then clock one's step counts on from it.
    counted = [v for i, v in enumerate(values) if i == 0 or v != values[i - 1]]
    start = counted.index(5) if 5 in counted else len(counted)
    if counted[start:start + 4] != [5, 4, 3, 2]:
        return [f"status lines after 'set var cOne = 5' do not count down from it: {counted[start:start + 6]}"]
    return []


def check_saved_state(simulator, image, work, transcript):
    """The state gdb saved starts another run, which goes on from where it was saved."""
    saved = re.search(r"board state at cycle (\d+) saved", transcript)
    if not saved:
        return []  # already a failed expectation
    end = int(saved.group(1)) + 16_000_000
    run = subprocess.run([simulator, image, "--load-state", os.path.join(work, "board.state"), "--until", f"{end}c",
                          "--output", "/dev/null", "--stats"], capture_output=True, text=True, timeout=60)
    # A run ends at the first instruction boundary at or past its end: a pass of the delay loop at most.
    cycles = re.search(r"^cycles +(\d+)$", run.stderr, re.M)
    if run.returncode != 0 or not cycles or not end <= int(cycles.group(1)) < end + 16:
        return [f"the state gdb saved does not run on for a second: status {run.returncode}: {run.stderr}"]
    return []


def registers_between(transcript, mark):
    found = re.search(mark + r"\n(.*?)REGISTERS-END", transcript, re.S)
    return found.group(1) if found else None


def check_reverse(work, transcript):
    """25 steps back and 25 forward leave the registers and SRAM as they were."""
    failures = []
    before, after = registers_between(transcript, "REGISTERS-BEFORE"), registers_between(transcript, "REGISTERS-AFTER")
    if before is None or before != after:
        failures.append(f"registers differ after 25 steps back and forward:\n{before}\nvs\n{after}")
    dumps = [os.path.join(work, f"sram-{when}.bin") for when in ("before", "after")]
    if not all(os.path.exists(d) for d in dumps):
        return failures + ["gdb wrote no SRAM dumps"]
    contents = [open(d, "rb").read() for d in dumps]
    if len(contents[0]) != 0x8000 or contents[0] != contents[1]:
        failures.append("SRAM differs after 25 steps back and forward")
    return failures


def main():
    simulator, image, gdb, work = sys.argv[1:5]
    mode = sys.argv[5] if len(sys.argv) > 5 else "clock"
    session = {"clock": SESSION, "fault": FAULT_SESSION, "board": BOARD_SESSION,
               "semihosting": SEMIHOSTING_SESSION, "reverse": REVERSE_SESSION,
               "replay": REPLAY_SESSION}[mode]
    session = [(command.replace("{work}", work), expectations) for command, expectations in session]
    os.makedirs(work, exist_ok=True)
    uart = os.path.join(work, "uart0.bin")
    extra = ["--semihosting"] if mode == "semihosting" else []
    if mode == "replay":
        extra = ["--replay", failed_run(simulator, image, work)]
    sim = subprocess.Popen([simulator, image, "--gdb", "0", "--gdb-wait", "--output", uart] + extra,
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    try:
        port = listening_port(sim)
        transcript = run_gdb(gdb, image, port, session, uart)
        print(transcript)
        failures = check_transcript(transcript, session)
        if mode == "semihosting":
            status = sim.wait(timeout=30)
            if status != 7:
                failures.append(f"the simulator ended with status {status}, not the image's 7")
        if mode == "reverse":
            failures += check_reverse(work, transcript)
        if mode == "clock":
            # Detached, the clock runs on: its output keeps growing.
            if not grows(uart) or sim.poll() is not None:
                failures.append("after detach the simulator stopped running")
            failures += check_uart(uart)
            failures += check_saved_state(simulator, image, work, transcript)
    finally:
        sim.terminate()
        sim.wait(timeout=10)
    for failure in failures:
        print("FAILED:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
