# Sourced by the tier's own cases that run programs through the tier's
# runner, after they set repo and build: probes once per build folder (as
# scripts/wine32-run does) and sets way (native or emulated); exits 77 (skip)
# where the machine can run no 32-bit code at all, and fails where the tier
# should run and cannot, or where its answer was forced.
answer_file="$build/win32-probe.result"
# A forced answer (or the switch that forces one) is the probe's own test's,
# never a way to run or skip the tier.
if [ -n "${QV_WIN32_PROBE:-}" ]; then
  echo "[  FAILED  ] the win32 tier cannot run: QV_WIN32_PROBE=$QV_WIN32_PROBE is for the probe's own test; QV_WIN32=off leaves the tier out"
  exit 1
fi
if [ ! -f "$answer_file" ]; then
  exec 7>"$answer_file.lock"
  flock 7
  [ -f "$answer_file" ] || "$repo/scripts/win32-probe" "$build" >/dev/null
  flock -u 7
  exec 7>&-
fi
if [ "$(sed -n 's/^forced=//p' "$answer_file")" = 1 ]; then
  echo "[  FAILED  ] the win32 tier cannot run: its probe's answer was forced; remove $answer_file to probe again, QV_WIN32=off leaves the tier out"
  exit 1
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
