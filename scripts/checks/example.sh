#!/usr/bin/env bash
# Runs the example program lbpmx-measure natively (build/dev) and as a Windows program under
# Wine (build/mingw) with the simulated sensors' defaults. Fails when a run fails, hangs, or
# shows no power measurement or no binary trace. LB_DEV_BUILD_DIR and LB_MINGW_BUILD_DIR choose
# other build folders.
set -uo pipefail
cd "$(dirname "$0")/../.."
. scripts/checks/lib/run-example.sh
# --help is an option, not a resource: the usage line and exit status 0, no VISA session.
help=$(timeout 30 "${LB_DEV_BUILD_DIR:-build/dev}/bin/lbpmx-measure" --help)
if [ $? -ne 0 ] || [[ "$help" != "usage: lbpmx-measure "* ]]; then
  echo "FAILED: lbpmx-measure --help printed: $help"; exit 1
fi
# An option it does not know, or a second argument, is no resource: the usage line on stderr and
# exit status 2, before any VISA call.
for args in "--version" "-v" "LBPMX::0x0003::100000::INSTR extra"; do
  # shellcheck disable=SC2086 # the words of each case
  out=$(timeout 30 "${LB_DEV_BUILD_DIR:-build/dev}/bin/lbpmx-measure" $args 2>&1 >/dev/null)
  rc=$?
  if [ $rc -ne 2 ] || [[ "$out" != *"usage: lbpmx-measure "* ]]; then
    echo "FAILED: lbpmx-measure $args: exit $rc, printed: $out"; exit 1
  fi
done
run_example lbpmx-measure "^  Measured power: -?[0-9]+\.[0-9]+ dBm" \
    "^  Trace received: [1-9][0-9]* points"
