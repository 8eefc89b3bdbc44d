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
# 1. Forced off, and switched off: every program through the runner is a skip
#    (77) naming the reason, in the note the exit-code guard reads too. Only
#    QV_WIN32=off leaves the tier out of a run: the gate refuses the forced
#    skip, and so does scripts/test (before it builds anything).
for off in "QV_WIN32_PROBE=off:forced off:1" "QV_WIN32=off:switched off by QV_WIN32=off:77"; do
  IFS=: read -r setting words gate_rc <<<"$off"
  folder="$scratch/${setting%%=*}"
  probe "$folder" "$setting"
  check "$setting: probe answers no32" no32 "$(answer_of "$folder")"
  QV_WIN32_SKIP_NOTE="$folder/note" "$repo/scripts/wine32-run" "$folder/wineprefix" "$scratch/nothing.exe" 2>"$folder/stderr"
  check "$setting: runner skips" 77 "$?"
  check "$setting: runner names the reason" 1 "$(grep -c "skipped: .*$words" "$folder/stderr")"
  check "$setting: runner's note names the reason" 1 "$(grep -c "skipped: .*$words" "$folder/note")"
  check "$setting: gate answers $gate_rc with the reason" "$gate_rc yes" \
    "$(gate "$folder" | { read -r rc line; [[ $line == *"$words"* ]] && echo "$rc yes" || echo "$rc: $line"; })"
  "$guard" "$repo/scripts/wine32-run" "$folder/wineprefix" "$scratch/nothing.exe" >"$folder/guarded" 2>&1
  check "$setting: the guard passes the runner's skip on" "77 1" "$? $(grep -c "^skipped: .*$words" "$folder/guarded")"
done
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
