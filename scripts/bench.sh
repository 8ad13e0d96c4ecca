#!/usr/bin/env bash
# Converter throughput and memory, side by side with a plain copy of the input
# (dd with 1 MiB blocks: the cost of moving the bytes through user space).
#
#   scripts/bench.sh BUILD_DIR [ROUNDS]
#
# Makes a ~400 MB raw file (371 channels, 1000 Hz, 16-bit, buffers of 1000
# samples, two skips), then alternates ROUNDS times: converting all channels,
# converting 10 channels from a selection file, --info, converting a window of
# 10 seconds, converting all channels calibrated, reading all channels
# calibrated buffer by buffer through the library (tools/bench_read_buffers),
# converting all channels into a version 7 (compressed) file, pigz at its
# fastest level on every core compressing a version 6 output of the same run,
# converting all channels into a MAT file of version 7.3 (compressed, and
# with --nocompression), converting all channels with --events, converting
# the EEG channels with --events (the trigger channel read from the buffers
# read for them), and the dd copy. Prints medians of wall time and peak
# resident memory and the ratios, version 7 against version 6 and against
# pigz with the output sizes, the version 7.3 runs against version 6 of the
# same selection with the file sizes, and (with h5py) reading 10 seconds of
# one channel of the compressed file against reading its whole data
# variable. Then reading a float matrix tag of 100 MB
# (tools/bench_matrix_read) against one plain read of the same bytes.
# Needs about five times the input size free in BENCH_DIR (default
# bench-work/); removes what it wrote.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-release}
rounds=${2:-9}
work=${BENCH_DIR:-bench-work}
conv="$build/qav_raw2mat/qav_raw2mat"
gen="$build/tools/qav_make_sample_raw"
bufs="$build/tools/bench_read_buffers"
matrix_bench="$build/tools/bench_matrix_read"
seconds=${BENCH_SECONDS:-540}
timer=/usr/bin/time

mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
need_kb=$(( 371 * 2 * 1000 * seconds * 5 / 1024 + 65536 ))
cores=$(nproc)
free_kb=$(df -Pk "$work" | awk 'NR==2 {print $4}')
if (( free_kb < need_kb )); then
  echo "bench: needs about $((need_kb / 1024)) MiB free in $work, has $((free_kb / 1024)) MiB" >&2
  exit 1
fi

in="$work/bench_raw.fif"
"$gen" --out "$in" --meg 306 --eeg 64 --stim 1 --seconds "$seconds" --sfreq 1000 \
  --bufsize 1000 --type 2 --skip $((seconds / 5)):2 --skip $((seconds / 2)):1
printf 'MEG %04d\n' 1 31 61 91 121 151 181 211 241 271 >"$work/sel10.txt"
size_mb=$(( $(stat -c %s "$in") / 1048576 ))

# Warm the page cache.
cat "$in" >/dev/null
# The version 6 output that pigz compresses in each round (to v6.mat.gz).
"$conv" --raw "$in" --mat "$work/v6.mat" 2>/dev/null

# Wall time from the shell's microsecond clock, of the command alone (time's
# own clock has 10 ms steps, and starting time itself would count too); peak
# resident memory from a second run of the same command under time.
run_or_fail() { # label command...
  local label=$1; shift
  "$@" >/dev/null 2>"$work/$label.err" ||
    { echo "bench: $label failed:" >&2; tail -5 "$work/$label.err" >&2; exit 1; }
}
measure() { # label command...: appends "seconds kilobytes" to $work/label
  local label=$1; shift
  local t0=$EPOCHREALTIME
  run_or_fail "$label" "$@"
  local t1=$EPOCHREALTIME
  if [[ -f "$work/$label.mat" ]]; then stat -c %s "$work/$label.mat" >"$work/$label.size"; fi
  rm -f "$work/$label.mat" "$work/copy.fif"
  run_or_fail "$label" "$timer" -f "%M" -o "$work/$label.one" "$@"
  rm -f "$work/$label.mat" "$work/copy.fif"
  echo "$(awk -v a="$t0" -v b="$t1" 'BEGIN {printf "%.4f", b - a}') $(cat "$work/$label.one")" \
    >>"$work/$label"
}

for ((r = 1; r <= rounds; r++)); do
  measure all "$conv" --raw "$in" --mat "$work/all.mat"
  measure sel10 "$conv" --raw "$in" --sel "$work/sel10.txt" --mat "$work/sel10.mat"
  measure info "$conv" --raw "$in" --info --mat "$work/info.mat"
  measure window10 "$conv" --raw "$in" --from $((seconds / 2)) --to $((seconds / 2 + 10)) \
    --mat "$work/window10.mat"
  measure calibrated "$conv" --raw "$in" --calibrated --mat "$work/calibrated.mat"
  measure v7 "$conv" --raw "$in" --mat-version 7 --mat "$work/v7.mat"
  measure pigz pigz -1 -p "$cores" -k -f "$work/v6.mat"
  measure v73 "$conv" --raw "$in" --mat-version 7.3 --mat "$work/v73.mat"
  measure v73plain "$conv" --raw "$in" --mat-version 7.3 --nocompression --mat "$work/v73plain.mat"
  measure buffers "$bufs" "$in"
  measure events "$conv" --raw "$in" --events --mat "$work/events.mat"
  measure eeg_events "$conv" --raw "$in" --pick eeg --events --mat "$work/eeg_events.mat"
  measure copy dd if="$in" of="$work/copy.fif" bs=1M status=none
  measure start /bin/true  # what starting any program costs
done

