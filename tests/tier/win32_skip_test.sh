#!/usr/bin/env bash
# The win32 tier's decision, run for real without starting Wine: it is skipped
# only where this machine can run it neither natively nor emulated (or it is
# switched off), and every other way it cannot run is an error that fails the
# run, never a skip.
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
gate() { # gate <folder>: "<exit code> <line>"
  local line
  line=$("$repo/scripts/win32-tier-gate" "$1")
  echo "$? $line"
}
# probe <folder> <env...>: the probe with the given settings, nothing else of the caller's.
probe() {
  local folder=$1
  shift
  env -u QV_WIN32 -u QV_WIN32_PROBE -u QV_WIN32_EMULATE -u QV_KERNEL_RUNS_32BIT "$@" \
    "$repo/scripts/win32-probe" "$folder" >"$folder.log" 2>&1
}
missing="$scratch/no-such-root"

guard="$repo/tests/support/exit-code-guard"
# 1. Switched off: every program through the runner is a skip (77) naming
#    the reason, in the note the exit-code guard reads too. Only QV_WIN32=off
#    leaves the tier out of a run: a forced answer (QV_WIN32_PROBE, for this
#    test of the probe) is refused by the gate, by the runner (left in the
#    answer, or set while the tier runs) and by scripts/test (before it
#    builds anything), so a run with it is never reported skipped and green.
folder="$scratch/QV_WIN32"
probe "$folder" QV_WIN32=off
check "QV_WIN32=off: probe answers no32" no32 "$(answer_of "$folder")"
QV_WIN32_SKIP_NOTE="$folder/note" "$repo/scripts/wine32-run" "$folder/wineprefix" "$scratch/nothing.exe" 2>"$folder/stderr"
check "QV_WIN32=off: runner skips" 77 "$?"
check "QV_WIN32=off: runner names the reason" 1 "$(grep -c "skipped: .*switched off by QV_WIN32=off" "$folder/stderr")"
check "QV_WIN32=off: runner's note names the reason" 1 "$(grep -c "skipped: .*switched off by QV_WIN32=off" "$folder/note")"
check "QV_WIN32=off: gate answers 77 with the reason" "77 yes" \
  "$(gate "$folder" | { read -r rc line; [[ $line == *"switched off by QV_WIN32=off"* ]] && echo "$rc yes" || echo "$rc: $line"; })"
"$guard" "$repo/scripts/wine32-run" "$folder/wineprefix" "$scratch/nothing.exe" >"$folder/guarded" 2>&1
check "QV_WIN32=off: the guard passes the runner's skip on" "77 1" "$? $(grep -c "^skipped: .*switched off" "$folder/guarded")"
# Forced answers: the answer is written forced=1; the gate fails a forced
# no32, the runner refuses both (125) saying why, never with the skip's note.
for forced in off on; do
  folder="$scratch/QV_WIN32_PROBE-$forced"
  probe "$folder" "QV_WIN32_PROBE=$forced"
  check "QV_WIN32_PROBE=$forced: the answer is marked forced" 1 "$(grep -c '^forced=1$' "$folder/win32-probe.result")"
  QV_WIN32_SKIP_NOTE="$folder/note" "$repo/scripts/wine32-run" "$folder/wineprefix" "$scratch/nothing.exe" 2>"$folder/stderr"
  check "QV_WIN32_PROBE=$forced left in the answer: runner refuses" "125 1 0" \
    "$? $(grep -c "cannot run: its probe's answer was forced" "$folder/stderr") $(cat "$folder/note" 2>/dev/null | wc -l)"
done
check "QV_WIN32_PROBE=off: gate fails with the reason" "1 yes" \
  "$(gate "$scratch/QV_WIN32_PROBE-off" | { read -r rc line; [[ $line == *"forced off"* ]] && echo "$rc yes" || echo "$rc: $line"; })"
# Set while the tier runs, over an answer that would run it: refused too,
# and no forced answer is written for a later run to find.
unforced="$scratch/QV_WIN32_PROBE-set"
probe "$unforced" QV_WIN32=off
QV_WIN32_PROBE=off QV_WIN32_SKIP_NOTE="$unforced/note" "$repo/scripts/wine32-run" "$unforced/wineprefix" "$scratch/nothing.exe" 2>"$unforced/stderr"
check "QV_WIN32_PROBE=off set while the tier runs: runner refuses" "125 1" \
  "$? $(grep -c "cannot run: QV_WIN32_PROBE=off is for the probe's own test" "$unforced/stderr")"
fresh="$scratch/QV_WIN32_PROBE-fresh"
mkdir -p "$fresh"
QV_WIN32_PROBE=off "$repo/scripts/wine32-run" "$fresh/wineprefix" "$scratch/nothing.exe" 2>/dev/null
check "QV_WIN32_PROBE=off before any probe: refused, no answer written" "125 no" \
  "$? $([ -e "$fresh/win32-probe.result" ] && echo yes || echo no)"
