#!/usr/bin/env python3
"""Grows an empty NTFS volume made by mkntfs into one with millions of files, fast.

Writing millions of files through a mounted file system takes hours; this writes their
MFT records directly. It finds a free run of clusters in the volume bitmap, fills it with
one record per folder and file (standard information, file name, a small resident data
stream; folders get an empty $I30 index root), appends the run to the $MFT's data runs
and marks its clusters in use in the volume bitmap. Folders hang below the root; the
folders' own indexes are left empty, so this volume is for listings built from the MFT
records (as kelvara-cli's), not for tools that walk the folder indexes.

usage: make_ntfs_scale_image.py IMAGE FOLDERS FILES_PER_FOLDER [DELETE_EVERY]
IMAGE must hold an empty NTFS volume made by `mkntfs -Q -c 4096` (1 KiB records).
"""
import struct
import sys

RECORD = 1024


def fixup_read(rec):
    rec = bytearray(rec)
    usa = struct.unpack_from("<H", rec, 4)[0]
    count = struct.unpack_from("<H", rec, 6)[0]
    for i in range(1, count):
        rec[i * 512 - 2:i * 512] = rec[usa + 2 * i:usa + 2 * i + 2]
    return rec


def fixup_write(rec, usn=1):
    usa = struct.unpack_from("<H", rec, 4)[0]
    count = struct.unpack_from("<H", rec, 6)[0]
    struct.pack_into("<H", rec, usa, usn)
    for i in range(1, count):
        rec[usa + 2 * i:usa + 2 * i + 2] = rec[i * 512 - 2:i * 512]
        struct.pack_into("<H", rec, i * 512 - 2, usn)
    return rec


def attributes(rec):
    off = struct.unpack_from("<H", rec, 0x14)[0]
    while off + 8 <= RECORD:
        kind, length = struct.unpack_from("<II", rec, off)
        if kind == 0xFFFFFFFF or length == 0:
            return
        yield off, kind, length
        off += length


def decode_runs(data):
    runs, pos, lcn = [], 0, 0
    while pos < len(data) and data[pos]:
        head = data[pos]
        nlen, noff = head & 15, head >> 4
        length = int.from_bytes(data[pos + 1:pos + 1 + nlen], "little")
        delta = int.from_bytes(data[pos + 1 + nlen:pos + 1 + nlen + noff], "little", signed=True)
        lcn += delta
        runs.append((lcn, length))
        pos += 1 + nlen + noff
    return runs


