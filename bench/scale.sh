#!/usr/bin/env bash
# Scale: cost per entry on large NTFS volumes, and bulk reads against the disk's speed.
# Everything is measured in one run, warm page cache, and reported as ratios:
#   NTFS 300,000 files (ntfs-3g image): kelvara-cli scan --json vs fls -r -p,
#                                   time and peak memory       goals: <= 0.15, <= 1.0
#   NTFS 300,000 and 3,000,000 files (MFT records written by bench/make_ntfs_scale_image.py):
#                                   time per entry 3M / 300k   goal: <= 1.2
#                                   peak memory at 3M          goal: < 400 MB
#   FAT32 100,000 files: bench/fat_scan.sh's kelvara/fls      goal: <= 0.1
#   partition search and carving of 2 GiB vs dd bs=1M          goal: >= 0.9
#                                   (warm cache, and from the disk when the cache can be dropped)
#   the desktop results page over 3,000,000 entries: a folder of 20,000 files opened   goal: < 0.5 s
#   a 4 TiB sparse image with three small volumes far apart: partition search throughput
# Images are built once and cached in bench/work/ (the 3M image takes about 3 GB and a
# few minutes). Needs root (ntfs-3g through FUSE), mkntfs, fls, /usr/bin/time, python3, bc.
# Usage: bash bench/scale.sh        (SKIP_FAT=1 leaves the FAT32 part out)
set -euo pipefail
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT=$(cd "$HERE/.." && pwd)
cd "$ROOT"
WORK="$HERE/work"
mkdir -p "$WORK"
for t in mkntfs:ntfs-3g fls:sleuthkit python3:python3 bc:bc; do
    command -v "${t%%:*}" >/dev/null 2>&1 || { echo "missing ${t%%:*}: apt-get install ${t##*:}" >&2; exit 1; }
done
[[ -x /usr/bin/time ]] || { echo "missing /usr/bin/time: apt-get install time" >&2; exit 1; }
bash scripts/setup.sh build-bench -DCMAKE_BUILD_TYPE=Release -DKELVARA_TESTS=OFF >/dev/null
CLI="$ROOT/build-bench/kelvara-cli"

source "$HERE/ntfs_images.sh"
many_files_image

# synthetic NAME FOLDERS SIZE [PER]: FOLDERS x PER (1,000) files, 1 in 20 deleted.
synthetic() {
    local img="$WORK/$1.img"
    if [[ ! -f $img.done ]]; then
        echo "building $img (once)" >&2
        rm -f "$img"
        truncate -s "$3" "$img"
        mkntfs -q -F -Q -c 4096 "$img" >/dev/null
        python3 "$HERE/make_ntfs_scale_image.py" "$img" "$2" "${4:-1000}" 20
        touch "$img.done"
    fi
    echo "$img"
}
S300=$(synthetic scale-300k 300 1G)
S3M=$(synthetic scale-3m 3000 8G)

# measure CMD...: best wall seconds of three runs and the peak resident KiB of that run.
measure() {
    local best="" rss="" t r i
    for i in 1 2 3; do
        /usr/bin/time -f "%e %M" -o "$WORK/time.txt" "$@" >/dev/null 2>"$WORK/err.txt" || {
            cat "$WORK/err.txt" >&2
            return 1
        }
        read -r t r <"$WORK/time.txt"
        if [[ -z $best ]] || (($(echo "$t < $best" | bc -l))); then best=$t rss=$r; fi
    done
    echo "$best $rss"
}
ratio() { echo "scale=3; $1 / $2" | bc -l; }
entries() { "$CLI" scan "$1" --volume --json 2>/dev/null | grep -c '"path"'; }

echo "== NTFS, 300,000 files (ntfs-3g): kelvara-cli scan --json vs fls -r -p"
cat "$MANY" >/dev/null
read -r k_s k_kib < <(measure "$CLI" scan "$MANY" --volume --json)
read -r f_s f_kib < <(measure fls -r -p "$MANY")
printf '  kelvara %.2f s %d KiB   fls %.2f s %d KiB\n' "$k_s" "$k_kib" "$f_s" "$f_kib"
echo "  time ratio kelvara/fls:   $(ratio "$k_s" "$f_s")  (goal <= 0.15)"
echo "  memory ratio kelvara/fls: $(ratio "$k_kib" "$f_kib")  (goal <= 1.0)"

echo "== NTFS, 300,000 and 3,000,000 files (synthetic MFT): time and memory per entry"
cat "$S300" >/dev/null
n300=$(entries "$S300")
read -r a_s a_kib < <(measure "$CLI" scan "$S300" --volume --json)
cat "$S3M" >/dev/null || true
n3m=$(entries "$S3M")
read -r b_s b_kib < <(measure "$CLI" scan "$S3M" --volume --json)
per300=$(echo "$a_s * 1000000000 / $n300" | bc -l)
per3m=$(echo "$b_s * 1000000000 / $n3m" | bc -l)
printf '  300k: %d entries %.2f s %.0f ns/entry %d KiB (%.0f bytes/entry)\n' "$n300" "$a_s" "$per300" "$a_kib" \
    "$(echo "$a_kib * 1024 / $n300" | bc -l)"
