"""Many clients on one sensor at once, over every protocol the gateway speaks, none with a lock
unless it asks for one: every client gets its own answers, none is lost and none times out.

The simulated sensors answer per-client queries from a scenario file (CLIENTk:ECHO? answers
"s.k" on sensor s), so an answer that reaches the wrong client, or a client's answer shifted by
one, shows. The clients: VXI-11 links of this test's own RPC client (waitlock set) and of pyvisa-py
(which knows nothing of the gateway: only its port lookup is pointed at the test's gateway, which
is not registered with rpcbind), raw sockets, HiSLIP sessions of this test's own minimal client, an
open sensor page (its SSE stream), a client that holds a VISA lock now and then over VXI-11 and one
that holds the HiSLIP lock (AsyncLock) now and then: while either holds its lock, no other client's
query sent after the grant is answered before the release. Then: a VXI-11 client that queries and
never reads holds the others up until its I/O time-out lapses (not shorter, not longer), a HiSLIP
client that never reads its socket holds no one up (its answer is sent unasked and waits in its
socket for it), and one that queries and vanishes holds no one up. Each case runs against a gateway
of its own and stops it with SIGTERM.

Usage: /usr/bin/python3 lan_sharing.py <lbpmx-lan> <work folder>
"""
import json
import os
import signal
import socket
import struct
import sys
import threading
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lan_limits as lan  # noqa: E402  (its RPC client and gateway runner)
from lan_hislip_limits import message as hislip_message  # noqa: E402  (a HiSLIP header and payload)
from lan_hislip_limits import receive as hislip_receive  # noqa: E402

import pyvisa  # noqa: E402
from pyvisa import constants as visa_constants  # noqa: E402
from pyvisa_py.protocols import rpc as pyvisa_rpc  # noqa: E402

WAITLOCK, END = 0x01, 0x08
IO_TIMEOUT_ERROR = 15
LOCK_TIMEOUT_MS = 10000
IO_TIMEOUT_MS = 10000
POWER = {0: -20.0, 1: -30.0}
SERIAL = {0: "100000", 1: "100001"}
IDN = {0: "Marlowe&Tenby,PMX-M01,100000,1.20", 1: "Marlowe&Tenby,PMX-M10,100001,1.20"}
MAX_CLIENT = 12
LOCK_HOLD_S = 0.25  # how long the lock holder keeps its lock each time
# A bound on the whole run from its operation count: generous (sanitizer builds, a shared
# machine), it catches a stall of seconds per query, not slowness.
SECONDS_PER_QUERY = 0.03
SECONDS_FIXED = 30


def scenario(path):
    """Two sensors, each answering CLIENTk:ECHO? with "s.k" and CLIENTk:WHO? with "who s.k"."""
    lines = ["delays: {acknowledge: 0, measurement: 1}", "sensors:"]
    for s in (0, 1):
        lines += ["  - type: %s" % ("PMX-M01" if s == 0 else "PMX-M10"), '    serial: "%s"' % SERIAL[s],
                  "    power: %s" % POWER[s], "    answers:"]
        for k in range(1, MAX_CLIENT + 1):
            lines.append('      - {pattern: "client%d:echo?", answer: "%d.%d"}' % (k, s, k))
            lines.append('      - {pattern: "client%d:who?", answer: "who %d.%d"}' % (k, s, k))
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


class PortMap:
    """Stands in for pyvisa-py's rpcbind lookup: every program is at the test gateway's core port."""
    port = 0

    def __init__(self, host, open_timeout=5000):
        pass

    def get_port(self, mapping):
        return PortMap.port

    def close(self):
        pass


pyvisa_rpc.TCPPortMapperClient = PortMap


def rounds(sensor, k, count):
    """The queries of client k, with the answer each expects: (messages, check)."""
    def power(text):
        try:
            return abs(float(text) - POWER[sensor]) < 1e-6
        except ValueError:
            return False

    kinds = [
        (["CLIENT%d:ECHO?" % k], lambda text: text == "%d.%d" % (sensor, k)),
        (["*IDN?"], lambda text: text == IDN[sensor]),
        (["CLIENT%d:WHO?" % k], lambda text: text == "who %d.%d" % (sensor, k)),
        (["MEAS?"], power),
        (["CLIENT%d:ECHO?" % k], lambda text: text == "%d.%d" % (sensor, k)),
        (["INIT", "FETC?"], power),  # a measurement started, then fetched by a later message
        (["*OPC?"], lambda text: text == "1"),
        (["INIT;FETC?"], power),
    ]
    return [kinds[i % len(kinds)] for i in range(count)]


