#!/usr/bin/env bash
# Runs one fuzz target for a given time on its corpus.
#
# Usage: fuzz/run.sh TARGET SECONDS [BUILD_DIR]
#
# TARGET is one of the fuzz/*_fuzz.cpp names without the suffix (zeb_decompose,
# zeb_disp, zeb_lightpatch_bsp, tavu_write, tavu_convert, tavu_vtf_read). BUILD_DIR (default
# build-fuzz in the source tree) is configured with clang and ZEB_FUZZ and
# built when needed. The corpus lives in BUILD_DIR/fuzz-corpus/TARGET: seeds
# from make_corpus.py plus what the fuzzer adds, kept across runs; the inputs
# under tests/regression/TARGET are read too. A finding is written to
# BUILD_DIR/fuzz-artifacts/TARGET and the script exits non-zero.
#
# Environment: FUZZ_JOBS (default 1) runs that many fuzzing processes (libFuzzer
# -fork); FUZZ_ARGS adds libFuzzer options, e.g. "-ignore_crashes=1".
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
[ $# -ge 2 ] || { sed -n '4,15p' "$0" | sed 's/^# \{0,1\}//'; exit 2; }
target=$1
seconds=$2
build=${3:-$root/build-fuzz}
jobs=${FUZZ_JOBS:-1}

[ -f "$root/fuzz/${target}_fuzz.cpp" ] || { echo "unknown fuzz target: $target" >&2; exit 2; }
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DZEB_FUZZ=ON \
    -DZEB_BUILD_TESTS=OFF -DZEB_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" -j"$(nproc)" --target "fuzz_$target" >/dev/null

corpus=$build/fuzz-corpus/$target
artifacts=$build/fuzz-artifacts/$target
mkdir -p "$corpus" "$artifacts"
python3 "$root/fuzz/make_corpus.py" "$build/fuzz-corpus" "$target" >/dev/null
dirs=("$corpus")
[ -d "$root/tests/regression/$target" ] && dirs+=("$root/tests/regression/$target")

# The targets write scratch files; keep them in memory and remove them after.
scratch=$(mktemp -d "${FUZZ_TMP:-/dev/shm}/fuzz_${target}_XXXXXX" 2>/dev/null || mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fork=()
[ "$jobs" -gt 1 ] && fork=(-fork="$jobs")
# A single input running 10 s, or asking for more memory than its target
# ever needs, is a finding like a crash. The image decoder may grow its
# inflate buffer towards 2 GB on a corrupt PNG before it gives up, so the
# conversion target allows that much.
malloc_mb=1024
rss_mb=2048
if [ "$target" = tavu_convert ]; then
  malloc_mb=2100
  rss_mb=4096
fi
# Standard output is closed (-close_fd_mask=1): the library logs every
# refused input there.
# shellcheck disable=SC2086
TMPDIR=$scratch "$build/bin/fuzz_$target" "${fork[@]}" -max_total_time="$seconds" -timeout=10 \
  -rss_limit_mb=$rss_mb -malloc_limit_mb=$malloc_mb -close_fd_mask=1 -print_final_stats=1 \
  -artifact_prefix="$artifacts/" ${FUZZ_ARGS:-} "${dirs[@]}"
