"""The gateway as a program, through its web listener: the identification document of a gateway
without VXI-11, and how a hangup ends it. The gateways come from conftest.py."""
import signal
import xml.etree.ElementTree as ElementTree

from test_web import WAIT, get


def test_identification_names_only_the_addresses_served(gateway_with):
    g = gateway_with()  # HiSLIP and raw sockets
    status, text = get(g.url + "/lxi/identification")
    assert status == 200
    root = ElementTree.fromstring(text)
    ns = {"lxi": "http://www.lxistandard.org/InstrumentIdentification/1.0"}
    assert root.find("lxi:HomepageURL", ns).text == g.url + "/"
    for number, device in enumerate(root.findall("lxi:ConnectedDevices/lxi:Device", ns)):
        addresses = [e.text for e in device.findall("lxi:InstrumentAddressString", ns)]
        assert addresses == ["TCPIP::127.0.0.1::hislip%d,%d::INSTR" % (number, g.hislip_port),
                             "TCPIP::127.0.0.1::%d::SOCKET" % (g.socket_port + number)], addresses
    g = gateway_with("--no-hislip")  # raw sockets only
    status, text = get(g.url + "/lxi/identification")
    root = ElementTree.fromstring(text)
    for number, device in enumerate(root.findall("lxi:ConnectedDevices/lxi:Device", ns)):
        addresses = [e.text for e in device.findall("lxi:InstrumentAddressString", ns)]
        assert addresses == ["TCPIP::127.0.0.1::%d::SOCKET" % (g.socket_port + number)], addresses


def test_hangup_stops_the_gateway_cleanly_unless_started_ignoring_it(gateway_with):
    g = gateway_with()
    g.process.send_signal(signal.SIGHUP)
    assert g.process.wait(WAIT) == 0, g.text()[-2000:]
    assert "SIGHUP received, shutting down" in g.text()
    # Started under nohup (SIGHUP ignored), a hangup is no stop: the SIGTERM after it is.
    previous = signal.signal(signal.SIGHUP, signal.SIG_IGN)
    try:
        kept = gateway_with()
    finally:
        signal.signal(signal.SIGHUP, previous)
    kept.process.send_signal(signal.SIGHUP)
    kept.process.send_signal(signal.SIGTERM)
    assert kept.process.wait(WAIT) == 0, kept.text()[-2000:]
    assert "SIGTERM received, shutting down" in kept.text()
    assert "SIGHUP" not in kept.text()
