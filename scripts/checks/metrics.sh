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
echo "metrics check passed"
