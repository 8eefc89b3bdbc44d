# Sourced by the tier cases that check the emulated way's shims, after they
# set repo and build: as tier_way.sh, and a skip (77) where the tier runs
# natively.
. "$(dirname "${BASH_SOURCE[0]}")/tier_way.sh"
if [ "$way" != emulated ]; then
  echo "skipped: the win32 tier does not run under the emulator here (it runs $way)"
  exit 77
fi
