"""End-to-end cases of the LAN gateway beyond tests/lan_pyvisa.py: raw-socket queries of several
clients at once, answers read in pieces, a raw socket whose sensor was unplugged and plugged
back, and a write the sensor never acknowledges. Run by scripts/checks/lan.sh against its running gateway (max-links 6, sensors 100000 and
100001), after lan_pyvisa.py.

Usage: /usr/bin/python3 lan_faults.py <socket base port> <control folder>
"""
import os
import signal
import socket
import sys
import threading
import time

import pyvisa
from pyvisa_py.protocols import vxi11

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from lan_pyvisa import MAX_LINKS, links_free  # noqa: E402  (the checks before these, same gateway)

HOST = "127.0.0.1"
REQCNT, CHR, END = 1, 2, 4
TERMCHRSET = 0x80
OUT_OF_RESOURCES = 9
IO_TIMEOUT = 15
IDN0 = b"Marlowe&Tenby,PMX-M01,100000,1.20"
FOREVER = 0xFFFFFFFF
LONGEST_WRITE = 10  # seconds: the gateway's bound on a write's wait for the sensor


def step(text):
    print("  " + text, flush=True)


def sim(control, command):
    with open(control + "/ctl", "w") as ctl:
        ctl.write(command + "\n")
    with open(control + "/ack") as ack:
        answer = ack.readline().strip()
    assert answer == "0", (command, answer)


def socket_queries_at_once(base):
    queries = [(b"*IDN?\n", IDN0 + b"\n"), (b"SYST:VERS?\n", b"1999.0\n"), (b"*TST?\n", b"0\n"),
               (b"*OPC?\n", b"1\n")]
    bad = []
    start = threading.Barrier(len(queries))

    def client(k):
        query, expected = queries[k]
        with socket.create_connection((HOST, base), 10) as s:
            s.settimeout(10)
            lines = s.makefile("rb")
            start.wait(10)
            for i in range(25):
                s.sendall(query)
                try:
                    line = lines.readline()
                except OSError as e:
                    line = repr(e).encode()
                if line != expected:
                    bad.append((k, i, line))
                    return

    threads = [threading.Thread(target=client, args=(k,)) for k in range(len(queries))]
    for t in threads:
        t.start()
    for t in threads:
        t.join(120)
    assert not bad and not any(t.is_alive() for t in threads), bad
    step("four socket clients querying one sensor at once each got their own answers")


def answers_in_pieces(rm):
    c = vxi11.CoreClient(HOST)
    try:
        error, link, _, _ = c.create_link(5, 0, 0, "inst0")
        assert error == 0, error
        assert c.device_write(link, 5000, 0, 8, b"*IDN?\n")[0] == 0
        assert c.device_read(link, 8, 5000, 0, 0, 0) == (0, REQCNT, IDN0[:8])
        assert c.device_read(link, 8, 5000, 0, TERMCHRSET, ord(",")) == (0, CHR, IDN0[8:14])
        assert c.device_read(link, 1000, 5000, 0, 0, 0) == (0, END, IDN0[14:])
        # What is left of an answer is dropped by the next write and by a clear.
        assert c.device_write(link, 5000, 0, 8, b"*IDN?\n")[0] == 0
        assert c.device_read(link, 4, 5000, 0, 0, 0)[:2] == (0, REQCNT)
        assert c.device_write(link, 5000, 0, 8, b"*TST?\n")[0] == 0
        assert c.device_read(link, 100, 5000, 0, 0, 0) == (0, END, b"0")
        assert c.device_write(link, 5000, 0, 8, b"*IDN?\n")[0] == 0
        assert c.device_read(link, 4, 5000, 0, 0, 0)[:2] == (0, REQCNT)
        assert c.device_clear(link, 0, 0, 5000) == 0
        assert c.device_read(link, 100, 300, 0, 0, 0)[0] == IO_TIMEOUT
        c.destroy_link(link)
    finally:
        c.close()
    inst = rm.open_resource("TCPIP::%s::inst0::INSTR" % HOST)
    inst.timeout = 5000
    inst.write_termination = "\n"
    inst.chunk_size = 1024
    for command in ("FUNC TRACE", "TRAC:POIN 1024", "format real,32", "INIT"):
        inst.write(command)
    trace = inst.query_binary_values("FETC?", datatype="f", is_big_endian=False)
    assert len(trace) == 1024, len(trace)
    inst.write("format ascii")
    inst.write("FUNC POWER")
    inst.close()
    step("answers larger than the request are read in pieces (REQCNT, CHR, END)")


