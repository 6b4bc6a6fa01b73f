#!/usr/bin/env bash
# The desktop program's results page on the 300,000-file NTFS image of ntfs_scan.sh
# (behind an MBR, as a volume sits on a disk), against
# kelvara-cli scan of the same volume in the same run, warm cache, best of three:
#   scan:   Next on the recovery-mode page to a finished scan with the top level drawn,
#           vs kelvara-cli scan --partition 0                    goal: ratio <= 1.2
#   memory: peak resident size of that run vs the CLI scan's     goal: ratio <= 1.5
#   open:   expanding a folder of 20,000 files and clicking its label until the file
#           list is filled and drawn                             goal: < 0.5 s
# Usage: [BUILD=build] bash bench/gui_results.sh
set -euo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT=$(cd "$HERE/.." && pwd)
BUILD=${BUILD:-$ROOT/build}
WORK="$HERE/work"
mkdir -p "$WORK"
[[ -x /usr/bin/time ]] || { echo "missing /usr/bin/time: apt-get install time" >&2; exit 1; }
[[ -f $BUILD/build.ninja ]] || { echo "no build in $BUILD: run scripts/setup.sh first" >&2; exit 1; }
nice cmake --build "$BUILD" --target gui_results_bench kelvara-cli >/dev/null
CLI=$BUILD/kelvara-cli
GUI=$BUILD/gui_results_bench

source "$HERE/ntfs_images.sh"
many_files_image
wide_folder_image
many=$(disk_image "$MANY")
wide=$(disk_image "$WIDE")

# best LABEL COMMAND...: runs the command three times; prints "seconds peak_kib" of the
# fastest run, where the command's own "scan_seconds=" line, when it prints one, is the
# time (the GUI's start-up and wizard walk before Next are not the page's).
best() {
    local label=$1 b="" rss="" t out
    shift
    for _ in 1 2 3; do
        out=$(/usr/bin/time -v -o "$WORK/time.txt" "$@" 2>/dev/null)
        t=$(sed -n 's/^scan_seconds=//p' <<<"$out")
        [[ -n $t ]] || t=$(awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]; print s }' "$WORK/time.txt")
        if [[ -z $b ]] || python3 -c "import sys; sys.exit(0 if $t < $b else 1)"; then
            b=$t
            rss=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$WORK/time.txt")
        fi
    done
    printf '%-34s %8.2f s  %8d KiB peak\n' "$label" "$b" "$rss" >&2
    echo "$b $rss"
}

cat "$many" >/dev/null
echo "== scan of 300,000 files" >&2
read -r cli_s cli_kib < <(best "kelvara-cli scan --partition 0" "$CLI" scan "$many" --partition 0)
read -r gui_s gui_kib < <(best "desktop: Next to top level" "$GUI" "$many")
python3 -c "print(f'scan time ratio (desktop / CLI): {$gui_s / $cli_s:.3f}  (goal <= 1.2)')"
python3 -c "print(f'peak memory ratio (desktop / CLI): {$gui_kib / $cli_kib:.3f}  (goal <= 1.5)')"

echo "== a folder of 20,000 files" >&2
open_best=""
for _ in 1 2 3; do
    out=$("$GUI" "$wide" wide 2>/dev/null)
    t=$(sed -n 's/^open_seconds=//p' <<<"$out")
    rows=$(sed -n 's/^rows=//p' <<<"$out")
    if [[ -z $open_best ]] || python3 -c "import sys; sys.exit(0 if $t < $open_best else 1)"; then open_best=$t; fi
done
echo "rows listed: $rows" >&2
python3 -c "print(f'open and list 20,000 files: {$open_best:.3f} s  (goal < 0.5 s)')"
