"""/metrics of lbpmx-lan judged by Debian's promtool and a real Prometheus: lbpmx-lan of the
native build (LB_DEV_BUILD_DIR) with two simulated sensors (one whose serial and *IDN? answer
hold a quote, a backslash and a line feed), on free ports of 127.0.0.1, with lan_simcontrol
preloaded so that a sensor can be unplugged. Prometheus is started here, on 127.0.0.1 with a port
of its own choosing, its storage under the build tree. Run by scripts/checks/metrics.sh."""
import calendar
import http.client
import json
import os
import pathlib
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import urllib.parse
import urllib.request

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[4]
BUILD = ROOT / os.environ.get("LB_DEV_BUILD_DIR", "build/dev")
SANITIZED = BUILD.name in ("asan", "tsan")
SLOW = 3 if SANITIZED else 1  # sanitizer builds run several times slower: longer deadlines
START_DEADLINE = 30
HOSTILE_SERIAL = 'Q"B\\S\nN'
HOSTILE_IDN = 'Maker "Q" \\ Co,PMX\nM10,' + HOSTILE_SERIAL + ",1.0"
CLIENTS = 3
SCENARIO = """delays: {acknowledge: 0, measurement: 5}
sensors:
  - type: PMX-M01
    serial: "100000"
    power: {level: -20.0, noise: 0.1, seed: 7}
    answers:
      - {pattern: "refuse?", error: 0xD0000089}
%s
  - type: PMX-M10
    serial: %s
    power: {level: -10.0, noise: 0.1, seed: 8}
    answers:
      - {pattern: "*idn?", answer: %s}
""" % ("\n".join('      - {pattern: "client%d?", answer: "client%d"}' % (i, i) for i in range(CLIENTS)),
       json.dumps(HOSTILE_SERIAL), json.dumps(HOSTILE_IDN))


def free_port_base(count):
    for base in range(31000, 60000, 59):
        sockets = [socket.socket() for _ in range(count)]
        try:
            for i, s in enumerate(sockets):
                s.bind(("127.0.0.1", base + i))
            return base
        except OSError:
            pass
        finally:
            for s in sockets:
                s.close()
    raise RuntimeError("no free ports")


def wait_until(what, condition, seconds):
    """Polls `condition` (a readiness condition, not a synchronisation) until true or the deadline."""
    deadline = time.monotonic() + seconds
    while True:
        result = condition()
        if result:
            return result
        assert time.monotonic() < deadline, "not within %g s: %s" % (seconds, what)
        time.sleep(0.1)


class Gateway:
    def __init__(self, folder, *flags):
        self.folder = folder
        (folder / "sensors.yaml").write_text(SCENARIO)
        os.mkfifo(folder / "ctl")
        os.mkfifo(folder / "ack")
        base = free_port_base(3)
        self.http_port, self.socket_port = base, base + 1
        self.log = folder / "gateway.log"
        env = dict(os.environ, PMXSIM_CONFIG=str(folder / "sensors.yaml"), LBPMX_LAN_SIMCTL=str(folder),
                   LD_PRELOAD=str(BUILD / "bin" / "lan_simcontrol.so"))
        env.pop("PMXSIM_DEVICES", None)
        # The preloaded control library comes before the AddressSanitizer runtime.
        env["ASAN_OPTIONS"] = "verify_asan_link_order=0" + (":" + env["ASAN_OPTIONS"] if "ASAN_OPTIONS" in env else "")
        self.process = subprocess.Popen(
            [str(BUILD / "bin" / "lbpmx-lan"), "--no-vxi11", "--http-port", str(base), "--socket-port",
             str(base + 1), "--log", str(self.log)] + list(flags), env=env)
        wait_until("the gateway serves", lambda: self.process.poll() is None and "serving" in self.text()
                   or self.process.poll() is not None, START_DEADLINE)
        assert self.process.poll() is None, self.text()

    def text(self):
        return self.log.read_text(errors="replace") if self.log.exists() else ""

    def page(self):
        with urllib.request.urlopen("http://127.0.0.1:%d/metrics" % self.http_port, timeout=20) as reply:
            assert reply.status == 200
            assert reply.headers["Content-Type"] == "text/plain; version=0.0.4; charset=utf-8"
            return reply.read().decode()

    def samples(self):
        return parse(self.page())[1]

    def sim(self, command):
        with open(self.folder / "ctl", "w") as ctl:
            ctl.write(command + "\n")
        with open(self.folder / "ack") as ack:
            assert ack.readline().strip() == "0", command

    def query(self, port_offset, line):
        with socket.create_connection(("127.0.0.1", self.socket_port + port_offset), timeout=20) as s:
            s.sendall(line.encode() + b"\n")
            return s.makefile("rb").readline().decode().strip()

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        assert self.process.wait(START_DEADLINE) == 0, self.text()[-2000:]


