#!/usr/bin/env bash
# The Windows installer under Wine, on a fresh prefix of its own (build/wineprefix-msi, removed
# at the end). Builds it with `scripts/package.sh msi`, checks its tables with msiinfo (wixl's
# warnings already fail the build), builds a second one of a higher version from a changed copy
# of the installed tree (a header added, the example source dropped, README.md changed), then:
#   1. a default installation: every file of the tree where README.md says (the tree itself,
#      without the .reg files), no simulated sensor library, the key's Path naming the installed
#      passport, LOG_LEVEL NONE and LOG_FILE in the log folder it created; ADDLOCAL adds the
#      simulated sensors to it; removed again, the empty log folder with it;
#   2. ADDLOCAL=ALL REMOVE=Runtime: the simulated sensor library, no visa64.dll or NiViSv64.dll;
#   3. SIMULATED_SENSORS=1 LOG_LEVEL=DEBUG LOG_FILE=...: the installed lbpmx-measure.exe lists
#      both simulated sensors and measures, the passport logs to that file;
#   4. a repair (REINSTALL=ALL: Wine's msiexec has no working /f) restores a deleted file and
#      keeps a logging value the user changed;
#   5. the higher version upgrades in place: one product registered, with the new version, the
#      new and changed files present, the dropped one gone, the user's value kept; the lower
#      version then refuses to install;
#   6. uninstalling leaves no file under the install folder and no passport key, while the log
#      file the passport wrote (and so its folder) stays.
# Every Windows program runs under a time limit, the Wine part under one of 5 minutes.
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 1
root=$PWD
unset LBVISA_PASSPORTS PMXSIM_DEVICES LBVIPMX_LOG_LEVEL LBVIPMX_LOG_FILE
export WINEDEBUG=-all WINEPREFIX=$root/build/wineprefix-msi
key='HKLM\SOFTWARE\National Instruments\NI-VISA for Windows 95/NT\CurrentVersion\IoLibraries\LbViPmx.dll'
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
product='LbPmx VISA passport for USB power sensors'

tmp=$(mktemp -d)
cleanup() {
  [ -d "$WINEPREFIX" ] && { wineserver -k >/dev/null 2>&1; wineserver -w >/dev/null 2>&1; }
  rm -rf "$WINEPREFIX" "$tmp"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP
status=0
fail() { echo "FAILED: $*"; status=1; }

echo "building the installer"
if ! timeout 540 bash scripts/package.sh msi >"$tmp/package.log" 2>&1; then
  cat "$tmp/package.log"; echo "FAILED: scripts/package.sh msi"; exit 1
fi
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/mingw/CMakeCache.txt)
stage=$root/build/mingw/msi-root
cp "build/packages/LbPmxVisa-$version-x64.msi" "$tmp/old.msi" || { echo "FAILED: no MSI for $version"; exit 1; }

# --- the tables
msiinfo export "$tmp/old.msi" Property >"$tmp/property.idt" && msiinfo export "$tmp/old.msi" Feature >"$tmp/feature.idt" \
  || fail "msiinfo cannot read the MSI"
for expected in "ProductVersion	$version" "ProductName	$product" "Manufacturer	Marlowe&Tenby" "ALLUSERS	1" \
                "UpgradeCode	{649CBA94-1122-4A1C-9D27-DC35A73FCB04}"; do
  grep -qxF "$expected" <(tr -d '\r' <"$tmp/property.idt") || fail "the Property table lacks \"$expected\""
done
for feature in Passport:1 Runtime:1 Tools:1 Development:1 Documentation:1 SimulatedSensors:1000; do
  awk -F'\t' -v f="${feature%:*}" -v l="${feature#*:}" '$1 == f && $6 == l {found = 1} END {exit !found}' "$tmp/feature.idt" \
    || fail "feature ${feature%:*} is not at level ${feature#*:}"
done
msiinfo suminfo "$tmp/old.msi" | grep -q "^Template: x64;1033" || fail "the MSI is not a 64-bit package"

