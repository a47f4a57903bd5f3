#!/usr/bin/env bash
# Builds the fuzz targets with clang, libFuzzer, ASan and UBSan (in
# build-fuzz, or FUZZ_BUILD_DIR) and runs each from its seed corpus in fuzz/corpus.
#   fuzz.sh [RUNS]      each target runs RUNS inputs (default 10000000), all in
#                       parallel; prints each one's count of executed inputs
#   fuzz.sh --smoke     each target runs for 3 seconds (the test command's step)
# New inputs found go to $FUZZ_BUILD_DIR/corpus/<target>, never into the repo.
# Exits non-zero when a target finds a fault (its crash file is kept there).
set -uo pipefail
cd "$(dirname "$0")/.."
build=${FUZZ_BUILD_DIR:-build-fuzz}
cc=${FUZZ_CC:-clang-16} cxx=${FUZZ_CXX:-clang++-16}
command -v "$cxx" >/dev/null || { echo "fuzz: $cxx is missing: run 'bash scripts/setup.sh'" >&2; exit 1; }
generator=()
if [ ! -f "$build/CMakeCache.txt" ] && command -v ninja >/dev/null; then generator=(-G Ninja); fi
CC=$cc CXX=$cxx cmake -S . -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEMORA_FUZZ=ON \
  -DVEMORA_BUILD_TESTS=OFF -DVEMORA_BUILD_BENCH=OFF >/dev/null || exit 1
cmake --build "$build" -j"$(nproc)" --target vemora_fuzz >"$build/fuzz-build.log" 2>&1 ||
  { tail -30 "$build/fuzz-build.log"; exit 1; }

targets=(cached_message_fuzz notification_card_fuzz asset_path_fuzz)
[ -x "$build/fuzz/bridge_call_fuzz" ] && targets+=(bridge_call_fuzz)
if [ "${1:-}" = --smoke ]; then limit=(-max_total_time=3); else limit=(-runs="${1:-10000000}"); fi
export ASAN_SYMBOLIZER_PATH=${ASAN_SYMBOLIZER_PATH:-$(command -v llvm-symbolizer-16 || command -v llvm-symbolizer)}
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
pids=()
for t in "${targets[@]}"; do
  mkdir -p "$build/corpus/$t" "$build/crashes/$t"
  "$build/fuzz/$t" "${limit[@]}" -max_len=4096 -print_final_stats=1 -artifact_prefix="$build/crashes/$t/" \
    "$build/corpus/$t" "fuzz/corpus/$t" >"$build/$t.log" 2>&1 &
  pids+=($!)
done
status=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  if wait "${pids[$i]}"; then result=ok; else result=FAILED status=1; fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/$t.log" | tail -1)
  echo "fuzz $t: ${runs:-?} inputs, $result"
  [ $result = ok ] || tail -40 "$build/$t.log"
done
exit $status
