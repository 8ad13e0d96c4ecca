#!/usr/bin/env bash
# Writes the sample MAT file and checks that one external reader loads it
# with the expected classes, shapes, field order and values.
#   run_reader_check.sh scipy|octave|matdump WRITER
# Exits 77 (skipped) when the reader's program is not installed.
set -euo pipefail
reader=$1
writer=$2
here=$(cd "$(dirname "$0")" && pwd)

case $reader in
  scipy) program=/usr/bin/python3 ;;
  octave) program=/usr/bin/octave-cli ;;
  matdump) program=/usr/bin/matdump ;;
  *) echo "unknown reader $reader" >&2; exit 2 ;;
esac
if [[ ! -x $program ]]; then
  echo "SKIP: $program is not installed"
  exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$writer" "$work/sample.mat"

case $reader in
  scipy)
    "$program" "$here/dump_scipy.py" "$work/sample.mat" >"$work/got.txt"
    cp "$here/expected_values.txt" "$work/expected.txt"
    ;;
  octave)
    "$program" --no-history --norc --quiet --path "$here" \
      --eval "dump_octave('$work/sample.mat')" >"$work/got.txt"
    # Octave 7 keeps text of more than one row only in ASCII: it loads every
    # other character of such a matrix as '?' (and warns).
    awk '$2 == "char" && $3 > 1 { for (i = 5; i <= NF; i++) if ($i > 127) $i = 63 } { print }' \
      "$here/expected_values.txt" >"$work/expected.txt"
    ;;
  matdump)
    # matdump reports problems on standard output and exits 0: the whole
    # output is compared.
    { "$program" -f whos "$work/sample.mat"; "$program" -d "$work/sample.mat"; } >"$work/got.txt"
    cp "$here/expected_matdump.txt" "$work/expected.txt"
    ;;
esac

diff -u "$work/expected.txt" "$work/got.txt"
echo "$reader reads the sample as expected"
