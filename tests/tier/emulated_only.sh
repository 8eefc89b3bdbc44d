# Sourced by the tier cases that check the emulated way's shims, after they
# set repo and build: probes once per build folder (as scripts/wine32-run
# does) and exits 77 (skip) unless the win32 tier runs under the emulator.
answer_file="$build/win32-probe.result"
if [ ! -f "$answer_file" ]; then
  exec 7>"$answer_file.lock"
  flock 7
  [ -f "$answer_file" ] || "$repo/scripts/win32-probe" "$build" >/dev/null
  flock -u 7
  exec 7>&-
fi
answer=$(sed -n 's/^answer=//p' "$answer_file")
case "$answer" in
  emulated) ;;
  pass | no32)
    echo "skipped: the win32 tier does not run under the emulator here (probe: $answer)"
    exit 77
    ;;
  *)
    echo "[  FAILED  ] the win32 tier cannot run: $(sed -n 's/^reason=//p' "$answer_file")"
    exit 1
    ;;
esac