LINE = re.compile(r'^([a-zA-Z_:][a-zA-Z0-9_:]*)(?:\{(.*)\})? (\S+)$')
LABEL = re.compile(r'([a-zA-Z_][a-zA-Z0-9_]*)="((?:[^"\\]|\\.)*)",?')


def unescape(value):
    return re.sub(r'\\(.)', lambda m: {"n": "\n", "\\": "\\", '"': '"'}[m.group(1)], value)


def parse(text):
    """({family: (help, type)}, [(name, {label: value}, value)]); asserts the lines' shape."""
    families, samples = {}, []
    for line in text.split("\n"):
        if not line:
            continue
        if line.startswith("# HELP ") or line.startswith("# TYPE "):
            name = line.split(" ")[2]
            entry = families.setdefault(name, [None, None])
            index = 0 if line.startswith("# HELP ") else 1
            assert entry[index] is None, "repeated: " + line
            entry[index] = line.split(" ", 3)[3]
            continue
        match = LINE.match(line)
        assert match, "malformed line: %r" % line
        labels_text = match.group(2) or ""
        labels = {}
        consumed = 0
        for label in LABEL.finditer(labels_text):
            assert label.start() == consumed, "malformed labels: %r" % line
            assert label.group(1) not in labels, "repeated label: %r" % line
            labels[label.group(1)] = unescape(label.group(2))
            consumed = label.end()
        assert consumed == len(labels_text), "malformed labels: %r" % line
        samples.append((match.group(1), labels, float(match.group(3))))
    return families, samples


def family_of(name, families):
    if name in families:
        return name
    for suffix in ("_bucket", "_sum", "_count"):
        if name.endswith(suffix) and name[:-len(suffix)] in families:
            return name[:-len(suffix)]
    raise AssertionError("no HELP and TYPE for " + name)


def check_page(text):
    """What promtool does not check: every family has HELP and TYPE, no series twice,
    histograms cumulative in ascending order up to +Inf, which equals the count."""
    families, samples = parse(text)
    for name, (help_text, kind) in families.items():
        assert help_text and kind in ("counter", "gauge", "histogram"), name
        assert (kind == "counter") == name.endswith("_total"), name
    seen = set()
    for name, labels, _ in samples:
        key = (name, tuple(sorted(labels.items())))
        assert key not in seen, "series twice: %s %s" % key
        seen.add(key)
        family_of(name, families)
    for name, (_, kind) in families.items():
        if kind != "histogram":
            continue
        series = {}
        for sample, labels, value in samples:
            rest = {k: v for k, v in labels.items() if k != "le"}
            series.setdefault(tuple(sorted(rest.items())), {})[sample] = series.get(
                tuple(sorted(rest.items())), {}).get(sample, []) + [(labels.get("le"), value)]
        for key, parts in series.items():
            if name + "_bucket" not in parts:
                continue
            buckets = parts[name + "_bucket"]
            bounds = [float(le) for le, _ in buckets]
            counts = [value for _, value in buckets]
            assert buckets[-1][0] == "+Inf", key
            assert bounds == sorted(bounds) and len(set(bounds)) == len(bounds), key
            assert counts == sorted(counts), key
            assert parts[name + "_count"] == [(None, counts[-1])], key
    return families, samples


def value(samples, name, **labels):
    found = [v for n, l, v in samples if n == name and all(l.get(k) == x for k, x in labels.items())]
    assert len(found) == 1, (name, labels, found)
    return found[0]


@pytest.fixture(scope="module")
def gateway(tmp_path_factory):
    g = Gateway(tmp_path_factory.mktemp("metrics"), "--monitor", "all")
    yield g
    g.stop()


