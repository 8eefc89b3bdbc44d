#!/usr/bin/env bash
# What the emulated way's shims promise, run through them for real:
#   emulated_signal_frames_test.sh <repository> <win32 build folder> <thread_exit_in_handler.c>
# A thread ended by pthread_exit from its signal handler (Wine ends every
# thread it kills at a program's exit so) unwinds through the emulator's
# signal trampoline: scripts/emulated/signal-frame-shim.c mends its unwind
# tables; without them the process dies of SIGSEGV and Wine turns that into a
# wrong exit code. The program is a plain i386 one, run in the emulated root
# with the shims Wine gets. Only where the tier runs emulated (77 elsewhere).
set -u
repo=$1 build=$2 source=$3
. "$(dirname "$0")/emulated_only.sh"

root=${QV_WINE_EMU_ROOT:-/var/cache/qv-winroot-i386}
. "$repo/scripts/emulated/shims"
preload=$(qv_emulated_preload "${QV_WINE_EMU_SHIM_DIR:-/usr/local/lib/qv}")
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
if [ -f "$root.lock" ]; then
  exec 6<"$root.lock"
  flock -s 6
fi
work=$(mktemp -d "$build/signal-frames.XXXXXX")
trap 'rm -rf "$work"' EXIT
gcc -m32 -O1 -pthread -o "$work/thread_exit_in_handler" "$source" || exit 1
shares=$repo
case "$work" in "$repo"/*) ;; *) shares="$shares:$build" ;; esac

failures=0
for handler in rt plain; do
  out=$($sudo "$repo/scripts/emulated/run-in-i386-root" "$root" "$shares" "$work" \
    /usr/bin/env -i PATH=/usr/bin:/bin LD_PRELOAD="$preload" ./thread_exit_in_handler "$handler" 2>&1)
  rc=$?
  echo "$out"
  if [ "$rc" = 0 ] && echo "$out" | grep -q "^$handler handler: 4 of 4 threads ended$"; then
    echo "ok: threads ended from a $handler handler"
  else
    echo "FAILED: threads ended from a $handler handler: exit code $rc"
    failures=$((failures + 1))
  fi
done
if [ "$failures" -eq 0 ]; then echo "[  PASSED  ] 2 tests."; else echo "[  FAILED  ] $failures checks"; fi
[ "$failures" -eq 0 ]
