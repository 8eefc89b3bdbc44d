#!/usr/bin/env bash
# Plants one forbidden include at a time in a scratch tree and expects the
# checker to refuse it; a permitted include must pass.
set -u
checker=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail=0
expect() {  # expect <pass|fail> <file> <include>
  rm -rf "$scratch/src"
  mkdir -p "$scratch/src/$(dirname "$2")"
  printf '#include "%s"\n' "$3" >"$scratch/src/$2"
  if "$checker" "$scratch" >/dev/null; then got=pass; else got=fail; fi
  if [ "$got" != "$1" ]; then echo "expected $1 for $2 including $3, got $got"; fail=1; fi
}
expect fail platform/a.cpp core/log/log.h
expect fail platform/a.h network/protocol.h
expect fail platform/a.cpp plugin/plugin.h
expect fail core/log/a.cpp world/actor.h
expect fail core/a.h plugin/plugin_state.h
expect fail network/a.cpp plugin/plugin.h
expect fail overlay/x/a.cpp plugin/startup_steps.h
expect pass network/a.cpp core/log/log.h
expect pass plugin/a.cpp network/protocol.h
expect pass core/a.cpp platform/fault_guard.h
exit $fail
