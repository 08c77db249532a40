#!/usr/bin/env bash
# Browser tests of the LAN gateway's web pages: tests/tools/lan/web with pytest, headless
# Chromium (chromium, chromium-driver, python3-selenium) and pyvisa-py, against lbpmx-lan of the
# native build with the simulated sensors of tests/tools/lan/web/sensors.yaml. Starts rpcbind
# when none runs (only that one is stopped again). Screenshots land in build/web-screenshots;
# with --docs the sensor page's is copied to docs/sensor-page.png for the README.
# LB_DEV_BUILD_DIR chooses another build folder.
set -uo pipefail
cd "$(dirname "$0")/../.."
dev=${LB_DEV_BUILD_DIR:-build/dev}
for f in "$dev/bin/lbpmx-lan" "$dev/bin/LbViPmx64.so" /usr/bin/chromium /usr/bin/chromedriver; do
  [ -f "$f" ] || { echo "missing $f"; exit 1; }
done
command -v rpcbind >/dev/null && command -v rpcinfo >/dev/null || { echo "rpcbind is not installed"; exit 1; }
rpcbind_pid=""
cleanup() { [ -n "$rpcbind_pid" ] && kill -TERM "$rpcbind_pid" 2>/dev/null && wait "$rpcbind_pid" 2>/dev/null; }
trap cleanup EXIT
if ! timeout 5 rpcinfo -p 127.0.0.1 >/dev/null 2>&1; then
  rpcbind -f -w >/dev/null 2>&1 &
  rpcbind_pid=$!
  for _ in $(seq 100); do timeout 2 rpcinfo -p 127.0.0.1 >/dev/null 2>&1 && break; sleep 0.1; done
fi
unset PMXSIM_DEVICES
export LB_DEV_BUILD_DIR="$dev"
timeout 300 /usr/bin/python3 -m pytest -q -p no:cacheprovider tests/tools/lan/web || { echo "FAILED: web pages"; exit 1; }
if [ "${1:-}" = "--docs" ]; then
  cp build/web-screenshots/sensor-inst0.png docs/sensor-page.png
fi
echo "web pages check passed"
