"""Browser tests of the gateway's web pages (headless Chromium through Selenium) and of its HTTP
listener's limits; the gateways come from conftest.py. Every wait has a generous deadline."""
import csv
import datetime
import io
import json
import math
import re
import shutil
import signal
import socket
import statistics
import threading
import time
import urllib.error
import urllib.request
import xml.etree.ElementTree as ElementTree

import pyvisa
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

from conftest import BUILD, SCREENSHOTS

WAIT = 20  # seconds, for anything the page or the gateway should do much sooner
IDN0 = "Marlowe&Tenby,PMX-M01,100000,1.20"
IDN1 = "Evil<script>window.pwned=1</script>,PMX<b>M10</b>,100001,1.0"
LEVEL0, TRACE_HIGH, TRACE_LOW = -20.0, -25.0, -60.0  # sensors.yaml
PREFIX = {"": 1, "m": 1e-3, "\u00b5": 1e-6, "n": 1e-9, "p": 1e-12}


def get(url, data=None, headers=None):
    request = urllib.request.Request(url, data=data, headers=headers or {})
    try:
        with urllib.request.urlopen(request, timeout=WAIT) as response:
            return response.status, response.read().decode()
    except urllib.error.HTTPError as error:
        return error.code, error.read().decode()


def console_errors(browser):
    return [e for e in browser.get_log("browser") if e["level"] == "SEVERE"]


def open_page(browser, url):
    browser.get(url)
    WebDriverWait(browser, WAIT).until(lambda b: b.execute_script("return document.readyState") == "complete")


def shown_power(browser):
    """(value, unit) of the large display, the W prefix applied."""
    text = browser.find_element(By.ID, "power").text
    unit = browser.find_element(By.ID, "unit").text
    match = re.fullmatch(r"(-?[0-9.]+) ?(\S?)", text)
    if not match:
        return None, unit
    return float(match.group(1)) * PREFIX.get(match.group(2), math.nan), unit


def test_welcome_page_and_identification(gateway, browser):
    open_page(browser, gateway.url + "/")
    rows = browser.find_elements(By.CSS_SELECTOR, "#sensors tbody tr")
    assert [r.get_attribute("data-name") for r in rows] == ["inst0", "inst1"]
    cells = [[c.text for c in r.find_elements(By.TAG_NAME, "td")] for r in rows]
    assert cells[0][:4] == ["inst0", "PMX-M01", "100000", "present"], cells[0]
    assert cells[0][4] == "TCPIP::127.0.0.1::inst0::INSTR"
    assert cells[0][5] == "TCPIP::127.0.0.1::hislip0,%d::INSTR" % gateway.hislip_port
    assert cells[1][6] == "TCPIP::127.0.0.1::%d::SOCKET" % (gateway.socket_port + 1)
    browser.save_screenshot(str(SCREENSHOTS / "welcome.png"))
    for name in ("inst0", "inst1"):
        open_page(browser, gateway.url + "/")
        browser.find_element(By.CSS_SELECTOR, "tr[data-name=%s] a.page" % name).click()
        WebDriverWait(browser, WAIT).until(lambda b: b.current_url.endswith("/sensors/" + name))
        assert browser.find_element(By.TAG_NAME, "body").get_attribute("data-name") == name
    status, text = get(gateway.url + "/lxi/identification")
    assert status == 200
    root = ElementTree.fromstring(text)
    ns = {"lxi": "http://www.lxistandard.org/InstrumentIdentification/1.0"}
    serials = [e.text for e in root.findall("lxi:ConnectedDevices/lxi:Device/lxi:SerialNumber", ns)]
    assert serials == ["100000", "100001"]
    assert "TCPIP::127.0.0.1::inst1::INSTR" in text
    assert console_errors(browser) == []