def encode_runs(runs):
    out, prev = bytearray(), 0
    for lcn, length in runs:
        lb = length.to_bytes((length.bit_length() + 8) // 8, "little")
        delta = lcn - prev
        ob = delta.to_bytes((delta.bit_length() + 8) // 8 + (1 if delta < 0 else 0), "little", signed=True)
        out += bytes([len(lb) | (len(ob) << 4)]) + lb + ob
        prev = lcn
    return out + b"\0"


def nonresident(rec, kind):
    for off, k, length in attributes(rec):
        if k == kind and rec[off + 8] == 1:
            ro = struct.unpack_from("<H", rec, off + 0x20)[0]
            return off, length, decode_runs(rec[off + ro:off + length])
    raise SystemExit(f"no non-resident attribute {kind:#x}")


def resident_attr(kind, value, name="", attr_id=0, indexed=0):
    name_b = name.encode("utf-16-le")
    value_off = (0x18 + len(name_b) + 7) & ~7
    length = (value_off + len(value) + 7) & ~7
    a = bytearray(length)
    struct.pack_into("<IIBBHHHIHB", a, 0, kind, length, 0, len(name), 0x18, 0, attr_id, len(value), value_off, indexed)
    a[0x18:0x18 + len(name_b)] = name_b
    a[value_off:value_off + len(value)] = value
    return a


def make_record(number, parent, name, directory, content, t, in_use=True):
    rec = bytearray(RECORD)
    flags = (1 if in_use else 0) | (2 if directory else 0)
    struct.pack_into("<4sHHQHHHHIIQH", rec, 0, b"FILE", 0x30, 3, 0, 1, 1, 0x38, flags, 0, RECORD, 0, 4)
    struct.pack_into("<I", rec, 0x2C, number & 0xFFFFFFFF)
    si = struct.pack("<QQQQI", t, t, t, t, 0x10 if directory else 0x20) + bytes(0x48 - 36)
    name_b = name.encode("utf-16-le")
    fn = struct.pack("<QQQQQQQIIBB", parent, t, t, t, t, 0, len(content), 0x10000000 if directory else 0x20, 0,
                     len(name), 3) + name_b
    attrs = resident_attr(0x10, si, attr_id=0) + resident_attr(0x30, fn, attr_id=1, indexed=1)
    if directory:
        root = struct.pack("<IIIB3x", 0x30, 1, 4096, 1) + struct.pack("<IIIB3x", 0x10, 0x20, 0x20, 0)
        root += struct.pack("<QHHI", 0, 0x10, 0, 2)
        attrs += resident_attr(0x90, root, name="$I30", attr_id=2)
    else:
        attrs += resident_attr(0x80, content, attr_id=2)
    attrs += b"\xff\xff\xff\xff\0\0\0\0"
    rec[0x38:0x38 + len(attrs)] = attrs
    struct.pack_into("<I", rec, 0x18, 0x38 + len(attrs))
    return fixup_write(rec)


def main():
    image, folders, per = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    delete_every = int(sys.argv[4]) if len(sys.argv) > 4 else 0
    with open(image, "r+b") as f:
        boot = f.read(512)
        sector = struct.unpack_from("<H", boot, 11)[0]
        cluster = sector * boot[13]
        mft_lcn = struct.unpack_from("<Q", boot, 0x30)[0]
        if cluster != 4096 or boot[0x40] != 0xF6:
            raise SystemExit("expected 4 KiB clusters and 1 KiB records (mkntfs -c 4096)")

        def read_record(n):
            f.seek(mft_lcn * cluster + n * RECORD)
            return fixup_read(f.read(RECORD))

        mft = read_record(0)
        d_off, d_len, mft_runs = nonresident(mft, 0x80)
        old_records = struct.unpack_from("<Q", mft, d_off + 0x28)[0] // RECORD
        total = folders * (per + 1)
        need = (total * RECORD + cluster - 1) // cluster

        # A free run of clusters for the new records, from the volume bitmap.
        _, _, bm_runs = nonresident(read_record(6), 0x80)
        bitmap = bytearray()
        for lcn, length in bm_runs:
            f.seek(lcn * cluster)
            bitmap += f.read(length * cluster)
        clusters = struct.unpack_from("<Q", boot, 0x28)[0] * sector // cluster
        start, run = None, 0
        for c in range(clusters - 1, 0, -1):
            if bitmap[c >> 3] >> (c & 7) & 1:
                run = 0
                continue
            run += 1
            if run == need:
                start = c
                break
        if start is None:
            raise SystemExit(f"no {need} free clusters: make the volume larger")
        for c in range(start, start + need):
            bitmap[c >> 3] |= 1 << (c & 7)
        pos = 0
        for lcn, length in bm_runs:
            f.seek(lcn * cluster)
            f.write(bitmap[pos:pos + length * cluster])
            pos += length * cluster

        # The new records, written in order.
        t = 132223104000000000  # 2020-01-01 in NTFS time
        f.seek(start * cluster)
        number = old_records
        buf = bytearray()
        for d in range(folders):
            folder = number
            buf += make_record(folder, (5 << 48) | 5, f"folder{d:06d}", True, b"", t)
            number += 1
            for i in range(per):
                deleted = delete_every and i % delete_every == 0
                buf += make_record(number, (1 << 48) | folder, f"file{i:05d}.txt", False, b"file %d\n" % number, t,
                                   in_use=not deleted)
                number += 1
            if len(buf) >= 64 << 20:
                f.write(buf)
                buf.clear()
        f.write(buf)

        # The $MFT's data runs and sizes take in the new records.
        old_clusters = old_records * RECORD // cluster
        runs = mft_runs + [(start, need)]
        encoded = encode_runs(runs)
        ro = struct.unpack_from("<H", mft, d_off + 0x20)[0]
        new_len = (ro + len(encoded) + 7) & ~7
        attr = bytearray(mft[d_off:d_off + ro]) + encoded
        attr += bytes(new_len - len(attr))
        struct.pack_into("<I", attr, 4, new_len)
        struct.pack_into("<Q", attr, 0x18, old_clusters + need - 1)
        size = (old_clusters + need) * cluster
        struct.pack_into("<QQQ", attr, 0x28, size, size, size)
        used = struct.unpack_from("<I", mft, 0x18)[0]
        rest = mft[d_off + d_len:used]
        body = mft[:d_off] + attr + rest
        if len(body) > RECORD - 8:
            raise SystemExit("the $MFT record has no room for another run")
        mft[:len(body)] = body
        mft[len(body):RECORD] = bytes(RECORD - len(body))
        struct.pack_into("<I", mft, 0x18, len(body))
        f.seek(mft_lcn * cluster)
        f.write(fixup_write(mft, struct.unpack_from("<H", mft, struct.unpack_from("<H", mft, 4)[0])[0] + 1))
    print(f"{total} records ({folders} folders) at cluster {start}", file=sys.stderr)


if __name__ == "__main__":
    main()
