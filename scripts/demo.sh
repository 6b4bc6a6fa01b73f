#!/usr/bin/env bash
# Sets everything up, unpacks the bundled demo disk image and runs Kelvara on it: the
# desktop program when a display is available, the command line otherwise. Builds only
# the programs it runs.
set -euo pipefail
cd "$(dirname "$0")/.."
work=${KELVARA_DEMO_DIR:-$(mktemp -d /tmp/kelvara-demo.XXXXXX)}
mkdir -p "$work"
gui=0
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -z "${KELVARA_DEMO_CLI:-}" ]; then gui=1; fi
targets="kelvara-cli kelvara_resources"
[ $gui -eq 1 ] && targets="$targets kelvara kelvara_manual"
KELVARA_BUILD_TARGETS=$targets bash scripts/setup.sh build
zstd -d -q -f demo/demo.img.zst -o "$work/demo.img"
chmod a-w "$work/demo.img"

if [ $gui -eq 1 ]; then
  echo "== Kelvara on the demo disk ($work/demo.img): choose it, Next, Next, pick a volume"
  exec build/kelvara "$work/demo.img"
fi

cli=build/kelvara-cli

echo "== Partitions of the demo disk"
"$cli" partitions "$work/demo.img"
echo
echo "== The same disk searched sector by sector"
"$cli" partitions "$work/demo.img" --search
echo
echo "== Every entry of the NTFS volume (partition 0), deleted ones included"
"$cli" scan "$work/demo.img" --partition 0 2>/dev/null
echo
echo "== Every entry of the FAT32 volume (partition 1)"
"$cli" scan "$work/demo.img" --partition 1 2>/dev/null
echo
echo "== Recovering the whole NTFS volume, deleted files included, into $work/recovered"
rm -rf "$work/recovered"
"$cli" recover "$work/demo.img" --partition 0 --out "$work/recovered" 2>/dev/null
echo
echo "== The deleted files it wrote, checked against demo/demo.manifest"
awk -v out="$work/recovered" '$1 == "deleted" && $2 == "ntfs" { print $5 "  " out "/" $3 }' demo/demo.manifest | sha256sum -c
echo
echo "== Everything it wrote (the volume's own \$ files left out)"
(cd "$work/recovered" && find . -type f ! -name '$*' | sort)
echo
echo "Demo files are in $work"
