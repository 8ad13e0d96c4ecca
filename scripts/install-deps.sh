#!/usr/bin/env bash
# Installs the Debian packages the build needs, only those missing.
#   install-deps.sh build   compilers, CMake, GoogleTest, HDF5 and zlib
#   install-deps.sh test    also clang with its sanitizer and fuzzer runtime,
#                           and the MAT-file readers the tests check against
#                           (h5py and the HDF5 tools for version 7.3 files)
#   install-deps.sh bench   also /usr/bin/time, pigz and h5py
set -euo pipefail

build_pkgs=(cmake make g++ libgtest-dev libhdf5-dev zlib1g-dev)
test_pkgs=(clang libclang-rt-14-dev python3 python3-scipy python3-numpy octave matio-tools locales
  pkg-config groff-base python3-h5py hdf5-tools)
bench_pkgs=(time pigz python3-h5py)

case "${1:-test}" in
  build) wanted=("${build_pkgs[@]}") ;;
  test) wanted=("${build_pkgs[@]}" "${test_pkgs[@]}") ;;
  bench) wanted=("${build_pkgs[@]}" "${bench_pkgs[@]}") ;;
  *) echo "usage: $0 [build|test|bench]" >&2; exit 2 ;;
esac

missing=()
for p in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing: ${missing[*]}"
sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
install() {
  "${sudo[@]}" apt-get update -q &&
    "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null
}
install || { echo "apt-get failed; trying once more" >&2; sleep 10; install; }
