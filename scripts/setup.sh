#!/usr/bin/env bash
# Installs what Kelvara needs to build and test on a Debian machine, then configures
# and builds the normal tree in build/. Safe to run again: installs only what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake ninja-build g++ libgtest-dev libcli11-dev nlohmann-json3-dev zstd ccache qt6-base-dev python3)
# Callers that need more (the fuzzers need clang) name it here.
read -r -a extra <<<"${KELVARA_EXTRA_PACKAGES:-}"
packages+=("${extra[@]}")
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
fi

build_dir=${1:-build}
shift || true
# ccache keeps compiled objects across build folders and fresh clones: paths are taken
# relative to the repository, so a clone elsewhere hits the same cache.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B "$build_dir" -G Ninja "${launcher[@]}" "$@" >/dev/null
# KELVARA_BUILD_TARGETS names what to build (the demo builds only the programs it runs).
read -r -a targets <<<"${KELVARA_BUILD_TARGETS:-}"
target_args=()
[ ${#targets[@]} -gt 0 ] && target_args=(--target "${targets[@]}")
cmake --build "$build_dir" -j "$(nproc)" "${target_args[@]}"