class Prometheus:
    def __init__(self, target):
        BUILD.mkdir(parents=True, exist_ok=True)
        self.folder = pathlib.Path(tempfile.mkdtemp(prefix="prometheus-", dir=BUILD))
        (self.folder / "prometheus.yml").write_text(
            "global: {scrape_interval: 1s, scrape_timeout: 1s, evaluation_interval: 1s}\n"
            "scrape_configs:\n  - job_name: lbpmx\n    static_configs: [{targets: ['%s']}]\n" % target)
        self.log = self.folder / "prometheus.log"
        with open(self.log, "w") as log:
            self.process = subprocess.Popen(
                ["prometheus", "--config.file=%s" % (self.folder / "prometheus.yml"),
                 "--storage.tsdb.path=%s" % (self.folder / "data"), "--web.listen-address=127.0.0.1:0"],
                stdout=log, stderr=subprocess.STDOUT)
        address = wait_until("Prometheus listens", self.address, START_DEADLINE)
        self.url = "http://" + address

    def address(self):
        assert self.process.poll() is None, self.log.read_text()
        match = re.search(r'msg="Listening on" address=(127\.0\.0\.1:\d+)', self.log.read_text())
        return match and match.group(1)

    def api(self, path, **query):
        url = self.url + path + ("?" + urllib.parse.urlencode(query) if query else "")
        with urllib.request.urlopen(url, timeout=10) as reply:
            answer = json.load(reply)
        assert answer["status"] == "success", answer
        return answer["data"]

    def instant(self, expr):
        """{sensor or protocol: value} of an instant query."""
        return {r["metric"].get("sensor", r["metric"].get("protocol")): float(r["value"][1])
                for r in self.api("/api/v1/query", query=expr)["result"]}

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(START_DEADLINE)
        finally:
            shutil.rmtree(self.folder, ignore_errors=True)


def test_page_is_valid_and_escapes_sensor_texts(gateway):
    # The monitored pollers read *IDN? once and then the power.
    def ready():
        samples = gateway.samples()
        identified = [l for n, l, _ in samples if n == "lbpmx_sensor_info" and l["model"]]
        return len(identified) == 2 and len([n for n, _, _ in samples if n == "lbpmx_power_dbm"]) == 2
    wait_until("both sensors identified and read", ready, 15 * SLOW)
    text = gateway.page()
    checked = subprocess.run(["promtool", "check", "metrics"], input=text.encode(), capture_output=True, timeout=60)
    assert checked.returncode == 0 and checked.stdout == b"" and checked.stderr == b"", checked
    families, samples = check_page(text)
    info = [l for n, l, _ in samples if n == "lbpmx_sensor_info" and l["sensor"] == "inst1"]
    assert info == [{"sensor": "inst1", "serial": HOSTILE_SERIAL, "model": "PMX\nM10", "manufacturer": 'Maker "Q" \\ Co',
                     "firmware": "1.0"}]
    assert 'serial="Q\\"B\\\\S\\nN"' in text
    for name in ("lbpmx_sensor_present", "lbpmx_power_dbm", "lbpmx_power_watts", "lbpmx_reading_timestamp_seconds",
                 "lbpmx_readings_total", "lbpmx_sensor_busy_seconds_total"):
        assert value(samples, name, sensor="inst1", serial=HOSTILE_SERIAL, model="PMX\nM10") is not None
    for protocol in ("vxi11", "socket", "hislip", "http"):
        for name in ("lbpmx_connections", "lbpmx_connections_total", "lbpmx_requests_total",
                     "lbpmx_request_duration_seconds_count"):
            value(samples, name, protocol=protocol)
        for reason in ("allow-list", "limit"):
            value(samples, "lbpmx_connections_refused_total", protocol=protocol, reason=reason)
    for kind in ("refused", "timeout", "unplug"):
        assert value(samples, "lbpmx_sensor_errors_total", sensor="inst0", kind=kind) == 0
    # This scrape's own, and maybe the last one's, whose closing the gateway has yet to see.
    assert value(samples, "lbpmx_connections", protocol="http") >= 1
    for name in ("process_resident_memory_bytes", "process_open_fds", "process_cpu_seconds_total",
                 "process_start_time_seconds", "lbpmx_build_info"):
        assert name in families
    assert abs(value(samples, "process_start_time_seconds") - time.time()) < 600
    dbm = value(samples, "lbpmx_power_dbm", sensor="inst0")
    assert abs(value(samples, "lbpmx_power_watts", sensor="inst0") - 10 ** ((dbm - 30) / 10)) < 1e-12
    assert abs(value(samples, "lbpmx_reading_timestamp_seconds", sensor="inst0") - time.time()) < 10 * SLOW


