#!/usr/bin/env bash
# Browser tests of the LAN gateway's web pages: tests/tools/lan/web with pytest, headless
# Chromium (chromium, chromium-driver, python3-selenium) and pyvisa-py, against lbpmx-lan of the
# native build with the simulated sensors of tests/tools/lan/web/sensors.yaml. Starts rpcbind
# when none runs (only that one is stopped again). Screenshots land in build/web-screenshots;
# with --docs the sensor page's is copied to docs/sensor-page.png for the README.
# LB_DEV_BUILD_DIR chooses another build folder.
set -uo pipefail
cd "$(dirname "$0")/../.."
# shellcheck source=scripts/checks/lib/free-ports.sh
source scripts/checks/lib/free-ports.sh
dev=${LB_DEV_BUILD_DIR:-build/dev}
for f in "$dev/bin/lbpmx-lan" "$dev/bin/LbViPmx64.so" /usr/bin/chromium /usr/bin/chromedriver; do
  [ -f "$f" ] || { echo "missing $f"; exit 1; }
done
command -v rpcbind >/dev/null && command -v rpcinfo >/dev/null || { echo "rpcbind is not installed"; exit 1; }
rpcbind_pid=""; wine_pid=""; supp=""
cleanup() {
  [ -n "$wine_pid" ] && kill -KILL "$wine_pid" 2>/dev/null
  [ -n "$rpcbind_pid" ] && kill -TERM "$rpcbind_pid" 2>/dev/null && wait "$rpcbind_pid" 2>/dev/null
  [ -n "$supp" ] && rm -rf "$supp"
}
trap cleanup EXIT
if ! timeout 5 rpcinfo -p 127.0.0.1 >/dev/null 2>&1; then
  rpcbind -f -w >/dev/null 2>&1 &
  rpcbind_pid=$!
  for _ in $(seq 100); do timeout 2 rpcinfo -p 127.0.0.1 >/dev/null 2>&1 && break; sleep 0.1; done
fi
unset PMXSIM_DEVICES
export LB_DEV_BUILD_DIR="$dev"
# Against a sanitizer build (LB_DEV_BUILD_DIR=build/tsan or build/asan): the RPC library's own
# findings are suppressed as in lan.sh.
supp=$(mktemp -d)
echo "leak:libtirpc.so" >"$supp/lsan.supp"
echo "race:libtirpc.so" >"$supp/tsan.supp"
export LSAN_OPTIONS="suppressions=$supp/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export TSAN_OPTIONS="suppressions=$supp/tsan.supp${TSAN_OPTIONS:+:$TSAN_OPTIONS}"
timeout 300 /usr/bin/python3 -m pytest -q -p no:cacheprovider tests/tools/lan/web || { echo "FAILED: web pages"; exit 1; }
if [ "${1:-}" = "--docs" ]; then
  cp build/web-screenshots/sensor-inst0.png docs/sensor-page.png
fi
echo "  Linux gateway's pages passed"

# The Windows build serves the same pages (its chart library beside the program) under Wine.
windows="$PWD/${LB_MINGW_BUILD_DIR:-build/mingw}/bin/lbpmx-lan.exe"
export WINEPREFIX="${WINEPREFIX:-$PWD/build/wineprefix}" WINEDEBUG=-all
if [ -f "$windows" ] && command -v wine >/dev/null && [ -d "$WINEPREFIX" ]; then
  base=$(free_ports 3 40000)
  : >"$supp/windows.log"
  wine "$windows" --http-port "$base" --socket-port "$((base + 1))" --no-hislip --log "Z:${supp//\//\\}\\windows.log" \
    >"$supp/windows.out" 2>&1 &
  wine_pid=$!
  for _ in $(seq 300); do grep -q serving "$supp/windows.log" && break; sleep 0.1; done
  timeout 60 /usr/bin/python3 -I -c '
import json, sys, urllib.request
url = "http://127.0.0.1:%s" % sys.argv[1]
get = lambda path: urllib.request.urlopen(url + path, timeout=20).read().decode()
page = get("/")
assert "/sensors/inst0" in page and "/sensors/inst1" in page, page
assert [s["serial"] for s in json.loads(get("/api/sensors"))["sensors"]] == ["100000", "100001"]
assert json.loads(get("/api/sensors/inst0/reading"))["unit"] == "DBM"
assert len(json.loads(get("/api/sensors/inst0/trace"))["points"]) == 100
assert get("/web/chart.min.js").startswith("/*!") and "EventSource" in get("/web/sensor.js")
' "$base" || { kill -INT "$wine_pid"; echo "FAILED: the Windows gateway's pages: $(tail -n 5 "$supp/windows.log")"; exit 1; }
  kill -INT "$wine_pid"
  for _ in $(seq 300); do kill -0 "$wine_pid" 2>/dev/null || break; sleep 0.1; done
  wine_pid=""
  grep -q "stopped" "$supp/windows.log" || { echo "FAILED: the Windows gateway stopped uncleanly"; exit 1; }
  echo "  Windows gateway's pages (under Wine) passed"
else
  echo "  Windows gateway's pages not checked (no mingw build or Wine prefix)"
fi
echo "web pages check passed"
