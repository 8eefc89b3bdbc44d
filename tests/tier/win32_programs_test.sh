#!/usr/bin/env bash
# What the win32 tier's runner promises its programs, run through it for real:
#   win32_programs_test.sh <repository> <win32 build folder> <exits_three.exe>
#                          <desktop_holder.exe> <window_device.exe>
#                          <passes_then_exits_333.exe>
# - a program's own exit code comes back unchanged (not a skip, not a crash code);
# - a program that prints GoogleTest's closing line and then ends with
#   ExitProcess(333) (77 once Unix keeps the low byte) fails through the
#   exit-code guard, as the tier registers its programs: it is no skip;
# - a program started without a display, alive beside a windowed program,
#   does not take that program's window or Direct3D device from it (each
#   program has a Wine prefix, so a Wine server and desktop, of its own).
set -u
repo=$1 build=$2 exits_three=$3 holder=$4 device=$5 exits_333=$6
. "$(dirname "$0")/tier_way.sh"
run=("$repo/scripts/wine32-run" "$build/wineprefix")
failures=0
check() { # check <what> <expected> <actual>
  if [ "$2" = "$3" ]; then echo "ok: $1"; else echo "FAILED: $1: expected '$2', got '$3'"; failures=$((failures + 1)); fi
}
scale=$(sed -n 's/^time_scale=//p' "$build/win32-probe.result" 2>/dev/null)
scale=${scale:-1}

"${run[@]}" "$exits_three"
check "a failing program keeps its exit code" 3 "$?"
"$repo/tests/support/exit-code-guard" "${run[@]}" "$exits_333" >"$build/exits-333.out" 2>&1
rc=$?
# Shown indented: its own closing line must not read as this case's.
sed 's/^/  | /' "$build/exits-333.out"
check "ExitProcess(333) after the closing line fails, not skips" "1 1" \
  "$rc $(grep -c '^\[  FAILED  \] the program exited with code 77' "$build/exits-333.out")"

work=$(mktemp -d "$build/desktop-test.XXXXXX")
trap 'touch "$work/done"; rm -rf "$work"' EXIT
# The holder is started first, with no display, and kept alive meanwhile.
"${run[@]}" "$holder" "$work/ready" "$work/done" $((120 * scale)) &
holder_pid=$!
waited=0
while [ ! -f "$work/ready" ] && kill -0 "$holder_pid" 2>/dev/null && [ "$waited" -lt $((1200 * scale)) ]; do
  sleep 0.1
  waited=$((waited + 1))
done
check "the display-less program made its desktop and is alive" yes \
  "$([ -f "$work/ready" ] && kill -0 "$holder_pid" 2>/dev/null && echo yes || echo no)"
# Like the render program, without Wine's preloader when emulated (room for
# the X11 driver's libraries; the native way ignores it).
QV_WINE_XVFB=1 QV_WINE_NO_PRELOADER=1 "${run[@]}" "$device" >"$work/device.out" 2>&1
rc=$?
cat "$work/device.out"
check "a windowed program beside it gets its window and device" "0 1" "$rc $(grep -c '^window and device made' "$work/device.out")"
touch "$work/done"
wait "$holder_pid"
check "the display-less program ends cleanly" 0 "$?"

if [ "$failures" -eq 0 ]; then echo "[  PASSED  ] 4 tests."; else echo "[  FAILED  ] $failures checks"; fi
[ "$failures" -eq 0 ]
