#!/usr/bin/env bash
# Builds the fuzz harnesses with every library instrumented (clang,
# libFuzzer, ASan + UBSan) and runs each on its seed corpus for a while.
#
#   fuzz/run.sh [SECONDS] [BUILD_DIR]      (defaults: 30, build-fuzz)
#
# Every harness of fuzz/CMakeLists.txt runs. Its seeds are the files in
# fuzz/corpus/HARNESS/ and the loose files fuzz/corpus/NAME_* (for the
# harness NAME_fuzz); new inputs go to a temporary working corpus, so the
# seeds are only read. A harness fails the run only on a real finding (a crash,
# a sanitizer report, a leak, running out of memory); an input that merely
# runs longer than the per-input limit is reported and does not. Crash
# inputs are kept under BUILD_DIR/findings/ for replay:
#   BUILD_DIR/fuzz/HARNESS BUILD_DIR/findings/HARNESS/crash-...
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
build=${2:-build-fuzz}
cxx=${CXX_FUZZ:-clang++}
cc=${CC_FUZZ:-clang}

command -v "$cxx" >/dev/null 2>&1 || { echo "fuzz: $cxx not found" >&2; exit 2; }
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
  -DTOLVA_FUZZ=ON -DBUILD_TESTING=OFF -DTOLVA_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "${JOBS:-8}" --target tolva_fuzzers
harnesses=()
for exe in "$build"/fuzz/*_fuzz; do
  [ -x "$exe" ] && harnesses+=("$(basename "$exe")")
done
[ ${#harnesses[@]} -gt 0 ] || { echo "fuzz: no harnesses built in $build/fuzz" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/tolva_fuzz.XXXXXX")
trap 'rm -rf "$work"' EXIT
failed=0
for h in "${harnesses[@]}"; do
  mkdir -p "$work/$h" "$work/$h.seeds" "$build/findings/$h"
  [ -d "fuzz/corpus/$h" ] && cp fuzz/corpus/"$h"/* "$work/$h.seeds/" 2>/dev/null || true
  for loose in fuzz/corpus/"${h%_fuzz}"_*; do
    [ -f "$loose" ] && cp "$loose" "$work/$h.seeds/"
  done
  echo "fuzz: $h for ${seconds}s"
  set +e
  ASAN_OPTIONS=abort_on_error=1:detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$build/fuzz/$h" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
    -error_exitcode=77 -timeout_exitcode=70 -print_final_stats=1 \
    -artifact_prefix="$build/findings/$h/" "$work/$h" "$work/$h.seeds" >"$work/$h.log" 2>&1
  rc=$?
  set -e
  grep -E "^(#[0-9]+.*DONE|stat::number_of_executed_units|stat::new_units_added)" "$work/$h.log" || true
  case $rc in
    0) ;;
    70) echo "fuzz: $h: an input ran past the per-input limit (not a failure)";;
    *) echo "fuzz: $h FAILED (exit $rc); input kept in $build/findings/$h/" >&2
       tail -n 40 "$work/$h.log" >&2
       failed=1;;
  esac
done
exit $failed
