#!/usr/bin/env bash
# The gateway's mDNS/DNS-SD announcements, end to end, between two network namespaces this check
# makes and removes itself: A (the gateway, rpcbind) and B (the clients), joined by a veth pair
# with private addresses (10.200.0.1/24 and fd00:200::1/64 in A, .2 and ::2 in B), each with a
# private D-Bus system bus and a private avahi-daemon. Every process of a namespace runs in a
# mount namespace of its own with the namespace's folder over /run (the daemons' fixed paths,
# rpcbind's socket) and an empty folder over /etc/avahi/services: nothing meets the host's
# network, bus, daemons or rpcbind, and the mounts go with the processes. Checked:
#   - the gateway started with no avahi-daemon in A logs one line and serves; the daemon started
#     later makes every service of both simulated sensors appear in B within 10 s, resolved by
#     python3-zeroconf and by avahi-browse with the right ports, address and TXT values, and the
#     resource strings announced open the sensors from B (raw socket and VXI-11, pyvisa-py);
#   - an unplugged sensor's services go within 15 s and come back when it is plugged in again;
#   - a daemon that dies and starts again gets the services back (the client is made anew);
#   - a second gateway with the same serial in A is announced under a distinct name, and one
#     started with --no-mdns is not announced;
#   - SIGTERM: every service is gone from B within 5 s;
#   - the Windows build under Wine (when built) says once that it cannot announce, and serves.
# Needs root (namespaces); without it the check says so and is skipped. Checks build/dev, then the
# asan and tsan builds where they are built (LB_ASAN_BUILD_DIR, LB_TSAN_BUILD_DIR); with
# LB_DEV_BUILD_DIR set, that build alone. KEEP=1 keeps the work folder.
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 1
root=$PWD
dev=${LB_DEV_BUILD_DIR:-build/dev}
gateway="$root/$dev/bin/lbpmx-lan"
shim="$root/$dev/bin/lan_simcontrol.so"
py=/usr/bin/python3 # Debian's, with python3-zeroconf and pyvisa-py
helper="$root/tests/tools/lan/lan_mdns.py"
unset LBVISA_PASSPORTS PMXSIM_DEVICES PMXSIM_CONFIG

if [ "$(id -u)" -ne 0 ]; then
  echo "SKIPPED: network namespaces need root (run as root to check the mDNS announcements)"
  exit 0
fi
for f in "$gateway" "$shim"; do
  [ -f "$f" ] || { echo "missing $f (build the ${dev#build/} preset)"; exit 1; }
done
for tool in ip unshare dbus-daemon avahi-daemon avahi-browse rpcbind; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/setup.sh installs it)"; exit 1; }
done
$py -c 'import zeroconf, pyvisa_py' 2>/dev/null || { echo "missing python3-zeroconf or python3-pyvisa-py"; exit 1; }