def test_sensor_page(gateway, browser):
    open_page(browser, gateway.url + "/sensors/inst0")
    # The number changes at least twice within 3 s.
    seen = set()
    started = time.monotonic()
    WebDriverWait(browser, 3, poll_frequency=0.05).until(
        lambda b: seen.add(b.find_element(By.ID, "power").text) or len(seen - {"\u2013"}) >= 3)
    assert time.monotonic() - started <= 3.5
    # The 60 s chart and the trace have data; the trace shows the pulse.
    chart_points = "return Chart.getChart(document.getElementById(arguments[0])).data.datasets[0].data.length"
    WebDriverWait(browser, WAIT).until(lambda b: b.execute_script(chart_points, "history") >= 5)
    WebDriverWait(browser, WAIT).until(lambda b: b.execute_script(chart_points, "trace") > 0)
    trace = browser.execute_script(
        "return Chart.getChart(document.getElementById('trace')).data.datasets[0].data.map(p => p.y)")
    assert abs(max(trace) - TRACE_HIGH) <= 1.0, max(trace)
    assert abs(min(trace) - TRACE_LOW) <= 1.0, min(trace)

    # Statistics against the readings downloaded as CSV: the same readings, the same numbers.
    WebDriverWait(browser, WAIT).until(lambda b: int(b.find_element(By.ID, "stat-count").text) >= 10)
    stats = browser.execute_script("""
        const t = document.getElementById('stats');
        const v = id => document.getElementById(id).textContent;
        return {first: t.dataset.first, last: t.dataset.last, count: Number(v('stat-count')),
                min: v('stat-min'), max: v('stat-max'), mean: v('stat-mean'), std: v('stat-std'),
                csv: document.getElementById('csv').href};""")
    status, text = get(stats["csv"])
    assert status == 200
    rows = list(csv.reader(io.StringIO(text)))
    assert rows[0] == ["time", "power", "unit"]
    times = [r[0] for r in rows[1:]]
    kept = rows[1 + times.index(stats["first"]):2 + times.index(stats["last"])]
    values = [float(r[1]) for r in kept]
    assert len(values) == stats["count"] and all(r[2] == "DBM" for r in kept)
    for key, expected, unit in (("min", min(values), "dBm"), ("max", max(values), "dBm"),
                                ("mean", statistics.fmean(values), "dBm"), ("std", statistics.pstdev(values), "dB")):
        assert stats[key] == "%.3f %s" % (expected, unit), (key, stats[key], expected)
    assert 0.02 < statistics.pstdev(values) < 0.5  # the scenario's noise

    # Unit switching: the display in W, matching the level.
    browser.find_element(By.ID, "unit-w").click()
    WebDriverWait(browser, WAIT).until(lambda b: shown_power(b)[1] == "W")
    value, _ = shown_power(browser)
    assert abs(10 * math.log10(value) + 30 - LEVEL0) < 0.6, value
    # The controls keep their place while the numbers' lengths change: the level is 10 µW, and
    # after a reset the standard deviation goes from "–" through "0.000 pW" to nW.
    browser.find_element(By.ID, "reset").click()
    lengths, places = set(), set()

    def sample(b):
        lengths.add((len(b.find_element(By.ID, "power").text), len(b.find_element(By.ID, "stat-std").text)))
        places.add((b.find_element(By.ID, "unit-dbm").location["x"], b.find_element(By.ID, "reset").location["x"]))
        return len({power for power, _ in lengths}) >= 2 and len({std for _, std in lengths}) >= 2

    WebDriverWait(browser, WAIT, poll_frequency=0.05).until(sample)
    assert len(places) == 1, places
    browser.save_screenshot(str(SCREENSHOTS / "sensor-inst0-watts.png"))
    browser.find_element(By.ID, "unit-dbm").click()
    WebDriverWait(browser, WAIT).until(lambda b: shown_power(b)[1] == "dBm")
    # Relative mode: dB against the reading taken as reference, near 0 for a steady level.
    browser.find_element(By.ID, "relative").click()
    WebDriverWait(browser, WAIT).until(lambda b: shown_power(b)[1] == "dB")
    assert abs(shown_power(browser)[0]) < 1.0
    assert re.fullmatch(r"reference -[0-9.]+ dBm", browser.find_element(By.ID, "reference").text)
    browser.find_element(By.ID, "absolute").click()
    WebDriverWait(browser, WAIT).until(lambda b: shown_power(b)[1] == "dBm")
    WebDriverWait(browser, WAIT).until(lambda b: int(b.find_element(By.ID, "stat-count").text) >= 20)
    browser.execute_script("window.scrollTo(0, 0)")
    browser.save_screenshot(str(SCREENSHOTS / "sensor-inst0.png"))
    assert console_errors(browser) == []


