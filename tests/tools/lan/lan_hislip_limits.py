"""The gateway's HiSLIP server against hostile clients, through its network interface only: a bad
prologue, a payload length of 2^63, messages on the wrong channel, data before the asynchronous
channel, asynchronous channels naming sessions that do not exist or are bound already, 200
synchronous channels that never open their asynchronous one, a client that never reads its
replies and one that sends a byte at a time. A good HiSLIP client is served meanwhile, and at the
end the gateway's descriptors, threads and memory are back near their baseline.

Usage: /usr/bin/python3 lan_hislip_limits.py <lbpmx-lan> <work folder>
"""
import os
import socket
import struct
import sys
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lan_limits  # noqa: E402  (the gateway harness: start, baseline, stop)
from lan_limits import HOST, STARTED, poll, step  # noqa: E402

INITIALIZE, INITIALIZE_RESPONSE, FATAL, ERROR = 0, 1, 2, 3
LOCK, DATA_END, ASYNC_INITIALIZE, ASYNC_INITIALIZE_RESPONSE = 4, 7, 17, 18
FIRST_ID = 0xFFFFFF00
UNPAIRED = 200
ASYNC_DEADLINE_S = 5  # the gateway's wait for an asynchronous channel


def message(kind, control=0, parameter=0, payload=b"", length=None):
    return b"HS" + struct.pack(">BBIQ", kind, control, parameter, len(payload) if length is None else length) + payload


def receive(s):
    header = recv_exact(s, 16)
    assert header[:2] == b"HS", header
    kind, control, parameter, length = struct.unpack(">BBIQ", header[2:])
    return kind, control, parameter, recv_exact(s, length)


def recv_exact(s, n):
    data = b""
    while len(data) < n:
        chunk = s.recv(n - len(data))
        if not chunk:
            raise ConnectionError("closed by the gateway")
        data += chunk
    return data


def connect(port):
    s = socket.create_connection((HOST, port), timeout=10)
    return s


def open_sync(port, sub_address=b"hislip0"):
    s = connect(port)
    s.sendall(message(INITIALIZE, 0, 0x01000000, sub_address))
    kind, _, parameter, _ = receive(s)
    assert kind == INITIALIZE_RESPONSE, kind
    return s, parameter & 0xFFFF


def session(port):
    sync, session_id = open_sync(port)
    asynchronous = connect(port)
    asynchronous.sendall(message(ASYNC_INITIALIZE, 0, session_id))
    assert receive(asynchronous)[0] == ASYNC_INITIALIZE_RESPONSE
    return sync, asynchronous, session_id


def query(sync, text=b"*IDN?\n"):
    sync.sendall(message(DATA_END, 0, FIRST_ID, text))
    reply = b""
    while True:
        kind, _, _, payload = receive(sync)
        assert kind in (6, DATA_END), kind
        reply += payload
        if kind == DATA_END:
            return reply


def served(port):
    sync, asynchronous, _ = session(port)
    try:
        assert query(sync).startswith(b"Marlowe&Tenby"), "no answer"
    finally:
        sync.close()
        asynchronous.close()


def fatal_then_closed(s, code):
    kind, control, _, _ = receive(s)
    assert (kind, control) == (FATAL, code), (kind, control)
    poll(lambda: lan_limits.closed_by_gateway(s), 10, "the channel closed")


def threads(g):
    with open("/proc/%d/status" % g.process.pid) as f:
        return int(next(line for line in f if line.startswith("Threads:")).split()[1])


