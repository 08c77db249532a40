#!/usr/bin/env bash
# Fails, naming the files, when a C or C++ file of the tree (*.c, *.cpp, *.h tracked by git)
# differs from the layout of .clang-format. The layout is that of clang-format 14, the version of
# Debian 12 (scripts/setup.sh installs it): other versions lay some constructs out differently,
# so any other version is refused rather than trusted. Nothing is changed; `clang-format -i FILE`
# formats a file.
set -uo pipefail
cd "$(dirname "$0")/../.."

format=""
for candidate in clang-format-14 clang-format; do
  if command -v "$candidate" >/dev/null && "$candidate" --version | grep -qE "version 14\."; then
    format=$candidate
    break
  fi
done
if [ -z "$format" ]; then
  echo "clang-format 14 is not installed (bash scripts/setup.sh installs it)"; exit 1
fi

# Every file is the project's own: nothing generated or copied from elsewhere is tracked (the
# RPC code of the LAN gateway is generated into the build folder).
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files -- '*.c' '*.cpp' '*.h')
else
  mapfile -t files < <(find . -path ./build -prune -o -type f \( -name '*.c' -o -name '*.cpp' -o -name '*.h' \) -print \
                       | sed 's|^\./||' | sort)
fi
if [ ${#files[@]} -eq 0 ]; then
  echo "no C or C++ files found"; exit 1
fi

# One run over all files; each difference is reported as "FILE:LINE:COLUMN: error: ...".
report=$(printf '%s\0' "${files[@]}" | xargs -0 "$format" --dry-run --Werror 2>&1 >/dev/null)
rc=$?
mapfile -t bad < <(printf '%s\n' "$report" | sed -nE 's/^(.+):[0-9]+:[0-9]+: error: .*/\1/p' | sort -u)
if [ $rc -ne 0 ] && [ ${#bad[@]} -eq 0 ]; then
  echo "$format failed:"; printf '%s\n' "$report" | tail -n 20; exit 1
fi
if [ ${#bad[@]} -gt 0 ]; then
  echo "${#bad[@]} of ${#files[@]} files differ from .clang-format ($format -i FILE formats one):"
  printf '  %s\n' "${bad[@]}"
  exit 1
fi
echo "${#files[@]} files follow .clang-format"