# --- the higher version, from a changed copy of the tree
IFS=. read -r v1 v2 v3 v4 <<<"$version"
new_version=$v1.$v2.$((v3 + 1)).${v4:-0}
cp -a "$stage" "$tmp/stage" && rm "$tmp/stage/examples/measure.c" \
  && echo "/* added in $new_version */" >"$tmp/stage/include/lbvisa/lbpmx_added.h" \
  && echo "Changed in $new_version." >>"$tmp/stage/README.md" \
  && bash packaging/windows/build-msi.sh "$tmp/stage" "$new_version" "$tmp/new.msi" \
  || { echo "FAILED: building the MSI $new_version"; exit 1; }

# --- Wine
rm -rf "$WINEPREFIX"
# shellcheck source=scripts/checks/lib/wine-prefix.sh
source "$root/scripts/checks/lib/wine-prefix.sh"
ensure_wine_prefix || exit 1
install_dir=$WINEPREFIX/drive_c/Program\ Files/LbPmx
log_dir=$WINEPREFIX/drive_c/ProgramData/LbPmx
# The Wine part takes about 40 s; each Windows program gets at most a minute, all together 5.
deadline=$((SECONDS + 300))
limit() { local left=$((deadline - SECONDS)); [ $left -le 60 ] || left=60; [ $left -ge 1 ] || left=1; echo $left; }
step=0
msiexec() {  # arguments of msiexec; its log is kept as $tmp/msiexec-N.log
  step=$((step + 1))
  (cd "$tmp" && timeout "$(limit)" wine msiexec "$@" /qn /l*v "msiexec-$step.log") </dev/null >"$tmp/msiexec.out" 2>&1
}
wreg() { timeout "$(limit)" wine reg "$@" </dev/null 2>/dev/null | tr -d '\r'; }
msiexec_ok() {  # what, arguments of msiexec
  local what=$1; shift
  msiexec "$@" && return 0
  fail "$what (msiexec $*)"; cat "$tmp/msiexec.out"; tail -n 30 "$tmp/msiexec-$step.log" 2>/dev/null; return 1
}
reg_value() {  # name: the value's data, nothing when absent
  wreg query "$key" /v "$1" | sed -nE "s/^ +$1 +REG_[A-Z_]+ +//p"
}
expect_value() {  # name, data
  local got; got=$(reg_value "$1")
  [ "$got" = "$2" ] || fail "$1 is \"$got\", not \"$2\""
}
# Every file of the tree is installed, unchanged, and nothing else (the registry files are the
# ZIP's: the installer registers by itself). Then the feature's files left out are the difference.
expect_tree() {  # tree, paths left out (a file, or a folder ending in /)...
  local tree=$1 f; shift
  (cd "$tree" && find . -type f ! -name '*.reg' | LC_ALL=C sort) >"$tmp/expected"
  for f in "$@"; do
    awk -v p="./$f" 'p ~ /\/$/ ? index($0, p) != 1 : $0 != p' "$tmp/expected" >"$tmp/expected.new"
    mv "$tmp/expected.new" "$tmp/expected"
  done
  (cd "$install_dir" 2>/dev/null && find . -type f | LC_ALL=C sort) >"$tmp/installed"
  diff "$tmp/expected" "$tmp/installed" >"$tmp/tree.diff" || { fail "installed files differ from the tree (< missing, > extra)"; cat "$tmp/tree.diff"; return; }
  while read -r f; do cmp -s "$tree/$f" "$install_dir/$f" || fail "$f differs from the tree"; done <"$tmp/installed"
}
expect_removed() {
  [ ! -e "$install_dir" ] || { fail "files are left under the install folder"; (cd "$install_dir" && find . | head); }
  ! wreg query "$key" >/dev/null || fail "the passport's key is left: $(wreg query "$key")"
}
products() {  # DisplayVersion of every registered product of ours
  wreg query "$uninstall_key" /s | awk -v p="$product" '
    function flush() { if (name == p) print version; name = version = "" }
    /^HKEY/ {flush()}
    $1 == "DisplayName" {sub(/^ +DisplayName +REG_SZ +/, ""); name = $0}
    $1 == "DisplayVersion" {version = $3}
    END {flush()}'
}
sim=(bin/PmxControl2_64.dll python/)  # the feature SimulatedSensors
passport_path='C:\Program Files\LbPmx\bin\LbViPmx64.dll'

