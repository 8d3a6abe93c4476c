#!/usr/bin/env bash
# check_simulation_hint.sh <dll>...
# A DLL that holds the core says, where palm_simulation.dll is missing, to
# copy it from the bin folder of the build the DLL was made in (the folder
# above the DLL's own, build-win32\bin for the 32-bit tree), and names no
# other: a 32-bit control cannot load the 64-bit build's DLL.
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: $0 <dll>..." >&2; exit 2; }
status=0
for dll in "$@"; do
  build=$(basename "$(dirname "$(dirname "$(readlink -f "$dll")")")")
  expected="copy it there from the build's bin folder ($build\\bin)"
  found=$(grep -a -o "copy it there from the build's bin folder ([^)]*)" "$dll" | sort -u || true)
  if [ "$found" != "$expected" ]; then
    echo "$dll: hint '${found:-none}', expected '$expected'"
    status=1
  fi
done
exit $status
