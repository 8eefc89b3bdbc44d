#!/usr/bin/env bash
# scripts/wine-with-desktop's wait for a desktop holder, run for real with
# stand-ins for Wine and the holder (shell scripts, no Wine): a windowed
# program starts only once a holder said "ready", and the wait ends at its
# limit with one line and 125 whatever the holders do, one that never
# answers included.
#   desktop_wait_test.sh <repository> <scratch folder>
set -u
repo=$1
scratch=$2
rm -rf "$scratch"
mkdir -p "$scratch"
failures=0
check() { # check <what> <expected> <actual>
  if [ "$2" = "$3" ]; then echo "ok: $1"; else echo "FAILED: $1: expected '$2', got '$3'"; failures=$((failures + 1)); fi
}
# The stand-in for Wine runs the "Windows program" it is given as a script.
wine=/bin/sh
program="$scratch/program.sh"
printf 'echo "program ran"\nexit 7\n' >"$program"
# Holders: each notes its process id, then answers (or not) as its name says.
holder() { # holder <name> <body>
  printf 'echo $$ >>"%s/%s.pids"\n%s\n' "$scratch" "$1" "$2" >"$scratch/$1.sh"
}
holder ready 'echo ready; cat >/dev/null'
holder no-window 'echo no-window; cat >/dev/null'
holder silent 'exec sleep 100000'
holder gone 'exit 0'

# Whoever never answers, the wait must not outlast the limit by much: a run
# still going after this is a hang (CTest's own limit would end it, saying nothing).
hang=60
limit=2
# holder | expected exit code | the program ran (0/1) | lines naming the limit | the line's words (holders that
# answer no-window or end: the limit may come while the last is still starting,
# and the line then says it did not answer)
while IFS='|' read -r name rc ran lines words; do
  before=$(date +%s)
  timeout -k 5 "$hang" /bin/sh "$repo/scripts/wine-with-desktop" "$wine" "$scratch/$name.sh" "$limit" "$program" \
    >"$scratch/$name.out" 2>"$scratch/$name.err"
  got=$?
  took=$(($(date +%s) - before))
  check "$name: exit code" "$rc" "$got"
  check "$name: the program ran" "$ran" "$(grep -c '^program ran$' "$scratch/$name.out")"
  check "$name: lines on stderr naming the limit" "$lines" "$(grep -c "in $limit s" "$scratch/$name.err")"
  [ -z "$words" ] || check "$name: the line says why" 1 "$(grep -c "$words" "$scratch/$name.err")"
  if [ "$rc" = 125 ]; then
    check "$name: stderr is that one line" 1 "$(wc -l <"$scratch/$name.err")"
    check "$name: the holders had their whole time" yes "$([ "$took" -ge "$limit" ] && echo yes || echo "no ($took s)")"
    # No holder is left behind (a stuck one would hold Wine's prefix).
    # (A killed process is gone a moment later: up to 10 s are given.)
    for _ in $(seq 50); do
      left=0
      for pid in $(cat "$scratch/$name.pids" 2>/dev/null); do kill -0 "$pid" 2>/dev/null && left=$((left + 1)); done
      [ "$left" -ne 0 ] || break
      sleep 0.2
    done
    check "$name: no holder left running" 0 "$left"
  fi
done <<'TABLE'
ready|7|1|0|
no-window|125|0|1|no window can be made
silent|125|0|1|a desktop holder did not answer
gone|125|0|1|no window can be made
TABLE

if [ "$failures" -eq 0 ]; then echo "[  PASSED  ] 4 tests."; else echo "[  FAILED  ] $failures checks"; fi
[ "$failures" -eq 0 ]
