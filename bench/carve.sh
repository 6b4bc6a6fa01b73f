#!/usr/bin/env bash
# Carving a 2 GiB image with the default signature list, against a plain sequential
# read of the same image (dd), foremost in its sector-start mode (-q) with comparable
# signatures and PhotoRec (its command line, every file type, the whole image); all with
# a warm page cache, finds written to bench/work. Prints the times, the throughput
# ratios (goals: carve/dd >= 0.70; faster than foremost; at least twice PhotoRec) and
# how many of the files placed on the image each tool gives back whole (byte-identical;
# goal: at least as many as PhotoRec). foremost and PhotoRec are installed here when
# missing (Debian packages foremost and testdisk); the tests never need them.
# Usage: bash bench/carve.sh [SIZE_MIB]
set -euo pipefail
cd "$(dirname "$0")/.."
size_mib=${1:-2048}
work=bench/work
mkdir -p "$work"
KELVARA_BUILD_TARGETS=${KELVARA_BUILD_TARGETS:-kelvara-cli} \
  bash scripts/setup.sh build-bench -DCMAKE_BUILD_TYPE=Release -DKELVARA_TESTS=OFF >/dev/null

for tool in foremost:foremost photorec:testdisk; do
  if ! command -v "${tool%%:*}" >/dev/null 2>&1; then
    echo "installing ${tool#*:} for the comparison"
    sudo_cmd=()
    [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${tool#*:}" >/dev/null
  fi
done

img=$work/carve2-${size_mib}m.img
placements=(16 $((size_mib / 2)) $((size_mib - 64)))
if [ ! -f "$img" ]; then
  echo "making $img (random data with the carving fixtures' files in it)"
  head -c $((size_mib * 1024 * 1024)) /dev/urandom > "$img.tmp"
  zstd -d -q -c tests/fixtures/carve_mixed.img.zst > "$work/carve_mixed.img"
  zstd -d -q -c tests/fixtures/carve_formats.img.zst > "$work/carve_formats.img"
  # Both fixtures at a few places, so every carver has real files to write: 4 MiB of
  # carve_mixed, then 1 MiB of carve_formats 8 MiB further on.
  for at_mib in "${placements[@]}"; do
    dd if="$work/carve_mixed.img" of="$img.tmp" bs=1M seek="$at_mib" conv=notrunc status=none
    dd if="$work/carve_formats.img" of="$img.tmp" bs=1M seek=$((at_mib + 8)) conv=notrunc status=none
  done
  rm -f "$work/carve_mixed.img" "$work/carve_formats.img"
  mv "$img.tmp" "$img"
fi
# The files placed: every manifest row once per placement.
known=$work/known.sha256
grep -hv '^#' tests/fixtures/carve_mixed.manifest tests/fixtures/carve_formats.manifest | awk '{print $4}' | sort > "$known"
placed=$(($(wc -l < "$known") * ${#placements[@]}))
# Output files whose bytes are exactly one of the placed files.
whole() { find "$1" -type f -exec sha256sum {} + | awk '{print $1}' | sort | join - "$known" | wc -l; }

# foremost's counterpart of the default list (wildcard ?, sizes as in the default list;
# it has no length fields, so BMP, WAV and AVI run to their maximum size).
conf=$work/foremost.conf
cat > "$conf" <<'CONF'
jpg  y 20971520   \xff\xd8\xff          \xff\xd9
png  y 20971520   \x89PNG\x0d\x0a\x1a\x0a \x49\x45\x4e\x44\xae\x42\x60\x82
gif  y 10485760   GIF8?a                \x00\x3b
bmp  y 52428800   BM????\x00\x00\x00\x00
wav  y 524288000  RIFF????WA
avi  y 1073741824 RIFF????AV
mp3  y 10485760   ID3?\x00
ogg  y 52428800   OggS\x00\x02
mov  y 1073741824 ????ftypqt
mp4  y 1073741824 ????ftyp
pdf  y 104857600  %PDF-                 %%EOF
zip  y 104857600  PK\x03\x04            PK\x05\x06
CONF

cat "$img" > /dev/null  # warm the cache
seconds() { local s e; s=$(date +%s.%N); "$@" > /dev/null 2>&1; e=$(date +%s.%N); echo "$e - $s" | bc -l; }

rm -rf "$work/carve-out" "$work/foremost-out" "$work/photorec-out"*
dd_s=$(seconds dd if="$img" of=/dev/null bs=1M)
carve_s=$(seconds build-bench/kelvara-cli carve "$img" --volume --out "$work/carve-out")
foremost_s=$(seconds foremost -q -c "$conf" -i "$img" -o "$work/foremost-out")
photorec_s=$(seconds photorec /log /d "$work/photorec-out" /cmd "$img" partition_none,fileopt,everything,enable,search)
carved=$(find "$work/carve-out" -type f | wc -l)
foremost_files=$(find "$work/foremost-out" -type f ! -name audit.txt | wc -l)
photorec_files=$(find "$work"/photorec-out* -type f ! -name report.xml | wc -l)
carved_whole=$(whole "$work/carve-out")
foremost_whole=$(whole "$work/foremost-out")
photorec_whole=$(find "$work"/photorec-out* -type f -exec sha256sum {} + | awk '{print $1}' | sort | join - "$known" | wc -l)
rm -rf "$work/carve-out" "$work/foremost-out" "$work"/photorec-out* photorec.log

mib=$size_mib
printf 'sequential read (dd bs=1M):     %6.2f s  %6.0f MiB/s\n' "$dd_s" "$(echo "$mib / $dd_s" | bc -l)"
printf 'kelvara-cli carve (default list): %6.2f s  %6.0f MiB/s  %d files, %d of %d placed files whole\n' "$carve_s" "$(echo "$mib / $carve_s" | bc -l)" "$carved" "$carved_whole" "$placed"
printf 'foremost -q (same signatures):  %6.2f s  %6.0f MiB/s  %d files, %d of %d placed files whole\n' "$foremost_s" "$(echo "$mib / $foremost_s" | bc -l)" "$foremost_files" "$foremost_whole" "$placed"
printf 'photorec (every file type):     %6.2f s  %6.0f MiB/s  %d files, %d of %d placed files whole\n' "$photorec_s" "$(echo "$mib / $photorec_s" | bc -l)" "$photorec_files" "$photorec_whole" "$placed"
printf 'throughput ratio carve/dd:       %.2f (goal >= 0.70)\n' "$(echo "$dd_s / $carve_s" | bc -l)"
printf 'throughput ratio carve/foremost: %.2f (goal > 1)\n' "$(echo "$foremost_s / $carve_s" | bc -l)"
printf 'throughput ratio carve/photorec: %.2f (goal >= 2)\n' "$(echo "$photorec_s / $carve_s" | bc -l)"
printf 'whole files carve/photorec:      %d/%d (goal: at least as many)\n' "$carved_whole" "$photorec_whole"