class Outcome:
    def __init__(self):
        self.lock = threading.Lock()
        self.wrong = []  # (client, query, answer)
        self.errors = []  # (client, query, what)
        self.done = {}  # client -> queries answered
        self.refused = 0  # pyvisa-py writes refused by another client's lock (told so, retried)
        self.answered = []  # (client, sent, answered): monotonic times of every right answer
        self.holds = []  # (lock holder, granted, released): from its grant to its release request

    def add(self, field, item):
        with self.lock:
            getattr(self, field).append(item)


class RpcClient:
    """This test's own VXI-11 client: waits for locks (waitlock) and for its turn."""

    def __init__(self, core, device):
        self.rpc = lan.Rpc(core)
        self.lid, _ = self.rpc.create_link(device)

    def write(self, text, io_timeout=IO_TIMEOUT_MS, flags=END | WAITLOCK):
        data = text.encode() + b"\n"
        args = struct.pack(">iIIiI", self.lid, io_timeout, LOCK_TIMEOUT_MS, flags, len(data))
        return self.rpc.error_of(lan.DEVICE_WRITE, args + data + b"\0" * (-len(data) % 4))

    def read(self):
        reply = self.rpc.call(lan.DEVICE_READ,
                              struct.pack(">iIIIii", self.lid, 65536, IO_TIMEOUT_MS, LOCK_TIMEOUT_MS, WAITLOCK, 0))
        error, _, size = struct.unpack(">iiI", reply[:12])
        return error, reply[12:12 + size].decode("latin-1").strip()

    def lock(self):
        LOCKER.take()
        return self.rpc.error_of(lan.DEVICE_LOCK, self.rpc.lock_args(self.lid, WAITLOCK, LOCK_TIMEOUT_MS))

    def unlock(self):
        error = self.rpc.error_of(lan.DEVICE_UNLOCK, struct.pack(">i", self.lid))
        LOCKER.give()
        return error

    def query(self, messages):
        for message in messages:
            error = self.write(message)
            if error:
                return None, "write error %d" % error
        error, answer = self.read()
        return (answer, None) if error == 0 else (None, "read error %d" % error)

    def close(self):
        self.rpc.close()


class LockState:
    """What the lock-holding clients are doing, as the other clients may see it: `epoch` counts
    their lock and unlock calls, `held` counts those from before they ask for the lock until their
    release returned."""

    def __init__(self):
        self.mutex = threading.Lock()
        self.epoch = 0
        self.held = 0

    def take(self):
        with self.mutex:
            self.held += 1
            self.epoch += 1

    def give(self):
        with self.mutex:
            self.epoch += 1
            self.held -= 1

    def now(self):
        with self.mutex:
            return self.epoch, self.held


LOCKER = LockState()


class PyvisaClient:
    def __init__(self, core, device):
        PortMap.port = core
        self.rm = pyvisa.ResourceManager("@py")
        self.res = self.rm.open_resource("TCPIP::127.0.0.1::%s::INSTR" % device)
        self.res.timeout = IO_TIMEOUT_MS
        self.refused = 0

    def write(self, message):
        # pyvisa-py writes without waitlock, so another client's lock refuses its write (error 11,
        # which pyvisa-py reports as VI_ERROR_IO): such a refusal is retried, counted, and only
        # accepted while the lock holder held its lock or was taking or giving it back.
        while True:
            before = LOCKER.now()
            try:
                self.res.write(message)
                return
            except pyvisa.errors.VisaIOError as e:
                after = LOCKER.now()
                if e.error_code not in (visa_constants.StatusCode.error_resource_locked,
                                        visa_constants.StatusCode.error_io):
                    raise
                if not (before[1] or after[1] or before[0] != after[0]):
                    raise
                self.refused += 1
                time.sleep(0.01)  # a client's retry pace against a lock held elsewhere

    def query(self, messages):
        try:
            for message in messages:
                self.write(message)
            return self.res.read().strip(), None
        except pyvisa.errors.VisaIOError as e:
            return None, str(e)

    def close(self):
        self.res.close()
        self.rm.close()


