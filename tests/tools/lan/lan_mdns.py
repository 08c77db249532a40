"""The gateway's DNS-SD announcements as a client on the network sees them (run inside the test's
network namespace B by scripts/checks/mdns.sh). Subcommands:

  monitor STATE            browse the five service types with python3-zeroconf and keep STATE (a
                           JSON file) equal to what is announced now, every service resolved
                           (port, addresses, TXT); runs until SIGTERM
  expect STATE SECONDS ... wait until STATE holds every service of one sensor as the gateway
                           announces it (see `sensor_args`), print its resource strings
  gone STATE SECONDS NAME  wait until STATE holds no service of instance NAME
  names STATE SECONDS SERIAL COUNT  wait until COUNT distinct _lxi._tcp instances carry
                           SerialNumber=SERIAL, print their names
  avahi SECONDS ...        as expect, but with avahi-browse (through the namespace's own daemon)
  open RESOURCE [RESOURCE...]  open each VISA resource string with pyvisa-py, print its *IDN?

Every wait is bounded; a wait that times out prints what was seen and exits 1.
"""
import argparse
import json
import os
import queue
import re
import signal
import subprocess
import sys
import time

TYPES = ["_lxi._tcp", "_http._tcp", "_scpi-raw._tcp", "_vxi-11._tcp", "_hislip._tcp"]
PORTMAPPER = 111
HISLIP_DEFAULT_PORT = 4880


def sensor_args(p):
    p.add_argument("--name", required=True, help="instance name")
    p.add_argument("--index", type=int, required=True)
    p.add_argument("--serial", required=True)
    p.add_argument("--model", required=True)
    p.add_argument("--maker", default="Marlowe&Tenby")
    p.add_argument("--firmware", default="1.20")
    p.add_argument("--addr", required=True, help="the gateway's address")
    p.add_argument("--host", help="what resource strings name (default: --addr)")
    p.add_argument("--http", type=int, required=True)
    p.add_argument("--socket", type=int, required=True, help="this sensor's raw socket port")
    p.add_argument("--vxi11", action="store_true")
    p.add_argument("--hislip", type=int, default=0, help="the HiSLIP port (0: not served)")


def expected(a):
    """{type: (port, {txt key: value})} of one sensor."""
    host = a.host or a.addr
    lxi = {"txtvers": "1", "Manufacturer": a.maker, "Model": a.model, "SerialNumber": a.serial,
           "FirmwareVersion": a.firmware}
    out = {"_lxi._tcp": (a.http, lxi),
           "_http._tcp": (a.http, {"txtvers": "1", "path": "/sensors/inst%d" % a.index}),
           "_scpi-raw._tcp": (a.socket, dict(lxi, Resource="TCPIP::%s::%d::SOCKET" % (host, a.socket)))}
    if a.vxi11:
        out["_vxi-11._tcp"] = (PORTMAPPER, dict(lxi, Resource="TCPIP::%s::inst%d::INSTR" % (host, a.index)))
    if a.hislip:
        port = "" if a.hislip == HISLIP_DEFAULT_PORT else ",%d" % a.hislip
        out["_hislip._tcp"] = (a.hislip, dict(lxi, Resource="TCPIP::%s::hislip%d%s::INSTR" % (host, a.index, port)))
    return out


def mismatches(services, a):
    """What differs between `services` ({(type, name): {port, addresses, txt}}) and a's sensor."""
    wrong = []
    for t, (port, txt) in expected(a).items():
        s = services.get((t, a.name))
        if s is None:
            wrong.append("%s %r absent" % (t, a.name))
        elif s["port"] != port or a.addr not in s["addresses"] or s["txt"] != txt:
            wrong.append("%s %r is %s" % (t, a.name, json.dumps(s, sort_keys=True)))
    return wrong


def read_state(path):
    try:
        with open(path) as f:
            return {(s["type"], s["name"]): s for s in json.load(f)}
    except (OSError, ValueError):
        return {}


def poll(seconds, probe, what):
    """Calls probe() until it returns a true value or `seconds` pass; returns it or exits 1."""
    deadline = time.monotonic() + seconds
    while True:
        result, seen = probe()
        if result:
            return result
        if time.monotonic() > deadline:
            print("timed out after %g s waiting for %s; seen:\n  %s" % (seconds, what, "\n  ".join(seen) or "nothing"))
            sys.exit(1)
        time.sleep(0.1)


