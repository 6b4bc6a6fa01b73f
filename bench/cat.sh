#!/usr/bin/env bash
# kelvara-cli cat of a contiguous 1 GiB NTFS file against dd of the same clusters, both
# to a file on the same disk after a warm-up run (page cache warm for both).
#   goal: throughput ratio (dd time / cat time) >= 0.9
# The image is built once with ntfs-3g (installed here with apt-get when missing) and
# cached in bench/work/. The file's clusters come from its own MFT record, read by a few
# lines of Python below; no other NTFS tool is used.
# Usage: bench/cat.sh [path/to/kelvara-cli] [runs, default 2: a warm-up and one timed]
set -euo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT=$(cd "$HERE/.." && pwd)
CLI=${1:-$ROOT/build/kelvara-cli}
RUNS=${2:-2}
WORK="$HERE/work"
mkdir -p "$WORK"

[[ -x $CLI ]] || { echo "no $CLI: build first" >&2; exit 1; }
if ! command -v mkntfs >/dev/null 2>&1 || ! command -v ntfs-3g >/dev/null 2>&1; then
    apt-get install -y ntfs-3g >&2
fi
[[ -x /usr/bin/time ]] || apt-get install -y time >&2

source "$HERE/ntfs_images.sh"
big_file_image

# dd commands for the clusters of ROOT/big.bin, one per contiguous run.
python3 - "$BIG" >"$WORK/cat_dd.sh" <<'PY'
import struct, sys
path = sys.argv[1]
with open(path, "rb") as f:
    boot = f.read(512)
    sector = struct.unpack_from("<H", boot, 0x0B)[0]
    cluster = sector * boot[0x0D]
    mft = struct.unpack_from("<Q", boot, 0x30)[0] * cluster
    raw = boot[0x40] if boot[0x40] < 128 else 256 - boot[0x40]
    rsize = raw * cluster if boot[0x40] < 128 else 1 << raw
    f.seek(mft)
    records = f.read(rsize * 256)

def fixed(rec):
    rec = bytearray(rec)
    usa, count = struct.unpack_from("<HH", rec, 4)
    for i in range(1, count):
        rec[i * sector - 2:i * sector] = rec[usa + 2 * i:usa + 2 * i + 2]
    return bytes(rec)

def attributes(rec):
    off = struct.unpack_from("<H", rec, 0x14)[0]
    while off + 8 <= len(rec):
        kind, length = struct.unpack_from("<II", rec, off)
        if kind == 0xFFFFFFFF or length == 0:
            return
        yield kind, rec[off:off + length]
        off += length

for n in range(len(records) // rsize):
    rec = records[n * rsize:(n + 1) * rsize]
    if rec[:4] != b"FILE":
        continue
    rec = fixed(rec)
    attrs = list(attributes(rec))
    names = []
    for k, a in attrs:
        if k == 0x30:
            v = struct.unpack_from("<H", a, 0x14)[0]
            names.append(a[v + 0x42:v + 0x42 + 2 * a[v + 0x40]].decode("utf-16-le"))
    if "big.bin" not in names:
        continue
    data = next(a for k, a in attrs if k == 0x80 and a[8] == 1 and a[9] == 0)
    size = struct.unpack_from("<Q", data, 0x30)[0]
    pos = struct.unpack_from("<H", data, 0x20)[0]
    lcn, runs = 0, []
    while data[pos]:
        lw, ow = data[pos] & 15, data[pos] >> 4
        length = int.from_bytes(data[pos + 1:pos + 1 + lw], "little")
        lcn += int.from_bytes(data[pos + 1 + lw:pos + 1 + lw + ow], "little", signed=True)
        runs.append((lcn, length))
        pos += 1 + lw + ow
    print("set -e")
    left = size
    for start, count in runs:
        n = min(count * cluster, left)
        print(f'dd if="{path}" bs=4M iflag=skip_bytes,count_bytes skip={start * cluster} count={n} status=none')
        left -= n
    print(f"# {len(runs)} extents, {size} bytes", file=sys.stderr)
    break
else:
    sys.exit("big.bin not found in the first 256 records")
PY

# Best wall seconds of RUNS runs (the first warms the page cache).
measure() {  # label outfile command...
    local label=$1 out=$2 best="" t
    shift 2
    for ((i = 0; i < RUNS; i++)); do
        /usr/bin/time -f %e -o "$WORK/time.txt" "$@" >"$out" 2>/dev/null
        t=$(tail -1 "$WORK/time.txt")
        if ((i > 0 || RUNS == 1)); then
            if [[ -z $best ]] || python3 -c "import sys; sys.exit(0 if $t < $best else 1)"; then best=$t; fi
        fi
    done
    printf '%-24s %8.2f s\n' "$label" "$best" >&2
    echo "$best"
}

ours=$(measure "kelvara-cli cat" "$WORK/cat.out" "$CLI" cat "$BIG" --volume --path ROOT/big.bin)
theirs=$(measure "dd (same clusters)" "$WORK/cat.dd" bash "$WORK/cat_dd.sh")
cmp "$WORK/cat.out" "$WORK/cat.dd" && echo "cat's bytes equal dd's" >&2
rm -f "$WORK/cat.out" "$WORK/cat.dd"
python3 -c "print(f'cat throughput ratio (dd time / cat time): {$theirs / $ours:.3f}  (goal >= 0.9)')"