def test_prometheus_scrapes_the_gateway(gateway):
    prometheus = Prometheus("127.0.0.1:%d" % gateway.http_port)
    try:
        levels = wait_until("Prometheus has both sensors' power",
                            lambda: (lambda v: len(v) == 2 and v)(prometheus.instant("lbpmx_power_dbm")), 15 * SLOW)
        assert abs(levels["inst0"] - -20) < 1 and abs(levels["inst1"] - -10) < 1, levels
        targets = prometheus.api("/api/v1/targets")["activeTargets"]
        assert [(t["health"], t["lastError"]) for t in targets] == [("up", "")], targets

        # The request counters grow by what a client sent: exactly, on the page.
        before = value(gateway.samples(), "lbpmx_requests_total", protocol="socket")
        for i in range(25):
            assert gateway.query(0, "client%d?" % (i % CLIENTS)) == "client%d" % (i % CLIENTS)
        after = value(gateway.samples(), "lbpmx_requests_total", protocol="socket")
        assert after - before == 25
        wait_until("Prometheus sees the socket requests",
                   lambda: prometheus.instant('lbpmx_requests_total{protocol="socket"}').get("socket", 0) >= after,
                   10 * SLOW)

        # Unplugged: present 0 within a few scrapes, counted once, its power no longer shown.
        gateway.sim("detach 100000")
        wait_until("Prometheus sees inst0 absent",
                   lambda: prometheus.instant('lbpmx_sensor_present{sensor="inst0"}') == {"inst0": 0}, 15 * SLOW)
        samples = gateway.samples()
        assert value(samples, "lbpmx_sensor_errors_total", sensor="inst0", kind="unplug") == 1
        assert [l["sensor"] for n, l, _ in samples if n == "lbpmx_power_dbm"] == ["inst1"]
    finally:
        prometheus.stop()


@pytest.fixture
def fresh_gateway(tmp_path):
    g = Gateway(tmp_path, "--monitor", "all", "--monitor-interval", "0.5")
    yield g
    g.stop()


def test_scrapes_neither_poll_nor_take_answers(fresh_gateway):
    g = fresh_gateway
    wait_until("inst0 read", lambda: value(g.samples(), "lbpmx_readings_total", sensor="inst0") >= 1, 15 * SLOW)
    stop = threading.Event()
    scrapes = []

    def scrape():
        connection = http.client.HTTPConnection("127.0.0.1", g.http_port, timeout=20)
        while not stop.wait(0.1):  # a scrape every 100 ms
            connection.request("GET", "/metrics")
            reply = connection.getresponse()
            assert reply.status == 200
            scrapes.append(reply.read())
        connection.close()

    mismatches = []

    def client(number):
        with socket.create_connection(("127.0.0.1", g.socket_port), timeout=20) as s:
            lines = s.makefile("rb")
            for _ in range(40):
                s.sendall(b"client%d?\n" % number)
                answer = lines.readline().decode().strip()
                if answer != "client%d" % number:
                    mismatches.append((number, answer))

    started = time.monotonic()
    first = value(g.samples(), "lbpmx_readings_total", sensor="inst0")
    scraper = threading.Thread(target=scrape)
    scraper.start()
    clients = [threading.Thread(target=client, args=(n,)) for n in range(CLIENTS)]
    for c in clients:
        c.start()
    for c in clients:
        c.join(120)
    wait_until("two seconds of scrapes", lambda: time.monotonic() - started >= 2, 10)
    last = value(g.samples(), "lbpmx_readings_total", sensor="inst0")
    elapsed = time.monotonic() - started
    stop.set()
    scraper.join(30)
    assert not mismatches, mismatches
    assert len(scrapes) >= 10
    # One poll per 0.5 s however many scrapes came: never more (a late poll may make it fewer).
    assert 1 <= last - first <= elapsed / 0.5 + 2, (last - first, elapsed, len(scrapes))


def process_state(pid):
    rss = int(re.search(r"VmRSS:\s+(\d+) kB", pathlib.Path("/proc/%d/status" % pid).read_text()).group(1))
    return rss, len(os.listdir("/proc/%d/fd" % pid))