def monitor(state_path):
    from zeroconf import IPVersion, ServiceBrowser, ServiceStateChange, Zeroconf

    events = queue.Queue()
    stop = []
    signal.signal(signal.SIGTERM, lambda *_: stop.append(1))

    def on_change(zeroconf, service_type, name, state_change):
        events.put((service_type, name, state_change))

    zc = Zeroconf(ip_version=IPVersion.V4Only)
    browsers = [ServiceBrowser(zc, t + ".local.", handlers=[on_change]) for t in TYPES]
    services = {}
    unresolved = {}  # (type, full name) -> time of the next try

    def save():
        tmp = state_path + ".tmp"
        with open(tmp, "w") as f:
            json.dump(list(services.values()), f)
        os.replace(tmp, state_path)

    save()
    try:
        while not stop:
            try:
                st, full, change = events.get(timeout=0.1)
                if change is ServiceStateChange.Removed:
                    unresolved.pop((st, full), None)
                    services.pop(full, None)
                    save()
                else:
                    unresolved[(st, full)] = 0
            except queue.Empty:
                pass
            now = time.monotonic()
            for (st, full), due in list(unresolved.items()):
                if due > now:
                    continue
                info = zc.get_service_info(st, full, timeout=1000)
                # Resolved once the A record is there too (SRV and TXT may come first).
                if info is None or not info.parsed_addresses(IPVersion.V4Only):
                    unresolved[(st, full)] = now + 0.2
                    continue
                del unresolved[(st, full)]
                services[full] = {"type": st[: -len(".local.")], "name": full[: -len(st) - 1], "port": info.port,
                                  "addresses": info.parsed_addresses(), "server": info.server,
                                  "txt": {k.decode(): (v.decode() if v is not None else None)
                                          for k, v in info.properties.items()}}
                save()
    finally:
        for b in browsers:
            b.cancel()
        zc.close()


def avahi_services():
    """What avahi-browse resolves now: {(type, name): {port, addresses, txt}}."""
    out = subprocess.run(["avahi-browse", "-akprt"], capture_output=True, text=True, timeout=20).stdout
    unescape = lambda s: re.sub(r"\\(\d{3}|.)", lambda m: chr(int(m.group(1))) if len(m.group(1)) == 3
                                else m.group(1), s)
    services = {}
    for line in out.splitlines():
        f = line.split(";")
        if len(f) < 10 or f[0] != "=" or f[2] != "IPv4":
            continue
        txt = {}
        for item in re.findall(r'"((?:[^"\\]|\\.)*)"', ";".join(f[9:])):
            item = unescape(item)
            k, _, v = item.partition("=")
            txt[k] = v
        key = (f[4], unescape(f[3]))
        s = services.setdefault(key, {"type": f[4], "name": key[1], "port": int(f[8]), "addresses": [], "txt": txt})
        s["addresses"].append(f[7])
    return services


def main():
    ap = argparse.ArgumentParser()
    sub = ap.add_subparsers(dest="cmd", required=True)
    sub.add_parser("monitor").add_argument("state")
    p = sub.add_parser("expect")
    p.add_argument("state")
    p.add_argument("seconds", type=float)
    sensor_args(p)
    p = sub.add_parser("avahi")
    p.add_argument("seconds", type=float)
    sensor_args(p)
    p = sub.add_parser("gone")
    p.add_argument("state")
    p.add_argument("seconds", type=float)
    p.add_argument("name", nargs="?", help="instance name (none: every service)")
    p = sub.add_parser("names")
    p.add_argument("state")
    p.add_argument("seconds", type=float)
    p.add_argument("serial")
    p.add_argument("count", type=int)
    p = sub.add_parser("open")
    p.add_argument("resources", nargs="+")
    a = ap.parse_args()

    if a.cmd == "monitor":
        monitor(a.state)
    elif a.cmd in ("expect", "avahi"):
        source = (lambda: read_state(a.state)) if a.cmd == "expect" else avahi_services

        def probe():
            wrong = mismatches(source(), a)
            return not wrong, wrong

        poll(a.seconds, probe, "every service of %r" % a.name)
        for t, (_, txt) in sorted(expected(a).items()):
            if "Resource" in txt:
                print(txt["Resource"])
    elif a.cmd == "gone":
        def probe():
            left = ["%s %r" % k for k in read_state(a.state) if a.name is None or k[1] == a.name]
            return not left, left

        poll(a.seconds, probe, "the services of %r to go" % a.name if a.name else "every service to go")
    elif a.cmd == "names":
        def probe():
            names = sorted({s["name"] for s in read_state(a.state).values()
                            if s["type"] == "_lxi._tcp" and s["txt"].get("SerialNumber") == a.serial})
            return (names if len(names) == a.count else None), names

        print("\n".join(poll(a.seconds, probe, "%d names of serial %s" % (a.count, a.serial))))
    elif a.cmd == "open":
        import pyvisa

        import importlib.util

        rm = pyvisa.ResourceManager("@py")
        for resource in a.resources:
            if "::hislip" in resource and importlib.util.find_spec("pyvisa_py.protocols.hislip") is None:
                print(resource, "skipped: this pyvisa-py speaks no HiSLIP")
                continue
            r = rm.open_resource(resource, read_termination="\n", write_termination="\n", timeout=10000)
            print(resource, r.query("*IDN?").strip())
            r.close()


if __name__ == "__main__":
    main()
