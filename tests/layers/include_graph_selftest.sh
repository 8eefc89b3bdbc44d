#!/usr/bin/env bash
# The cycle finder must name the folders of a planted three-folder cycle and
# pass the same tree once the closing include is gone.
#   include_graph_selftest.sh <include-graph>
set -u
graph=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/src/a" "$scratch/src/b/inner" "$scratch/src/c"
printf '#include "b/inner/y.h"\n' >"$scratch/src/a/x.h"
printf '#include "c/z.h"\n#include "b/inner/w.h"\n' >"$scratch/src/b/inner/y.h"
printf '#include "a/x.h"\n' >"$scratch/src/c/z.h"
fail=0

edges=$("$graph" "$scratch")
if [ "$edges" != $'a b 1\nb c 1\nc a 1' ]; then
  echo "wrong edges:"; echo "$edges"; fail=1
fi
if out=$("$graph" --cycles "$scratch"); then
  echo "planted cycle a -> b -> c -> a not reported"; fail=1
else
  for f in a b c; do
    echo "$out" | grep -qx "  $f" || { echo "cycle report does not name $f:"; echo "$out"; fail=1; }
  done
  echo "refused: $out"
fi
printf '\n' >"$scratch/src/c/z.h"
if ! out=$("$graph" --cycles "$scratch"); then
  echo "tree without a cycle refused:"; echo "$out"; fail=1
fi
exit $fail