echo "1. default installation"
if msiexec_ok "default installation" /i old.msi; then
  expect_tree "$stage" "${sim[@]}"
  expect_value Path "$passport_path"
  expect_value LOG_LEVEL NONE
  expect_value LOG_FILE 'C:\ProgramData\LbPmx\LbViPmx64.log'
  [ -d "$log_dir" ] || fail "no log folder $log_dir"
  [ "$(products)" = "$version" ] || fail "registered products: $(products | tr '\n' ' ')"
  msiexec_ok "adding the simulated sensors" /i old.msi ADDLOCAL=SimulatedSensors && expect_tree "$stage"
  msiexec_ok "uninstalling the default installation" /x old.msi && expect_removed
  [ ! -e "$log_dir" ] || fail "the empty log folder is left"
fi

echo "2. ADDLOCAL=ALL REMOVE=Runtime"
if msiexec_ok "installing all but the runtime" /i old.msi ADDLOCAL=ALL REMOVE=Runtime; then
  expect_tree "$stage" bin/visa64.dll bin/NiViSv64.dll
  msiexec_ok "uninstalling" /x old.msi && expect_removed
fi

echo "3. simulated sensors and logging chosen by properties"
log_file='C:\ProgramData\LbPmx\check.log'
if msiexec_ok "installing with the simulated sensors" /i old.msi SIMULATED_SENSORS=1 LOG_LEVEL=DEBUG "LOG_FILE=$log_file"; then
  expect_tree "$stage"
  expect_value Path "$passport_path"
  expect_value LOG_LEVEL DEBUG
  expect_value LOG_FILE "$log_file"
  (cd "$tmp" && timeout "$(limit)" wine 'C:\Program Files\LbPmx\bin\lbpmx-measure.exe') </dev/null >"$tmp/measure.log" 2>&1 \
    || fail "the installed lbpmx-measure.exe"
  if grep -q "^  2 found:" "$tmp/measure.log" && [ "$(grep -c '^  - [A-Z]' "$tmp/measure.log")" -eq 2 ] \
     && grep -qE "^  Measured power: -?[0-9]+\.[0-9]+ dBm" "$tmp/measure.log" && grep -qE "^  Trace received: [1-9][0-9]* points" "$tmp/measure.log"; then
    echo "  lbpmx-measure.exe: $(grep '^  - ' "$tmp/measure.log" | tr -d '\r' | sed 's/^  - //' | tr '\n' ' ')- $(grep -oE 'Measured power: -?[0-9.]+ dBm' "$tmp/measure.log")"
  else
    fail "the installed lbpmx-measure.exe does not list two sensors and measure"; cat "$tmp/measure.log"
  fi
  if [ -s "$log_dir/check.log" ]; then
    echo "  the passport logged $(wc -l <"$log_dir/check.log") lines to $log_file"
  else
    fail "no log lines in $log_file"
  fi

  echo "4. repair"
  wreg add "$key" /v LOG_LEVEL /d INFO /f >/dev/null || fail "cannot change LOG_LEVEL"
  rm -f "$install_dir/bin/lbpmx-measure.exe"
  if msiexec_ok "repairing" /i old.msi REINSTALL=ALL REINSTALLMODE=vomus; then
    [ -f "$install_dir/bin/lbpmx-measure.exe" ] || fail "the repair did not restore bin/lbpmx-measure.exe"
    expect_value LOG_LEVEL INFO
    expect_value LOG_FILE "$log_file"
  fi

  echo "5. upgrade to $new_version"
  # Wine's msiexec does not carry the feature choice over (MigrateFeatureStates does nothing
  # there), so the choice is given again.
  if msiexec_ok "upgrading" /i new.msi SIMULATED_SENSORS=1; then
    [ "$(products)" = "$new_version" ] || fail "registered products after the upgrade: $(products | tr '\n' ' ')"
    expect_tree "$tmp/stage"
    expect_value Path "$passport_path"
    expect_value LOG_LEVEL INFO
    expect_value LOG_FILE "$log_file"
    ! msiexec /i old.msi || fail "the older version installed over the newer one"
    [ "$(products)" = "$new_version" ] || fail "registered products after the downgrade: $(products | tr '\n' ' ')"
  fi

  echo "6. removal"
  msiexec_ok "uninstalling" /x new.msi && expect_removed
  [ "$(products)" = "" ] || fail "still registered: $(products | tr '\n' ' ')"
  [ -s "$log_dir/check.log" ] || fail "the passport's log file did not stay"
fi
[ $status -eq 0 ] && echo "install, repair, upgrade and removal passed"
exit $status
