#!/usr/bin/env bash
# Installs the project into a temporary prefix and uses it as an outside
# program would, from a folder that sees nothing but that prefix:
#   - the installed tree holds exactly the expected public headers, each of
#     which compiles alone as C11 and as C++;
#   - the installed qav_raw2mat runs, and its manual page lints clean;
#   - the README's example program builds through find_package and through
#     pkg-config, and prints what the sample file holds;
#   - the same once more for a build of shared libraries.
# The build tree is moved away while the example is built and run.
#   tests/install_test.sh BUILD_DIR
set -euo pipefail

src=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?usage: install_test.sh BUILD_DIR}" && pwd)
jobs=${JOBS:-2}
work=$(mktemp -d)
# The build tree that made a prefix is moved here while the prefix is used.
hidden=""
away=""
restore() {
  if [[ -n "$hidden" && -d "$away" ]]; then mv "$away" "$hidden"; fi
  rm -rf "$work"
}
trap restore EXIT

fail() {
  echo "install test: $*" >&2
  exit 1
}

# Public headers, and nothing else, under include/.
expected_headers="err/errors.h
fiff/fiff.h
fiff/fiff_compat.h
fiff/fiff_dir_tree.h
fiff/fiff_explain.h
fiff/fiff_id.h
fiff/fiff_insert.h
fiff/fiff_io.h
fiff/fiff_kinds.h
fiff/fiff_matrix.h
fiff/fiff_open.h
fiff/fiff_sparse.h
fiff/fiff_tag_data.h
fiff/fiff_trans.h
fiff/fiff_type_spec.h
fiff/fiff_types.h
fiff/fiff_writes.h
qav/qav.h
qav/qav_allocs.h
qav/qav_coord_transforms.h
qav/qav_kinds.h
qav/qav_misc.h
qav/qav_named_matrix.h
qav/qav_prints.h
qav/qav_process_bads.h
qav/qav_raw_routines.h
qav/qav_read_forward_solution.h
qav/qav_sparse_matop.h
qav/qav_version.h"

# The README's example: the C program and the CMake file of its section.
example="$work/example"
mkdir -p "$example"
/usr/bin/python3 - "$src/README.md" "$example" <<'EOF'
import re, sys
text = open(sys.argv[1]).read()
section = text.split("## Using the libraries from your own code", 1)[1].split("\n## ", 1)[0]
c = re.search(r"```c\n(.*?)```", section, re.S).group(1)
cmake = re.search(r"```cmake\n(.*?)```", section, re.S).group(1)
open(sys.argv[2] + "/list_channels.c", "w").write(c)
open(sys.argv[2] + "/CMakeLists.txt", "w").write(cmake)
EOF

# What the example must print for the sample file made below.
expected_output="sampling frequency: 500 Hz
channel 1: MEG 0001
channel 2: MEG 0002
channel 3: EEG 001
channel 4: STI 014"