# The tier's own cases, on a machine that can run no 32-bit code: skips,
# each with its reason (their programs are never reached).
for case in win32_programs_test.sh slow_desktop_test.sh slow_exit_test.sh emulated_signal_frames_test.sh; do
  bash "$repo/tests/tier/$case" "$repo" "$scratch/QV_WIN32" /nothing /nothing /nothing /nothing >"$scratch/case.out" 2>&1
  check "no 32-bit code: $case skips with the reason" "77 1" "$? $(grep -c '^skipped: .*QV_WIN32=off' "$scratch/case.out")"
done
QV_WIN32_PROBE=off "$repo/scripts/test" win32 >"$scratch/test-forced.log" 2>&1
check "scripts/test refuses QV_WIN32_PROBE=off" "1 1" \
  "$? $(tail -n 1 "$scratch/test-forced.log" | grep -c '^0 passed, 1 failed')"

# 1b. A 77 that is not the runner's skip fails: a program's own exit code
#     keeps only its low byte (ExitProcess(333), an exception code 0xE000004D),
#     after GoogleTest's closing line or not.
for program in "exit 77" "exit 333" "echo '[  PASSED  ] 1 test.'; exit 77"; do
  "$guard" sh -c "$program" >"$scratch/guard.out" 2>&1
  check "the guard fails a program's own 77 ($program)" "1 1" \
    "$? $(grep -c '^\[  FAILED  \] the program exited with code 77' "$scratch/guard.out")"
done

# 1c. Emulation kept from running by something other than the kernel is an
#     error, never a skip: here, a user without sudo (run as nobody, when
#     this test runs as root).
if [ "$(id -u)" -eq 0 ] && id nobody >/dev/null 2>&1 && ! runuser -u nobody -- sudo -n true 2>/dev/null; then
  user_folder=$(mktemp -d "${TMPDIR:-/tmp}/qv-probe-user.XXXXXX")
  chmod 777 "$user_folder"
  runuser -u nobody -- env -u QV_WIN32 -u QV_WIN32_PROBE -u QV_WIN32_EMULATE QV_KERNEL_RUNS_32BIT=0 \
    "$repo/scripts/win32-probe" "$user_folder" >/dev/null 2>&1
  check "no 32-bit kernel, no sudo: probe answers error" error "$(answer_of "$user_folder")"
  check "no 32-bit kernel, no sudo: the reason names sudo" 1 "$(grep -c "^reason=.*sudo" "$user_folder/win32-probe.result")"
  check "no 32-bit kernel, no sudo: gate fails" 1 "$(gate "$user_folder" | cut -d' ' -f1)"
  rm -rf "$user_folder"
else
  echo "note: not run as root: the probe as a user without sudo is not checked"
fi

# 2. A kernel that runs 32-bit code, with no native root: an error, and every
#    program fails (not 77) saying why; the gate fails the run.
native="$scratch/native"
probe "$native" QV_KERNEL_RUNS_32BIT=1 QV_WINE_ROOT="$missing"
check "native without a root: probe answers error" error "$(answer_of "$native")"
check "native without a root: the reason names the root" 1 "$(grep -c "no complete native Wine root" "$native/win32-probe.result")"
QV_WINE_ROOT="$missing" "$repo/scripts/wine32-run" "$native/wineprefix" "$scratch/nothing.exe" 2>"$native/stderr"
check "native without a root: runner fails" 125 "$?"
check "native without a root: runner says the tier cannot run" 1 "$(grep -c "cannot run" "$native/stderr")"
check "native without a root: gate fails" 1 "$(gate "$native" | cut -d' ' -f1)"

# 3. A kernel that runs no 32-bit code: a missing i386 root, or one whose Wine
#    cannot start, is an error; no32 only where emulation itself cannot run
#    here (no user namespace, no private binfmt_misc).
if cannot=$("$repo/scripts/emulated/can-emulate"); then emulation=error; else emulation=no32; fi
echo "note: emulation on this machine: ${cannot:-possible}"
emu="$scratch/emulated-missing"
probe "$emu" QV_KERNEL_RUNS_32BIT=0 QV_WINE_EMU_ROOT="$missing"
check "no 32-bit kernel, no i386 root: probe answers $emulation" "$emulation" "$(answer_of "$emu")"
if [ "$emulation" = error ]; then
  check "no 32-bit kernel, no i386 root: the reason names the root" 1 \
    "$(grep -c "no complete emulated Wine root" "$emu/win32-probe.result")"
  check "no 32-bit kernel, no i386 root: gate fails" 1 "$(gate "$emu" | cut -d' ' -f1)"
  # A root that claims to be complete but holds no working Wine (no emulator,
  # no loader): the prefix cannot be made.
  broken="$scratch/broken-root"
  mkdir -p "$broken/usr/lib/i386-linux-gnu/wine"
  echo "stamp" >"$broken/.qv-root-complete"
  emu2="$scratch/emulated-broken"
  probe "$emu2" QV_KERNEL_RUNS_32BIT=0 QV_WINE_EMU_ROOT="$broken"
  check "no 32-bit kernel, broken i386 root: probe answers error" error "$(answer_of "$emu2")"
  check "no 32-bit kernel, broken i386 root: the reason names the prefix" 1 \
    "$(grep -c "could not create the Wine prefix" "$emu2/win32-probe.result")"
  check "no 32-bit kernel, broken i386 root: gate fails" 1 "$(gate "$emu2" | cut -d' ' -f1)"
  # Emulation asked for on any machine: the same error, never a skip.
  forced="$scratch/emulated-forced"
  probe "$forced" QV_WIN32_EMULATE=1 QV_KERNEL_RUNS_32BIT=1 QV_WINE_EMU_ROOT="$missing"
  check "emulation asked for without a root: probe answers error" error "$(answer_of "$forced")"
