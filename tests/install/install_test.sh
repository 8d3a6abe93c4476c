#!/usr/bin/env bash
# The installed SDK used the way a team handed only the tree uses it: installed
# into a temporary prefix and moved elsewhere, then
#  - every installed library and program finds its neighbours through a run
#    path relative to itself, ships without its debug information (kept in
#    .debug/ beside it; with DEBUG_INFO=0, a build type that makes none, it
#    has neither a debug link nor a .debug file), and no installed file names
#    the build, the sources or the first prefix;
#  - every public header compiles alone with its pkg-config flags (the
#    matching library's also as C);
#  - native hosts built with find_package(palm_sdk) and with pkg-config run:
#    the matching host identifies a rendered palm among five, the collection
#    host and the Qt host receive a feature from the simulated sensor;
#  - every installed jar holds class files of Java 11 only, and its manifest
#    names the SDK and the version its pkg-config files carry;
#  - a Java host identifies the same palm and collects a feature through the
#    installed jars and libraries;
#  - the installed demo prints a feature;
#  - the simulated sensor is not part of the default install, and the hosts
#    get it (VERMO_SIMULATED_SENSOR=1) from the simulation component;
# and every palm library those processes load comes from the moved tree.
#
# Usage: install_test.sh <build dir> <source dir> <hosts dir> <make_gallery>
# with CMAKE, CC, CXX, JAVAC, JAVA, PKG_CONFIG, OBJCOPY, OBJDUMP and DEBUG_INFO
# (1 when the build type's flags ask for debug information, else 0) in the
# environment.
set -euo pipefail
build=$(cd "$1" && pwd -P)
source=$(cd "$2" && pwd -P)
hosts=$3
make_gallery=$4
: "${CMAKE:?}" "${CC:?}" "${CXX:?}" "${JAVAC:?}" "${JAVA:?}" "${PKG_CONFIG:?}" "${OBJCOPY:?}" "${OBJDUMP:?}" "${DEBUG_INFO:?}"
unset LD_LIBRARY_PATH CMAKE_PREFIX_PATH PKG_CONFIG_PATH CLASSPATH

