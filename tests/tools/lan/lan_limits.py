"""The LAN gateway against hostile and careless clients, through its network interface only (raw
ONC RPC over TCP, raw sockets, 127.0.0.x): connection limits, announced records that never come,
descriptors of finished connections, descriptor and thread exhaustion (resource limits set on the
running gateway), enum values from the wire, waits of a client that leaves, and what clients can
write into the log. Every case ends by checking that the gateway still answers a well-behaved
client with its descriptors and memory back near their baseline. Each case starts a gateway of
its own (no rpcbind: a fixed core port) and stops it with SIGTERM, expecting a prompt clean exit.

Usage: /usr/bin/python3 lan_limits.py <lbpmx-lan> <work folder>
"""
import os
import resource
import signal
import socket
import struct
import subprocess
import sys
import time
import traceback

HOST = "127.0.0.1"
DEVICE_CORE, DEVICE_ASYNC, DEVICE_INTR = 0x0607AF, 0x0607B0, 0x0607B1
NULLPROC, CREATE_LINK, DEVICE_WRITE, DEVICE_READ, DEVICE_LOCK = 0, 10, 11, 12, 18
DEVICE_UNLOCK, DEVICE_ENABLE_SRQ, CREATE_INTR_CHAN = 19, 20, 25
WAITLOCK, END = 0x01, 0x08
PARAMETER_ERROR, DEVICE_LOCKED = 5, 11
LAST_FRAGMENT = 0x80000000
FOREVER = 0xFFFFFFFF
STARTED = []  # gateways of this run: killed should the run fail, their logs shown


def step(text):
    print("  " + text, flush=True)


def poll(condition, seconds=10, what="condition"):
    """Polls `condition` until it holds or the deadline passes (then fails)."""
    deadline = time.monotonic() + seconds
    while not condition():
        assert time.monotonic() < deadline, "timed out waiting for " + what
        time.sleep(0.02)


def free_ports(count):
    for base in range(30011, 60000, 89):
        held = []
        try:
            for i in range(count):
                s = socket.socket()
                held.append(s)
                s.bind((HOST, base + i))
            return base
        except OSError:
            pass
        finally:
            for s in held:
                s.close()
    raise AssertionError("no free ports")


def connect(port, source="127.0.0.1"):
    s = socket.socket()
    s.settimeout(10)
    s.bind((source, 0))
    s.connect((HOST, port))
    return s


class Rpc:
    """One ONC RPC connection: calls with null credentials, replies read whole."""

    def __init__(self, port, source="127.0.0.1", prog=DEVICE_CORE):
        self.sock = connect(port, source)
        self.prog = prog
        self.xid = 0

    def send(self, proc, args=b""):
        self.xid += 1
        body = struct.pack(">10I", self.xid, 0, 2, self.prog, 1, proc, 0, 0, 0, 0) + args
        self.sock.sendall(struct.pack(">I", LAST_FRAGMENT | len(body)) + body)

    def receive(self):
        record = b""
        while True:
            mark = struct.unpack(">I", self.recv_exact(4))[0]
            record += self.recv_exact(mark & ~LAST_FRAGMENT)
            if mark & LAST_FRAGMENT:
                break
        xid, direction, stat, _, _, accept = struct.unpack(">6I", record[:24])
        assert (xid, direction, stat, accept) == (self.xid, 1, 0, 0), record[:24]
        return record[24:]

    def recv_exact(self, n):
        data = b""
        while len(data) < n:
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                raise ConnectionError("closed by the gateway")
            data += chunk
        return data

    def call(self, proc, args=b""):
        self.send(proc, args)
        return self.receive()

    def error_of(self, proc, args=b""):
        return struct.unpack(">i", self.call(proc, args)[:4])[0]

    def create_link(self, device="inst0"):
        name = device.encode()
        args = struct.pack(">iiII", 1, 0, 0, len(name)) + name + b"\0" * (-len(name) % 4)
        error, lid, abort_port, _ = struct.unpack(">iiII", self.call(CREATE_LINK, args)[:16])
        assert error == 0, error
        return lid, abort_port

    def lock_args(self, lid, flags=0, timeout=0):
        return struct.pack(">iiI", lid, flags, timeout)

    def write_args(self, lid, data, flags=END, lock_timeout=0):
        return struct.pack(">iIIiI", lid, 5000, lock_timeout, flags, len(data)) + data + b"\0" * (-len(data) % 4)

    def query(self, lid, command):
        assert self.error_of(DEVICE_WRITE, self.write_args(lid, command)) == 0
        reply = self.call(DEVICE_READ, struct.pack(">iIIIii", lid, 4096, 5000, 0, 0, 0))
        error, _, size = struct.unpack(">iiI", reply[:12])
        assert error == 0, error
        return reply[12:12 + size]

    def close(self):
        self.sock.close()


