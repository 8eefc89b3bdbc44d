# Sourced by the tier's own cases that run programs through the tier's
# runner, after they set repo and build: probes once per build folder (as
# scripts/wine32-run does) and sets way (native or emulated); exits 77 (skip)
# where the machine can run no 32-bit code at all, and fails where the tier
# should run and cannot.
answer_file="$build/win32-probe.result"
if [ ! -f "$answer_file" ]; then
  exec 7>"$answer_file.lock"
  flock 7
  [ -f "$answer_file" ] || "$repo/scripts/win32-probe" "$build" >/dev/null
  flock -u 7
  exec 7>&-
fi
case "$(sed -n 's/^answer=//p' "$answer_file")" in
  pass) way=native ;;
  emulated) way=emulated ;;
  no32)
    echo "skipped: the win32 tier cannot run here: $(sed -n 's/^reason=//p' "$answer_file")"
    exit 77
    ;;
  *)
    echo "[  FAILED  ] the win32 tier cannot run: $(sed -n 's/^reason=//p' "$answer_file")"
    exit 1
    ;;
esac