check_prefix() {
  local prefix=$1 kind=$2 made_by=$3
  echo "== $kind: $prefix"
  local headers
  headers=$(cd "$prefix/include" && find . -type f | sed 's|^\./||' | sort)
  [[ "$headers" == "$expected_headers" ]] ||
    fail "$kind: installed headers differ:"$'\n'"$(diff <(echo "$expected_headers") <(echo "$headers"))"
  for h in $headers; do
    printf "#include <%s>\ntypedef int translation_unit_not_empty;\n" "$h" >"$work/one.c"
    cc -std=c11 -Wall -Wextra -Werror -pedantic -I"$prefix/include" -c "$work/one.c" -o /dev/null ||
      fail "$h does not compile alone as C11"
    c++ -x c++ -std=c++17 -Wall -Wextra -Werror -pedantic -I"$prefix/include" -c "$work/one.c" \
      -o /dev/null || fail "$h does not compile alone as C++"
  done
  "$prefix/bin/qav_raw2mat" --version 2>&1 | grep -q "^qav_raw2mat version 2.4 compiled at " ||
    fail "$kind: the installed qav_raw2mat --version"
  local man="$prefix/share/man/man1/qav_raw2mat.1"
  [[ -f "$man" ]] || fail "$kind: no manual page"
  local lint
  lint=$(groff -man -ww -z "$man" 2>&1) || fail "$kind: groff failed on the manual page"
  [[ -z "$lint" ]] || fail "$kind: the manual page has warnings:"$'\n'"$lint"
  if grep -rq -e "$src" -e "$made_by" "$prefix/lib/cmake" "$prefix/lib/pkgconfig"; then
    fail "$kind: the installed package files name the source or build tree"
  fi

  local raw="$work/sample_$kind.fif"
  "$prefix/bin/qav_make_sample_raw" --out "$raw" --meg 2 --eeg 1 --seconds 1 --sfreq 500 \
    >/dev/null 2>&1 || fail "$kind: the installed qav_make_sample_raw"

  # Nothing of the build tree from here on.
  hidden=$made_by
  away="$made_by.away.$$"
  mv "$hidden" "$away"
  local b="$work/consumer_$kind"
  cmake -S "$example" -B "$b" -DCMAKE_PREFIX_PATH="$prefix" >"$work/cmake.log" 2>&1 ||
    { cat "$work/cmake.log"; fail "$kind: the example does not configure with find_package"; }
  cmake --build "$b" >"$work/build.log" 2>&1 ||
    { cat "$work/build.log"; fail "$kind: the example does not build with find_package"; }
  local out
  out=$("$b/list_channels" "$raw") || fail "$kind: the find_package build fails to run"
  [[ "$out" == "$expected_output" ]] || fail "$kind: find_package build printed:"$'\n'"$out"

  local flags
  flags=$(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags --libs qav)
  # shellcheck disable=SC2086
  cc "$example/list_channels.c" $flags -o "$work/list_channels_pc_$kind" ||
    fail "$kind: the example does not build with pkg-config"
  out=$(LD_LIBRARY_PATH="$prefix/lib" "$work/list_channels_pc_$kind" "$raw") ||
    fail "$kind: the pkg-config build fails to run"
  [[ "$out" == "$expected_output" ]] || fail "$kind: pkg-config build printed:"$'\n'"$out"
  if [[ $kind == static ]]; then
    # Linking statically takes the runtime from --static as well.
    flags=$(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --static --cflags --libs qav)
    # shellcheck disable=SC2086
    cc "$example/list_channels.c" $flags -o "$work/list_channels_pcs" ||
      fail "static: the example does not build with pkg-config --static"
  else
    # Read whole first: grep -q ends at the first match, and under pipefail
    # the SIGPIPE of the ldd still writing would fail the check.
    local libs
    libs=$(ldd "$b/list_channels")
    grep -q "$prefix/lib/libqav_fiff.so.2" <<<"$libs" ||
      fail "shared: the find_package build does not use the shared library"
  fi
  mv "$away" "$hidden"
  hidden=""
}

# The project's own build, as configured (static libraries).
cmake --install "$build" --prefix "$work/static" >/dev/null
check_prefix "$work/static" static "$build"

# A build of shared libraries, in one configuration.
shared_build="$work/build-shared"
cmake -S "$src" -B "$shared_build" -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON \
  -DQAV_BUILD_TESTS=OFF >/dev/null
cmake --build "$shared_build" -j "$jobs" >/dev/null
for lib in qav_err qav_fiff qav; do
  so="$shared_build/$(cd "$shared_build" && find . -name "lib$lib.so.2.4" | head -1)"
  readelf -d "$so" | grep -q "SONAME.*lib$lib.so.2" || fail "lib$lib.so has no versioned SONAME"
  # Only the functions of the public headers are exported.
  stray=$(nm -D --defined-only "$so" | awk '{print $3}' |
    grep -Ev '^(err_|fiff_|qav_|meg_|destroy_fiff_sparse_matrix_t$)' || true)
  [[ -z "$stray" ]] || fail "lib$lib.so exports more than its public functions:"$'\n'"$stray"
done
cmake --install "$shared_build" --prefix "$work/shared" >/dev/null
check_prefix "$work/shared" shared "$shared_build"

echo "install test: passed"