class SocketClient:
    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), 10)
        self.sock.settimeout(IO_TIMEOUT_MS / 1000)
        self.lines = self.sock.makefile("rb")

    def query(self, messages):
        try:
            self.sock.sendall("".join(m + "\n" for m in messages).encode())
            line = self.lines.readline()
        except OSError as e:
            return None, repr(e)
        return (line.decode("latin-1").strip(), None) if line.endswith(b"\n") else (None, "no answer line")

    def close(self):
        self.sock.close()


class HislipClient:
    """A minimal HiSLIP client: a session (Initialize on the synchronous channel, AsyncInitialize on
    the asynchronous one naming its session id), each message one DataEnd numbered from 0xffffff00
    in steps of 2, and a reply read up to its DataEnd, every piece of it carrying the id of the
    message that ended the request (synchronized mode). AsyncLock takes and gives back the
    exclusive lock."""
    INITIALIZE, INITIALIZE_RESPONSE, LOCK, LOCK_RESPONSE, DATA, DATA_END = 0, 1, 4, 5, 6, 7
    ASYNC_INITIALIZE, ASYNC_INITIALIZE_RESPONSE, SERVICE_REQUEST, LOCK_INFO, LOCK_INFO_RESPONSE = 17, 18, 20, 24, 25

    def __init__(self, port, sensor):
        # Its writes wait up to 10 s for another client's lock: a reply later than that and a
        # margin is a time-out.
        self.sync = socket.create_connection(("127.0.0.1", port), 10)
        self.sync.settimeout(IO_TIMEOUT_MS / 1000 + 5)
        self.sync.sendall(hislip_message(self.INITIALIZE, 0, 0x01000000 | 0x5a5a, b"hislip%d" % sensor))
        kind, _, parameter, _ = hislip_receive(self.sync)
        assert kind == self.INITIALIZE_RESPONSE, kind
        self.asynchronous = socket.create_connection(("127.0.0.1", port), 10)
        self.asynchronous.settimeout(LOCK_TIMEOUT_MS / 1000 + 5)
        self.asynchronous.sendall(hislip_message(self.ASYNC_INITIALIZE, 0, parameter & 0xFFFF))
        assert hislip_receive(self.asynchronous)[0] == self.ASYNC_INITIALIZE_RESPONSE
        self.next_id = 0xFFFFFF00
        self.last_id = None
        self.delivered = 0  # RMT-delivered: the previous reply's end was taken

    def send(self, messages):
        for text in messages:
            self.last_id, self.next_id = self.next_id, (self.next_id + 2) & 0xFFFFFFFF
            self.sync.sendall(hislip_message(self.DATA_END, self.delivered, self.last_id, text.encode() + b"\n"))
            self.delivered = 0

    def reply(self):
        answer = b""
        while True:
            kind, control, parameter, payload = hislip_receive(self.sync)
            if kind not in (self.DATA, self.DATA_END) or control != 0 or parameter != self.last_id:
                return None, "unexpected message %d (control %d, id %#x, %r) awaiting the reply to %#x" % (
                    kind, control, parameter, payload[:80], self.last_id)
            answer += payload
            if kind == self.DATA_END:
                self.delivered = 1
                return answer.decode("latin-1").strip(), None

    def query(self, messages):
        try:
            self.send(messages)
            return self.reply()
        except OSError as e:
            return None, repr(e)

    def answer(self):
        """The answer on the asynchronous channel, past the sensor's service requests (sent unasked
        whenever it requests service, e.g. when a measurement a client started is done)."""
        while True:
            reply = hislip_receive(self.asynchronous)
            if reply[0] != self.SERVICE_REQUEST:
                return reply

    def lock(self):
        """Asks for the exclusive lock (waiting for it up to the lock time-out): True when granted."""
        LOCKER.take()
        self.asynchronous.sendall(hislip_message(self.LOCK, 1, LOCK_TIMEOUT_MS))
        kind, control, _, _ = self.answer()
        if (kind, control) != (self.LOCK_RESPONSE, 1):
            LOCKER.give()
            return False
        self.asynchronous.sendall(hislip_message(self.LOCK_INFO))
        info = self.answer()[:3]
        assert info == (self.LOCK_INFO_RESPONSE, 1, 1), "lock info while holding it: %s" % (info,)
        return True

    def unlock(self):
        """Gives the lock back once its last message is through: True when it was released."""
        self.asynchronous.sendall(hislip_message(self.LOCK, 0, self.last_id or 0))
        kind, control, _, _ = self.answer()
        LOCKER.give()
        return (kind, control) == (self.LOCK_RESPONSE, 1)

    def close(self):
        self.sync.close()
        self.asynchronous.close()


