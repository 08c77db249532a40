#!/usr/bin/env bash
# The gateway's /metrics judged by Prometheus's own tools (Debian's prometheus package):
# promtool check rules and test rules on the example alert rules (tools/lan/monitoring), then
# tests/tools/lan/metrics with pytest: promtool check metrics on a gateway's page, a real
# Prometheus (started by the test on 127.0.0.1, storage under the build tree) scraping it, the
# monitoring poller under scrapes, and 1,000 scrapes leaving memory and descriptors flat.
# Then the same tests against the sanitizer builds when they are built (LB_ASAN_BUILD_DIR,
# LB_TSAN_BUILD_DIR; default build/asan, build/tsan). LB_DEV_BUILD_DIR chooses another build folder.
set -uo pipefail
cd "$(dirname "$0")/../.."
# shellcheck source=scripts/checks/lib/free-ports.sh
source scripts/checks/lib/free-ports.sh
dev=${LB_DEV_BUILD_DIR:-build/dev}
for f in "$dev/bin/lbpmx-lan" "$dev/bin/lan_simcontrol.so" "$dev/bin/LbViPmx64.so"; do
  [ -f "$f" ] || { echo "missing $f"; exit 1; }
done
for tool in prometheus promtool; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed (apt-get install prometheus)"; exit 1; }
done
timeout 60 promtool check rules tools/lan/monitoring/lbpmx-alerts.yml >/dev/null || { echo "FAILED: promtool check rules"; exit 1; }
timeout 60 promtool test rules tests/tools/lan/metrics/alerts_test.yml >/dev/null || { echo "FAILED: promtool test rules"; exit 1; }
echo "  example alert rules passed"
supp=$(mktemp -d)
trap 'rm -rf "$supp"' EXIT
echo "leak:libtirpc.so" >"$supp/lsan.supp"
echo "race:libtirpc.so" >"$supp/tsan.supp"
export LSAN_OPTIONS="suppressions=$supp/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export TSAN_OPTIONS="suppressions=$supp/tsan.supp${TSAN_OPTIONS:+:$TSAN_OPTIONS}"
LB_DEV_BUILD_DIR="$dev" timeout 240 /usr/bin/python3 -m pytest -q -p no:cacheprovider tests/tools/lan/metrics \
  || { echo "FAILED: /metrics ($dev)"; exit 1; }
echo "  $dev gateway's /metrics passed"
# The same against the sanitizer builds, when built (the test command builds them first).
for build in "${LB_ASAN_BUILD_DIR:-build/asan}" "${LB_TSAN_BUILD_DIR:-build/tsan}"; do
  [ "$build" != "$dev" ] && [ -f "$build/bin/lbpmx-lan" ] && [ -f "$build/bin/lan_simcontrol.so" ] || continue
  LB_DEV_BUILD_DIR="$build" timeout 300 /usr/bin/python3 -m pytest -q -p no:cacheprovider tests/tools/lan/metrics \
    || { echo "FAILED: /metrics ($build)"; exit 1; }
  echo "  $build gateway's /metrics passed"
done

# The Windows build writes the page with its own writer: promtool judges it too (under Wine).
windows="$PWD/${LB_MINGW_BUILD_DIR:-build/mingw}/bin/lbpmx-lan.exe"
export WINEPREFIX="${WINEPREFIX:-$PWD/build/wineprefix}" WINEDEBUG=-all
if [ -f "$windows" ] && command -v wine >/dev/null && [ -d "$WINEPREFIX" ]; then
  base=$(free_ports 3 41000)
  : >"$supp/windows.log"
  wine "$windows" --http-port "$base" --socket-port "$((base + 1))" --no-hislip --monitor all \
    --log "Z:${supp//\//\\}\\windows.log" >"$supp/windows.out" 2>&1 &
  wine_pid=$!
  trap 'kill -KILL "$wine_pid" 2>/dev/null; rm -rf "$supp"' EXIT
  for _ in $(seq 300); do grep -q serving "$supp/windows.log" && break; sleep 0.1; done
  # Both sensors read (bounded), then the page as promtool sees it.
  timeout 60 /usr/bin/python3 -I -c '
import sys, time, urllib.request
url = "http://127.0.0.1:%s/metrics" % sys.argv[1]
deadline = time.monotonic() + 45
while True:
    with urllib.request.urlopen(url, timeout=20) as r:
        assert r.headers["Content-Type"] == "text/plain; version=0.0.4; charset=utf-8"
        page = r.read().decode()
    if page.count("\nlbpmx_power_dbm{") == 2 or time.monotonic() > deadline:
        break
    time.sleep(0.2)
for needed in ("\nlbpmx_power_dbm{sensor=\"inst0\"", "\nlbpmx_power_dbm{sensor=\"inst1\"", "\nprocess_open_fds ",
               "\nprocess_resident_memory_bytes ", "\nprocess_start_time_seconds ", "lbpmx_request_duration_seconds_bucket"):
    assert needed in page, (needed, page)
open(sys.argv[2], "w").write(page)
' "$base" "$supp/windows.txt" || { kill -INT "$wine_pid"; echo "FAILED: the Windows gateway's /metrics: $(tail -n 5 "$supp/windows.log")"; exit 1; }
  kill -INT "$wine_pid"
  for _ in $(seq 300); do kill -0 "$wine_pid" 2>/dev/null || break; sleep 0.1; done
  timeout 60 promtool check metrics <"$supp/windows.txt" >"$supp/promtool.txt" 2>&1 && [ ! -s "$supp/promtool.txt" ] \
    || { echo "FAILED: promtool on the Windows gateway's page: $(head -n 5 "$supp/promtool.txt")"; exit 1; }
  grep -q "stopped" "$supp/windows.log" || { echo "FAILED: the Windows gateway stopped uncleanly"; exit 1; }
  echo "  Windows gateway's /metrics (under Wine) passed"
else
  echo "  Windows gateway's /metrics not checked (no mingw build or Wine prefix)"
fi
echo "metrics check passed"