def writes_joined_until_end(rm):
    c = vxi11.CoreClient(HOST)
    try:
        error, link, _, _ = c.create_link(5, 0, 0, "inst0")
        assert error == 0, error
        # Pieces without END are one message with the piece that carries END.
        assert c.device_write(link, 5000, 0, 0, b"*ID") == (0, 3)
        assert c.device_write(link, 5000, 0, 0, b"N") == (0, 1)
        assert c.device_write(link, 5000, 0, 8, b"?\n") == (0, 2)
        assert c.device_read(link, 1000, 5000, 0, 0, 0) == (0, END, IDN0)
        # A line feed ends a message too, and a read ends one that is still open.
        assert c.device_write(link, 5000, 0, 0, b"*IDN?\n") == (0, 6)
        assert c.device_read(link, 1000, 5000, 0, 0, 0) == (0, END, IDN0)
        # An empty piece with END ends nothing more (its message went with its line feed).
        assert c.device_write(link, 5000, 0, 0, b"*OPC?\n") == (0, 6)
        assert c.device_write(link, 5000, 0, 8, b"") == (0, 0)
        assert c.device_read(link, 1000, 5000, 0, 0, 0) == (0, END, b"1")
        assert c.device_write(link, 5000, 0, 0, b"*OPC?") == (0, 5)
        assert c.device_read(link, 1000, 5000, 0, 0, 0) == (0, END, b"1")
        # A clear drops what was written of a message.
        assert c.device_write(link, 5000, 0, 0, b"*ID") == (0, 3)
        assert c.device_clear(link, 0, 0, 5000) == 0
        assert c.device_write(link, 5000, 0, 8, b"*OPC?\n") == (0, 6)
        assert c.device_read(link, 1000, 5000, 0, 0, 0) == (0, END, b"1")
        # Pieces are kept up to 1 MiB per link; beyond, the write fails and they are dropped.
        for _ in range(4):
            assert c.device_write(link, 5000, 0, 0, b"x" * 262144) == (0, 262144)
        assert c.device_write(link, 5000, 0, 0, b"y")[0] == OUT_OF_RESOURCES
        assert c.device_write(link, 5000, 0, 8, b"*OPC?\n") == (0, 6)
        assert c.device_read(link, 1000, 5000, 0, 0, 0) == (0, END, b"1")
        assert c.device_write(link, 5000, 0, 0, b"*ID") == (0, 3)
        assert c.destroy_link(link) == 0
    finally:
        c.close()
    # pyvisa-py sends a message longer than 1024 bytes in one call without END.
    inst = rm.open_resource("TCPIP::%s::inst0::INSTR" % HOST)
    inst.timeout = 5000
    for termination in ("\n", ""):
        inst.write_termination = termination
        assert inst.query("*CLS;" * 300 + "*IDN?") == IDN0.decode()
    inst.close()
    step("pieces of a message written without END reach the sensor as one message")


def replugged_socket(base, control):
    old = socket.create_connection((HOST, base + 1), 10)
    old.settimeout(10)
    old.sendall(b"*IDN?\n")
    assert old.recv(100).startswith(b"Marlowe&Tenby,PMX-M10,100001")
    sim(control, "detach 100001")
    sim(control, "attach PMX-M10 100001")
    old.sendall(b"*IDN?\n")
    try:
        assert old.recv(100) == b"", "a dead session's connection stayed open"
    except ConnectionResetError:
        pass
    old.close()
    with socket.create_connection((HOST, base + 1), 10) as again:
        again.settimeout(10)
        again.sendall(b"*IDN?\n")
        assert again.recv(100).startswith(b"Marlowe&Tenby,PMX-M10,100001")
    step("a socket whose sensor was replugged is closed; a new one works")


def socket_link_limit(base):
    links_free("inst0")
    clients = []
    try:
        for k in range(MAX_LINKS + 1):
            s = socket.create_connection((HOST, base), 10)
            s.settimeout(10)
            clients.append(s)
            s.sendall(b"*OPC?\n")
            answer = s.recv(100)
            assert answer == (b"1\n" if k < MAX_LINKS else b"ERROR: link limit reached\n"), (k, answer)
    finally:
        for s in clients:
            s.close()
    links_free("inst0")
    step("a socket beyond the link limit is told so")


def unacknowledged_write(control):
    c = vxi11.CoreClient(HOST)
    error, link, _, _ = c.create_link(5, 0, 0, "inst0")
    assert error == 0, error
    sim(control, "autoack 0")
    try:
        started = time.monotonic()
        # Without an acknowledgement the write succeeds once the gateway's bound has passed,
        # however long the client said it would wait.
        assert c.device_write(link, FOREVER, 0, 8, b"*CLS\n")[0] == 0
        elapsed = time.monotonic() - started
        assert LONGEST_WRITE - 1 <= elapsed <= LONGEST_WRITE + 5, elapsed
    finally:
        sim(control, "autoack 1")
    assert c.destroy_link(link) == 0
    c.close()
    step("a write with an infinite I/O timeout that is never acknowledged ends after the gateway's bound")


def main(base, control):
    signal.alarm(200)  # a hang fails the test instead of stalling the test command
    rm = pyvisa.ResourceManager("@py")
    try:
        socket_queries_at_once(base)
        socket_link_limit(base)
        answers_in_pieces(rm)
        writes_joined_until_end(rm)
        replugged_socket(base, control)
        unacknowledged_write(control)
    finally:
        rm.close()


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: lan_faults.py <socket base port> <control folder>")
    try:
        main(int(sys.argv[1]), sys.argv[2])
    except (AssertionError, pyvisa.errors.VisaIOError) as e:
        print("FAILED: %s: %s" % (type(e).__name__, e), flush=True)
        sys.exit(1)
    print("LAN gateway fault cases passed")
