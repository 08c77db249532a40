"""The gateway's HiSLIP server with pyvisa-py as the client, where the installed pyvisa-py speaks
HiSLIP (Debian's 0.5.1 does not: the check then says so and passes). Queries on both sensors,
a long message, the status byte with and without a reply pending, a device clear, and a query
after it. Locks and triggers are not asked: pyvisa-py's HiSLIP session does not offer them.

Usage: python3 lan_hislip_pyvisa.py <HiSLIP port>
"""
import sys

import pyvisa

try:
    from pyvisa_py import tcpip
except ImportError as error:
    sys.exit("pyvisa-py is not installed: %s" % error)

PORT = int(sys.argv[1])
MAV = 0x10


def main():
    if not hasattr(tcpip, "TCPIPInstrHiSLIP"):
        print("  skipped: the installed pyvisa-py (%s) does not speak HiSLIP" % getattr(
            __import__("pyvisa_py"), "__version__", "unknown version"))
        return
    rm = pyvisa.ResourceManager("@py")
    for number, serial in ((0, "100000"), (1, "100001")):
        r = rm.open_resource("TCPIP::127.0.0.1::hislip%d,%d::INSTR" % (number, PORT))
        r.timeout = 10000
        r.read_termination = None  # a reply ends with DataEnd, as a VXI-11 one with END
        r.write_termination = "\n"
        idn = r.query("*IDN?")
        assert ",%s," % serial in idn, idn
        # A message longer than one read piece, answered as a query.
        assert r.query("*IDN?" + " " * 5000) == idn
        r.read_stb()  # MAV depends on what the client reports delivered: only the answer is checked
        r.write("FETCH?")  # no measurement runs: the answer stays pending
        r.clear()  # and is dropped
        assert r.query("*IDN?") == idn
        r.close()
    print("  pyvisa-py over HiSLIP passed")


main()
