#!/usr/bin/env bash
# The win32 tier's skip: taken only when the probe says the machine runs no
# 32-bit code, never for a missing root or a program that fails.
#   win32_skip_test.sh <repository> <scratch folder>
set -u
repo=$1
scratch=$2
rm -rf "$scratch"
mkdir -p "$scratch"
failures=0
check() { # check <what> <expected> <actual>
  if [ "$2" = "$3" ]; then echo "ok: $1"; else echo "FAILED: $1: expected '$2', got '$3'"; failures=$((failures + 1)); fi
}
answer_of() { sed -n 's/^answer=//p' "$1/win32-probe.result"; }

# 1. Probe forced off: every program through the runner is a skip (77) with the reason.
off="$scratch/off"
QV_WIN32_PROBE=off "$repo/scripts/win32-probe" "$off" >/dev/null
check "forced-off probe answers no32" no32 "$(answer_of "$off")"
"$repo/scripts/wine32-run" "$off/wineprefix" "$scratch/nothing.exe" 2>"$off/stderr"
check "runner skips after a no32 answer" 77 "$?"
check "runner names the reason" 1 "$(grep -c 'skipped: forced off' "$off/stderr")"

# 2. A probe that cannot decide (no root) is not a skip: the program fails as before.
noroot="$scratch/noroot"
QV_WINE_ROOT="$scratch/no-such-root" "$repo/scripts/win32-probe" "$noroot" >/dev/null
check "probe without a root answers error" error "$(answer_of "$noroot")"
QV_WINE_ROOT="$scratch/no-such-root" "$repo/scripts/wine32-run" "$noroot/wineprefix" "$scratch/nothing.exe" 2>/dev/null
check "runner without a root fails" 125 "$?"

# 3. Probe forced on: a deliberately failing 32-bit program still fails, with
#    its own code on a machine that runs it, or a crash code where none can.
QV_WIN32_PROBE=on "$repo/scripts/win32-probe" "$scratch.prefix" >/dev/null
check "forced-on probe answers pass" pass "$(answer_of "$scratch.prefix")"
printf 'int main(void) { return 3; }\n' >"$scratch/fails.c"
i686-w64-mingw32-gcc-posix -o "$scratch/fails.exe" "$scratch/fails.c"
# The prefix outlives the scratch folder: making one costs several seconds.
"$repo/scripts/wine32-run" "$scratch.prefix/wineprefix" "$scratch/fails.exe" >/dev/null 2>&1
rc=$?
check "a failing program is not a skip" yes "$([ "$rc" -ne 0 ] && [ "$rc" -ne 77 ] && echo yes || echo "no ($rc)")"

# 4. The emulated way: asked for where there is no i386 root, it is an error,
#    never a skip; with the root (built where the kernel runs no 32-bit code,
#    or with QV_WIN32_EMULATE=1), a failing program keeps its own exit code
#    and the answer carries the time scale the programs' limits stretch by.
noemu="$scratch/noemu"
QV_WIN32_EMULATE=1 QV_WINE_EMU_ROOT="$scratch/no-such-root" "$repo/scripts/win32-probe" "$noemu" >/dev/null
check "emulation without an i386 root answers error" error "$(answer_of "$noemu")"
QV_WINE_EMU_ROOT="$scratch/no-such-root" "$repo/scripts/wine32-run" "$noemu/wineprefix" "$scratch/fails.exe" >/dev/null 2>&1
rc=$?
check "runner after that error fails" yes "$([ "$rc" -ne 0 ] && [ "$rc" -ne 77 ] && echo yes || echo "no ($rc)")"
emu_root=${QV_WINE_EMU_ROOT:-/var/cache/qv-winroot-i386}
if [ -f "$emu_root/.qv-root-complete" ]; then
  QV_WIN32_EMULATE=1 "$repo/scripts/win32-probe" "$scratch.emulated" >/dev/null
  check "forced emulation answers emulated" emulated "$(answer_of "$scratch.emulated")"
  check "emulated time scale above 1" yes \
    "$([ "$(sed -n 's/^time_scale=//p' "$scratch.emulated/win32-probe.result")" -gt 1 ] && echo yes || echo no)"
  # Beside the prefix: a folder the runner shares into the root wherever the scratch is.
  cp "$scratch/fails.exe" "$scratch.emulated/fails.exe"
  (cd "$scratch.emulated" && "$repo/scripts/wine32-run" "$scratch.emulated/wineprefix" "$scratch.emulated/fails.exe" >/dev/null 2>&1)
  check "a failing program keeps its exit code emulated" 3 "$?"
else
  echo "note: no i386 root at $emu_root on this machine: the emulated run itself is checked by the win32 tier where it runs emulated"
fi

# 5. What scripts/test counts: a real CTest run with one skipped and one passed test.
project="$scratch/project"
mkdir -p "$project"
cat >"$project/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.20)
project(skip NONE)
enable_testing()
add_test(NAME skipped COMMAND "$repo/scripts/wine32-run" "$off/wineprefix" "$scratch/nothing.exe")
add_test(NAME passed COMMAND sh -c "echo '[  PASSED  ] 1 test.'")
set_tests_properties(skipped passed PROPERTIES SKIP_RETURN_CODE 77
  PASS_REGULAR_EXPRESSION "\\\\[  PASSED  \\\\] [0-9]+ tests?\\\\.")
CMAKE
cmake -S "$project" -B "$project/build" >/dev/null
(cd "$project/build" && ctest --output-on-failure >"$project/ctest.log" 2>&1)
check "ctest exits 0 with a skip" 0 "$?"
check "counts: total failed skipped" "2 0 1" "$("$repo/scripts/ctest-counts" "$project/ctest.log")"

[ "$failures" -eq 0 ]
