#!/usr/bin/env bash
# End to end: the real palm_demo under Xvfb on the simulated sensor. The window
# titled "手掌特征采集" appears, FEATURE:/MD5: lines are printed, and a
# screenshot shows a live palm image (texture) in the view.
#   demo_e2e.sh <palm_demo> <screen_probe> <work dir>
set -euo pipefail
if [ "${1:-}" != --inside ]; then
  # Start again inside a fresh X server of our own.
  exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" --inside "$@"
fi
demo=$2 probe=$3 work=$4
# A real X window this time, whatever the test run chose for the other tests.
# Widgets need no OpenGL, and Xvfb offers only Mesa's software driver, which
# Qt would load and unload again; its allocations then show as leaks from an
# unknown module under LeakSanitizer.
export QT_QPA_PLATFORM=xcb QT_XCB_GL_INTEGRATION=none
rm -rf "$work" && mkdir -p "$work" && cd "$work"

inner() {
  VERMO_SIMULATED_SENSOR=1 "$demo" > demo.out 2> demo.err &
  pid=$!
  trap 'kill "$pid" 2>/dev/null || true' EXIT
  for _ in $(seq 1 600); do
    grep -q '^MD5:[0-9a-f]\{32\}$' demo.out 2>/dev/null && break
    kill -0 "$pid" 2>/dev/null || { echo "palm_demo ended early"; cat demo.err; return 1; }
    sleep 0.1
  done
  grep -q '^FEATURE:' demo.out || { echo "no FEATURE: line"; cat demo.err; return 1; }
  grep -q '^MD5:[0-9a-f]\{32\}$' demo.out || { echo "no MD5: line"; return 1; }
  # Collection starts before the dialog is shown: wait for its window too.
  geometry=
  for _ in $(seq 1 200); do
    geometry=$(xwininfo -name "手掌特征采集" 2>/dev/null) && break
    sleep 0.1
  done
  [ -n "$geometry" ] || { echo "no window titled 手掌特征采集"; return 1; }
  sleep 1  # let a few live frames be painted
  x=$(sed -n 's/.*Absolute upper-left X: *//p' <<<"$geometry")
  y=$(sed -n 's/.*Absolute upper-left Y: *//p' <<<"$geometry")
  # The view is the 640 x 480 top of the dialog, centred horizontally: probe
  # its middle, where the palm is.
  stats=$("$probe" screenshot.png $((x + 160)) $((y + 100)) 480 300)
  echo "window at $x,$y; view $stats"
  stddev=${stats##*stddev=}
  awk -v s="$stddev" 'BEGIN { exit !(s > 8.0) }' || { echo "the view shows no live palm picture"; return 1; }
  kill -INT "$pid"
  wait "$pid" || { echo "palm_demo did not end cleanly on Ctrl-C"; return 1; }
  trap - EXIT
  echo "ok: $(grep -c '^FEATURE:' demo.out) features"
}
inner