printf '  3M:   %d entries %.2f s %.0f ns/entry %d KiB (%.0f bytes/entry)\n' "$n3m" "$b_s" "$per3m" "$b_kib" \
    "$(echo "$b_kib * 1024 / $n3m" | bc -l)"
echo "  time per entry 3M/300k: $(ratio "$per3m" "$per300")  (goal <= 1.2)"
echo "  peak memory at 3M: $((b_kib / 1024)) MB  (goal < 400 MB)"

if [[ -z ${SKIP_FAT:-} ]]; then
    echo "== FAT32, 100,000 files"
    BUILD=build-bench bash "$HERE/fat_scan.sh" | sed 's/^/  /'
fi

echo "== partition search and carving of 2 GiB vs dd bs=1M"
img=$WORK/search-2048m.img
[[ -f $img ]] || bash "$HERE/partition_search.sh" >/dev/null
cat "$img" >/dev/null
read -r dd_s _ < <(measure dd if="$img" of=/dev/null bs=1M)
read -r ps_s _ < <(measure "$CLI" partitions "$img" --search --no-skip)
out=$WORK/scale-carve-out
read -r cv_s _ < <(measure bash -c 'rm -rf "$2"; exec "$0" carve "$1" --volume --out "$2"' "$CLI" "$img" "$out")
rm -rf "$out"
printf '  dd %.2f s   search %.2f s   carve %.2f s\n' "$dd_s" "$ps_s" "$cv_s"
echo "  search throughput / dd: $(ratio "$dd_s" "$ps_s")  (goal >= 0.9)"
echo "  carve throughput / dd:  $(ratio "$dd_s" "$cv_s")  (goal >= 0.9)"
# From the disk: the page cache dropped before each run (root only), best of three.
if [[ -w /proc/sys/vm/drop_caches ]]; then
    cold() {
        local best="" t s e i
        for i in 1 2 3; do
            sync
            echo 3 >/proc/sys/vm/drop_caches
            s=$(date +%s.%N)
            "$@" >/dev/null 2>&1
            e=$(date +%s.%N)
            t=$(echo "$e - $s" | bc -l)
            if [[ -z $best ]] || (($(echo "$t < $best" | bc -l))); then best=$t; fi
        done
        echo "$best"
    }
    cdd=$(cold dd if="$img" of=/dev/null bs=1M)
    cps=$(cold "$CLI" partitions "$img" --search --no-skip)
    ccv=$(cold bash -c 'rm -rf "$2"; exec "$0" carve "$1" --volume --out "$2"' "$CLI" "$img" "$out")
    rm -rf "$out"
    printf '  from the disk: dd %.2f s   search %.2f s   carve %.2f s\n' "$cdd" "$cps" "$ccv"
    echo "  from the disk, search / dd: $(ratio "$cdd" "$cps")   carve / dd: $(ratio "$cdd" "$ccv")"
fi

echo "== desktop results page over 3,000,000 entries: a folder of 20,000 files opened"
if cmake --build build-bench --target gui_results_bench >/dev/null 2>&1; then
    W3M=$(synthetic wide-3m 150 8G 20000)
    cat "$W3M" >/dev/null
    best_open=""
    for i in 1 2 3; do
        o=$(QT_QPA_PLATFORM=offscreen build-bench/gui_results_bench "$W3M" folder000077 2>/dev/null | sed -n 's/^open_seconds=//p')
        if [[ -z $best_open ]] || (($(echo "$o < $best_open" | bc -l))); then best_open=$o; fi
    done
    echo "  opened in $best_open s  (goal < 0.5 s)"
else
    echo "  no desktop build (Qt 6) here: left out"
fi

echo "== 4 TiB sparse image, three small volumes far apart: partition search"
sparse=$WORK/sparse-4t.img
if [[ ! -f $sparse.done ]]; then
    rm -f "$sparse"
    truncate -s 4T "$sparse"
    vol=$WORK/sparse-vol.img
    rm -f "$vol"
    truncate -s 64M "$vol"
    mkntfs -q -F -Q -c 4096 "$vol" >/dev/null
    for at in 1 1500 3900; do  # GiB
        dd if="$vol" of="$sparse" bs=1M seek=$((at * 1024)) conv=notrunc,sparse status=none
    done
    rm -f "$vol"
    touch "$sparse.done"
fi
read -r sp_s _ < <(measure "$CLI" partitions "$sparse" --search)
"$CLI" partitions "$sparse" --search | sed 's/^/  /'
# A run under the clock's resolution counts as 0.01 s.
(($(echo "$sp_s < 0.01" | bc -l))) && sp_s=0.01
printf '  searched 4 TiB in %.2f s: at least %.0f GiB/s\n' "$sp_s" "$(echo "4096 / $sp_s" | bc -l)"
