#!/usr/bin/env bash
# check_exports.sh <objdump> <dll> <C header> <JNI header>
# The DLL's export table must hold exactly the C functions the public header
# declares and the Java natives the header javac writes for the Java class,
# every one undecorated (no stdcall @N forms beside them), and the DLL must
# import nothing of the compiler's runtime (it is linked statically, so it
# needs nothing beside it).
set -euo pipefail
objdump=$1 dll=$2 c_header=$3 jni_header=$4

expected=$( { grep -oE 'FEATURE_MATCHER_EXPORT [^(]*[ *]([A-Za-z_0-9]+)\(' "$c_header" | sed -E 's/.*[ *]([A-Za-z_0-9]+)\($/\1/'
              grep -oE 'JNICALL Java_[A-Za-z_0-9]+' "$jni_header" | sed 's/^JNICALL //'; } | LC_ALL=C sort)
dump=$("$objdump" -p "$dll")
actual=$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$dump" | sed -nE 's/^\s*\[ *[0-9]+\] (.*)$/\1/p' | LC_ALL=C sort)

status=0
if [ "$(wc -l <<<"$expected")" -ne 28 ]; then
  echo "expected 14 C functions and 14 natives, the headers give:"; echo "$expected"; status=1
fi
if [ "$expected" != "$actual" ]; then
  echo "export table of $dll differs (< expected, > exported):"
  diff <(echo "$expected") <(echo "$actual") || true
  status=1
fi
runtime=$(grep -oiE 'DLL Name: (libstdc\+\+|libgcc|libwinpthread)[^ ]*' <<<"$dump" || true)
if [ -n "$runtime" ]; then
  echo "$dll needs the compiler's runtime beside it: $runtime"; status=1
fi
[ "$status" = 0 ] && echo "$dll: $(wc -l <<<"$actual") undecorated exports, as declared; no runtime DLL imported"
exit "$status"
