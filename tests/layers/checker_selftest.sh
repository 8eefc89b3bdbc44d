#!/usr/bin/env bash
# Plants one include at a time in a small tree of the declared folders and
# expects the checker to refuse each forbidden one and accept each permitted
# one. The order comes from the checker itself, so every adjacent pair of the
# order is planted, whatever the order says. The real tree is checked by its
# own test; a skeleton keeps each of the forty-odd checker runs short.
#   checker_selftest.sh <check-layers>
set -u
checker=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mapfile -t order < <("$checker" --order)
fail=0

# Each folder holds one file that includes the folder below it, the way the
# real tree does, so a planted include is the only thing that can be refused.
for ((i = 0; i < ${#order[@]}; i++)); do
  mkdir -p "$scratch/src/${order[i]}"
  if ((i > 0)); then line="#include \"${order[i - 1]}/base.h\""; else line="#include <cstdint>"; fi
  printf '%s\n' "$line" >"$scratch/src/${order[i]}/base.h"
done

if ! "$checker" "$scratch" >/dev/null; then
  echo "the skeleton tree is refused:"
  "$checker" "$scratch"
  exit 1
fi

plant() {  # plant <expected pass|fail> <file under src/> <include line>
  local want=$1 file=$2 line=$3 got out
  mkdir -p "$scratch/src/$(dirname "$file")"
  printf '%s\n' "$line" >"$scratch/src/$file"
  if out=$("$checker" "$scratch" 2>&1); then got=pass; else got=fail; fi
  rm -f "$scratch/src/$file"
  find "$scratch/src" -mindepth 1 -type d -empty -delete
  if [ "$got" != "$want" ]; then
    echo "expected $want for $file with '$line', got $got"
    echo "$out" | sed 's/^/  /'
    fail=1
  elif [ "$got" = fail ]; then
    echo "refused: $file with '$line'"
  else
    echo "accepted: $file with '$line'"
  fi
}

n=${#order[@]}
for ((i = 1; i < n; i++)); do
  lower=${order[i - 1]} higher=${order[i]}
  plant fail "$lower/planted_probe.cpp" "#include \"$higher/probe.h\""
  plant pass "$higher/planted_probe.cpp" "#include \"$lower/probe.h\""
done
for ((i = 0; i < n - 1; i++)); do
  plant fail "${order[i]}/nested/planted_probe.h" "#include \"plugin/plugin.h\""
done
# The other spellings of an include, and a folder the order does not name.
plant fail "${order[0]}/planted_probe.h" "  #  include <${order[n - 1]}/probe.h>"
plant fail "not_in_the_order/planted_probe.cpp" "#include \"${order[0]}/probe.h\""
plant pass "${order[n - 1]}/planted_probe.cpp" "#include \"${order[0]}/probe.h\""
exit $fail
