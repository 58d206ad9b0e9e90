#!/usr/bin/env python3
"""gdb-multiarch in batch mode against pendravine-sim --gdb on the real image: breakpoints,
prints, a watchpoint, steps, memory, a variable changed under the running clock, a button
pressed from gdb, Ctrl-C, and a detach that leaves the clock running.

    gdb_session_test.py SIMULATOR IMAGE GDB WORK_DIR [fault|semihosting]

With `fault` gdb plants a store to flash in the tick handler: the bus fault parks the processor
in FaultISR, the stop is a SIGSEGV that gdb unwinds back into the handler and main, and
`monitor cause` says what happened. With `semihosting` the image is one that exits through a
semihosting call: gdb hears its status, and so does the simulator's caller. The whole gdb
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
    ("set var *(unsigned short *)$pc = 0x6008", []),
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


def main():
    simulator, image, gdb, work = sys.argv[1:5]
    mode = sys.argv[5] if len(sys.argv) > 5 else "clock"
    session = {"clock": SESSION, "fault": FAULT_SESSION, "semihosting": SEMIHOSTING_SESSION}[mode]
    os.makedirs(work, exist_ok=True)
    uart = os.path.join(work, "uart0.bin")
    extra = ["--semihosting"] if mode == "semihosting" else []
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
        if mode == "clock":
            # Detached, the clock runs on: its output keeps growing.
            if not grows(uart) or sim.poll() is not None:
                failures.append("after detach the simulator stopped running")
            failures += check_uart(uart)
    finally:
        sim.terminate()
        sim.wait(timeout=10)
    for failure in failures:
        print("FAILED:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
