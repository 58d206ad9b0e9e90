#!/usr/bin/env python3
"""pendravine-sim --web against plain clients on raw sockets, as a hostile page, a stalled one
or one that goes away would talk to it: requests whose Host is not a loopback name and
WebSocket upgrades whose Origin is not the page's own are refused; an oversized message closes
its socket; a page that stops reading costs the run dropped updates, counted in --stats, not
memory; a page closed while it holds a button down and the board paused leaves neither so.

    refusals_test.py SIMULATOR IMAGE
"""
import base64
import json
import os
import re
import signal
import socket
import struct
import subprocess
import sys
import time

SIMULATOR, IMAGE = sys.argv[1:3]
RUN = "10000s"  # of virtual time, as fast as it goes
failures = []


def check(condition, what):
    print(("ok      " if condition else "FAILED  ") + what)
    if not condition:
        failures.append(what)


def start(*arguments):
    process = subprocess.Popen([SIMULATOR, IMAGE, "--web", "0", "--output", "/dev/null", "--stats", *arguments],
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    line = process.stderr.readline()
    match = re.search(r"board page on http://127\.0\.0\.1:(\d+)/", line)
    if not match:
        process.kill()
        sys.exit("the simulator printed no address: " + line + process.stderr.read())
    return process, int(match.group(1))


def finish(process):
    process.send_signal(signal.SIGTERM)
    _, errors = process.communicate(timeout=60)
    return process.returncode, errors


def exchange(port, request, receive_buffer=None):
    """Sends a request as written; returns the open socket and the response's head."""
    connection = socket.socket()
    if receive_buffer:
        connection.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
    connection.settimeout(10)
    connection.connect(("127.0.0.1", port))
    connection.sendall(request.encode())
    head = b""
    while b"\r\n\r\n" not in head:
        chunk = connection.recv(1)
        if not chunk:
            break
        head += chunk
    return connection, head.decode(errors="replace")


def status_of(head):
    match = re.match(r"HTTP/1\.1 (\d{3})", head)
    return int(match.group(1)) if match else None


def get(port, host):
    host_line = f"Host: {host}\r\n" if host is not None else ""
    connection, head = exchange(port, f"GET / HTTP/1.1\r\n{host_line}Connection: close\r\n\r\n")
    connection.close()
    return status_of(head)


def upgrade(port, host, origin, receive_buffer=None):
    key = base64.b64encode(os.urandom(16)).decode()
    origin_line = f"Origin: {origin}\r\n" if origin is not None else ""
    request = (f"GET /ws HTTP/1.1\r\nHost: {host}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               f"Sec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n{origin_line}\r\n")
    connection, head = exchange(port, request, receive_buffer)
    return connection, status_of(head)


def frame(payload, opcode=0x1):
    """One masked client frame, as RFC 6455 has a client send it."""
    mask = os.urandom(4)
    length = len(payload)
    if length < 126:
        header = struct.pack("!BB", 0x80 | opcode, 0x80 | length)
    else:
        header = struct.pack("!BBH", 0x80 | opcode, 0x80 | 126, length)
    return header + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload))


def closed_by_server(connection):
    """True once the server closes the socket or sends a close frame (opcode 8)."""
    deadline = time.monotonic() + 10
    data = b""
    while time.monotonic() < deadline:
        try:
            chunk = connection.recv(65536)
        except (ConnectionResetError, socket.timeout):
            return True
        if not chunk:
            return True
        data += chunk
        while len(data) >= 2:
            opcode, length = data[0] & 0x0F, data[1] & 0x7F
            start = 2 + (2 if length == 126 else 8 if length == 127 else 0)
            if len(data) < start:
                break
            if length >= 126:
                length = int.from_bytes(data[2:start], "big")
            if opcode == 0x8:
                return True
            if len(data) < start + length:
                break
            data = data[start + length:]
    return False


def read_message(connection):
    """The next text message from the server, whole (it sends each in one unmasked frame)."""
    def take(count):
        data = b""
        while len(data) < count:
            chunk = connection.recv(count - len(data))
            if not chunk:
                raise EOFError("the server closed the socket")
            data += chunk
        return data
    opcode, length = take(2)
    length &= 0x7F
    if length == 126:
        length = int.from_bytes(take(2), "big")
    elif length == 127:
        length = int.from_bytes(take(8), "big")
    payload = take(length)
    return json.loads(payload) if (opcode & 0x0F) == 0x1 else None