id=$$
nsa=lbmdnsA-$id nsb=lbmdnsB-$id
work=$(mktemp -d /tmp/lbmdns.XXXXXX) # short: AF_UNIX paths hold at most 107 bytes
pids=()
declare -A avahi_pid gateway_pid
fail() {
  echo "FAILED: $*"
  for f in "$work"/g*/gateway.log "$work"/A/avahi.log; do
    [ -f "$f" ] && { echo "--- $f:"; tail -n 30 "$f"; }
  done
  exit 1
}
cleanup() {
  set +e
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill -TERM "${pids[i]}" 2>/dev/null; done
  for p in "${pids[@]}"; do
    for _ in $(seq 50); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
  done
  for ns in $nsa $nsb; do # anything still inside our namespaces
    for p in $(ip netns pids "$ns" 2>/dev/null); do kill -KILL "$p" 2>/dev/null; done
  done
  wait 2>/dev/null
  ip netns del "$nsa" 2>/dev/null
  ip netns del "$nsb" 2>/dev/null # the veth pair goes with them
  if [ -n "${KEEP:-}" ]; then echo "kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP
# Polls a readiness condition (every 0.1 s) for at most $1 seconds.
wait_for() {
  local end=$((SECONDS + $1))
  shift
  until eval "$1"; do
    [ "$SECONDS" -le "$end" ] || return 1
    sleep 0.1
  done
}

# ---- namespaces and the link between them
if ! ip netns add "$nsa" 2>"$work/netns.err"; then
  echo "SKIPPED: network namespaces cannot be made here: $(cat "$work/netns.err")"
  exit 0
fi
ip netns add "$nsb" || fail "netns $nsb"
for ns in $nsa $nsb; do
  ip netns exec "$ns" sysctl -qw net.ipv6.conf.all.accept_dad=0 net.ipv6.conf.default.accept_dad=0
  ip -n "$ns" link set lo up
done
ip link add vethA netns "$nsa" type veth peer name vethB netns "$nsb" || fail "veth pair"
ip -n "$nsa" addr add 10.200.0.1/24 dev vethA && ip -n "$nsa" addr add fd00:200::1/64 dev vethA nodad &&
  ip -n "$nsb" addr add 10.200.0.2/24 dev vethB && ip -n "$nsb" addr add fd00:200::2/64 dev vethB nodad ||
  fail "addresses"
ip -n "$nsa" link set vethA multicast on up && ip -n "$nsb" link set vethB multicast on up || fail "link up"
wait_for 10 "ip -n $nsa link show vethA | grep -q LOWER_UP && ip -n $nsb link show vethB | grep -q LOWER_UP" ||
  fail "the veth pair did not come up"

# "${enterA[@]}" CMD... runs CMD in namespace A with A's /run, A's bus and no host services
# (enterB likewise); every step exec()s, so a background CMD's $! is CMD itself.
mkdir -p "$work/empty"
cat >"$work/enter.sh" <<'EOF'
#!/bin/sh
mount --bind "$1" /run && mount --bind "$2" /etc/avahi/services && shift 2 && exec "$@"
EOF
chmod +x "$work/enter.sh"
enterA=(ip netns exec "$nsa" unshare -m --propagation private "$work/enter.sh" "$work/A/run" "$work/empty"
  env "DBUS_SYSTEM_BUS_ADDRESS=unix:path=$work/A/bus.sock")
# shellcheck disable=SC2034 # used through the name enter$side
enterB=(ip netns exec "$nsb" unshare -m --propagation private "$work/enter.sh" "$work/B/run" "$work/empty"
  env "DBUS_SYSTEM_BUS_ADDRESS=unix:path=$work/B/bus.sock")

# ---- a private system bus per namespace
for side in A B; do
  mkdir -p "$work/$side/run"
  cat >"$work/$side/dbus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$work/$side/bus.sock</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/> <allow own="*"/> <allow send_type="method_call"/>
    <allow send_destination="*"/> <allow receive_sender="*"/>
  </policy>
</busconfig>
EOF
  declare -n enter=enter$side
  "${enter[@]}" dbus-daemon --config-file="$work/$side/dbus.conf" --nofork --nopidfile --nosyslog \
    >"$work/$side/dbus.log" 2>&1 &
  pids+=($!)
  unset -n enter
done
wait_for 10 "[ -S $work/A/bus.sock ] && [ -S $work/B/bus.sock ]" || fail "the private buses did not start"

# `start_avahi SIDE` starts that namespace's daemon (host name lbmdns-a or lbmdns-b); its pid in avahi_pid[SIDE].
start_avahi() {
  local side=$1 iface=vethA
  [ "$side" = B ] && iface=vethB
  local -n enter=enter$side
  mkdir -p "$work/$side/run/avahi-daemon"
  cat >"$work/$side/avahi.conf" <<EOF
[server]
host-name=lbmdns-${side,,}
domain-name=local
use-ipv4=yes
use-ipv6=yes
allow-interfaces=$iface
enable-dbus=yes
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
[reflector]
enable-reflector=no
EOF
  : >"$work/$side/avahi.log"
  "${enter[@]}" avahi-daemon -f "$work/$side/avahi.conf" --no-chroot --no-drop-root --no-rlimits --no-proc-title \
    >>"$work/$side/avahi.log" 2>&1 &
  pids+=($!)
  avahi_pid[$side]=$!
  wait_for 10 "grep -q 'Server startup complete' $work/$side/avahi.log" || fail "avahi-daemon $side did not start"
}
start_avahi B

# ---- what B sees, kept up to date by a zeroconf browser
state="$work/B/state.json"
ip netns exec "$nsb" $py -I "$helper" monitor "$state" >"$work/B/monitor.log" 2>&1 &
pids+=($!)
wait_for 10 "[ -f $state ]" || fail "the zeroconf browser did not start: $(cat "$work/B/monitor.log")"
inB() { ip netns exec "$nsb" env DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/B/bus.sock" "$@"; }

# ---- rpcbind in A (its socket in A's /run, where the gateway registers)
"${enterA[@]}" rpcbind -f -w >"$work/A/rpcbind.log" 2>&1 &
pids+=($!)
wait_for 10 "[ -S $work/A/run/rpcbind.sock ]" || fail "rpcbind did not start in A"

# `start_gateway N ARGS...` starts gateway N in A (simulated sensors, its own control FIFOs in
# work/gN) and waits until it serves; its pid in gateway_pid[N].
start_gateway() {
  local n=$1
  shift
  mkdir -p "$work/g$n"
  mkfifo "$work/g$n/ctl" "$work/g$n/ack"
  "${enterA[@]}" LD_PRELOAD="$shim" LBPMX_LAN_SIMCTL="$work/g$n" "$gateway" --bind 10.200.0.1 \
    --log "$work/g$n/gateway.log" "$@" &
  pids+=($!)
  gateway_pid[$n]=$!
  wait_for 30 "grep -q 'serving' $work/g$n/gateway.log 2>/dev/null" || fail "gateway $n did not start"
}
# `control N COMMAND`: a line to gateway N's simulated sensor library, and its answer.
control() {
  echo "$2" >"$work/g$1/ctl"
  local answer
  read -r -t 10 answer <"$work/g$1/ack" || fail "no answer to \"$2\""
  [ "$answer" = 0 ] || fail "\"$2\" answered $answer"
}
# Sanitizer builds: the RPC library's own findings (see scripts/checks/lan.sh), and D-Bus's: the
# bus library takes its connection's locks in either order within one thread (its own design).
echo "leak:libtirpc.so" >"$work/lsan.supp"
printf 'race:libtirpc.so\ndeadlock:libdbus-1.so\n' >"$work/tsan.supp"
export LSAN_OPTIONS="suppressions=$work/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export TSAN_OPTIONS="suppressions=$work/tsan.supp${TSAN_OPTIONS:+:$TSAN_OPTIONS}"
export ASAN_OPTIONS="verify_asan_link_order=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"

sensor0=(--name "PMX-M01 100000 on lbmdns-a" --index 0 --serial 100000 --model PMX-M01 --addr 10.200.0.1
  --http 8080 --socket 5025 --vxi11 --hislip 4880)
sensor1=(--name "PMX-M10 100001 on lbmdns-a" --index 1 --serial 100001 --model PMX-M10 --addr 10.200.0.1
  --http 8080 --socket 5026 --vxi11 --hislip 4880)

# ---- 1. no daemon at start: one line, and the gateway serves
start_gateway 1
t0=$SECONDS
wait_for 10 "grep -q 'mdns: no Avahi daemon' $work/g1/gateway.log" || fail "no log line about the missing daemon"
ip netns exec "$nsb" $py -I "$helper" open TCPIP::10.200.0.1::5025::SOCKET >"$work/open0.log" 2>&1 ||
  fail "the gateway does not serve without a daemon: $(cat "$work/open0.log")"
[ "$(grep -c 'mdns:' "$work/g1/gateway.log")" = 1 ] || fail "more than one mdns line without a daemon"
echo "  no daemon: one log line, serving"

# ---- 2. the daemon starts: every service of both sensors within 10 s
start_avahi A
ip netns exec "$nsb" $py -I "$helper" expect "$state" 10 "${sensor0[@]}" >"$work/res0" || fail "sensor inst0 (zeroconf)"
ip netns exec "$nsb" $py -I "$helper" expect "$state" 10 "${sensor1[@]}" >"$work/res1" || fail "sensor inst1 (zeroconf)"
echo "  daemon started later: every service resolved by zeroconf in $((SECONDS - t0)) s after the gateway started"
inB $py -I "$helper" avahi 10 "${sensor0[@]}" >"$work/avahi0" || fail "sensor inst0 (avahi-browse): $(cat "$work/avahi0")"
inB $py -I "$helper" avahi 10 "${sensor1[@]}" >"$work/avahi1" || fail "sensor inst1 (avahi-browse): $(cat "$work/avahi1")"
echo "  avahi-browse resolves them alike"
# The resource strings announced open the sensors from B (raw socket and VXI-11).
# shellcheck disable=SC2046 # one resource string per word
ip netns exec "$nsb" timeout 60 $py -I "$helper" open $(cat "$work/res0" "$work/res1") >"$work/open.log" 2>&1 ||
  fail "announced resources do not open: $(cat "$work/open.log")"
grep -q '::inst0::INSTR Marlowe&Tenby,PMX-M01,100000,1.20$' "$work/open.log" &&
  grep -q '::5026::SOCKET Marlowe&Tenby,PMX-M10,100001,1.20$' "$work/open.log" ||
  fail "announced resources answered: $(cat "$work/open.log")"
echo "  announced resource strings open the sensors from B: $(cat "$work/res0" "$work/res1" | tr '\n' ' ')"

# ---- 3. unplugged: gone within 15 s; plugged in again: back
control 1 "detach 100001"
ip netns exec "$nsb" $py -I "$helper" gone "$state" 15 "PMX-M10 100001 on lbmdns-a" || fail "unplugged sensor still announced"
ip netns exec "$nsb" $py -I "$helper" expect "$state" 1 "${sensor0[@]}" >/dev/null || fail "the other sensor went too"
control 1 "attach PMX-M10 100001"
ip netns exec "$nsb" $py -I "$helper" expect "$state" 15 "${sensor1[@]}" >/dev/null || fail "replugged sensor not announced"
echo "  unplugged: withdrawn; plugged in again: announced"

# ---- 4. the daemon dies and starts again: the client is made anew, the services return
kill -TERM "${avahi_pid[A]}"
ip netns exec "$nsb" $py -I "$helper" gone "$state" 10 || fail "services stayed after their daemon stopped"
start_avahi A
ip netns exec "$nsb" $py -I "$helper" expect "$state" 10 "${sensor0[@]}" >/dev/null || fail "not announced again"
ip netns exec "$nsb" $py -I "$helper" expect "$state" 10 "${sensor1[@]}" >/dev/null || fail "not announced again"
grep -q 'mdns: lost the Avahi daemon' "$work/g1/gateway.log" || fail "no log line for the lost daemon"
echo "  daemon restarted: announced again"

# ---- 5. a second gateway with the same serial: a distinct name; a third with --no-mdns (started
# first, so it had the second one's time to announce) announces nothing
PMXSIM_DEVICES="PMX-M02:200000" start_gateway 3 --no-vxi11 --no-hislip --no-mdns --socket-port 7025 --http-port 8082
# (bound to every address: its resource strings name the host's .local name)
PMXSIM_DEVICES="PMX-M01:100000" start_gateway 2 --bind 0.0.0.0 --no-vxi11 --no-hislip --socket-port 6025 --http-port 8081
names=$(ip netns exec "$nsb" $py -I "$helper" names "$state" 10 100000 2) || fail "two gateways, same serial: $names"
second=$(grep -v '^PMX-M01 100000 on lbmdns-a$' <<<"$names")
[ -n "$second" ] && [ "$(wc -l <<<"$second")" = 1 ] || fail "the names of the same serial: $names"
ip netns exec "$nsb" $py -I "$helper" expect "$state" 10 --name "$second" --index 0 --serial 100000 --model PMX-M01 \
  --addr 10.200.0.1 --host lbmdns-a.local --http 8081 --socket 6025 >/dev/null || fail "the second gateway's services"
grep -q "mdns: the name \"PMX-M01 100000 on lbmdns-a\" is taken; inst0 is announced as \"$second\"" \
  "$work/g2/gateway.log" || fail "no log line for the name collision"
echo "  same serial on a second gateway: announced as \"$second\""
grep -q 'lbpmx-lan: mdns:' "$work/g3/gateway.log" && fail "--no-mdns: $(grep 'lbpmx-lan: mdns:' "$work/g3/gateway.log")"
grep -q '200000' "$state" && fail "--no-mdns: announced all the same"
echo "  --no-mdns: nothing announced"

# ---- 6. SIGTERM: everything gone within 5 s
kill -TERM "${gateway_pid[@]}"
ip netns exec "$nsb" $py -I "$helper" gone "$state" 5 || fail "services left 5 s after SIGTERM"
for n in 1 2 3; do
  pid=${gateway_pid[$n]}
  wait_for 10 "! kill -0 $pid 2>/dev/null" || fail "gateway $n did not stop"
  wait "$pid"
  rc=$?
  [ "$rc" = 0 ] || fail "gateway $n exited with $rc"
done
echo "  SIGTERM: every service withdrawn"

# ---- 7. the Windows build under Wine (when built): no DNS-SD API there, one line, and it serves
windows="$root/${LB_MINGW_BUILD_DIR:-build/mingw}/bin/lbpmx-lan.exe"
export WINEPREFIX="${WINEPREFIX:-$root/build/wineprefix}" WINEDEBUG=-all
if [ -z "${LB_DEV_BUILD_DIR:-}" ] && [ -f "$windows" ] && command -v wine >/dev/null && [ -d "$WINEPREFIX" ]; then
  mkdir -p "$work/w"
  # Wine creates sockets in its server's network namespace: a folder of its own for the server
  # (Wine looks for it under TMPDIR) makes this program start its own server in namespace A,
  # whatever server of the same prefix runs outside (the test command keeps one running).
  mkdir -p "$work/w/tmp"
  "${enterA[@]}" TMPDIR="$work/w/tmp" wine "$windows" --bind 10.200.0.1 --socket-port 9025 --http-port 0 --no-hislip \
    --log "Z:${work//\//\\}\\w\\gateway.log" >"$work/w/wine.out" 2>&1 &
  pids+=($!)
  windows_pid=$!
  wait_for 60 "grep -q 'serving' $work/w/gateway.log 2>/dev/null" || fail "the Windows gateway did not start: $(cat "$work/w/wine.out")"
  ip netns exec "$nsb" timeout 60 $py -I "$helper" open TCPIP::10.200.0.1::9025::SOCKET >"$work/w/open.log" 2>&1 ||
    fail "the Windows gateway does not serve: $(cat "$work/w/open.log")"
  [ "$(grep -c 'lbpmx-lan: mdns:' "$work/w/gateway.log")" = 1 ] || fail "Windows gateway: $(cat "$work/w/gateway.log")"
  kill -INT "$windows_pid"
  wait_for 30 "! kill -0 $windows_pid 2>/dev/null" || fail "the Windows gateway did not stop"
  grep -q "stopped" "$work/w/gateway.log" || fail "the Windows gateway stopped uncleanly"
  echo "  Windows build under Wine: $(grep -o 'mdns: .*' "$work/w/gateway.log"), serving"
elif [ -z "${LB_DEV_BUILD_DIR:-}" ]; then
  echo "  Windows build not checked (not built, or no Wine prefix)"
fi
echo "mdns check passed in $SECONDS s (${dev#build/})"

# The sanitizer builds, when built, the same way (each in namespaces of its own).
if [ -z "${LB_DEV_BUILD_DIR:-}" ]; then
  for build in "${LB_ASAN_BUILD_DIR:-build/asan}" "${LB_TSAN_BUILD_DIR:-build/tsan}"; do
    if [ -f "$root/$build/bin/lbpmx-lan" ] && [ -f "$root/$build/bin/lan_simcontrol.so" ]; then
      LB_DEV_BUILD_DIR=$build bash "$0" 2>&1 | sed 's/^/  /' || fail "the mdns check of $build"
    else
      echo "  $build not checked (not built)"
    fi
  done
fi
