#!/usr/bin/env bash
# Builds the libFuzzer harnesses (clang, ASan + UBSan) in their own build
# directory, makes seed corpora with the sample generator, and runs them.
#
#   scripts/fuzz.sh smoke            each harness briefly, deterministic settings
#   scripts/fuzz.sh run SECONDS [H]  each harness (or only H) for SECONDS
#
# Inputs that once failed, and crafted ones that must be refused, live in the
# folders of fuzz/crafted/ (one per harness, see crafted_dir below) and are
# replayed first in both modes.
# New findings are written to fuzz-out/<harness>/ (the corpus of long runs is
# kept in fuzz-out/<harness>/corpus). Several long runs may go on at once:
# the build is serialised and each run has seeds of its own.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=${1:-smoke}
seconds=${2:-600}
only=${3:-}
build=${FUZZ_BUILD:-build-fuzz}
out=fuzz-out
harnesses=(fuzz_fiff_open fuzz_raw_info fuzz_convert fuzz_sel_file fuzz_transform_text
           fuzz_raw_buffers fuzz_matrix fuzz_named_matrix fuzz_ch_info fuzz_bad_channels)
# Runs per harness in smoke mode: a few seconds each on this machine.
declare -A smoke_runs=([fuzz_fiff_open]=6000 [fuzz_raw_info]=6000 [fuzz_convert]=2000 [fuzz_sel_file]=10000
                       [fuzz_transform_text]=10000 [fuzz_raw_buffers]=3000 [fuzz_matrix]=6000
                       [fuzz_named_matrix]=2000 [fuzz_ch_info]=4000 [fuzz_bad_channels]=1500)
# Seeds of the harnesses that do not read raw data files, and the folder of
# fuzz/crafted/ each harness replays (none for the selection-file reader).
declare -A seed_dir=([fuzz_sel_file]=sel [fuzz_transform_text]=trans [fuzz_matrix]=matrix
                     [fuzz_named_matrix]=named_matrix [fuzz_ch_info]=bads
                     [fuzz_bad_channels]=bads)
declare -A crafted_dir=([fuzz_fiff_open]=converter [fuzz_raw_info]=converter
                        [fuzz_convert]=converter [fuzz_transform_text]=transform_text
                        [fuzz_raw_buffers]=raw_buffers [fuzz_matrix]=matrix
                        [fuzz_named_matrix]=named_matrix)

mkdir -p "$build"
(
  flock 9
  CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQAV_FUZZ=ON -DQAV_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build" -j "$(nproc)" --target "${harnesses[@]}" qav_make_sample_raw \
    make_matrix_seeds make_named_matrix_seeds make_bad_channel_seeds
) 9>"$build/.fuzz-build.lock"

# Seed corpora: small raw data files of every sample type, with and without a
# stored directory, with skips (all with a device-to-head transformation but
# one); matrix tags of every element type and both sparse codings; named
# matrices, dense and sparse in both codings, with and without names; a few
# selection files; a few transform text files; for the channel and
# bad-channel harnesses, those raw data files and files with channels in a
# parent block and with bad-channel lists added and replaced in place.
seeds=$(mktemp -d "${TMPDIR:-/tmp}/qav_fuzz_seeds.XXXXXX")
trap 'rm -rf "$seeds"' EXIT
mkdir -p "$seeds/fiff" "$seeds/matrix" "$seeds/named_matrix" "$seeds/sel" "$seeds/trans" \
  "$seeds/bads"
gen="$build/tools/qav_make_sample_raw"
n=0
for type in 2 3 4 16; do
  for dir in stored none; do
    n=$((n + 1))
    "$gen" --out "$seeds/fiff/s$n.fif" --meg 3 --eeg 2 --stim 1 --seconds 0.05 --sfreq 1000 \
      --bufsize 10 --type "$type" --directory "$dir" --skip 1:2 --seed "$n"
  done
done
"$gen" --out "$seeds/fiff/notrans.fif" --meg 2 --eeg 0 --stim 1 --seconds 0.02 --bufsize 5 \
  --no-trans --skip 0:1 --skip 4:1
"$build/fuzz/make_matrix_seeds" "$seeds/matrix"
"$build/fuzz/make_named_matrix_seeds" "$seeds/named_matrix"
cp "$seeds"/fiff/* "$seeds/bads/"
"$build/fuzz/make_bad_channel_seeds" "$seeds/bads" "$seeds/fiff/s1.fif"
printf 'MEG 0001\nEEG 001\n' >"$seeds/sel/plain.txt"
printf '# comment\n\nSTI 014\r\n  # not a comment\nmeg 0002' >"$seeds/sel/mixed.txt"
{
  printf '\t% 8.6f % 8.6f % 8.6f\t% 7.2f\n' 1 0 0 10 0 1 0 0 0 0 1 0
  printf '\t% 8.6f % 8.6f % 8.6f  % 7.2f\n' 0 0 0 1
} >"$seeds/trans/written.txt"
printf '# head to MRI\r\n 0.99 -0.1 "0.05" 1.5mm\n#5\n0.1 0.99 0 -2# x\r0 0 1 "30"\n0 0 0 1 extra words\n' \
  >"$seeds/trans/mixed.txt"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
for h in "${harnesses[@]}"; do
  [[ -z "$only" || "$only" == "$h" ]] || continue
  corpus_seed="$seeds/${seed_dir[$h]:-fiff}"
  crafted=""
  [[ -z "${crafted_dir[$h]:-}" ]] || crafted=fuzz/crafted/${crafted_dir[$h]}
  mkdir -p "$out/$h/corpus" "$out/$h/findings"
  bin="$build/fuzz/$h"
  # -close_fd_mask=3 silences the libraries' own messages; libFuzzer keeps a
  # duplicate of standard error for itself and the sanitizers, so crash, leak,
  # timeout and out-of-memory reports still reach the log. An input is at most
  # 64 KiB: one allocation of 512 MB for it is a fault (a size from the file
  # believed), not a need.
  common=(-timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=512 -max_len=65536 -close_fd_mask=3
          -artifact_prefix="$out/$h/findings/")
  # The FIFF dictionary for every harness that reads FIFF files.
  case "$h" in fuzz_sel_file | fuzz_transform_text) ;; *) common+=(-dict=fuzz/fiff.dict) ;; esac
  if [[ -n "$crafted" ]] && compgen -G "$crafted/*" >/dev/null; then
    echo "== $h: replaying $crafted"
    "$bin" "${common[@]}" $(ls "$crafted"/* | grep -v '\.expected$') || status=1
  fi
  if [[ "$mode" == smoke ]]; then
    echo "== $h: ${smoke_runs[$h]} runs"
    work=$(mktemp -d)
    cp "$corpus_seed"/* "$work"/
    # Fixed seed and run count, no reloading of the corpus on a timer and no
    # comparison hints (they pick up addresses and temporary file names):
    # runs stay alike, though coverage may still differ by a few features.
    "$bin" "${common[@]}" -seed=1 -runs="${smoke_runs[$h]}" -reload=0 -use_cmp=0 "$work" \
      || status=1
    rm -rf "$work"
  else
    echo "== $h: $seconds s"
    "$bin" "${common[@]}" -max_total_time="$seconds" -print_final_stats=1 \
      "$out/$h/corpus" "$corpus_seed" || status=1
  fi
done
exit $status