def page_gone():
    process, port = start("--until", "120s")
    own = f"127.0.0.1:{port}"
    holder, _ = upgrade(port, own, f"http://{own}")
    check(read_message(holder)["levels"]["SW1"], "SW1 reads released before the page works it")
    holder.sendall(frame(b"down SW1") + frame(b"pause"))
    while not (message := read_message(holder)) or not message.get("paused"):
        pass
    holder.close()
    time.sleep(0.5)
    watcher, _ = upgrade(port, own, f"http://{own}")
    state = read_message(watcher)
    check(state["levels"]["SW1"] and not state["paused"], f"a page gone lets go of SW1 and the board: {state}")
    watcher.close()
    finish(process)


def refusals():
    process, port = start("--until", "120s")
    own = f"127.0.0.1:{port}"
    # (what, Host header or None, expected status)
    for what, host, expected in [
        ("own address", own, 200),
        ("localhost", f"localhost:{port}", 200),
        ("a rebound DNS name", f"evil.example:{port}", 403),
        ("a name that only starts like loopback", f"127.0.0.1.evil.example:{port}", 403),
        ("a name that only ends like it", f"evil-localhost:{port}", 403),
        ("no Host at all", None, 403),
    ]:
        status = get(port, host)
        check(status == expected, f"GET / with Host {host!r} ({what}): {status}, expected {expected}")

    # (what, Host, Origin or None, expected status)
    for what, host, origin, expected in [
        ("another site", own, "http://evil.example", 403),
        ("no Origin", own, None, 403),
        ("the same address on another port", own, "http://127.0.0.1:1", 403),
        ("the page's https twin", own, f"https://{own}", 403),
        ("a foreign Host with a matching Origin", f"evil.example:{port}", f"http://evil.example:{port}", 403),
        ("the page's own", own, f"http://{own}", 101),
        ("the page's own by name", f"localhost:{port}", f"http://localhost:{port}", 101),
    ]:
        connection, status = upgrade(port, host, origin)
        connection.close()
        check(status == expected, f"WebSocket upgrade with Origin {origin!r} ({what}): {status}, expected {expected}")

    connection, status = upgrade(port, own, f"http://{own}")
    connection.sendall(frame(b"x" * 5000))
    check(status == 101 and closed_by_server(connection), "a 5000-byte message closes the page's socket")
    connection.close()

    code, errors = finish(process)
    check(code == 0, f"the run ends as asked (exit {code})")
    refused = re.search(r"(\d+) refused;", errors)
    check(refused is not None and int(refused.group(1)) >= 9, "--stats counts the refused requests: " +
          (refused.group(0) if refused else errors))


def peak_memory(errors):
    memory = re.search(r"peak memory\s+([\d.]+) MiB", errors)
    return float(memory.group(1)) if memory else None


def stalled_page():
    # A page that reads nothing, with the receive window kept small, on a board as fast as it
    # goes; beside it the same run with no page, for the memory a run takes anyway.
    alone = subprocess.run([SIMULATOR, IMAGE, "--until", RUN, "--output", "/dev/null", "--stats"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, timeout=400).stderr
    process, port = start("--until", RUN)
    connection, status = upgrade(port, f"127.0.0.1:{port}", f"http://127.0.0.1:{port}", receive_buffer=4096)
    check(status == 101, f"the stalled page's socket opens ({status})")
    connection.sendall(frame(b"pace max"))
    _, errors = process.communicate(timeout=400)
    connection.close()
    print(errors)
    check(process.returncode == 0, f"the run with a stalled page ends at its time (exit {process.returncode})")
    dropped = re.search(r"(\d+) \((\d+) bytes\) dropped for pages behind", errors)
    check(dropped is not None and int(dropped.group(1)) > 0, "the stalled page's missed updates are counted")
    stalled, unwatched = peak_memory(errors), peak_memory(alone)
    check(stalled is not None and unwatched is not None and stalled < unwatched + 8,
          f"memory stays flat: {stalled} MiB with the stalled page, {unwatched} MiB with none")


refusals()
page_gone()
stalled_page()
if failures:
    sys.exit(f"{len(failures)} failed")