work=$(mktemp -d "${TMPDIR:-/tmp}/palm_sdk_install.XXXXXX")
work=$(cd "$work" && pwd -P)
demo_pid=
cleanup() {
  [ -n "$demo_pid" ] && kill "$demo_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
# Runs a command quietly; shows its output when it fails.
quiet() {
  local log=$work/last.log
  if ! "$@" >"$log" 2>&1; then
    cat "$log" >&2
    fail "$*"
  fi
}

"$CMAKE" --install "$build" --prefix "$work/first" >/dev/null
# A deployment carries no simulated sensor: not installed, linked by nothing
# installed, and not inside the core.
[ -z "$(find "$work/first" -name 'libpalm_simulation*')" ] || fail "the default install carries the simulated sensor"
for f in "$work/first"/lib/*.so* "$work/first"/bin/*; do
  [ -L "$f" ] && continue
  if readelf -d "$f" | grep -q 'NEEDED.*libpalm_simulation'; then fail "$f links the simulated sensor"; fi
  if nm -DC --defined-only "$f" | grep -q 'palm_sim::'; then fail "$f carries the simulated sensor"; fi
done
# The hosts below run without hardware, so they ask for it.
"$CMAKE" --install "$build" --prefix "$work/first" --component simulation >/dev/null
[ -e "$work/first/lib/libpalm_simulation.so" ] || fail "the simulation component installs no libpalm_simulation.so"
mkdir "$work/moved"
mv "$work/first" "$work/moved/sdk"
sdk=$work/moved/sdk
forbidden=("$build" "$source" "$work/first")
names_forbidden() {
  local p
  for p in "${forbidden[@]}"; do
    [[ $1 == *"$p"* ]] && return 0
  done
  return 1
}

# Run paths of the installed binaries.
binaries=0
for f in "$sdk"/lib/*.so* "$sdk"/bin/*; do
  [ -L "$f" ] && continue
  binaries=$((binaries + 1))
  runpath=$(readelf -d "$f" | sed -n 's/.*(\(RUNPATH\|RPATH\)).*\[\(.*\)\]/\2/p')
  [ -n "$runpath" ] || fail "$f has no run path"
  IFS=: read -ra entries <<<"$runpath"
  for e in "${entries[@]}"; do
    [[ $e == '$ORIGIN' || $e == '$ORIGIN/'* ]] || fail "$f: run path entry $e is not relative to the file"
  done
done
[ "$binaries" -ge 7 ] || fail "only $binaries libraries and programs installed"
# ... and each of them without its debug information, kept in .debug/ beside
# it where the build made some.
installed=()
for f in "$sdk"/lib/*.so* "$sdk"/bin/*; do
  [ -L "$f" ] || installed+=("$f")
done
debug_check=()
[ "$DEBUG_INFO" = 1 ] || debug_check=(--without-debug-info)
quiet "$source/tests/deliverables/check_debug_link.sh" "${debug_check[@]}" "$OBJCOPY" "$OBJDUMP" "${installed[@]}"
for d in include lib/cmake lib/pkgconfig; do
  for p in "${forbidden[@]}"; do
    if grep -rlF "$p" "$sdk/$d"; then fail "installed files under $d name $p"; fi
  done
done

pc() { PKG_CONFIG_PATH=$sdk/lib/pkgconfig "$PKG_CONFIG" "$@"; }

# Every installed jar, whatever its name: class files a Java 11 host loads,
# and a manifest with the version the pkg-config files carry.
jars=()
while IFS= read -r jar; do
  jars+=("$jar")
done < <(find "$sdk" -name '*.jar' | sort)
[ "${#jars[@]}" -ge 3 ] || fail "only ${#jars[@]} jars installed"
quiet "$CMAKE" -P "$source/tests/deliverables/check_jars.cmake" "$work/jar_check" palm_sdk \
  "$(pc --modversion feature_matcher)" "${jars[@]}"

# Qt is built to be linked into position-independent code only.
qt_flags=(-fPIC)

# Every public header alone, with the flags of the library it belongs to.
headers=0
while IFS= read -r h; do
  case $h in
    bridges/*) package=palm_collect_bridge ;;
    match/*) package=feature_matcher ;;
    qt_ui/*) package=q47_qt_ui_lib ;;
    *) fail "header $h belongs to no library" ;;
  esac
  printf '#include "%s"\n' "$h" >"$work/alone.cpp"
  # shellcheck disable=SC2046
  quiet "$CXX" -std=c++17 -Wall -Wextra -Werror -fsyntax-only "${qt_flags[@]}" $(pc --cflags $package) \
    "$work/alone.cpp"
  headers=$((headers + 1))
done < <(cd "$sdk/include/palm_sdk" && find . -name '*.h' | sed 's|^\./||' | sort)
[ "$headers" -ge 7 ] || fail "only $headers public headers installed"
printf '#include "match/feature_matcher.h"\n' >"$work/alone.c"
# shellcheck disable=SC2046
quiet "$CC" -std=c99 -pedantic -Wall -Wextra -Werror -fsyntax-only $(pc --cflags feature_matcher) "$work/alone.c"

# Hosts built with the CMake package...
quiet "$CMAKE" -S "$hosts" -B "$work/cmake_hosts" -DCMAKE_PREFIX_PATH="$sdk" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_COMPILER="$CC" -DCMAKE_CXX_COMPILER="$CXX" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
found=$(sed -n 's/^palm_sdk_DIR:PATH=//p' "$work/cmake_hosts/CMakeCache.txt")
[ "$found" = "$sdk/lib/cmake/palm_sdk" ] || fail "find_package(palm_sdk) found $found"
quiet "$CMAKE" --build "$work/cmake_hosts" -j2
# ... and with pkg-config.
mkdir "$work/pc_hosts"
# shellcheck disable=SC2046
quiet "$CC" -std=c99 -O2 -o "$work/pc_hosts/matcher_host" "$hosts/matcher_host.c" \
  $(pc --cflags --libs feature_matcher) -Wl,-rpath,"$sdk/lib"
# shellcheck disable=SC2046
quiet "$CXX" -std=c++17 -O2 -o "$work/pc_hosts/collect_host" "$hosts/collect_host.cpp" \
  $(pc --cflags --libs palm_collect_bridge) -Wl,-rpath,"$sdk/lib"

# A program's run path names none of the forbidden folders, and every palm
# library it loads resolves inside the moved tree.
check_loaded() {
  local program=$1 listing path
  names_forbidden "$(readelf -d "$program" | grep -E 'RUNPATH|RPATH' || true)" && fail "$program: run path"
  listing=$(ldd "$program")
  if grep -q 'not found' <<<"$listing"; then fail "$program: $listing"; fi
  while IFS= read -r path; do
    names_forbidden "$path" && fail "$program loads $path"
    case ${path##*/} in
      libpalm_* | libfeature_matcher* | libq47_*)
        [[ $(readlink -f "$path") == "$sdk/lib/"* ]] || fail "$program loads $path" ;;
    esac
  done < <(awk '$2 == "=>" && $3 ~ /^\// { print $3 }' <<<"$listing")
}

