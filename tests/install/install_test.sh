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
#  - share/doc/palm_sdk/ holds the README, docs/ and examples/ as the
#    sources have them;
#  - the examples, built from share/doc/palm_sdk/examples with
#    find_package(palm_sdk) and with pkg-config, run on the simulated sensor:
#    the enrollment host enrolls the simulated palm into a gallery of rendered
#    palms, the collection host collects probes of it, and the matching server
#    verifies and identifies them;
#  - every installed jar holds class files of Java 11 only, and its manifest
#    names the SDK and the version its pkg-config files carry;
#  - the Java example identifies a feature it collects through the installed
#    jars and libraries;
#  - a Qt host receives a feature, and the installed demo prints one;
#  - the simulated sensor is not part of the default install, and the hosts
#    get it (VERMO_SIMULATED_SENSOR=1) from the simulation component;
# and every palm library those processes load comes from the moved tree.
#
# Usage: install_test.sh <build dir> <source dir> <Qt host dir> <make_gallery>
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
demo_pid= enroll_pid=
cleanup() {
  [ -n "$demo_pid" ] && kill "$demo_pid" 2>/dev/null || true
  [ -n "$enroll_pid" ] && kill "$enroll_pid" 2>/dev/null || true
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
for d in include lib/cmake lib/pkgconfig share/doc; do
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

# The documentation and examples, as the sources have them.
doc=$sdk/share/doc/palm_sdk
for d in docs examples; do
  quiet diff -r "$source/$d" "$doc/$d"
done
quiet cmp "$source/README.md" "$doc/README.md"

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

# A template string and its digest as a host prints them: <cells> cells (one
# feature is one, 1,032 characters; an enrollment's 25, 25,608) and the MD5 of
# that text as its digest.
check_template() {
  local output=$1 who=$2 label=$3 length=$4 fea md5
  fea=$(sed -n "s/^$label: //p" <<<"$output")
  md5=$(sed -n 's/^MD5: //p' <<<"$output")
  [ "${#fea}" -eq "$length" ] || fail "$who: a template string of $length characters expected, got ${#fea}"
  [ "$(printf %s "$fea" | md5sum | cut -d' ' -f1)" = "$md5" ] || fail "$who: the digest is not the MD5 of the text"
}
check_feature() { check_template "$1" "$2" FEATURE 1032; }

# The examples built with the CMake package...
quiet "$CMAKE" -S "$doc/examples" -B "$work/cmake_hosts" -DCMAKE_PREFIX_PATH="$sdk" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_COMPILER="$CC" -DCMAKE_CXX_COMPILER="$CXX" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
found=$(sed -n 's/^palm_sdk_DIR:PATH=//p' "$work/cmake_hosts/CMakeCache.txt")
[ "$found" = "$sdk/lib/cmake/palm_sdk" ] || fail "find_package(palm_sdk) found $found"
quiet "$CMAKE" --build "$work/cmake_hosts" -j2
# The enrollment waits on the simulated palm's rhythm for about 20 s: it
# runs while the other hosts are built.
check_loaded "$work/cmake_hosts/enroll_host"
mkdir "$work/data_enroll"
VERMO_SIMULATED_SENSOR=1 "$work/cmake_hosts/enroll_host" "$work/data_enroll" "$work/enrolled.txt" visitor \
  >"$work/enroll.log" 2>&1 &
enroll_pid=$!
# ... and with pkg-config; the Qt host with the CMake package.
mkdir "$work/pc_hosts"
# shellcheck disable=SC2046
quiet "$CC" -std=c99 -O2 -Wall -Wextra -Werror -o "$work/pc_hosts/match_server" "$doc/examples/match_server.c" \
  $(pc --cflags --libs feature_matcher) -Wl,-rpath,"$sdk/lib"
for program in collect_host:palm_collect_bridge enroll_host:palm_enroll_bridge; do
  # shellcheck disable=SC2046
  quiet "$CXX" -std=c++17 -O2 -Wall -Wextra -Werror -o "$work/pc_hosts/${program%:*}" "$doc/examples/${program%:*}.cpp" \
    $(pc --cflags --libs "${program#*:}") -Wl,-rpath,"$sdk/lib"
done
quiet "$CMAKE" -S "$hosts" -B "$work/qt_host" -DCMAKE_PREFIX_PATH="$sdk" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_COMPILER="$CXX" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
quiet "$CMAKE" --build "$work/qt_host"

# Rendered users, and a probe of one of them also claimed by another user
# (verification refuses it there, identification still names its owner).
quiet "$make_gallery" "$work/gallery.txt" "$work/probes.txt"
read -r owner probe_rest <"$work/probes.txt"
other=$(awk 'NR == 1 { print $1 }' "$work/gallery.txt")
[ "$other" != "$owner" ] || fail "the gallery's first user owns the probe"
echo "$other $probe_rest" >>"$work/probes.txt"
export VERMO_SIMULATED_SENSOR=1 QT_QPA_PLATFORM=offscreen
for program in collect_host enroll_host match_server; do
  check_loaded "$work/cmake_hosts/$program"
  check_loaded "$work/pc_hosts/$program"
done
# The simulated palm enrolled into the gallery...
status=0
wait "$enroll_pid" || status=$?
enroll_pid=
out=$(cat "$work/enroll.log")
[ "$status" = 0 ] || fail "enroll_host: $out"
check_template "$out" enroll_host TEMPLATE 25608
grep -qx 'stage 2, prompt 7' <<<"$out" || fail "enroll_host: no third stage: $out"
cat "$work/enrolled.txt" >>"$work/gallery.txt"
# ... and collected as a probe by each build of the collection host.
for kind in cmake_hosts pc_hosts; do
  mkdir "$work/data_$kind"
  out=$("$work/$kind/collect_host" "$work/data_$kind" "$work/probes.txt" visitor) || fail "$kind/collect_host failed"
  grep -qx 'FRAME: 640x480' <<<"$out" || fail "$kind/collect_host: $out"
  grep -qx 'STOPPED: yes' <<<"$out" || fail "$kind/collect_host: its callback's stop left the run on: $out"
  check_feature "$out" "$kind/collect_host"
done
expected="templates: 6
$owner: verified, identified as $owner
$other: not verified, identified as $owner
visitor: verified, identified as visitor
visitor: verified, identified as visitor"
for kind in cmake_hosts pc_hosts; do
  out=$("$work/$kind/match_server" "$work/gallery.txt" "$work/probes.txt") || fail "$kind/match_server: $out"
  [ "$out" = "$expected" ] || fail "$kind/match_server: $out"
done
check_loaded "$work/qt_host/qt_host"
mkdir "$work/data_qt"
out=$("$work/qt_host/qt_host" "$work/data_qt" 2>"$work/qt_host.log") || fail "qt_host: $(cat "$work/qt_host.log")"
check_feature "$out" qt_host

# The Java example: the installed jars on the class path, the installed
# library folder on java.library.path. The loader's own record lists every
# library the JVM brought in.
java_dir=$sdk/share/java
classpath=$java_dir/palm_workflow.jar:$java_dir/palm_data_struct.jar:$java_dir/feature_match.jar
quiet "$JAVAC" -Xlint:all -Werror -d "$work/java" -cp "$classpath" "$doc/examples/java_host.java"
mkdir "$work/data_java" "$work/ld_java"
out=$(LD_DEBUG=files LD_DEBUG_OUTPUT=$work/ld_java/log "$JAVA" -Xcheck:jni -Djava.library.path="$sdk/lib" \
  -cp "$classpath:$work/java" java_host "$work/data_java" "$work/gallery.txt" 2>&1) || fail "java_host: $out"
grep -qx 'identified as visitor' <<<"$out" || fail "java_host: $out"
check_feature "$out" java_host
loaded=$(cat "$work/ld_java"/log.* | sed -n 's/.*calling init: //p' | sort -u)
for lib in libfeature_matcher.so libpalm_collect_bridge.so libpalm_workflow.so.1 libpalm_algorithm.so.1; do
  grep -q "/$lib" <<<"$loaded" || fail "java_host did not load $lib: $loaded"
done
while IFS= read -r path; do
  case ${path##*/} in
    libpalm_* | libfeature_matcher* | libq47_*)
      [[ $path == "$sdk/lib/"* ]] || fail "java_host loaded $path" ;;
  esac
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
echo "installed SDK: $binaries binaries, $headers headers; the examples enrolled, collected, verified and identified"