def run_queries(client, name, plan, outcome):
    answered = 0
    for messages, check in plan:
        answered += ask(client, name, messages, check, outcome)
    with outcome.lock:
        outcome.done[name] = answered


def ask(client, name, messages, check, outcome):
    """One query; 1 when its answer is the right one, else 0 with the fault recorded."""
    sent = time.monotonic()
    try:
        answer, error = client.query(messages)
    except (AssertionError, OSError, ValueError, struct.error) as e:  # a broken reply
        answer, error = None, repr(e)
    if error is not None:
        outcome.add("errors", (name, messages, error))
    elif not check(answer):
        outcome.add("wrong", (name, messages, answer))
    else:
        outcome.add("answered", (name, sent, time.monotonic()))
        return 1
    return 0


def hold_locks(client, name, plan, outcome, others_done):
    """The lock holder: until the other clients are done (and at least its own plan through), it
    holds the lock for LOCK_HOLD_S of queries, then makes 20 queries without it."""
    answered = 0
    queries = iter(plan * 1000)
    hislip = isinstance(client, HislipClient)
    try:
        while not others_done() or answered < len(plan):
            if client.lock() != hislip:  # granted: True over HiSLIP, error 0 over VXI-11
                outcome.add("errors", (name, "lock", "refused"))
                break
            since = time.monotonic()
            while time.monotonic() - since < LOCK_HOLD_S:  # how long the lock is held, not a synchronisation
                answered += ask(client, name, *next(queries), outcome)
            releasing = time.monotonic()
            if client.unlock() != hislip:
                outcome.add("errors", (name, "unlock", "refused"))
                break
            outcome.add("holds", (name, since, releasing))
            for _ in range(20):
                answered += ask(client, name, *next(queries), outcome)
    except (AssertionError, OSError) as e:  # a broken lock answer
        outcome.add("errors", (name, "lock", repr(e)))
    if outcome.errors:
        client.close()  # gives back a lock it may hold, so that the others end in time
    with outcome.lock:
        outcome.done[name] = answered


def stream_reader(http_port, sensor, stop, seen):
    """The sensor page's live stream: every reading must be the sensor's own power."""
    s = socket.create_connection(("127.0.0.1", http_port), 10)
    s.settimeout(2)
    s.sendall(b"GET /api/sensors/inst%d/stream HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" % sensor)
    buffer = b""
    try:
        while not stop.is_set():
            try:
                chunk = s.recv(65536)
            except socket.timeout:
                continue
            if not chunk:
                break
            buffer += chunk
            *lines, buffer = buffer.split(b"\n")
            for line in lines:
                if line.startswith(b"data: "):
                    data = json.loads(line[6:])
                    if "power" in data:
                        seen["powers"].append(data["power"])
                    if "state" in data:
                        seen["states"].add(data["state"])
    finally:
        s.close()


def start_gateway(program, work, name):
    http = socket.socket()
    http.bind((lan.HOST, 0))
    http_port = http.getsockname()[1]
    http.close()
    # The harness takes the first three ports of the same free run (VXI-11, two raw sockets) and
    # starts its gateways without HiSLIP: this one serves it on the fourth.
    hislip_port = lan.free_ports(4) + 3
    g = lan.Gateway(program, work, name, "--http-port", str(http_port), "--hislip-port", str(hislip_port),
                    "--max-links", "16")
    g.http_port = http_port
    g.hislip_port = hislip_port
    return g