def main(program, work):
    lan_limits.signal.alarm(240)
    # The harness takes the first three ports of the same free run (VXI-11, two raw sockets).
    port = lan_limits.free_ports(4) + 3
    g = lan_limits.Gateway(program, work, "hislip", "--hislip-port", str(port), "--max-links", "250",
                           "--max-connections", "300", "--max-client-connections", "300")
    try:
        served(port)
        # AddressSanitizer keeps what 200 threads freed in its quarantine: memory is judged natively.
        g.judge_memory = g.judge_memory and not g.sanitized()
        base_threads = threads(g)
        g.fds, g.rss = g.fd_count(), g.rss_kib()

        for _ in range(20):
            with connect(port) as s:
                s.sendall(b"XX" + message(INITIALIZE, 0, 0x01000000, b"hislip0")[2:])
                fatal_then_closed(s, 1)
        sync, asynchronous, session_id = session(port)
        sync.sendall(message(DATA_END, 0, FIRST_ID, b"", 1 << 63))
        assert receive(sync)[:2] == (ERROR, 4)
        for _ in range(16):
            sync.sendall(b"\0" * 65536)  # read away, never held
        served(port)
        sync.close()
        asynchronous.close()
        step("bad prologues and a 2^63-byte payload: fatal error 1 and error 4, a good client served")

        sync, asynchronous, session_id = session(port)
        sync.sendall(message(LOCK, 1, 0))
        assert receive(sync)[:2] == (ERROR, 1)
        asynchronous.sendall(message(DATA_END, 0, FIRST_ID, b"*IDN?\n"))
        assert receive(asynchronous)[:2] == (ERROR, 1)
        with connect(port) as bound:
            bound.sendall(message(ASYNC_INITIALIZE, 0, session_id))
            fatal_then_closed(bound, 3)
        with connect(port) as unknown:
            unknown.sendall(message(ASYNC_INITIALIZE, 0, session_id ^ 0x5555))
            fatal_then_closed(unknown, 3)
        assert query(sync).startswith(b"Marlowe&Tenby")
        sync.close()
        asynchronous.close()
        for _ in range(20):
            s, _ = open_sync(port)
            s.sendall(message(DATA_END, 0, FIRST_ID, b"*IDN?\n"))
            fatal_then_closed(s, 2)
            s.close()
        step("wrong channels, bound and unknown session ids, data before the asynchronous channel")

        unpaired = [open_sync(port, b"hislip1")[0] for _ in range(UNPAIRED)]
        served(port)
        start = time.monotonic()
        for s in unpaired:
            poll(lambda: lan_limits.closed_by_gateway(s), ASYNC_DEADLINE_S + 10, "an unpaired channel closed")
            s.close()
        assert time.monotonic() - start < ASYNC_DEADLINE_S + 10
        step("%d synchronous channels without an asynchronous one closed after the deadline" % UNPAIRED)

        deaf, deaf_async, _ = session(port)
        for _ in range(2000):
            deaf.sendall(message(DATA_END, 0, FIRST_ID, b"*IDN?\n"))
        served(port)
        slow, slow_async, _ = session(port)
        for byte in message(DATA_END, 0, FIRST_ID, b"*IDN?\n"):
            slow.sendall(bytes([byte]))
            time.sleep(0.02)  # the slow client's own pace, not a synchronisation
        served(port)
        kind, _, _, reply = receive(slow)
        assert kind == DATA_END and reply.startswith(b"Marlowe&Tenby"), reply
        for s in (deaf, deaf_async, slow, slow_async):
            s.close()
        step("a client that never reads and one that sends a byte at a time hold up no one")

        g.settled()
        served(port)
        poll(lambda: threads(g) <= base_threads + 2, 15, "threads back near %d (now %d)" % (base_threads, threads(g)))
        step("descriptors, threads and memory back near their baseline")
        g.stop()
    finally:
        if g.process.poll() is None:
            g.stop()


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: lan_hislip_limits.py <lbpmx-lan> <work folder>")
    try:
        main(sys.argv[1], sys.argv[2])
    except (AssertionError, ConnectionError, OSError) as e:
        print("FAILED: %s: %s" % (type(e).__name__, e), flush=True)
        traceback.print_exc(file=sys.stdout)
        if STARTED:
            print("--- the gateway's log:\n" + STARTED[-1].log()[-3000:], flush=True)
        sys.exit(1)
    finally:
        for gateway in STARTED:
            if gateway.process.poll() is None:
                gateway.process.kill()
    print("HiSLIP limits passed")