# A feature as the hosts print it: one cell (1,032 characters) and the MD5 of
# that text as its digest.
check_feature() {
  local output=$1 who=$2 fea md5
  fea=$(sed -n 's/^FEATURE: //p' <<<"$output")
  md5=$(sed -n 's/^MD5: //p' <<<"$output")
  [ "${#fea}" -eq 1032 ] || fail "$who: a one-cell template string expected, got ${#fea} characters"
  [ "$(printf %s "$fea" | md5sum | cut -d' ' -f1)" = "$md5" ] || fail "$who: the digest is not the MD5 of the text"
}

quiet "$make_gallery" "$work/gallery.txt"
expected=$(sed -n 's/^probe .* //p' "$work/gallery.txt")
export VERMO_SIMULATED_SENSOR=1 QT_QPA_PLATFORM=offscreen
for kind in cmake_hosts pc_hosts; do
  for program in matcher_host collect_host; do
    check_loaded "$work/$kind/$program"
  done
  out=$("$work/$kind/matcher_host" "$work/gallery.txt") || fail "$kind/matcher_host: $out"
  [ "$out" = "identified $expected among 5 users" ] || fail "$kind/matcher_host: $out"
  mkdir "$work/data_$kind"
  out=$("$work/$kind/collect_host" "$work/data_$kind") || fail "$kind/collect_host failed"
  grep -qx 'FRAME: 640x480' <<<"$out" || fail "$kind/collect_host: $out"
  check_feature "$out" "$kind/collect_host"
done
check_loaded "$work/cmake_hosts/qt_host"
mkdir "$work/data_qt"
out=$("$work/cmake_hosts/qt_host" "$work/data_qt" 2>"$work/qt_host.log") || fail "qt_host: $(cat "$work/qt_host.log")"
check_feature "$out" qt_host

# The Java host: the installed jars on the class path, the installed library
# folder on java.library.path; it lists the palm libraries its JVM mapped.
java_dir=$sdk/share/java
classpath=$java_dir/feature_match.jar:$java_dir/palm_workflow.jar:$java_dir/palm_data_struct.jar
quiet "$JAVAC" -Xlint:all -Werror -d "$work/java" -cp "$classpath" "$hosts/java_host.java"
mkdir "$work/data_java"
out=$("$JAVA" -Xcheck:jni -Djava.library.path="$sdk/lib" -cp "$classpath:$work/java" java_host \
  "$work/gallery.txt" "$work/data_java" 2>&1) || fail "java_host: $out"
grep -qx "identified $expected expected $expected" <<<"$out" || fail "java_host: $out"
check_feature "$out" java_host
loaded=$(sed -n 's/^LOADED: //p' <<<"$out")
for lib in libfeature_matcher.so libpalm_collect_bridge.so libpalm_workflow.so.1 libpalm_algorithm.so.1; do
  grep -q "/$lib" <<<"$loaded" || fail "java_host did not load $lib: $loaded"
done
while IFS= read -r path; do
  [[ $path == "$sdk/lib/"* ]] || fail "java_host loaded $path"
done <<<"$loaded"

# The installed demo, until its first feature.
check_loaded "$sdk/bin/palm_demo"
mkdir "$work/data_demo"
exec {demo_out}< <(cd "$work/data_demo" && exec "$sdk/bin/palm_demo" 2>/dev/null)
demo_pid=$!
demo_feature=
while IFS= read -r -t 60 -u "$demo_out" line; do
  if [[ $line == FEATURE:* ]]; then
    demo_feature=$line
    break
  fi
done
[ -n "$demo_feature" ] || fail "the installed demo printed no feature"
echo "installed SDK: $binaries binaries, $headers headers; hosts identified $expected and received features"