def mixed(g, layout, count, what):
    """Runs `layout` ([(sensor, kind)], kind one of rpc, pyvisa, socket, hislip, locker, hislocker,
    stream) at once."""
    outcome = Outcome()
    clients, threads, queriers, streams = [], [], [], []
    stop = threading.Event()
    start = threading.Barrier(sum(1 for _, kind in layout if kind != "stream") + 1)
    others = sum(1 for _, kind in layout if kind not in ("stream", "locker", "hislocker"))
    try:
        for k, (sensor, kind) in enumerate(layout, 1):
            name = "%s%d@inst%d" % (kind, k, sensor)
            if kind == "stream":
                seen = {"powers": [], "states": set(), "sensor": sensor}
                streams.append(seen)
                threads.append(threading.Thread(target=stream_reader, args=(g.http_port, sensor, stop, seen)))
                continue
            device = "inst%d" % sensor
            client = (PyvisaClient(g.core, device) if kind == "pyvisa" else
                      SocketClient(g.socket_port + sensor) if kind == "socket" else
                      HislipClient(g.hislip_port, sensor) if kind in ("hislip", "hislocker") else
                      RpcClient(g.core, device))
            clients.append(client)
            plan = rounds(sensor, k, count)
            if kind in ("locker", "hislocker"):
                def body(client=client, name=name, plan=plan):
                    start.wait(30)
                    hold_locks(client, name, plan, outcome, lambda: len(outcome.done) >= others)
            else:
                def body(client=client, name=name, plan=plan):
                    start.wait(30)
                    run_queries(client, name, plan, outcome)

            queriers.append(threading.Thread(target=body))
            threads.append(queriers[-1])
        for t in threads:
            t.start()
        began = time.monotonic()
        start.wait(30)
        queries = count * sum(1 for _, kind in layout if kind != "stream")
        bound = SECONDS_FIXED + SECONDS_PER_QUERY * queries
        for t in queriers:
            t.join(max(0.0, began + bound - time.monotonic()))
        elapsed = time.monotonic() - began
        assert not any(t.is_alive() for t in queriers), "clients still running after %.0f s" % elapsed
        stop.set()
        for t in threads:
            t.join(10)
        assert not any(t.is_alive() for t in threads), "a page's stream did not end"
        g.alive()
        assert not outcome.wrong, "answers of another client or sensor: %s (and %d failed: %s)" % (
            outcome.wrong[:10], len(outcome.errors), outcome.errors[:5])
        assert not outcome.errors, "lost or failed queries: %s" % outcome.errors[:10]
        expected = {("%s%d@inst%d" % (kind, k, sensor)): count
                    for k, (sensor, kind) in enumerate(layout, 1) if kind != "stream"}
        lockers = [name for name in expected if name.startswith(("locker", "hislocker"))]
        for name in lockers:  # the lock holder goes on until the others are done
            assert outcome.done.get(name, 0) >= count, outcome.done
            outcome.done[name] = count
        assert outcome.done == expected, outcome.done
        # A lock keeps every other client out: no query sent after its grant is answered before
        # its release was asked for.
        through = [(holder, name, sent, done) for holder, granted, released in outcome.holds
                   for name, sent, done in outcome.answered
                   if name != holder and granted < sent and done < released]
        assert not through, "answered through another client's lock (holder, client, sent, answered): %s" % through[:5]
        assert not lockers or outcome.holds, "no lock was ever held"
        for seen in streams:
            assert seen["powers"], "the sensor page got no reading"
            assert all(p == POWER[seen["sensor"]] for p in seen["powers"]), \
                "the sensor page got another client's answer: %s" % sorted(set(seen["powers"]))
            assert seen["states"] <= {"ok", "locked"}, seen["states"]
        refused = sum(c.refused for c in clients if isinstance(c, PyvisaClient))
        holds = ", %d lock holds that kept the others out" % len(outcome.holds) if lockers else ""
        lan.step("%s: %d queries answered in %.1f s, each to the client that asked%s (pyvisa-py told "
                 "\"locked\" %d times)" % (what, queries, elapsed, holds, refused))
    finally:
        stop.set()
        for c in clients:
            try:
                c.close()
            except Exception:  # noqa: BLE001  (closing after a failure)
                pass


def many_clients_on_one_sensor(program, work):
    g = start_gateway(program, work, "sharing-one")
    try:
        layout = [(0, "rpc"), (0, "rpc"), (0, "pyvisa"), (0, "socket"), (0, "socket"), (0, "hislip"),
                  (0, "hislip"), (0, "stream"), (0, "locker"), (0, "hislocker")]
        mixed(g, layout, 300, "10 clients on one sensor (3 VXI-11, 2 raw sockets, 2 HiSLIP, a page, a VXI-11 "
              "and a HiSLIP lock holder)")
    finally:
        g.stop()


