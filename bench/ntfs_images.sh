# NTFS bench images, built once (root, ntfs-3g through FUSE) and cached in bench/work/.
# Sourced by the NTFS benchmarks; WORK must be set.
#   many_files_image   300 folders in 3 levels of 1,000 files each, 1 in 20 deleted
#   big_file_image     one contiguous 1 GiB file
#   wide_folder_image  one folder holding 20,000 files
#   disk_image SRC     SRC behind an MBR with one partition at sector 2048

ntfs_need() { command -v "$1" >/dev/null 2>&1 || { echo "missing '$1': apt-get install $2" >&2; exit 1; }; }
ntfs_need mkntfs ntfs-3g
ntfs_need ntfs-3g ntfs-3g
ntfs_need python3 python3

MNT="$WORK/mnt"
FUSE_PID=
ntfs_cleanup() {
    if mountpoint -q "$MNT" 2>/dev/null; then umount "$MNT" || umount -l "$MNT" || true; fi
    [[ -n $FUSE_PID ]] && wait "$FUSE_PID" 2>/dev/null || true
}
trap ntfs_cleanup EXIT

mount_img() {
    mkdir -p "$MNT"
    ntfs-3g -o no_detach,big_writes "$1" "$MNT" 2>>"$WORK/ntfs-3g.log" &
    FUSE_PID=$!
    for ((i = 0; i < 100; i++)); do mountpoint -q "$MNT" && return 0; sleep 0.1; done
    echo "ntfs-3g could not mount $1" >&2
    exit 1
}
umount_img() {
    sync
    umount "$MNT"
    wait "$FUSE_PID"
    FUSE_PID=
}

# new_volume PATH SIZE: an empty NTFS volume with 4 KiB clusters, mounted on $MNT.
new_volume() {
    echo "building $1 (once; this takes a while)" >&2
    rm -f "$1"
    truncate -s "$2" "$1"
    mkntfs -q -F -Q -c 4096 "$1" >/dev/null
    mount_img "$1"
}

many_files_image() {
    MANY="$WORK/many_files.img"
    [[ -f $MANY.done ]] && return 0
    new_volume "$MANY" 1536M
    python3 - "$MNT" <<'PY'
import os, sys
root = sys.argv[1]
n = 0
for a in range(10):
    for b in range(5):
        for c in range(6):
            d = os.path.join(root, f"area{a}", f"group{b}", f"set{c}")
            os.makedirs(d, exist_ok=True)
            for i in range(1000):
                with open(os.path.join(d, f"file{i:04d}.txt"), "w") as f:
                    f.write(f"file {n}\n")
                n += 1
            for i in range(0, 1000, 20):
                os.remove(os.path.join(d, f"file{i:04d}.txt"))
print(n, "files", file=sys.stderr)
PY
    umount_img
    touch "$MANY.done"
}

big_file_image() {
    BIG="$WORK/big_file.img"
    [[ -f $BIG.done ]] && return 0
    new_volume "$BIG" 1200M
    python3 -c "
import random, sys
r = random.Random(1)
block = r.randbytes(1 << 20)
with open(sys.argv[1], 'wb') as f:
    for i in range(1024):
        f.write(block[i:] + block[:i])
" "$MNT/big.bin"
    umount_img
    touch "$BIG.done"
}

wide_folder_image() {
    WIDE="$WORK/wide_folder.img"
    [[ -f $WIDE.done ]] && return 0
    new_volume "$WIDE" 256M
    python3 - "$MNT" <<'PY'
import os, sys
d = os.path.join(sys.argv[1], "wide")
os.makedirs(d)
for i in range(20000):
    with open(os.path.join(d, f"item{i:05d}.dat"), "w") as f:
        f.write(f"item {i}\n")
PY
    umount_img
    touch "$WIDE.done"
}

# disk_image SRC: prints the path of SRC.disk, SRC behind a one-entry MBR (type 0x07,
# first sector 2048), made once: the volume as it sits on a partitioned disk.
disk_image() {
    local src=$1 out=$1.disk
    if [[ ! -f $out.done ]]; then
        python3 - "$src" "$out" <<'PY'
import os, shutil, struct, sys
src, out = sys.argv[1], sys.argv[2]
sectors = os.path.getsize(src) // 512
mbr = bytearray(512)
mbr[446:462] = struct.pack("<B3sB3sII", 0, b"\0\0\0", 0x07, b"\0\0\0", 2048, sectors)
mbr[510:512] = b"\x55\xaa"
with open(out, "wb") as o, open(src, "rb") as i:
    o.write(mbr)
    o.write(bytes(2048 * 512 - 512))
    shutil.copyfileobj(i, o, 16 << 20)
PY
        touch "$out.done"
    fi
    echo "$out"
}
