#!/usr/bin/env bash
# Renders every page of the desktop program to PNG (offscreen), walking the wizard on the
# bundled demo image: bash scripts/screenshots.sh DIR
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:?usage: scripts/screenshots.sh DIR}
KELVARA_BUILD_TARGETS="make_screenshots" bash scripts/setup.sh build
work=$(mktemp -d /tmp/kelvara-shots.XXXXXX)
trap 'rm -rf "$work"' EXIT
zstd -d -q -f demo/demo.img.zst -o "$work/demo.img"
chmod a-w "$work/demo.img"
QT_QPA_PLATFORM=offscreen build/make_screenshots "$work/demo.img" "$out"