def two_sensors_at_once(program, work):
    g = start_gateway(program, work, "sharing-two")
    try:
        layout = [(s, kind) for s in (0, 1) for kind in ("pyvisa", "pyvisa", "rpc", "socket", "hislip", "stream")]
        mixed(g, layout, 150, "two sensors at once, 5 clients (2 of them pyvisa-py, 1 HiSLIP) and a page each")
    finally:
        g.stop()


def held_up_by_a_client_that_never_reads(program, work):
    g = start_gateway(program, work, "sharing-unread")
    try:
        silent = RpcClient(g.core, "inst0")
        mark_ms = 3000
        assert silent.write("*IDN?", mark_ms, END) == 0
        written = time.monotonic()
        # A VXI-11 client whose own I/O time-out ends first is told so (error 15), not left hanging.
        hasty = RpcClient(g.core, "inst0")
        assert hasty.write("*OPC?", 500, END) == IO_TIMEOUT_ERROR
        assert time.monotonic() - written < mark_ms / 1000
        # A raw socket's query is served once the silent client's mark lapses: not before.
        other = SocketClient(g.socket_port)
        answer, error = other.query(["CLIENT2:ECHO?"])
        waited = time.monotonic() - written
        assert (answer, error) == ("0.2", None), (answer, error)
        assert mark_ms / 1000 - 0.1 <= waited < mark_ms / 1000 + 3, "served after %.2f s" % waited
        for c in (silent, hasty, other):
            c.close()
        lan.step("a client that queries and never reads holds the others up until its I/O time-out "
                 "lapses (%.1f s of %.1f s), a shorter waiter gets error 15" % (waited, mark_ms / 1000))

        # A HiSLIP client that queries and never reads its socket: the gateway sends a query's
        # answer unasked, and a short one fits in the socket's buffers, so the session's turn ends
        # when the answer is sent, not when (if ever) the client takes it. The others are served
        # at once: well before the 2 s the gateway would keep the turn for an answer still to come,
        # and before a VXI-11 client's mark like the one above. When it reads at last, the answer
        # waiting there is its own.
        quiet = HislipClient(g.hislip_port, 0)
        quiet.send(["CLIENT4:ECHO?"])
        asked = time.monotonic()
        other = SocketClient(g.socket_port)
        answer, error = other.query(["CLIENT5:ECHO?"])
        waited = time.monotonic() - asked
        assert (answer, error) == ("0.5", None), (answer, error)
        assert waited < 1.5, "served %.2f s after a HiSLIP client that does not read asked" % waited
        assert quiet.reply() == ("0.4", None)
        for c in (quiet, other):
            c.close()
        lan.step("a HiSLIP client that queries and never reads its socket holds no one up (served after "
                 "%.2f s); its answer waits for it in its socket" % waited)

        vanishing = RpcClient(g.core, "inst0")
        assert vanishing.write("*IDN?", 10000, END) == 0
        vanishing.close()
        gone = time.monotonic()
        other = SocketClient(g.socket_port)
        answer, error = other.query(["CLIENT3:ECHO?"])
        waited = time.monotonic() - gone
        assert (answer, error) == ("0.3", None), (answer, error)
        assert waited < 3, "served %.2f s after the asking client vanished" % waited
        other.close()
        lan.step("a client that queries and vanishes holds no one up (served after %.2f s)" % waited)
        g.settled()
    finally:
        g.stop()


def main(program, work):
    signal.alarm(600)  # a hang fails the test instead of stalling the test command
    path = os.path.join(work, "sharing.yaml")
    scenario(path)
    os.environ["PMXSIM_CONFIG"] = path
    os.environ.pop("PMXSIM_DEVICES", None)
    held_up_by_a_client_that_never_reads(program, work)
    many_clients_on_one_sensor(program, work)
    two_sensors_at_once(program, work)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: lan_sharing.py <lbpmx-lan> <work folder>")
    try:
        main(sys.argv[1], sys.argv[2])
    except (AssertionError, ConnectionError, OSError) as e:
        print("FAILED: %s: %s" % (type(e).__name__, e), flush=True)
        traceback.print_exc(file=sys.stdout)
        if lan.STARTED:
            print("--- the last gateway's log:\n" + lan.STARTED[-1].log()[-3000:], flush=True)
        sys.exit(1)
    finally:
        for gateway in lan.STARTED:
            if gateway.process.poll() is None:
                gateway.process.kill()
    print("LAN gateway sharing passed")
