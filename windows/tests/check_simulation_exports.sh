#!/usr/bin/env bash
# check_simulation_exports.sh <objdump> <dll> <entry header>
# palm_simulation.dll must export exactly the entry points its header
# declares, undecorated: a capture looks the registration up by name, so a
# 32-bit DLL with stdcall-decorated names would leave a control without the
# simulated sensor. Like the other DLLs, it imports nothing of the compiler's
# runtime.
set -euo pipefail
objdump=$1 dll=$2 header=$3

expected=$(grep -oE 'PALM_SIMULATION_API [^(]*[ *]([A-Za-z_0-9]+)\(' "$header" |
             sed -E 's/.*[ *]([A-Za-z_0-9]+)\($/\1/' | LC_ALL=C sort)
dump=$("$objdump" -p "$dll")
actual=$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$dump" | sed -nE 's/^\s*\[ *[0-9]+\] (.*)$/\1/p' | LC_ALL=C sort)

status=0
if [ -z "$expected" ]; then
  echo "$header declares no entry point"; status=1
elif [ "$expected" != "$actual" ]; then
  echo "export table of $dll differs (< expected, > exported):"
  diff <(echo "$expected") <(echo "$actual") || true
  status=1
fi
if grep -qiE 'DLL Name: (libstdc\+\+|libgcc|libwinpthread)' <<<"$dump"; then
  echo "$dll needs the compiler's runtime beside it"; status=1
fi
[ "$status" = 0 ] && echo "$dll: exports $(tr '\n' ' ' <<<"$actual")as declared; no runtime DLL imported"
exit "$status"
