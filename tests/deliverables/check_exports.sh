#!/usr/bin/env bash
# check_exports.sh <nm> <library> [--jvm-hooks] <public header>...
# The library's dynamic symbol table must hold exactly the interface its
# public headers declare, as the Windows build checks the DLLs' export tables:
#  - C functions marked with an *_EXPORT macro, and the free functions of a
#    C++ header, by name;
#  - the Java natives of a header javac wrote (JNIEXPORT ... JNICALL Java_...);
#  - for a class a C++ header declares, its virtual table and type information,
#    the functions it declares without a body (its signals), and with Q_OBJECT
#    the members that macro declares; anything else of the class (an inline
#    destructor emitted here) is allowed;
#  - with --jvm-hooks, JNI_OnLoad and JNI_OnUnload, the functions the JVM calls
#    when it loads and unloads the library.
# Nothing else may be exported: no helper of the library's own, no template
# instance or typeinfo of the standard library or of Boost.
set -euo pipefail
nm=$1 library=$2
shift 2
jvm_hooks=0
if [ "${1:-}" = --jvm-hooks ]; then
  jvm_hooks=1
  shift
fi
[ $# -gt 0 ] || { echo "usage: $0 <nm> <library> [--jvm-hooks] <header>..." >&2; exit 2; }

required=()   # exact demangled names, or "name(" for a function of any signature
allowed=()    # prefixes
for header in "$@"; do
  while IFS= read -r name; do required+=("$name"); done < <(
    { grep -oE '^[A-Z_]+_EXPORT [^(]*[ *&]([A-Za-z_0-9]+)\(' "$header" || true; } | sed -E 's/.*[ *&]([A-Za-z_0-9]+)\($/\1/'
    { grep -oE 'JNICALL Java_[A-Za-z_0-9]+' "$header" || true; } | sed 's/^JNICALL //')
  grep -q '^class ' "$header" || grep -q 'JNIEXPORT' "$header" || grep -qE '^[A-Z_]+_EXPORT ' "$header" || {
    # A C++ header of free functions: declarations start in the first column.
    while IFS= read -r name; do required+=("$name("); done < <(
      { grep -E '^[A-Za-z_][A-Za-z_0-9:<>]*[ *&]+[A-Za-z_0-9]+\(.*\);' "$header" || true; } |
        sed -E 's/^[^(]*[ *&]([A-Za-z_0-9]+)\(.*/\1/')
  }
  # Classes: the members they declare without a body.
  while IFS=' ' read -r kind class member; do
    case $kind in
      class)
        required+=("vtable for $class" "typeinfo for $class" "typeinfo name for $class")
        allowed+=("$class::") ;;
      member) required+=("$class::$member(") ;;
      qobject)
        required+=("$class::staticMetaObject" "$class::metaObject() const" "$class::qt_metacast("
                   "$class::qt_metacall(") ;;
    esac
  done < <(awk '
    /^class [A-Za-z_0-9]+/ { cls = $2; sub(/[^A-Za-z_0-9].*/, "", cls); print "class " cls; next }
    cls != "" && /^};/ { cls = ""; next }
    cls != "" && /Q_OBJECT/ { print "qobject " cls; next }
    cls != "" && /^ *(\/\/|$)/ { next }
    cls != "" && /\) *(const)? *;/ && !/= *0 *;/ && !/\{/ {
      line = $0; sub(/\(.*/, "", line); n = split(line, w, /[ *&]+/); print "member " cls " " w[n]
    }' "$header")
done
if [ "$jvm_hooks" = 1 ]; then
  required+=(JNI_OnLoad JNI_OnUnload)
fi

[ ${#required[@]} -gt 0 ] || { echo "the headers declare nothing: $*"; exit 1; }

# A required name matches a symbol exactly; "name(" matches any signature.
matches() {
  if [[ $2 == *"(" ]]; then [[ $1 == "$2"* ]]; else [[ $1 == "$2" ]]; fi
}
exported=$("$nm" -D --defined-only -C "$library" | sed -E 's/^[0-9a-f]* *[A-Za-z] //' | LC_ALL=C sort -u)
status=0
for r in "${required[@]}"; do
  found=0
  while IFS= read -r symbol; do
    matches "$symbol" "$r" && { found=1; break; }
  done <<<"$exported"
  [ "$found" = 1 ] || { echo "$library does not export $r"; status=1; }
done
while IFS= read -r symbol; do
  [ -n "$symbol" ] || continue
  ok=0
  for r in "${required[@]}"; do
    matches "$symbol" "$r" && { ok=1; break; }
  done
  for a in "${allowed[@]}"; do
    [[ $symbol == "$a"* ]] && ok=1
  done
  [ "$ok" = 1 ] || { echo "$library exports $symbol, which no public header declares"; status=1; }
done <<<"$exported"
[ "$status" = 0 ] && echo "$library: $(wc -l <<<"$exported") exports, as its public headers declare"
exit "$status"
