"""The LAN gateway on IPv4 and IPv6 loopback at once, through its network interface only: started
with --bind 127.0.0.1,::1 it answers a raw-socket query, a HiSLIP query, HTTP (resource strings
and the identification document naming [::1]) and a VXI-11 query on ::1, and refuses an interrupt
channel an IPv6 client cannot name; --allow ::1 admits ::1 and refuses 127.0.0.1 and
--allow 127.0.0.0/8 the reverse; a bad --bind exits with status 2 and says why. Each gateway is
its own (no rpcbind: a fixed core port) and is stopped with SIGTERM, expecting a clean exit.
Skipped, saying so, on a machine without IPv6 loopback.

Usage: /usr/bin/python3 lan_ipv6.py <lbpmx-lan> <work folder>
"""
import http.client
import json
import os
import signal
import socket
import struct
import subprocess
import sys
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lan_limits  # noqa: E402  (the RPC client and the polling helpers)
from lan_hislip_limits import (ASYNC_INITIALIZE, ASYNC_INITIALIZE_RESPONSE, INITIALIZE,  # noqa: E402
                               INITIALIZE_RESPONSE, message, query, receive)
from lan_limits import CREATE_INTR_CHAN, DEVICE_INTR, PARAMETER_ERROR, poll, step  # noqa: E402

V4, V6 = "127.0.0.1", "::1"
IDN = b"Marlowe&Tenby,PMX-M01,100000,1.20"
STARTED = []  # gateways of this run: killed should the run fail, their logs shown


def ipv6_loopback():
    try:
        with socket.socket(socket.AF_INET6) as s:
            s.bind((V6, 0))
        return True
    except OSError:
        return False


def free_ports(count):
    """`count` consecutive ports free on both loopback addresses."""
    for base in range(31013, 60000, 83):
        held = []
        try:
            for i in range(count):
                for family, host in ((socket.AF_INET, V4), (socket.AF_INET6, V6)):
                    s = socket.socket(family)
                    held.append(s)
                    s.bind((host, base + i))
            return base
        except OSError:
            pass
        finally:
            for s in held:
                s.close()
    raise AssertionError("no free ports")


def connect(host, port):
    return socket.create_connection((host, port), timeout=10)


class Rpc(lan_limits.Rpc):
    """The limits test's ONC RPC client, to either loopback address."""

    def __init__(self, host, port):  # pylint: disable=super-init-not-called
        self.sock = connect(host, port)
        self.prog = lan_limits.DEVICE_CORE
        self.xid = 0


class Gateway:
    def __init__(self, program, work, name, *flags):
        self.log_path = os.path.join(work, name + ".log")
        if os.path.exists(self.log_path):
            os.remove(self.log_path)
        base = free_ports(5)
        self.core, self.socket_port, self.hislip, self.http = base, base + 1, base + 3, base + 4
        self.process = subprocess.Popen(
            [program, "--no-register", "--no-mdns", "--vxi11-port", str(self.core), "--socket-port",
             str(self.socket_port), "--hislip-port", str(self.hislip), "--http-port", str(self.http), "--log",
             self.log_path, *flags], stdin=subprocess.DEVNULL)
        STARTED.append(self)
        poll(lambda: "serving" in self.log() or self.process.poll() is not None, 60, "the gateway to start")
        assert self.process.poll() is None, "the gateway did not start:\n" + self.log()

    def log(self):
        try:
            with open(self.log_path, "rb") as f:
                return f.read().decode("latin-1")
        except FileNotFoundError:
            return ""

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        try:
            rc = self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            raise AssertionError("no exit within 10 s of SIGTERM:\n" + self.log()[-3000:])
        assert rc == 0, "exit code %d:\n%s" % (rc, self.log()[-3000:])


def socket_answer(host, port):
    """The raw socket's answer to *IDN?, or None when the gateway closed the connection at once."""
    with connect(host, port) as s:
        s.sendall(b"*IDN?\n")
        answer = b""
        try:
            while not answer.endswith(b"\n"):
                chunk = s.recv(200)
                if not chunk:
                    break
                answer += chunk
        except ConnectionResetError:
            pass
        return answer.rstrip(b"\n") or None


def hislip_answer(host, port):
    sync = connect(host, port)
    asynchronous = connect(host, port)
    try:
        sync.sendall(message(INITIALIZE, 0, 0x01000000, b"hislip0"))
        kind, _, parameter, _ = receive(sync)
        assert kind == INITIALIZE_RESPONSE, kind
        asynchronous.sendall(message(ASYNC_INITIALIZE, 0, parameter & 0xFFFF))
        assert receive(asynchronous)[0] == ASYNC_INITIALIZE_RESPONSE
        return query(sync).rstrip(b"\n")
    finally:
        sync.close()
        asynchronous.close()


def http_get(host, port, path):
    # http.client names an IPv6 host in brackets in the Host header, as browsers do.
    connection = http.client.HTTPConnection(host, port, timeout=10)
    try:
        connection.request("GET", path)
        reply = connection.getresponse()
        assert reply.status == 200, (path, reply.status)
        return reply.read().decode()
    finally:
        connection.close()


