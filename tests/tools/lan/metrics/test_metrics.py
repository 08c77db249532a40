"""/metrics of lbpmx-lan judged by Debian's promtool and a real Prometheus (the gateways and
Prometheus of metrics_support.py). Run by scripts/checks/metrics.sh."""
import calendar
import http.client
import json
import os
import pathlib
import re
import socket
import subprocess
import threading
import time
import urllib.request

import pytest

from metrics_support import (CLIENTS, HOSTILE_SERIAL, SANITIZED, SLOW, Gateway, Prometheus, check_page, parse,
                             value, wait_until)

@pytest.fixture(scope="module")
def gateway(tmp_path_factory):
    g = Gateway(tmp_path_factory.mktemp("metrics"), "--monitor", "all")
    yield g
    g.stop()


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
