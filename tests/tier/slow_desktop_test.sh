#!/usr/bin/env bash
# A windowed program gets its window and Direct3D device however late Wine's
# desktop process comes up:
#   slow_desktop_test.sh <repository> <win32 build folder> <exits_three.exe>
#                        <slow_explorer.exe> <window_device.exe>
# Wine starts its desktop process (explorer.exe /desktop) at a process's first
# window and waits 10 s for it; a process whose wait ran out has no display
# driver for its whole life. Here the program's own prefix holds an
# explorer.exe that waits 15 s before it starts Wine's: scripts/wine32-run must
# still hand the program a desktop that is there before it.
set -u
repo=$1 build=$2 exits_three=$3 slow_explorer=$4 device=$5
. "$(dirname "$0")/tier_way.sh"
failures=0
check() { # check <what> <expected> <actual>
  if [ "$2" = "$3" ]; then echo "ok: $1"; else echo "FAILED: $1: expected '$2', got '$3'"; failures=$((failures + 1)); fi
}
run=("$repo/scripts/wine32-run" "$build/wineprefix")
export QV_WINE_PREFIX_NAME=slow-desktop
# The program's prefix where scripts/wine32-run puts it: beside the template's
# real path (build/win32/wineprefix may be a link to a prefix elsewhere).
prefix=$(realpath -m "$build/wineprefix")
[ "$way" = native ] || prefix="$prefix-i386"
prefix="$prefix.slow-desktop"

# The program's own prefix is made by a first run; its explorer.exe is then
# replaced (a new file: the prefix's system files are links to the
# template's) and named in DllOverrides (Wine runs its builtin otherwise),
# and the builtin is copied beside it under a name no override names.
"${run[@]}" "$exits_three"
check "the prefix is made" 3 "$?"
# What is put into the prefix below must be what Wine sees there: a file
# made here is looked for from inside.
marker="case-prefix.$$"
: >"$prefix/drive_c/$marker"
"${run[@]}" cmd /c "if exist C:\\$marker (exit 0) else (exit 1)"
check "Wine's prefix is $prefix" 0 "$?"
rm -f "$prefix/drive_c/$marker"
if [ "$failures" -ne 0 ]; then
  echo "[  FAILED  ] $failures checks"
  exit 1
fi
if [ "$way" = native ]; then
  builtin="${QV_WINE_ROOT:-/var/cache/qv-winroot}/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/explorer.exe"
else
  builtin="${QV_WINE_EMU_ROOT:-/var/cache/qv-winroot-i386}/usr/lib/i386-linux-gnu/wine/i386-windows/explorer.exe"
fi
for dir in system32 syswow64; do
  target="$prefix/drive_c/windows/$dir/explorer.exe"
  [ -e "$target" ] || continue
  cp "$slow_explorer" "$target.slow" && mv -f "$target.slow" "$target"
done
cp "$builtin" "$prefix/drive_c/windows/system32/explorer-real.exe"
"${run[@]}" reg add 'HKCU\Software\Wine\DllOverrides' /v explorer.exe /t REG_SZ /d native /f >/dev/null
check "the override is set" 0 "$?"
rm -f "$prefix/drive_c/slow-explorer.log"

QV_WINE_XVFB=1 QV_WINE_NO_PRELOADER=1 "${run[@]}" "$device" >"$build/slow-desktop.out" 2>&1
rc=$?
cat "$build/slow-desktop.out"
echo "explorer: $(cat "$prefix/drive_c/slow-explorer.log" 2>/dev/null)"
late=$(grep -c '^started .* after 15000 ms' "$prefix/drive_c/slow-explorer.log" 2>/dev/null)
check "the desktop process started 15 s late" yes "$([ "${late:-0}" -ge 1 ] && echo yes || echo "no (${late:-0})")"
check "the program gets its window and device" "0 1" "$rc $(grep -c '^window and device made' "$build/slow-desktop.out")"

if [ "$failures" -eq 0 ]; then echo "[  PASSED  ] 5 tests."; else echo "[  FAILED  ] $failures checks"; fi
[ "$failures" -eq 0 ]