def test_sensor_page_on_a_phone(gateway, browser):
    """360 px wide: no page scrolls sideways and the reading keeps its unit on its line."""
    width = "return [document.documentElement.scrollWidth, document.documentElement.clientWidth]"
    browser.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                            {"width": 360, "height": 800, "deviceScaleFactor": 1, "mobile": True})
    try:
        open_page(browser, gateway.url + "/")
        scroll, client = browser.execute_script(width)
        assert scroll <= client, ("welcome", scroll, client)
        open_page(browser, gateway.url + "/sensors/inst0")
        browser.find_element(By.ID, "unit-w").click()  # the longest readings
        WebDriverWait(browser, WAIT).until(lambda b: shown_power(b)[1] == "W" and shown_power(b)[0] is not None)
        scroll, client = browser.execute_script(width)
        assert scroll <= client, ("sensor", scroll, client)
        power, unit = (browser.find_element(By.ID, i).rect for i in ("power", "unit"))
        assert unit["y"] < power["y"] + power["height"] and unit["x"] > power["x"], (power, unit)
        browser.save_screenshot(str(SCREENSHOTS / "sensor-inst0-phone.png"))
    finally:
        browser.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})


def test_sensor_texts_are_not_markup(gateway, browser):
    open_page(browser, gateway.url + "/")
    cell = browser.find_element(By.CSS_SELECTOR, "tr[data-name=inst1] td.model")
    assert cell.text == "PMX<b>M10</b>" and cell.find_elements(By.TAG_NAME, "b") == []
    open_page(browser, gateway.url + "/sensors/inst1")
    assert browser.find_element(By.ID, "idn").text == IDN1
    assert browser.find_elements(By.CSS_SELECTOR, "#idn script") == []
    assert browser.execute_script("return window.pwned") is None
    status, text = get(gateway.url + "/api/sensors")
    assert json.loads(text)["sensors"][1]["idn"] == IDN1
    assert json.loads(text)["sensors"][1]["hislip"] == "TCPIP::127.0.0.1::hislip1,%d::INSTR" % gateway.hislip_port
    browser.save_screenshot(str(SCREENSHOTS / "sensor-inst1.png"))
    assert console_errors(browser) == []


def test_clients_keep_their_answers_while_a_page_is_open(gateway, browser):
    open_page(browser, gateway.url + "/sensors/inst0")
    traces = "return Number(document.getElementById('trace').dataset.count || 0)"
    WebDriverWait(browser, WAIT).until(lambda b: b.execute_script(traces) >= 1)
    rm = pyvisa.ResourceManager("@py")
    vxi = rm.open_resource("TCPIP::127.0.0.1::inst0::INSTR")
    vxi.timeout = 10000
    vxi.write_termination = "\n"
    vxi.write("FUNC POWER")  # what the page's trace switches, and must switch back
    sock = socket.create_connection(("127.0.0.1", gateway.socket_port), timeout=WAIT)
    sock_file = sock.makefile("rw", newline="\n")

    def socket_query(command):
        sock_file.write(command + "\n")
        sock_file.flush()
        return sock_file.readline().rstrip("\n")

    failures = []

    def run(who, query, until):
        n = 0
        while n < 200 or not until():
            command = ("*IDN?", "MEAS?")[n % 2]
            answer = query(command)
            if command == "*IDN?":
                ok = answer == IDN0
            else:
                ok = re.fullmatch(r"-?[0-9.]+(e[-+]?[0-9]+)?", answer) and abs(float(answer) - LEVEL0) < 2
            if not ok:
                failures.append((who, command, answer))
            n += 1

    # Both clients at once, 200 queries each, and on until the page has drawn two more traces.
    first_trace = browser.execute_script(traces)
    vxi_done = threading.Event()
    thread = threading.Thread(target=run, args=("socket", socket_query, vxi_done.is_set))
    thread.start()
    try:
        run("vxi11", vxi.query, lambda: browser.execute_script(traces) >= first_trace + 2)
    finally:
        vxi_done.set()
        thread.join(WAIT * 3)
    assert not thread.is_alive()
    assert failures == []
    assert "viewer error" not in gateway.text()
    browser.get("about:blank")  # the page closes; the sensor keeps what the client set
    assert vxi.query("FUNC?") == "POWER"
    assert socket_query("FUNC?") == "POWER"
    sock.close()
    vxi.close()


