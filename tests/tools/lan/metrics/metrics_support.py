"""What the /metrics tests use: lbpmx-lan of the native build (LB_DEV_BUILD_DIR) with two
simulated sensors (one whose serial and *IDN? answer hold a quote, a backslash and a line feed),
on free ports of 127.0.0.1, with lan_simcontrol preloaded so that a sensor can be unplugged; a
real Prometheus on 127.0.0.1 with a port of its own choosing, its storage under the build tree;
and a reader of the exposition text with the checks promtool does not make."""
import json
import os
import pathlib
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import urllib.error
import urllib.parse
import urllib.request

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
            [str(BUILD / "bin" / "lbpmx-lan"), "--no-vxi11", "--no-hislip", "--http-port", str(base), "--socket-port",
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
        # Its API answers 503 until the storage is open: ready is /-/ready answering 200.
        wait_until("Prometheus is ready", self.ready, START_DEADLINE)

    def ready(self):
        try:
            with urllib.request.urlopen(self.url + "/-/ready", timeout=10) as reply:
                return reply.status == 200
        except urllib.error.HTTPError as error:
            if error.code == 503:
                return False
            raise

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