fi

# 4. A root that could not be built fails the gate whatever the probe said.
built="$scratch/root-failed"
mkdir -p "$built"
printf 'answer=emulated\nreason=x\ntime_scale=4\n' >"$built/win32-probe.result"
printf 'scripts/wine-root-i386 failed\nE: could not fetch\n' >"$built/win32-root.failed"
check "a failed root build fails the gate" "1 yes" \
  "$(gate "$built" | { read -r rc line; [[ $line == *"could not be built"* ]] && echo "$rc yes" || echo "$rc: $line"; })"
check "a folder with no answer fails the gate" 1 "$(gate "$scratch/nothing" | cut -d' ' -f1)"

# 5. The forced-on answer passes without a root (the runner is then tested by
#    the win32 tier itself).
on="$scratch/on"
probe "$on" QV_WIN32_PROBE=on
check "forced-on probe answers pass" pass "$(answer_of "$on")"
check "forced-on gate runs the tier" 0 "$(gate "$on" | cut -d' ' -f1)"

# 6. What scripts/test counts: a real CTest run, every program through the
#    guard as the tiers register them: the runner's skip, a pass, and a
#    program that passed and then ended with its own 77.
project="$scratch/project"
mkdir -p "$project"
off="$scratch/QV_WIN32"
cat >"$project/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.20)
project(skip NONE)
enable_testing()
add_test(NAME skipped COMMAND "$guard" "$repo/scripts/wine32-run" "$off/wineprefix" "$scratch/nothing.exe")
add_test(NAME passed COMMAND "$guard" sh -c "echo '[  PASSED  ] 1 test.'")
add_test(NAME passed_then_77 COMMAND "$guard" sh -c "echo '[  PASSED  ] 1 test.'; exit 77")
set_tests_properties(skipped passed passed_then_77 PROPERTIES SKIP_RETURN_CODE 77
  PASS_REGULAR_EXPRESSION "\\\\[  PASSED  \\\\] [0-9]+ tests?\\\\."
  FAIL_REGULAR_EXPRESSION "\\\\[  FAILED  \\\\]")
CMAKE
cmake -S "$project" -B "$project/build" >/dev/null
(cd "$project/build" && ctest --output-on-failure >"$project/ctest.log" 2>&1)
check "ctest fails with a program's own 77" 8 "$?"
check "counts: total failed skipped" "3 1 1" "$("$repo/scripts/ctest-counts" "$project/ctest.log")"
# The same project run directly by CTest with the probe forced off (as
# `QV_WIN32_PROBE=off ctest --preset win32` would): the runner's program
# fails, nothing is counted skipped.
(cd "$project/build" && QV_WIN32_PROBE=off ctest --output-on-failure -R '^skipped$' >"$project/ctest-forced.log" 2>&1)
check "ctest with QV_WIN32_PROBE=off fails" 8 "$?"
check "ctest with QV_WIN32_PROBE=off: counts total failed skipped" "1 1 0" \
  "$("$repo/scripts/ctest-counts" "$project/ctest-forced.log")"

# 7. The machine's archive is read from deb822 and one-line sources alike,
#    options in brackets included; security archives are never taken.
apt="$scratch/apt"
mkdir -p "$apt/sources.list.d"
while IFS='|' read -r what line expected; do
  rm -f "$apt/sources.list" "$apt"/sources.list.d/*
  printf '%b\n' "$line" >"$apt/sources.list"
  check "archive: $what" "$expected" "$(QV_APT_DIR="$apt" "$repo/scripts/debian-archive")"
done <<'TABLE'
plain|deb http://m.example/debian bookworm main|http://m.example/debian
one option|deb [arch=amd64] http://m.example/debian bookworm main|http://m.example/debian
two options|deb [arch=amd64 signed-by=/x.gpg] http://m.example/debian bookworm main|http://m.example/debian
spaced brackets|deb [ arch=amd64 ] http://m.example/debian bookworm main|http://m.example/debian
security first|deb [signed-by=/x.gpg] http://s.example/debian-security bookworm-security main\ndeb http://m.example/debian bookworm main|http://m.example/debian
source lines only|deb-src http://m.example/debian bookworm main|
TABLE
rm -f "$apt/sources.list"
printf 'Types: deb\nURIs: http://d.example/debian\nSuites: bookworm\n' >"$apt/sources.list.d/debian.sources"
check "archive: deb822" http://d.example/debian "$(QV_APT_DIR="$apt" "$repo/scripts/debian-archive")"

[ "$failures" -eq 0 ]
