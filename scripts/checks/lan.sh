#!/usr/bin/env bash
# End-to-end check of the LAN gateway with a VISA client that knows nothing of the passport:
# starts rpcbind (when none runs; only the one started here is stopped again), starts
# lbpmx-lan of the native build against the built runtime, passport and simulated sensors
# (the two default sensors; bound to 127.0.0.1 and ::1, found through rpcbind over IPv6 too),
# checks that a second gateway refuses to start beside it, runs
# tests/lan_pyvisa.py, tests/tools/lan/lan_faults.py and tests/tools/lan/lan_hislip_pyvisa.py
# (skipped, saying so, while the installed pyvisa-py speaks no HiSLIP) with Debian's pyvisa-py and
# two lxi-tools clients in two processes, then stops the gateway with SIGTERM and expects a clean
# exit that also leaves rpcbind; then runs tests/tools/lan/lan_limits.py and lan_hislip_limits.py
# (hostile clients, gateways of their own), tests/tools/lan/lan_sharing.py (many clients of
# every protocol on one sensor) and tests/tools/lan/lan_ipv6.py (every protocol on 127.0.0.1 and
# ::1 at once, the allow-list by address family) against the native build and, when built, the
# sanitizer builds (LB_ASAN_BUILD_DIR, LB_TSAN_BUILD_DIR; default build/asan, build/tsan). Every
# wait is bounded.
# LB_DEV_BUILD_DIR chooses another build folder.
set -uo pipefail
cd "$(dirname "$0")/../.."
# shellcheck source=scripts/checks/lib/free-ports.sh
source scripts/checks/lib/free-ports.sh
dev=${LB_DEV_BUILD_DIR:-build/dev}
unset LBVISA_PASSPORTS PMXSIM_DEVICES
gateway="$PWD/$dev/bin/lbpmx-lan"
shim="$PWD/$dev/bin/lan_simcontrol.so"
for f in "$gateway" "$shim" "$PWD/$dev/bin/LbViPmx64.so"; do
  [ -f "$f" ] || { echo "missing $f"; exit 1; }
done
command -v rpcbind >/dev/null && command -v rpcinfo >/dev/null || { echo "rpcbind is not installed"; exit 1; }

work=$(mktemp -d)
rpcbind_pid=""; gateway_pid=""
cleanup() {
  [ -n "$gateway_pid" ] && kill -KILL "$gateway_pid" 2>/dev/null
  [ -n "$rpcbind_pid" ] && kill -TERM "$rpcbind_pid" 2>/dev/null && wait "$rpcbind_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAILED: $*"; echo "--- gateway log:"; tail -n 40 "$work/gateway.log" 2>/dev/null; exit 1; }
# Polls a readiness condition for at most ~10 s (a process start, not a test's synchronisation).
wait_for() { for _ in $(seq 100); do eval "$1" && return 0; sleep 0.1; done; return 1; }

if ! timeout 5 rpcinfo -p 127.0.0.1 >/dev/null 2>&1; then
  rpcbind -f -w >"$work/rpcbind.log" 2>&1 &
  rpcbind_pid=$!
  wait_for 'timeout 2 rpcinfo -p 127.0.0.1 >/dev/null 2>&1' || fail "rpcbind did not start"
fi

# Free ports for the raw sockets (two for the Linux gateway, two for the Windows one) and one for
# HiSLIP: other builds may use 5025 and 4880 on this machine.
base=$(free_ports 5 20000)

# Settings from a config file and flags, as a service would have them.
cat >"$work/lan.conf" <<CONF
# lbpmx-lan test settings
allow = 127.0.0.1/32
max-links = 2
idle-timeout = 60
CONF
mkfifo "$work/ctl" "$work/ack"
# Run against a sanitizer build (LB_DEV_BUILD_DIR=build/asan or build/tsan), two findings are the
# RPC library's own: small allocations its rpcbind client keeps, and the static scratch buffer
# every thread's XDR decoding writes the padding of opaque data into (never read).
echo "leak:libtirpc.so" >"$work/lsan.supp"
echo "race:libtirpc.so" >"$work/tsan.supp"
export LSAN_OPTIONS="suppressions=$work/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export TSAN_OPTIONS="suppressions=$work/tsan.supp${TSAN_OPTIONS:+:$TSAN_OPTIONS}"
# The preloaded control library comes before the AddressSanitizer runtime (its own dependency).
export ASAN_OPTIONS="verify_asan_link_order=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"

listing=$(timeout 60 "$gateway" --list 2>/dev/null) || fail "--list failed"
echo "$listing" | grep -q '^inst0 100000 LBPMX::0x0003::100000::INSTR TCPIP::127.0.0.1::hislip0::INSTR$' \
  || fail "--list printed: $listing"
