"""Gateways for the browser tests: lbpmx-lan of the native build with the simulated sensors of
sensors.yaml, on free ports of 127.0.0.1, stopped with SIGTERM after the tests that use them;
and one headless Chromium (Debian's chromium and chromium-driver) for the whole run."""
import os
import pathlib
import signal
import socket
import subprocess
import time

import pytest
from selenium import webdriver
from selenium.webdriver.chrome.service import Service

ROOT = pathlib.Path(__file__).resolve().parents[4]
BUILD = ROOT / os.environ.get("LB_DEV_BUILD_DIR", "build/dev")
SCENARIO = pathlib.Path(__file__).resolve().parent / "sensors.yaml"
SCREENSHOTS = ROOT / "build" / "web-screenshots"
START_DEADLINE = 30  # seconds for a gateway to start or stop


def free_port_base(count):
    """A base port with `count` free ports after it."""
    for base in range(30000, 60000, 53):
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


class Gateway:
    def __init__(self, tmp, name, *flags, program=None):
        base = free_port_base(4)
        self.http_port = base
        self.socket_port = base + 1  # inst0; inst1 on the next
        self.hislip_port = base + 3
        self.url = "http://127.0.0.1:%d" % base
        self.log = tmp / ("%s.log" % name)
        env = dict(os.environ, PMXSIM_CONFIG=str(SCENARIO))
        env.pop("PMXSIM_DEVICES", None)
        self.process = subprocess.Popen(
            [str(program or BUILD / "bin" / "lbpmx-lan"), "--http-port", str(base), "--socket-port", str(base + 1),
             "--hislip-port", str(self.hislip_port), "--log", str(self.log)] + list(flags), env=env)
        deadline = time.monotonic() + START_DEADLINE
        while "serving" not in self.text():
            assert self.process.poll() is None, "the gateway exited: " + self.text()
            assert time.monotonic() < deadline, "the gateway did not start: " + self.text()
            time.sleep(0.05)  # a process start, not a test's synchronisation

    def text(self):
        return self.log.read_text(errors="replace") if self.log.exists() else ""

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        assert self.process.wait(START_DEADLINE) == 0, self.text()[-2000:]


@pytest.fixture(scope="session")
def gateway(tmp_path_factory):
    """The gateway every page test uses: VXI-11 (registered with rpcbind) and sockets, read-only web."""
    g = Gateway(tmp_path_factory.mktemp("web"), "main")
    yield g
    g.stop()


@pytest.fixture
def gateway_with(tmp_path_factory):
    started = []

    def start(*flags, program=None):
        g = Gateway(tmp_path_factory.mktemp("web"), "extra", "--no-vxi11", *flags, program=program)
        started.append(g)
        return g
    yield start
    for g in started:
        g.stop()


@pytest.fixture(scope="session")
def browser():
    SCREENSHOTS.mkdir(parents=True, exist_ok=True)
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                     "--window-size=1200,1300", "--no-first-run", "--disable-extensions"):
        options.add_argument(argument)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    driver.set_page_load_timeout(30)
    yield driver
    driver.quit()