def test_settings_need_http_control(gateway, gateway_with):
    before = get(gateway.url + "/api/sensors/inst0/settings")[1]
    status, _ = get(gateway.url + "/api/sensors/inst0/settings", b'{"frequency": 11e9}',
                    {"Content-Type": "application/json"})
    assert status == 403
    assert get(gateway.url + "/api/sensors/inst0/settings")[1] == before

    control = gateway_with("--http-control")
    reading = json.loads(get(control.url + "/api/sensors/inst0/reading")[1])
    status, text = get(control.url + "/api/sensors/inst0/settings", b'{"frequency": 11e9}',
                       {"Content-Type": "application/json"})
    assert status == 200 and json.loads(text)["frequency"] == 11e9, text
    # -0.2 dB per GHz above 1 GHz: 2 dB lower from the next reading on.
    deadline = time.monotonic() + WAIT
    while True:
        newer = json.loads(get(control.url + "/api/sensors/inst0/reading")[1])
        if newer["seq"] > reading["seq"] + 1:
            break
        assert time.monotonic() < deadline
    assert abs(newer["power"] - (LEVEL0 - 2.0)) < 0.6, newer
    status, text = get(control.url + "/api/sensors/inst0/settings", b'{"frequency": "x"}',
                       {"Content-Type": "application/json"})
    assert status == 400
    # Settings are all a POST can change.
    answer = raw_http(control.http_port, b"POST /api/sensors HTTP/1.1\r\nHost: a\r\nContent-Type: application/json\r\n"
                      b"Content-Length: 2\r\nConnection: close\r\n\r\n{}")
    assert answer.startswith(b"HTTP/1.1 405 ") and b"\r\nAllow: GET, HEAD\r\n" in answer, answer
    # A page elsewhere that makes the browser reach the gateway under its own name (DNS
    # rebinding) changes nothing.
    body = b'{"frequency": 2e9}'
    answer = raw_http(control.http_port, b"POST /api/sensors/inst0/settings HTTP/1.1\r\nHost: rebound.example:8080\r\n"
                      b"Content-Type: application/json\r\nContent-Length: %d\r\nConnection: close\r\n\r\n%s"
                      % (len(body), body))
    assert answer.startswith(b"HTTP/1.1 403 ") and b"rebound.example" in answer, answer
    assert json.loads(get(control.url + "/api/sensors/inst0/settings")[1])["frequency"] == 11e9