echo "$listing" | grep -q '^inst1 100001 ' || fail "--list printed: $listing"
version=$(timeout 30 "$gateway" --version) || fail "--version failed"
[[ "$version" =~ ^lbpmx-lan\ [0-9]+\.[0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "--version printed: $version"
# No sensor at all: an empty list, and the log says why.
empty=$(PMXSIM_DEVICES="" timeout 60 "$gateway" --list 2>&1) || fail "--list without sensors failed"
[[ "$empty" =~ ^[0-9-]+\ [0-9:]+\ lbpmx-lan:\ no\ sensors\ found$ ]] || fail "--list without sensors printed: $empty"

# On IPv6 loopback too where there is one: VXI-11 is then registered with rpcbind under tcp6 as well.
bind=127.0.0.1
if /usr/bin/python3 -I -c 'import socket; socket.socket(socket.AF_INET6).bind(("::1", 0))' 2>/dev/null; then
  bind=127.0.0.1,::1
  echo "allow = ::1/128" >>"$work/lan.conf"
fi
# Started directly (no time-out wrapper), so that the trap's kill reaches the gateway itself.
LD_PRELOAD="$shim" LBPMX_LAN_SIMCTL="$work" "$gateway" --config "$work/lan.conf" --bind "$bind" \
  --max-links 6 --socket-port "$base" --hislip-port "$((base + 4))" --http-port 0 --log "$work/gateway.log" &
gateway_pid=$!
wait_for "grep -q 'serving' '$work/gateway.log' 2>/dev/null" || fail "the gateway did not start"

# A second gateway refuses to start while this one serves, and leaves its registration alone.
registration() { timeout 5 rpcinfo -p 127.0.0.1 2>/dev/null | grep ' 395183 '; }
registered=$(registration)
[ -n "$registered" ] || fail "not registered with rpcbind"
if [ "$bind" != 127.0.0.1 ]; then
  timeout 10 rpcinfo -T tcp6 ::1 395183 1 >/dev/null || fail "VXI-11 not found through rpcbind over IPv6"
fi
timeout 60 "$gateway" --socket-port "$((base + 2))" --no-hislip --http-port 0 --log "$work/second.log"
rc=$?
[ "$rc" -eq 1 ] && grep -q "another VXI-11 server is registered with rpcbind on port .* and running; not starting" \
  "$work/second.log" || fail "a second gateway started beside a running one (exit $rc)"
[ "$(registration)" = "$registered" ] || fail "a second gateway changed the registration: $(registration)"

timeout 240 /usr/bin/python3 -I tests/lan_pyvisa.py "$base" "$work" || fail "pyvisa-py test"
timeout 240 /usr/bin/python3 -I tests/tools/lan/lan_faults.py "$base" "$work" || fail "pyvisa-py fault cases"
# Two lxi-tools clients in two processes at once, each opening a link, writing, reading and
# closing it per query (found through rpcbind, as a user would): none loses a query.
command -v lxi >/dev/null || fail "lxi-tools is not installed (scripts/setup.sh)"
# One line per query: what lxi printed (an answer as it came, without a line feed), "|", its status.
lxi_loop() {
  for _ in $(seq 200); do out=$(timeout 30 lxi scpi -a 127.0.0.1 -t 10 "*IDN?" 2>&1); echo "$out|$?"; done >"$work/lxi$1.out"
}
lxi_loop 1 & lxi1=$!
lxi_loop 2 & lxi2=$!
wait "$lxi1" "$lxi2"
for n in 1 2; do
  good=$(grep -c -x 'Marlowe&Tenby,PMX-M01,100000,1.20|0' "$work/lxi$n.out")
  [ "$good" -eq 200 ] || fail "lxi client $n: $good of 200 answers, other output: $(grep -v -x 'Marlowe&Tenby,PMX-M01,100000,1.20|0' "$work/lxi$n.out" | sort | uniq -c | head -5 | cut -c1-200)"
done
echo "  two lxi-tools clients in two processes: 400 queries, none lost"
timeout 120 /usr/bin/python3 -I tests/tools/lan/lan_hislip_pyvisa.py "$((base + 4))" || fail "pyvisa-py over HiSLIP"
grep -q "socket inst1: 127.0.0.1 closed, the sensor's session is gone" "$work/gateway.log" \
  || fail "no log line for the closed socket of a replugged sensor"
grep -q "link [0-9]*: 127.0.0.1 closed inst0$" "$work/gateway.log" \
  && grep -q "link [0-9]*: 127.0.0.1 closed inst0, its connection ended$" "$work/gateway.log" \
  || fail "no log lines for closed VXI-11 links"

kill -TERM "$gateway_pid"
rc=0
wait_for "! kill -0 $gateway_pid 2>/dev/null" || fail "no exit after SIGTERM"
wait "$gateway_pid"; rc=$?; gateway_pid=""
[ "$rc" -eq 0 ] || fail "exit code $rc after SIGTERM"
grep -q "SIGTERM received, shutting down" "$work/gateway.log" && grep -q "stopped" "$work/gateway.log" \
  || fail "no clean shutdown in the log"
if timeout 5 rpcinfo 127.0.0.1 2>/dev/null | grep -q ' 395183 '; then fail "still registered with rpcbind"; fi
echo "  Linux gateway passed"

# Hostile and careless clients, against gateways the test starts itself (no rpcbind): the native
# build and, when they are built, the AddressSanitizer+UBSan and ThreadSanitizer ones.
timeout 300 /usr/bin/python3 -I tests/tools/lan/lan_limits.py "$gateway" "$work" || fail "gateway limits"
# Many clients of every protocol sharing sensors without locks, against the same builds.
timeout 300 /usr/bin/python3 -I tests/tools/lan/lan_sharing.py "$gateway" "$work" || fail "sharing a sensor"
timeout 300 /usr/bin/python3 -I tests/tools/lan/lan_hislip_limits.py "$gateway" "$work" || fail "HiSLIP limits"
timeout 150 /usr/bin/python3 -I tests/tools/lan/lan_ipv6.py "$gateway" "$work" || fail "IPv6 and IPv4 together"
for build in "${LB_ASAN_BUILD_DIR:-build/asan}" "${LB_TSAN_BUILD_DIR:-build/tsan}"; do
  other="$PWD/$build/bin/lbpmx-lan"
  if [ -x "$other" ] && [ "$other" != "$gateway" ]; then
    timeout 300 /usr/bin/python3 -I tests/tools/lan/lan_limits.py "$other" "$work" || fail "gateway limits ($build)"
    timeout 300 /usr/bin/python3 -I tests/tools/lan/lan_hislip_limits.py "$other" "$work" || fail "HiSLIP limits ($build)"
    timeout 150 /usr/bin/python3 -I tests/tools/lan/lan_ipv6.py "$other" "$work" || fail "IPv6 and IPv4 together ($build)"
    echo "  gateway limits passed ($build)"
    timeout 300 /usr/bin/python3 -I tests/tools/lan/lan_sharing.py "$other" "$work" || fail "sharing a sensor ($build)"
    echo "  sharing a sensor passed ($build)"
  else
    echo "  gateway limits not checked in $build (not built)"
  fi
done

# The Windows build serves raw sockets and HiSLIP; under Wine its socket answers a native
# pyvisa-py, its HiSLIP server a query, a lock, a status query and a device clear (the HiSLIP
# client of tests/tools/lan/lan_hislip_limits.py), bound to ::1 as well its raw socket answers
# there, and a Ctrl+C (SIGINT to the Wine process) stops it cleanly.
windows="$PWD/${LB_MINGW_BUILD_DIR:-build/mingw}/bin/lbpmx-lan.exe"
export WINEPREFIX="${WINEPREFIX:-$PWD/build/wineprefix}" WINEDEBUG=-all
if [ -f "$windows" ] && command -v wine >/dev/null && [ -d "$WINEPREFIX" ]; then
  : >"$work/windows.log"
  wine "$windows" --socket-port "$((base + 2))" --hislip-port "$((base + 4))" --http-port 0 --log "Z:${work//\//\\}\\windows.log" >"$work/windows.out" 2>&1 &
  gateway_pid=$!
  wait_for "grep -q 'serving' '$work/windows.log'" || { cat "$work/windows.out"; fail "the Windows gateway did not start"; }
  timeout 60 /usr/bin/python3 -I -c '
import sys, pyvisa
s = pyvisa.ResourceManager("@py").open_resource("TCPIP::127.0.0.1::%s::SOCKET" % sys.argv[1])
s.read_termination = "\n"
s.timeout = 10000
answer = s.query("*IDN?")
assert answer == "Marlowe&Tenby,PMX-M01,100000,1.20", answer
s.close()' "$((base + 2))" || fail "the Windows gateway did not answer: $(tail -n 5 "$work/windows.log")"
  timeout 60 /usr/bin/python3 -I -c '
import sys
sys.path.insert(0, "tests/tools/lan")
from lan_hislip_limits import DATA_END, FIRST_ID, LOCK, message, query, receive, session
sync, asynchronous, _ = session(int(sys.argv[1]))
assert query(sync).startswith(b"Marlowe&Tenby"), "no answer"
asynchronous.sendall(message(LOCK, 1, 1000))
assert receive(asynchronous)[:2] == (LOCK + 1, 1), "no lock"
asynchronous.sendall(message(21))  # status query
assert receive(asynchronous)[0] == 22, "no status"
sync.sendall(message(DATA_END, 0, FIRST_ID, b"FETCH?\n"))  # an answer left pending
asynchronous.sendall(message(19))  # device clear
assert receive(asynchronous)[0] == 23, "no clear acknowledge"
sync.sendall(message(8))
assert receive(sync)[0] == 9, "no clear complete acknowledge"
assert query(sync).startswith(b"Marlowe&Tenby"), "no answer after the clear"' "$((base + 4))" \
    || fail "the Windows gateway did not serve HiSLIP: $(tail -n 5 "$work/windows.log")"
  kill -INT "$gateway_pid"
  wait_for "! kill -0 $gateway_pid 2>/dev/null" || fail "the Windows gateway did not stop"
  gateway_pid=""
  grep -q "stopped" "$work/windows.log" || fail "the Windows gateway stopped uncleanly: $(tail -n 5 "$work/windows.log")"
  echo "  Windows gateway (raw sockets and HiSLIP, under Wine) passed"
else
  echo "  Windows gateway not checked (no mingw build or Wine prefix)"
fi
echo "LAN gateway check passed"