median() { sort -n | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
t() { cut -d' ' -f1 "$work/$1" | median; }
m() { cut -d' ' -f2 "$work/$1" | median; }

matrix_mb=$(( 371 * 2 * 1000 * (seconds) / 1048576 ))
copy_t=$(t copy); all_t=$(t all)
echo
echo "input: $size_mb MiB, $(nproc) cores, $(date -u +%Y-%m-%d), $rounds rounds, medians"
printf '%-22s %9s %12s %10s\n' run "wall (s)" "peak RSS" "vs copy"
for label in all sel10 info window10 calibrated v7 pigz v73 v73plain buffers events eeg_events copy; do
  printf '%-22s %9.3f %9d MiB %9.2fx\n' "$label" "$(t $label)" $(( $(m $label) / 1024 )) \
    "$(awk -v a="$(t $label)" -v b="$copy_t" 'BEGIN {print a / b}')"
done
start_t=$(t start)
echo
echo "starting a program (true) costs $start_t s of each figure; without it:"
for label in all sel10 info window10 calibrated v7 pigz v73 v73plain buffers events eeg_events; do
  printf '%-22s %9.3f %26.2fx\n' "$label" \
    "$(awk -v a="$(t $label)" -v s="$start_t" 'BEGIN {print a - s}')" \
    "$(awk -v a="$(t $label)" -v b="$copy_t" -v s="$start_t" 'BEGIN {print (a - s) / (b - s)}')"
done
echo
# vs_all LABEL NAME REST: the line "NAME / all: R (without starting: S" and
# REST, R the run LABEL's time over the all-channel run's and S the same
# without what starting a program costs.
vs_all() {
  printf '%s / all: %.3f (without starting: %.3f%s\n' "$2" \
    "$(awk -v a="$(t "$1")" -v b="$all_t" 'BEGIN {print a / b}')" \
    "$(awk -v a="$(t "$1")" -v b="$all_t" -v s="$start_t" 'BEGIN {print (a - s) / (b - s)}')" "$3"
}
vs_all info info \
  ")   all-channel peak RSS: $(( $(m all) / 1024 )) MiB (the data matrix: $matrix_mb MiB)"
vs_all window10 window10 "; target: at most 0.05 plus the start)"
vs_all calibrated calibrated "; target: at most 1.3)"
vs_all buffers "calibrated buffers" ")"
vs_all events events "; target: at most 1.05)"

# Version 7 against version 6 and against pigz, with the output sizes.
"$conv" --raw "$in" --mat-version 7 --mat "$work/v7.mat" 2>/dev/null
v6_b=$(stat -c %s "$work/v6.mat"); v7_b=$(stat -c %s "$work/v7.mat")
gz_b=$(stat -c %s "$work/v6.mat.gz")
bytes_mib() { awk -v b="$1" 'BEGIN {printf "%.1f MiB", b / 1048576}'; }
printf 'version 7 / version 6: %.3f in time; sizes %s / %s = %.3f\n' \
  "$(awk -v a="$(t v7)" -v b="$all_t" 'BEGIN {print a / b}')" "$(bytes_mib "$v7_b")" "$(bytes_mib "$v6_b")" \
  "$(awk -v a="$v7_b" -v b="$v6_b" 'BEGIN {print a / b}')"
printf 'version 7 / pigz -1 -p %d: %.3f in time (target: at most 1); sizes %s / %s = %.4f' \
  "$cores" "$(awk -v a="$(t v7)" -v b="$(t pigz)" 'BEGIN {print a / b}')" "$(bytes_mib "$v7_b")" \
  "$(bytes_mib "$gz_b")" "$(awk -v a="$v7_b" -v b="$gz_b" 'BEGIN {print a / b}')"
echo " (target: at most 1.02)"
printf '7.3 compressed / version 7: %.3f in time (target: at most 1)\n' \
  "$(awk -v a="$(t v73)" -v b="$(t v7)" 'BEGIN {print a / b}')"
rm -f "$work/v6.mat" "$work/v6.mat.gz" "$work/v7.mat"

mib() { awk -v b="$(cat "$work/$1.size")" 'BEGIN {printf "%.1f MiB", b / 1048576}'; }
vs_all v73 "7.3 compressed" "; $(mib v73) against $(mib all) of version 6)"
vs_all v73plain "7.3 --nocompression" "; target: at most 1.1; $(mib v73plain))"

# Reading in part: 10 seconds of one channel of the compressed version 7.3
# file, against its whole data variable.
if /usr/bin/python3 -c "import h5py" 2>/dev/null; then
  "$conv" --raw "$in" --mat-version 7.3 --mat "$work/part.mat" 2>/dev/null
  /usr/bin/python3 - "$work/part.mat" "$rounds" <<'PY'
import statistics, sys, time
import h5py
path, rounds = sys.argv[1], int(sys.argv[2])
def timed(read):
    out = []
    for _ in range(rounds):
        t0 = time.perf_counter()
        with h5py.File(path, "r") as f:
            read(f["QAV_raw"]["data"])
        out.append(time.perf_counter() - t0)
    return statistics.median(out)
with h5py.File(path, "r") as f:
    n = f["QAV_raw"]["data"].shape[0]
part = timed(lambda d: d[n // 2:n // 2 + 10000, 5])
whole = timed(lambda d: d[()])
print("h5py: 10 s of one channel %.4f s, the whole data variable %.3f s: %.4f "
      "(target: at most 0.05)" % (part, whole, part / whole))
PY
  rm -f "$work/part.mat"
else
  echo "h5py: not installed, the partial read is not measured"
fi

# Reading a matrix tag: one read and a conversion in place, against the read alone.
echo
rm -f "$in"
"$matrix_bench" "$work/matrix.fif" "$rounds"