def read_events(port, count, out, ready):
    """Collects `count` reading events (seq -> (time, power)) from one SSE stream."""
    s = socket.create_connection(("127.0.0.1", port), timeout=WAIT)
    s.sendall(b"GET /api/sensors/inst1/stream HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
    stream = s.makefile("r")
    ready.release()
    events = {}
    data = None
    for line in stream:
        if line.startswith("data: ") and '"seq"' in line:
            data = json.loads(line[6:])
            events[data["seq"]] = (data["time"], data["power"])
            if len(events) >= count:
                break
    s.close()
    out.append(events)


def test_twenty_streams_share_one_poller(gateway):
    polls = lambda: json.loads(get(gateway.url + "/api/sensors/inst1/polls")[1])["polls"]
    results = []
    ready = threading.Semaphore(0)
    before = polls()
    started = time.monotonic()
    threads = [threading.Thread(target=read_events, args=(gateway.http_port, 20, results, ready))
               for _ in range(20)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(WAIT * 2)
    elapsed = time.monotonic() - started
    asked = polls() - before
    assert len(results) == 20
    merged = {}
    for events in results:
        for seq, value in events.items():
            assert merged.setdefault(seq, value) == value  # every stream saw the same readings
    # One poller: about one measurement per 100 ms, not twenty.
    assert asked <= elapsed / 0.1 + 5, (asked, elapsed)
    assert gateway.text().count("web inst1: poller started") <= 2
    # The streams gone, the poller stops a few seconds later.
    stopped = gateway.text().count("web inst1: poller stopped")
    WebDriverWait(gateway, WAIT).until(lambda g: g.text().count("web inst1: poller stopped") > stopped)


def test_twenty_trace_requests_share_one_exchange(gateway):
    traces = lambda: json.loads(get(gateway.url + "/api/sensors/inst0/polls")[1])["traces"]
    before = traces()
    barrier = threading.Barrier(20)
    answers = []

    def fetch():
        barrier.wait(WAIT)
        answers.append(get(gateway.url + "/api/sensors/inst0/trace"))
    threads = [threading.Thread(target=fetch) for _ in range(20)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(WAIT * 2)
    assert len(answers) == 20 and all(status == 200 for status, _ in answers), answers[:1]
    assert all(len(json.loads(text)["points"]) == 100 for _, text in answers)
    # One exchange, or two when the kept trace aged out while the requests arrived.
    assert len({text for _, text in answers}) <= 2
    assert traces() - before <= 2


def raw_http(port, data):
    s = socket.create_connection(("127.0.0.1", port), timeout=WAIT)
    try:
        s.sendall(data)
        answer = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                return answer
            answer += chunk
    except ConnectionResetError:
        return answer
    finally:
        s.close()


def test_listener_limits(gateway, gateway_with):
    big = b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Padding: " + b"a" * 20000 + b"\r\n\r\n"
    assert raw_http(gateway.http_port, big).startswith(b"HTTP/1.1 431 ")
    assert raw_http(gateway.http_port, b"GET /" + b"a" * 20000 + b" HTTP/1.1\r\n\r\n").startswith(b"HTTP/1.1 431 ")
    assert raw_http(gateway.http_port, b"GARBAGE\r\n\r\n").startswith(b"HTTP/1.1 400 ")
    assert raw_http(gateway.http_port, b"GET / HTTP/1.1\r\nHost: a\r\nContent-Length: 999999\r\n\r\n").startswith(
        b"HTTP/1.1 413 ")
    assert raw_http(gateway.http_port, b"DELETE / HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n").startswith(b"HTTP/1.1 405 ")
    # A target in absolute form (as sent through a proxy) names the same resource; one that is
    # not a path is refused, and the connection closed says so.
    answer = raw_http(gateway.http_port, b"GET http://127.0.0.1:%d/api/sensors HTTP/1.1\r\nHost: x\r\n"
                      b"Connection: close\r\n\r\n" % gateway.http_port)
    assert answer.startswith(b"HTTP/1.1 200 ") and b'"sensors"' in answer, answer
    answer = raw_http(gateway.http_port, b"GET * HTTP/1.1\r\nHost: a\r\n\r\n")
    assert answer.startswith(b"HTTP/1.1 400 ") and b"\r\nConnection: close\r\n" in answer, answer
    status, text = get(gateway.url + "/api/sensors")
    assert status == 200 and len(json.loads(text)["sensors"]) == 2  # the next client is served
    outsider = gateway_with("--allow", "10.0.0.0/8")
    assert raw_http(outsider.http_port, b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n") == b""
    # A client that stops within its request is closed after the idle timeout; others are served.
    impatient = gateway_with("--idle-timeout", "1")
    assert raw_http(impatient.http_port, b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n") == b""
    assert get(impatient.url + "/api/sensors")[0] == 200
    # Beyond the gateway's connection limits a browser is told so in HTTP.
    crowded = gateway_with("--max-client-connections", "1")
    first = socket.create_connection(("127.0.0.1", crowded.http_port), timeout=WAIT)
    try:
        assert raw_http(crowded.http_port, b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n") == (
            b"HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
    finally:
        first.close()


def test_a_page_file_that_cannot_be_read_answers_500(tmp_path, gateway_with):
    (tmp_path / "web").mkdir()
    shutil.copy(BUILD / "bin" / "lbpmx-lan", tmp_path / "lbpmx-lan")
    for source in (BUILD / "bin" / "web").iterdir():
        (tmp_path / "web" / source.name).symlink_to(source)
    (tmp_path / "web" / "sensor.html").unlink()
    (tmp_path / "web" / "sensor.html").symlink_to(tmp_path / "absent.html")
    g = gateway_with(program=tmp_path / "lbpmx-lan")
    assert get(g.url + "/")[0] == 200
    assert get(g.url + "/sensors/inst0")[0] == 500
    assert get(g.url + "/sensors/inst0")[0] == 500  # nothing empty was kept


def iso_ms(text):
    seconds, fraction = text.rstrip("Z").split(".")
    when = datetime.datetime.strptime(seconds, "%Y-%m-%dT%H:%M:%S").replace(tzinfo=datetime.timezone.utc)
    return int(when.timestamp()) * 1000 + int(fraction)


def test_viewer_waits_for_other_clients_answers_only_for_a_while(gateway_with):
    g = gateway_with()
    sock = socket.create_connection(("127.0.0.1", g.socket_port), timeout=WAIT)
    WebDriverWait(g, WAIT).until(lambda g: "socket inst0: 127.0.0.1 connected" in g.text())
    try:
        # Sent while no viewer runs, so it is the sensor's before the viewer's first turn: a
        # measurement started and never read holds the viewer for the socket's 5 s, not for ever.
        sock.sendall(b"INIT\n")
        status, text = get(g.url + "/api/sensors/inst0/trace")
        assert status == 200 and len(json.loads(text)["points"]) == 100, text
        # Started again after a rest, the viewer answers with a new reading, not the last one
        # it kept; continuous measuring leaves no answer pending, so it reads at once.
        WebDriverWait(g, WAIT).until(lambda g: "web inst0: poller stopped" in g.text())
        sock.sendall(b"INIT:CONT ON\n")
        asked = time.time_ns() // 1000000
        status, text = get(g.url + "/api/sensors/inst0/reading")
        assert status == 200 and iso_ms(json.loads(text)["time"]) >= asked, (asked, text)
        assert time.time_ns() // 1000000 - asked < 4000
    finally:
        sock.close()


def test_stop_is_prompt_with_a_stream_open(gateway_with):
    g = gateway_with()
    # Another client's pending measurement keeps the viewer waiting for the sensor's turn: the
    # stop does not wait for it.
    sock = socket.create_connection(("127.0.0.1", g.socket_port), timeout=WAIT)
    WebDriverWait(g, WAIT).until(lambda g: "socket inst0: 127.0.0.1 connected" in g.text())
    sock.sendall(b"INIT\n")
    stream = socket.create_connection(("127.0.0.1", g.http_port), timeout=WAIT)
    stream.sendall(b"GET /api/sensors/inst0/stream HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
    assert stream.makefile("r").readline().startswith("HTTP/1.1 200 ")
    started = time.monotonic()
    g.process.send_signal(signal.SIGTERM)
    assert g.process.wait(WAIT) == 0
    assert time.monotonic() - started < 3, g.text()[-2000:]
    stream.close()
    sock.close()


def test_streams_leave_the_raw_socket_to_scripts(gateway_with):
    g = gateway_with()
    streams = []
    try:
        for _ in range(32):  # max-client-connections of one address
            s = socket.create_connection(("127.0.0.1", g.http_port), timeout=WAIT)
            streams.append(s)
            s.sendall(b"GET /api/sensors/inst0/stream HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
            assert s.makefile("rb").readline().startswith(b"HTTP/1.1 200 ")
        # The web pages count on their own: a script on the same host still gets the raw socket.
        with socket.create_connection(("127.0.0.1", g.socket_port), timeout=WAIT) as raw:
            raw.sendall(b"*IDN?\n")
            assert raw.makefile("rb").readline() == IDN0.encode() + b"\n"
    finally:
        for s in streams:
            s.close()


def test_reconnecting_bad_clients_do_not_grow_the_log(gateway_with):
    g = gateway_with()
    lines = lambda: len(g.text().splitlines())
    before = lines()
    for _ in range(300):
        assert raw_http(g.socket_port, b"a\x00\n") == b"ERROR: malformed input\n"
        assert raw_http(g.http_port, b"GARBAGE\r\n\r\n").startswith(b"HTTP/1.1 400 ")
    # Each listener logs a few of them and that more were suppressed.
    assert lines() - before < 60, g.text()[-3000:]
    assert "suppressed" in g.text()


def test_page_says_when_another_client_holds_the_lock(gateway, browser):
    open_page(browser, gateway.url + "/sensors/inst1")
    WebDriverWait(browser, WAIT).until(lambda b: b.find_element(By.ID, "stat-count").text not in ("", "0"))
    inst = pyvisa.ResourceManager("@py").open_resource("TCPIP::127.0.0.1::inst1::INSTR")
    inst.timeout = 10000
    inst.lock_excl()
    try:
        banner = browser.find_element(By.ID, "banner")
        WebDriverWait(browser, WAIT).until(lambda b: banner.is_displayed() and "VISA lock" in banner.text)
        # The lock holder's own queries are answered while the viewer waits.
        assert inst.query("*IDN?") == IDN1
    finally:
        inst.unlock()
    WebDriverWait(browser, WAIT).until(lambda b: not b.find_element(By.ID, "banner").is_displayed())
    inst.close()
    assert "web inst1: locked by another client, the viewer waits" in gateway.text()
    assert console_errors(browser) == []
