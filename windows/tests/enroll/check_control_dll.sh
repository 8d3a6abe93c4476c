#!/usr/bin/env bash
# check_control_dll.sh <objdump> <dll> <def file> <pei-i386|pei-x86-64>
# A control DLL as a container loads it: of the expected machine, exporting
# exactly the names of its .def file, undecorated, under its own file name, and
# importing nothing of the compiler's runtime (it is linked statically).
set -euo pipefail
objdump=$1 dll=$2 def=$3 format=$4

dump=$("$objdump" -p "$dll")
expected=$(sed -nE 's/^\s+([A-Za-z_0-9]+)( PRIVATE)?\s*$/\1/p' "$def" | LC_ALL=C sort)
actual=$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$dump" | sed -nE 's/^\s*\[ *[0-9]+\] (.*)$/\1/p' | LC_ALL=C sort)
library=$(sed -nE 's/^LIBRARY\s+(\S+).*/\1/p' "$def")

status=0
if ! grep -q "file format $format" <<<"$dump"; then
  echo "$dll is not $format:"; grep "file format" <<<"$dump" || true; status=1
fi
if [ -z "$expected" ] || [ "$expected" != "$actual" ]; then
  echo "export table of $dll differs from $def (< expected, > exported):"
  diff <(echo "$expected") <(echo "$actual") || true
  status=1
fi
if ! grep -qE "^Name\s+[0-9a-f]+ $library\$" <<<"$dump"; then
  echo "$dll does not export under the name $library:"; grep -E '^Name\s' <<<"$dump" || true; status=1
fi
runtime=$(grep -oiE 'DLL Name: (libstdc\+\+|libgcc|libwinpthread)[^ ]*' <<<"$dump" || true)
if [ -n "$runtime" ]; then
  echo "$dll needs the compiler's runtime beside it: $runtime"; status=1
fi
[ "$status" = 0 ] && echo "$dll: $format, exports $(echo $actual) as $library; no runtime DLL imported"
exit "$status"