def test_many_scrapes_leave_memory_and_descriptors_flat(fresh_gateway):
    g = fresh_gateway

    def burst(each):
        errors = []

        def run():
            try:
                connection = http.client.HTTPConnection("127.0.0.1", g.http_port, timeout=30)
                for _ in range(each):
                    connection.request("GET", "/metrics")
                    reply = connection.getresponse()
                    body = reply.read()
                    assert reply.status == 200 and body.endswith(b"\n")
                connection.close()
            except Exception as e:  # collected, so that every thread ends
                errors.append(e)
        threads = [threading.Thread(target=run) for _ in range(20)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(120)
        assert not errors, errors

    burst(10)  # the threads' stacks and the allocator's arenas exist after this
    idle = lambda: value(g.samples(), "lbpmx_connections", protocol="http") == 1  # the asking one only
    wait_until("connections closed", idle, 10 * SLOW)
    rss0, fds0 = process_state(g.process.pid)
    burst(50)  # 1,000 scrapes from 20 connections
    wait_until("connections closed", idle, 10 * SLOW)
    wait_until("descriptors back", lambda: process_state(g.process.pid)[1] <= fds0, 10 * SLOW)
    rss1, fds1 = process_state(g.process.pid)
    if not SANITIZED:  # the sanitizers keep freed memory in quarantine on purpose
        assert rss1 - rss0 < 2048, (rss0, rss1)
    assert fds1 <= fds0
    assert value(g.samples(), "lbpmx_requests_total", protocol="http") >= 1100


def test_connections_and_refusals_are_counted(tmp_path):
    g = Gateway(tmp_path, "--max-links", "1")
    try:
        samples = g.samples()
        assert value(samples, "lbpmx_connections_refused_total", protocol="socket", reason="limit") == 0
        assert value(samples, "lbpmx_connections_total", protocol="socket") == 0
        # No page and no monitoring: no power, and no poller asked the sensor anything.
        assert [n for n, _, _ in samples if n.startswith("lbpmx_power")] == []
        assert value(samples, "lbpmx_readings_total", sensor="inst0") == 0
        with socket.create_connection(("127.0.0.1", g.socket_port), timeout=20) as holder:
            holder.sendall(b"client0?\n")
            assert holder.makefile("rb").readline() == b"client0\n"
            assert value(g.samples(), "lbpmx_connections", protocol="socket") == 1
            with socket.create_connection(("127.0.0.1", g.socket_port), timeout=20) as second:
                assert second.makefile("rb").readline() == b"ERROR: link limit reached\n"
            samples = g.samples()
            assert value(samples, "lbpmx_connections_refused_total", protocol="socket", reason="limit") == 1
            assert value(samples, "lbpmx_connections_total", protocol="socket") == 2
            assert value(samples, "lbpmx_requests_total", protocol="socket") == 1
            assert value(samples, "lbpmx_request_duration_seconds_count", protocol="socket") == 1
            # A command the sensor refuses gets no answer, and counts among its errors.
            holder.sendall(b"refuse?\nclient1?\n")
            assert holder.makefile("rb").readline() == b"client1\n"
            samples = g.samples()
            assert value(samples, "lbpmx_sensor_errors_total", sensor="inst0", kind="refused") == 1
            assert value(samples, "lbpmx_sensor_errors_total", sensor="inst0", kind="timeout") == 0
            assert value(samples, "lbpmx_requests_total", protocol="socket") == 3
            assert value(samples, "lbpmx_sensor_busy_seconds_total", sensor="inst0") > 0
        wait_until("the socket connections closed",
                   lambda: value(g.samples(), "lbpmx_connections", protocol="socket") == 0, 10 * SLOW)
    finally:
        g.stop()


def test_a_page_on_a_monitored_sensor_gets_the_power_now(tmp_path):
    g = Gateway(tmp_path, "--monitor", "inst0", "--monitor-interval", "60")
    try:
        wait_until("the monitored reading", lambda: value(g.samples(), "lbpmx_readings_total", sensor="inst0") == 1,
                   15 * SLOW)
        # inst1 is not monitored: no poller reads it, and it has no power series.
        samples = g.samples()
        assert value(samples, "lbpmx_readings_total", sensor="inst1") == 0
        assert [l["sensor"] for n, l, _ in samples if n == "lbpmx_power_dbm"] == ["inst0"]
        asked = time.time()
        with urllib.request.urlopen("http://127.0.0.1:%d/api/sensors/inst0/reading" % g.http_port, timeout=30) as r:
            reading = json.load(r)
        taken = calendar.timegm(time.strptime(reading["time"][:19], "%Y-%m-%dT%H:%M:%S"))
        taken += float("0" + reading["time"][19:-1])
        # Not the monitored reading of up to a minute ago: one taken for the page.
        assert taken >= asked - 0.01, (reading, asked)
        assert value(g.samples(), "lbpmx_readings_total", sensor="inst0") >= 2
    finally:
        g.stop()
