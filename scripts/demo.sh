#!/usr/bin/env bash
# Makes a sample raw data file and converts it: demo.sh BUILD_DIR OUT_DIR
set -euo pipefail
build=${1:-build-release}
out=${2:-demo-output}
mkdir -p "$out"
"$build/tools/qav_make_sample_raw" --out "$out/sample_raw.fif" --meg 306 --eeg 60 --stim 1 \
  --seconds 5 --sfreq 1000 --bufsize 1000 --type 2
"$build/qav_raw2mat/qav_raw2mat" --raw "$out/sample_raw.fif" --mat "$out/sample_raw.mat"
echo
echo "The MAT file is $out/sample_raw.mat (variables QAV_raw and QAV_raw_info)."
