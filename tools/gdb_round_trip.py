#!/usr/bin/env python3
"""Round-trip times of the simulator's GDB server: gdb-multiarch's own commands (stepi, a
memory read, a print), each the time of 1000 in one batch session less that of an empty
session; and bare packets (s, m, g) from a client on the socket, 1000 each.

    tools/gdb_round_trip.py [SIMULATOR] [IMAGE]
"""
import socket
import subprocess
import sys
import tempfile
import time

SIMULATOR = sys.argv[1] if len(sys.argv) > 1 else "build/host/sim/pendravine-sim"
IMAGE = sys.argv[2] if len(sys.argv) > 2 else "build/firmware/firmware/pendravine.elf"
COUNT = 1000


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def start_simulator():
    port = free_port()
    sim = subprocess.Popen([SIMULATOR, IMAGE, "--gdb", str(port), "--gdb-wait", "--output", "/dev/null"],
                           stderr=subprocess.PIPE, text=True)
    sim.stderr.readline()  # listening
    return sim, port


def gdb_session(command, count):
    sim, port = start_simulator()
    with tempfile.NamedTemporaryFile("w", suffix=".gdb") as script:
        script.write("set pagination off\nbreak ButtonsPoll\ncontinue\ndelete\n")
        script.write((command + "\n") * count + "kill\n")
        script.flush()
        start = time.monotonic()
        subprocess.run(["gdb-multiarch", "-q", "-nx", "-batch", "-ex", f"target remote :{port}", "-x", script.name,
                        IMAGE], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
        elapsed = time.monotonic() - start
    sim.wait(timeout=10)
    return elapsed


def frame(payload):
    return f"${payload}#{sum(payload.encode()) & 0xFF:02x}".encode()


def packets():
    sim, port = start_simulator()
    client = socket.create_connection(("127.0.0.1", port))
    client.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def ask(payload):
        client.sendall(frame(payload))
        reply = b""
        while b"#" not in reply or len(reply) < reply.index(b"#") + 3:
            reply += client.recv(4096)

    ask("QStartNoAckMode")
    for payload in ("s", "m20000104,4", "g"):
        start = time.monotonic()
        for _ in range(COUNT):
            ask(payload)
        print(f"packet {payload:14} {(time.monotonic() - start) / COUNT * 1e6:8.1f} us a round trip")
    client.sendall(frame("k"))
    sim.wait(timeout=10)


def main():
    for command in ("stepi", "x/1xw 0x20000104", "x/1xw 0x4000C018", "p cOne"):
        empty = min(gdb_session(command, 0) for _ in range(3))
        full = min(gdb_session(command, COUNT) for _ in range(3))
        print(f"gdb {command:18} {(full - empty) / COUNT * 1e3:8.3f} ms a command")
    packets()


if __name__ == "__main__":
    main()