def both_addresses(program, work):
    g = Gateway(program, work, "ipv6", "--bind", "127.0.0.1,::1")
    try:
        log = g.log()
        for listener in ("raw socket of inst0 (100000) on 127.0.0.1:%d, [::1]:%d" % (g.socket_port, g.socket_port),
                         "HiSLIP on 127.0.0.1:%d, [::1]:%d" % (g.hislip, g.hislip),
                         "web pages on http://127.0.0.1:%d/, http://[::1]:%d/" % (g.http, g.http),
                         "VXI-11 core channel on 127.0.0.1:%d, [::1]:%d" % (g.core, g.core)):
            assert listener in log, "no line %r in the log:\n%s" % (listener, log)
        for host in (V6, V4):
            assert socket_answer(host, g.socket_port) == IDN, host
            assert hislip_answer(host, g.hislip) == IDN, host
        step("raw socket and HiSLIP answer on ::1 and 127.0.0.1")

        sensors = json.loads(http_get(V6, g.http, "/api/sensors"))["sensors"]
        assert sensors[0]["hislip"] == "TCPIP::[::1]::hislip0,%d::INSTR" % g.hislip, sensors[0]
        assert sensors[0]["socket"] == "TCPIP::[::1]::%d::SOCKET" % g.socket_port, sensors[0]
        assert sensors[0]["vxi11"] == "TCPIP::[::1]::inst0::INSTR", sensors[0]
        identification = http_get(V6, g.http, "/lxi/identification")
        for text in ("http://[::1]:%d/" % g.http, "TCPIP::[::1]::inst0::INSTR"):
            assert text in identification, "%r not in:\n%s" % (text, identification)
        sensors = json.loads(http_get(V4, g.http, "/api/sensors"))["sensors"]
        assert sensors[0]["vxi11"] == "TCPIP::127.0.0.1::inst0::INSTR", sensors[0]
        step("HTTP on ::1 names [::1] in resource strings and the identification document")

        rpc = Rpc(V6, g.core)
        lid, _ = rpc.create_link()
        assert rpc.query(lid, b"*IDN?\n").rstrip(b"\n") == IDN
        # The call names an IPv4 address: never an IPv6 client's own, so refused.
        args = struct.pack(">IIIIi", 0x7F000001, 1, DEVICE_INTR, 1, 0)
        assert rpc.error_of(CREATE_INTR_CHAN, args) == PARAMETER_ERROR
        rpc.close()
        step("VXI-11 answers on ::1; an IPv6 client's interrupt channel is refused")
        poll(lambda: "socket inst0: ::1 disconnected" in g.log(), 10, "the IPv6 client in the log")
    finally:
        g.stop()


def allow_list(program, work):
    for allow, admitted, refused in (("::1", V6, V4), ("127.0.0.0/8", V4, V6)):
        g = Gateway(program, work, "ipv6-allow", "--bind", "::1,127.0.0.1", "--allow", allow)
        try:
            assert socket_answer(admitted, g.socket_port) == IDN, admitted
            assert socket_answer(refused, g.socket_port) is None, refused
            poll(lambda: "refused %s (not in the allow-list)" % refused in g.log(), 10, "the refusal in the log")
        finally:
            g.stop()
        step("--allow %s admits %s and refuses %s" % (allow, admitted, refused))


def bad_bind(program):
    for value, error in (("127.0.0.1,::1,nowhere",
                          "bad value for bind: nowhere (IPv4 or IPv6 addresses, comma-separated)"),
                         ("::1,::1", "bad value for bind: ::1 is named twice")):
        done = subprocess.run([program, "--bind", value], capture_output=True, timeout=60, check=False)
        assert done.returncode == 2, (value, done.returncode)
        assert done.stderr.decode().startswith("lbpmx-lan: " + error + "\n"), done.stderr[:300]
    step("a bad --bind exits with status 2 and says why")


def main(program, work):
    signal.alarm(120)  # a hang fails the test instead of stalling the test command
    if not ipv6_loopback():
        print("  IPv6 not checked: this machine has no ::1")
        return
    bad_bind(program)
    both_addresses(program, work)
    allow_list(program, work)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: lan_ipv6.py <lbpmx-lan> <work folder>")
    try:
        main(sys.argv[1], sys.argv[2])
    except (AssertionError, ConnectionError, OSError, subprocess.TimeoutExpired) as e:
        print("FAILED: %s: %s" % (type(e).__name__, e), flush=True)
        traceback.print_exc(file=sys.stdout)
        if STARTED:
            print("--- the last gateway's log:\n" + STARTED[-1].log()[-3000:], flush=True)
        sys.exit(1)
    finally:
        for gateway in STARTED:
            if gateway.process.poll() is None:
                gateway.process.kill()
    print("LAN gateway on IPv6 passed")
