#!/usr/bin/env bash
# A Wine program keeps its exit code however long its Unix side takes to exit:
#   slow_exit_test.sh <repository> <win32 build folder> <exits_three.exe> <slow_unix_exit.c>
# Once a program's last thread has gone, Wine's server gives the Unix process
# about half a second, then kills it (exit status 137, "Killed"): on a slow or
# loaded machine Wine's exit (every Unix library's destructors) takes longer,
# natively as emulated, and a program that passed read as a failure.
# scripts/emulated/quick-exit-shim.c, preloaded into Wine both ways, ends a
# Wine process's Unix side at once. The case preloads a library whose
# destructor sleeps 5 s, built for the way's Wine.
set -u
repo=$1 build=$2 exits_three=$3 source=$4
. "$(dirname "$0")/tier_way.sh"
# Inside the build folder: wine32-run shares the repository (and the prefix's
# folder) with the root, so the library is seen there at the same path.
work=$(mktemp -d "$build/slow-exit.XXXXXX")
trap 'rm -rf "$work"' EXIT
arch=()
[ "$way" = native ] || arch=(-m32)
gcc "${arch[@]}" -shared -fPIC -O1 -o "$work/slow_unix_exit.so" "$source" || exit 1
QV_WINE_PRELOAD_EXTRA="$work/slow_unix_exit.so" "$repo/scripts/wine32-run" "$build/wineprefix" "$exits_three"
rc=$?
if [ "$rc" = 3 ]; then
  echo "ok: the program's exit code came back through a 5 s Unix exit ($way)"
  echo "[  PASSED  ] 1 test."
  exit 0
fi
echo "FAILED: the program's exit code ($way): expected 3, got $rc"
echo "[  FAILED  ] 1 check"
exit 1
