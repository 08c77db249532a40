#!/usr/bin/env bash
# service-run.sh LOG COMMAND...: starts the LAN gateway's command line COMMAND as its systemd unit
# would (as root, from /, with systemd's bare environment) and checks that it serves: registered
# with rpcbind, inst0's raw socket on 127.0.0.1:5025 answers *IDN? with the first simulated
# sensor's serial, and SIGTERM ends it with exit 0, its "stopped" line and its registration
# removed. The gateway's output goes to LOG. Exit 0 when all of that holds.
#
# It runs in network and mount namespaces of its own (unshare, as root): a loopback of its own,
# so the unit's port 5025 is free whatever else runs on this machine, and a /run of its own with
# an rpcbind started here, so that no other gateway's registration is seen or touched. Every
# wait is bounded; what was started is stopped on any exit.
set -uo pipefail
if [ "${LB_SERVICE_RUN_INSIDE:-}" != 1 ]; then
  exec env LB_SERVICE_RUN_INSIDE=1 timeout 120 unshare --net --mount --propagation private "$0" "$@"
fi
log=$1
shift
VXI11_PROGRAM=395183
rpcbind_pid=""; gateway_pid=""
cleanup() {
  [ -n "$gateway_pid" ] && kill -KILL "$gateway_pid" 2>/dev/null
  [ -n "$rpcbind_pid" ] && kill -TERM "$rpcbind_pid" 2>/dev/null
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP
fail() { echo "FAILED: $*"; echo "--- gateway output:"; tail -n 20 "$log"; exit 1; }
# Polls a readiness condition for at most ~10 s (a process start, not a test's synchronisation).
wait_for() { for _ in $(seq 100); do eval "$1" && return 0; sleep 0.1; done; return 1; }
registered() { timeout 5 rpcinfo -p 127.0.0.1 2>/dev/null | grep -q " $VXI11_PROGRAM "; }

ip link set lo up || fail "cannot bring up the namespace's loopback"
mount -t tmpfs tmpfs /run || fail "cannot mount a /run of its own"
rpcbind -f >"${log%.log}-rpcbind.log" 2>&1 &
rpcbind_pid=$!
wait_for 'timeout 2 rpcinfo -p 127.0.0.1 >/dev/null 2>&1' || fail "rpcbind did not start"

# Started directly (no time-out wrapper), so that SIGTERM reaches the gateway itself.
(cd / && exec env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "$@") >"$log" 2>&1 &
gateway_pid=$!
wait_for "grep -q 'serving' '$log' || ! kill -0 $gateway_pid 2>/dev/null" && kill -0 "$gateway_pid" 2>/dev/null \
  || fail "the gateway did not start"
registered || fail "not registered with rpcbind"
answer=$(timeout 20 /usr/bin/python3 -I -c '
import socket
with socket.create_connection(("127.0.0.1", 5025), timeout=10) as s:
    s.sendall(b"*IDN?\n")
    data = b""
    while not data.endswith(b"\n"):
        chunk = s.recv(4096)
        if not chunk:
            break
        data += chunk
print(data.decode(errors="replace").strip())') || fail "no answer on 127.0.0.1:5025"
case "$answer" in *100000*) echo "  the unit's command line serves: *IDN? -> $answer" ;;
  *) fail "*IDN? on 127.0.0.1:5025 answered: $answer" ;; esac

kill -TERM "$gateway_pid"
wait_for "! kill -0 $gateway_pid 2>/dev/null" || fail "no exit after SIGTERM"
wait "$gateway_pid"; rc=$?; gateway_pid=""
[ "$rc" -eq 0 ] || fail "exit code $rc after SIGTERM"
grep -q "SIGTERM received, shutting down" "$log" && grep -q "stopped" "$log" || fail "no clean shutdown in its output"
! registered || fail "still registered with rpcbind after SIGTERM"
exit 0
