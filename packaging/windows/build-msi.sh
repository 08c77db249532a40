#!/usr/bin/env bash
# build-msi.sh STAGE VERSION OUTPUT.msi
# Builds the Windows installer with wixl (msitools) from STAGE, the tree CMake's install step
# made of the Windows build (`cmake --install build/mingw --prefix STAGE --strip`), stamped
# with VERSION (a.b.c.d, the project version). The developer files (include\, lib\, examples\)
# and the Python module (python\) are listed from STAGE with wixl-heat, so a new header or
# module needs no edit here. The ProductCode is derived from the UpgradeCode and VERSION: the
# same version is the same product. Fails on any warning wixl reports (it warns, for example,
# about WiX attributes it does not implement) and when the upgrade is not sequenced as
# LbPmxVisa.wxs intends.
set -euo pipefail
[ $# -eq 3 ] || { echo "usage: $0 STAGE VERSION OUTPUT.msi" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
stage=$(cd "$1" && pwd)
version=$2
output=$(mkdir -p "$(dirname "$3")" && cd "$(dirname "$3")" && pwd)/$(basename "$3")
[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+(\.[0-9]+)?$ ]] || { echo "not a version: $version" >&2; exit 2; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# heat GROUP FOLDER...: a fragment with the component group GROUP of the files in FOLDERs of
# STAGE. Every component is 64-bit; wixl-heat writes no Win64 attribute.
heat() {
  local group=$1; shift
  (cd "$stage" && find "$@" -type f | LC_ALL=C sort) \
    | wixl-heat -p "" --directory-ref INSTALLDIR --component-group "$group" --var var.Stage \
    | sed 's/Guid="\*"/Guid="*" Win64="yes"/' >"$tmp/$group.wxs"
}
heat Development include lib examples
heat SensorSimPython python

upgrade_code=$(sed -nE 's/.*UpgradeCode="([0-9A-F-]+)".*/\1/p' "$here/LbPmxVisa.wxs")
product_code=$(python3 -c 'import sys, uuid; print(str(uuid.uuid5(uuid.UUID(sys.argv[1]), sys.argv[2])).upper())' \
  "$upgrade_code" "$version")

# Run in STAGE: wixl takes file sources relative to the working folder only.
if ! (cd "$stage" && wixl -a x64 -D Version="$version" -D ProductCode="$product_code" -D Stage=. -o "$output" \
      "$here/LbPmxVisa.wxs" "$here/Gateway.wxs" "$tmp/Development.wxs" "$tmp/SensorSimPython.wxs") >"$tmp/wixl.log" 2>&1 \
   || grep -qiE "warning|critical|error" "$tmp/wixl.log"; then
  cat "$tmp/wixl.log" >&2
  rm -f "$output"
  echo "wixl failed for $output" >&2
  exit 1
fi
# The old version must go between InstallValidate and InstallInitialize (see LbPmxVisa.wxs).
if ! msiinfo export "$output" InstallExecuteSequence | tr -d '\r' | awk -F'\t' '
       {seq[$1] = $3}
       END {exit !(seq["InstallValidate"] < seq["RemoveExistingProducts"] && seq["RemoveExistingProducts"] < seq["InstallInitialize"])}'; then
  rm -f "$output"
  echo "$output: RemoveExistingProducts is not between InstallValidate and InstallInitialize" >&2
  exit 1
fi
