#!/usr/bin/env bash
# Builds every fuzz target with clang and runs each for a short while.
#   run.sh BUILD_DIR [SECONDS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$1/fuzz
secs=${2:-10}
shopt -s nullglob
targets=("$here"/fuzz_*.cc)
if [ ${#targets[@]} = 0 ]; then echo "no fuzz targets"; exit 0; fi
cxx=$(command -v clang++-14 || command -v clang++)
cmake -S "$here" -B "$out" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" >/dev/null
cmake --build "$out" >/dev/null
# The targets run side by side, each on one core; an input gets 25 s
# before it counts as a hang, so a loaded machine does not fail the run.
pids=()
for src in "${targets[@]}"; do
  name=$(basename "$src" .cc)
  corpus="$out/corpus-$name"; mkdir -p "$corpus"
  seeds="$here/corpus/$name"
  dirs=("$corpus"); [ -d "$seeds" ] && dirs+=("$seeds")
  "$out/$name" -max_total_time="$secs" -timeout=25 -rss_limit_mb=2048 \
    -artifact_prefix="$out/$name-" "${dirs[@]}" >"$out/$name.log" 2>&1 &
  pids+=("$!")
done
status=0
i=0
for src in "${targets[@]}"; do
  name=$(basename "$src" .cc)
  if wait "${pids[$i]}"; then
    echo "fuzz $name: ok"
  else
    echo "fuzz $name: FAILED (see $out/$name.log)"; tail -30 "$out/$name.log"; status=1
  fi
  i=$((i + 1))
done
exit $status