class Gateway:
    def __init__(self, program, work, name, *flags):
        self.log_path = os.path.join(work, name + ".log")
        if os.path.exists(self.log_path):
            os.remove(self.log_path)
        self.core = free_ports(3)  # then the raw sockets of the two sensors
        self.socket_port = self.core + 1
        self.process = subprocess.Popen(
            # No web pages: the default HTTP port may be another program's on this machine.
            [program, "--no-register", "--no-hislip", "--vxi11-port", str(self.core), "--socket-port",
             str(self.socket_port), "--http-port", "0", "--log", self.log_path, *flags], stdin=subprocess.DEVNULL)
        STARTED.append(self)
        poll(lambda: "serving" in self.log() or self.process.poll() is not None, 60, "the gateway to start")
        assert self.process.poll() is None, "the gateway did not start:\n" + self.log()
        rpc = Rpc(self.core)
        _, self.abort = rpc.create_link()
        rpc.close()
        self.ping()
        self.fds, self.rss = self.fd_count(), self.rss_kib()
        # ThreadSanitizer keeps memory per thread that ever ran: memory is not judged there.
        self.judge_memory = "libtsan" not in self.maps()

    def log(self):
        try:
            with open(self.log_path, "rb") as f:
                return f.read().decode("latin-1")
        except FileNotFoundError:
            return ""

    def alive(self):
        assert self.process.poll() is None, "the gateway died (%s):\n%s" % (self.process.returncode, self.log()[-3000:])

    def fd_count(self):
        return len(os.listdir("/proc/%d/fd" % self.process.pid))

    def rss_kib(self):
        with open("/proc/%d/status" % self.process.pid) as f:
            return int(next(line for line in f if line.startswith("VmRSS:")).split()[1])

    def cpu_seconds(self):
        with open("/proc/%d/stat" % self.process.pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def maps(self):
        with open("/proc/%d/maps" % self.process.pid) as f:
            return f.read()

    def sanitized(self):
        return "libasan" in self.maps() or "libtsan" in self.maps()

    def ping(self):
        """A well-behaved client: a VXI-11 query and a raw-socket query."""
        rpc = Rpc(self.core)
        lid, _ = rpc.create_link()
        assert rpc.query(lid, b"*IDN?\n").startswith(b"Marlowe&Tenby")
        rpc.close()
        with connect(self.socket_port) as s:
            s.sendall(b"*OPC?\n")
            assert s.recv(100) == b"1\n"

    def settled(self):
        """The gateway answers, and its descriptors and memory come back near their baseline."""
        self.alive()
        # Connections the test just closed count against the limits until the gateway sees them end.
        self.descriptors_back()
        self.ping()
        self.descriptors_back()
        rss = self.rss_kib()
        assert rss < self.rss + 24 * 1024 or not self.judge_memory, "memory grew from %d KiB to %d KiB" % (self.rss, rss)

    def descriptors_back(self, seconds=10):
        poll(lambda: self.fd_count() <= self.fds + 2, seconds,
             "descriptors back near %d (now %d)" % (self.fds, self.fd_count()))

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        try:
            rc = self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            raise AssertionError("no exit within 10 s of SIGTERM:\n" + self.log()[-3000:])
        assert rc == 0, "exit code %d:\n%s" % (rc, self.log()[-3000:])


def closed_by_gateway(s):
    """True when the gateway closed `s` (checked without waiting)."""
    s.setblocking(False)
    try:
        return s.recv(4096) == b""
    except BlockingIOError:
        return False
    except ConnectionResetError:
        return True
    finally:
        s.setblocking(True)


def connection_limits(program, work):
    g = Gateway(program, work, "limits", "--max-connections", "40", "--max-client-connections", "30",
                "--max-links", "64")
    silent = []
    try:
        # Records announced at their largest and never sent: the gateway keeps no memory for them.
        announce = struct.pack(">I", LAST_FRAGMENT | 1052672)
        for source in ("127.0.0.1",) * 34 + ("127.0.0.2",) * 14:
            s = connect(g.core, source)
            s.sendall(announce)
            silent.append(s)
        poll(lambda: sum(closed_by_gateway(s) for s in silent) == 8, 10, "8 connections refused")
        assert [closed_by_gateway(s) for s in silent].count(False) == 40
        with connect(g.socket_port, "127.0.0.3") as s:  # the raw socket says why
            assert s.recv(100) == b"ERROR: connection limit reached\n"
        log = g.log()
        assert "vxi11: refused 127.0.0.1 (30 connections open from that client, the limit)" in log, log
        assert "vxi11: refused 127.0.0.2 (40 connections open, the limit)" in log, log
        assert "socket inst0: refused 127.0.0.3 (40 connections open, the limit)" in log, log
        rss = g.rss_kib()
        assert rss < g.rss + 32 * 1024 or not g.judge_memory, "40 announced records grew the gateway from %d to %d KiB" % (g.rss, rss)
        for s in silent:
            s.close()
        silent = []
        g.settled()
        step("connections are limited in total and per client; announced records take no memory")
    finally:
        for s in silent:
            s.close()
        g.stop()


def finished_connections_reaped(program, work):
    g = Gateway(program, work, "reaped", "--max-connections", "150", "--max-client-connections", "150")
    try:
        clients = []
        for _ in range(100):
            rpc = Rpc(g.abort, prog=DEVICE_ASYNC)
            assert rpc.call(NULLPROC) == b""
            clients.append(rpc)
        assert g.fd_count() >= g.fds + 90
        for rpc in clients:
            rpc.close()
        # Nothing else connects: the descriptors must go without a next accept (a hundred threads
        # end first, slowly under a sanitizer).
        g.descriptors_back(30)
        g.settled()
        step("descriptors of finished connections are freed at once")
    finally:
        g.stop()


def descriptor_exhaustion(program, work):
    g = Gateway(program, work, "fds", "--max-connections", "200", "--max-client-connections", "200")
    clients = []
    try:
        soft, hard = resource.prlimit(g.process.pid, resource.RLIMIT_NOFILE)
        resource.prlimit(g.process.pid, resource.RLIMIT_NOFILE, (g.fd_count() + 12, hard))
        for _ in range(20):  # beyond the limit: the rest waits in the listen backlog
            clients.append(connect(g.core))
        poll(lambda: "vxi11: cannot accept connections (Too many open files)" in g.log(), 10, "the shortage logged")
        before = g.cpu_seconds()
        start = time.monotonic()
        while time.monotonic() - start < 0.5:  # a measurement window, not a synchronisation
            time.sleep(0.05)
        spent = g.cpu_seconds() - before
        assert spent < 0.2, "the gateway used %.2f s of processor in 0.5 s of exhaustion" % spent
        for s in clients:
            s.close()
        clients = []
        resource.prlimit(g.process.pid, resource.RLIMIT_NOFILE, (soft, hard))
        g.settled()
        poll(lambda: "vxi11: accepting connections again" in g.log(), 30, "recovery logged")
        # One line per pause, not per attempt (a pause may end briefly whenever a descriptor is freed).
        assert g.log().count("cannot accept connections") <= 5, g.log()
        step("descriptor exhaustion pauses accepting without a spin; the gateway recovers")
    finally:
        for s in clients:
            s.close()
        g.stop()


def thread_exhaustion(program, work):
    g = Gateway(program, work, "threads", "--max-connections", "200", "--max-client-connections", "200")
    clients = []
    try:
        if g.sanitized():
            step("thread exhaustion not checked (a sanitizer's shadow memory needs an unlimited address space)")
            return
        with open("/proc/%d/status" % g.process.pid) as f:
            size = int(next(line for line in f if line.startswith("VmSize:")).split()[1]) * 1024
        resource.prlimit(g.process.pid, resource.RLIMIT_AS, (size + 48 * 1048576, resource.RLIM_INFINITY))
        refused = 0
        for _ in range(40):
            rpc = Rpc(g.core)
            clients.append(rpc)
            try:
                rpc.call(NULLPROC)
            except (ConnectionError, OSError):
                refused += 1
            g.alive()
        assert refused > 0, "40 threads started within 48 MiB of address space"
        assert "(cannot start a thread: " in g.log(), g.log()[-2000:]
        for rpc in clients:
            rpc.close()
        clients = []
        resource.prlimit(g.process.pid, resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
        g.settled()
        step("a connection whose thread cannot start is refused; the gateway goes on")
    finally:
        for rpc in clients:
            rpc.close()
        g.stop()


def wire_values_checked(g):
    rpc = Rpc(g.core)
    for family in (2, 0x7FFFFFFF, -1):
        args = struct.pack(">IIIIi", 0x7F000001, 1, DEVICE_INTR, 1, family)
        assert rpc.error_of(CREATE_INTR_CHAN, args) == PARAMETER_ERROR
    # An interrupt channel to a host other than the client's own is refused (never connected).
    args = struct.pack(">IIIIi", 0x0A000001, 1, DEVICE_INTR, 1, 0)
    assert rpc.error_of(CREATE_INTR_CHAN, args) == PARAMETER_ERROR
    rpc.close()
    g.settled()
    step("out-of-range enum values and other hosts' interrupt channels are refused as parameter errors")


def waits_end_with_their_client(g):
    for waiting in ("lock", "write"):
        rpc = Rpc(g.core)
        a, _ = rpc.create_link()
        b, _ = rpc.create_link()
        assert rpc.error_of(DEVICE_LOCK, rpc.lock_args(a)) == 0
        other = Rpc(g.core)
        c, _ = other.create_link()
        assert other.error_of(DEVICE_LOCK, other.lock_args(c)) == DEVICE_LOCKED
        if waiting == "lock":
            rpc.send(DEVICE_LOCK, rpc.lock_args(b, WAITLOCK, FOREVER))
        else:
            rpc.send(DEVICE_WRITE, rpc.write_args(b, b"*CLS\n", END | WAITLOCK, FOREVER))
        rpc.close()  # link A (holding the lock) and link B (waiting for it) are both this client's
        poll(lambda: other.error_of(DEVICE_LOCK, other.lock_args(c)) == 0, 30, "inst0 unlocked")
        assert other.error_of(DEVICE_UNLOCK, struct.pack(">i", c)) == 0
        other.close()
    g.settled()
    step("a client that leaves while it waits for its own lock frees both its links")


def log_stays_clean(g):
    with connect(g.socket_port) as s:
        s.sendall(b"BOGUS\r<a forged line>\x1b[2J\x07\n" + b"X" * 65000 + b"\n*OPC?\n")
        assert s.recv(100) == b"1\n"
    # A sensor locked by another client refuses 2,000 lines; the log takes a few.
    lines_before = g.log().count("\n")
    rpc = Rpc(g.core)
    lid, _ = rpc.create_link()
    assert rpc.error_of(DEVICE_LOCK, rpc.lock_args(lid)) == 0
    with connect(g.socket_port) as s:
        # No query among the refused lines: the unlock may overtake the gateway's reading of them.
        s.sendall(b"*CLS\n" * 2000)
        poll(lambda: "suppressed" in g.log(), 20, "refused lines suppressed")
        assert rpc.error_of(DEVICE_UNLOCK, struct.pack(">i", lid)) == 0
        # The lines read after the unlock (up to all but the first few) go to the sensor first.
        s.settimeout(60)
        s.sendall(b"*OPC?\n")
        assert s.recv(100) == b"1\n"
    # Service requests to an interrupt channel nobody listens on.
    closed = socket.socket()
    closed.bind((HOST, 0))
    port = closed.getsockname()[1]
    closed.close()
    assert rpc.error_of(CREATE_INTR_CHAN, struct.pack(">IIIIi", 0x7F000001, port, DEVICE_INTR, 1, 0)) == 0
    handle = b"h"
    assert rpc.error_of(DEVICE_ENABLE_SRQ, struct.pack(">iiI", lid, 1, 1) + handle + b"\0\0\0") == 0
    for _ in range(30):
        assert rpc.error_of(DEVICE_WRITE, rpc.write_args(lid, b"INIT\n")) == 0
        rpc.call(DEVICE_READ, struct.pack(">iIIIii", lid, 4096, 5000, 0, 0, 0))
    poll(lambda: g.log().count("unreachable") >= 10, 10, "service requests logged")
    rpc.close()
    g.settled()
    log = g.log()
    assert log.count("\n") - lines_before < 60, "the log grew by %d lines" % (log.count("\n") - lines_before)
    assert log.count("unreachable") <= 11, log[-3000:]
    assert all(c in "\n" or " " <= c < "\x7f" for c in log), "control characters in the log"
    assert '"BOGUS\\x0D<a forged line>\\x1B[2J\\x07" failed' in log, log[-3000:]
    assert "XXX... (65000 bytes)\" failed" in log and max(len(line) for line in log.split("\n")) < 400
    step("client text is logged escaped and cut; repeated lines are suppressed")


def main(program, work):
    signal.alarm(240)  # a hang fails the test instead of stalling the test command
    connection_limits(program, work)
    finished_connections_reaped(program, work)
    descriptor_exhaustion(program, work)
    thread_exhaustion(program, work)
    g = Gateway(program, work, "wire")
    try:
        wire_values_checked(g)
        waits_end_with_their_client(g)
        log_stays_clean(g)
        # A client still waiting for its own lock does not hold up a stop.
        rpc = Rpc(g.core)
        a, _ = rpc.create_link()
        b, _ = rpc.create_link()
        assert rpc.error_of(DEVICE_LOCK, rpc.lock_args(a)) == 0
        rpc.send(DEVICE_LOCK, rpc.lock_args(b, WAITLOCK, FOREVER))
        g.stop()
        rpc.close()
        step("SIGTERM ends the gateway while a client waits for a lock")
    finally:
        if g.process.poll() is None:
            g.stop()


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: lan_limits.py <lbpmx-lan> <work folder>")
    try:
        main(sys.argv[1], sys.argv[2])
    except (AssertionError, ConnectionError, OSError) as e:
        print("FAILED: %s: %s" % (type(e).__name__, e), flush=True)
        traceback.print_exc(file=sys.stdout)
        if STARTED:
            print("--- the last gateway's log:\n" + STARTED[-1].log()[-3000:], flush=True)
        sys.exit(1)
    finally:
        for gateway in STARTED:
            if gateway.process.poll() is None:
                gateway.process.kill()
    print("LAN gateway limits passed")
