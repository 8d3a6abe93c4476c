#!/usr/bin/env bash
# check_debug_link.sh [--without-debug-info] <objcopy> <objdump> <binary>...
# Each binary ships without debug information and keeps it in a separate file
# that its debug link names: the binary has no .debug_* section, its
# .gnu_debuglink section names a file found beside it or in .debug/ beside it
# (where gdb looks), the CRC-32 stored in the link is that file's (as gzip
# computes it), and that file holds the debug information.
# With --without-debug-info (a build type that makes none) each binary has no
# .debug_* section, no debug link and no <file>.debug beside it or in .debug/.
set -euo pipefail
with_debug_info=1
if [ "${1:-}" = --without-debug-info ]; then
  with_debug_info=0
  shift
fi
[ $# -gt 2 ] || { echo "usage: $0 [--without-debug-info] <objcopy> <objdump> <binary>..." >&2; exit 2; }
objcopy=$1 objdump=$2
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

sections() { "$objdump" -h "$1" | awk '$1 ~ /^[0-9]+$/ { print $2 }'; }
# The bytes of a file as one string of hexadecimal digits.
hex() { od -An -v -tx1 "$1" | tr -d ' \n'; }

status=0
for binary in "$@"; do
  name=${binary##*/}
  if sections "$binary" | grep -q '^\.debug_'; then
    echo "$binary carries debug information: $(sections "$binary" | grep '^\.debug_' | tr '\n' ' ')"
    status=1
    continue
  fi
  if [ "$with_debug_info" = 0 ]; then
    dir=$(dirname "$binary")
    if sections "$binary" | grep -qx '\.gnu_debuglink'; then
      echo "$binary has a debug link, but the build made no debug information"
      status=1
    fi
    for stray in "$dir/$name.debug" "$dir/.debug/$name.debug"; do
      if [ -e "$stray" ]; then echo "$stray ships beside a build without debug information"; status=1; fi
    done
    [ "$status" = 0 ] && echo "$name: stripped, built without debug information"
    continue
  fi
  if ! sections "$binary" | grep -qx '\.gnu_debuglink'; then
    echo "$binary has no debug link"
    status=1
    continue
  fi
  "$objcopy" --dump-section .gnu_debuglink="$work/link" "$binary" "$work/copy"
  link=$(hex "$work/link")
  # The file name up to its terminating zero, then padding to four bytes, then
  # the CRC-32, little-endian.
  target=$(tr '\000' '\n' <"$work/link" | head -n1)
  crc_le=${link: -8}
  crc=${crc_le:6:2}${crc_le:4:2}${crc_le:2:2}${crc_le:0:2}
  dir=$(dirname "$binary")
  debug=
  for candidate in "$dir/$target" "$dir/.debug/$target"; do
    [ -f "$candidate" ] && debug=$candidate && break
  done
  if [ -z "$debug" ]; then
    echo "$binary links to $target, which is neither beside it nor in .debug/"
    status=1
    continue
  fi
  actual=$(gzip -c <"$debug" | tail -c8 | head -c4 >"$work/crc" && hex "$work/crc")
  actual=${actual:6:2}${actual:4:2}${actual:2:2}${actual:0:2}
  if [ "$crc" != "$actual" ]; then
    echo "$binary: the debug link's CRC $crc is not that of $debug ($actual)"
    status=1
  fi
  if ! sections "$debug" | grep -qx '\.debug_info'; then
    echo "$debug holds no debug information"
    status=1
  fi
  [ "$status" = 0 ] && echo "$name: stripped, debug information in $debug"
done
exit "$status"
