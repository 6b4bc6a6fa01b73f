/*
 * Finds a volume's free space by reading its allocation data. readFreeSpace picks the reader for
 * the kind. Each reader parses the boot sector, superblock or volume header, finds the FAT or
 * allocation bitmap, and hands appendFreeUnits the byte where the first unit lies, that unit's
 * number, a unit count and a test that says whether a unit is in use. Errors come back as nullopt
 * with a message set in error. The ranges are then clipped to the view's size, and a failed
 * allocation of a disk-sized buffer becomes an error instead of an exception.
 */
#include "fs/FreeSpace.h"

#include <algorithm>
#include <new>

#include "common/ByteReader.h"
#include "fs/ext2/Ext2Layout.h"
#include "fs/ext2/Ext2Structures.h"
#include "fs/fat/FatTable.h"
#include "fs/hfsp/HfsStructures.h"
#include "fs/ntfs/NtfsLayout.h"
#include "fs/ntfs/NtfsRunList.h"
#include "fs/ntfs/ntfs.h"
#include "partition/BootSectors.h"

namespace kelvara {

// Sums the range lengths; an empty list gives 0.
std::uint64_t FreeSpace::freeBytes() const {
    std::uint64_t n = 0;
    for (const FreeRange& r : ranges) n += r.length;
    return n;
}

namespace {

// Bitmaps larger than this are not read whole (a 2 TiB volume of 4 KiB clusters needs
// 64 MiB).
constexpr std::uint64_t kMaxBitmapBytes = 256ull << 20;

// Bit i lies in byte i/8 at bit i%8 counted from the least significant bit: unit 10 is byte 1,
// mask 0x04.
bool bitSetLsbFirst(const std::vector<std::uint8_t>& bits, std::uint64_t i) {
    return i / 8 >= bits.size() || (bits[i / 8] >> (i % 8)) & 1;  // past the bitmap: in use
}

// Reads the bytes a list of (start byte, length) pieces holds, in order.
bool readPieces(const VolumeView& view, const std::vector<std::pair<std::uint64_t, std::uint64_t>>& pieces, std::uint64_t want,
                std::vector<std::uint8_t>& out) {
    // Refuses a bitmap over the cap before allocating anything.
    if (want > kMaxBitmapBytes) return false;
    out.assign(want, 0);
    std::uint64_t done = 0;
    for (const auto& [start, length] : pieces) {
        if (done >= want) break;
        // The last piece is cut to what is still wanted: pieces of 4096 bytes with want 5000 read
        // 4096 and then 904.
        const std::uint64_t take = std::min(length, want - done);
        if (!view.read(start, out.data() + done, take)) return false;
        done += take;
    }
    // Pieces that end before want is reached give false, even if every read succeeded.
    return done >= want;
}

std::optional<FreeSpace> fatFree(const VolumeView& view, std::string& error) {
    std::uint8_t sector[512];
    // Each error return sets error and then yields nullopt through the comma operator.
    if (!view.read(0, sector, sizeof sector)) return error = "cannot read the boot sector", std::nullopt;
    const auto boot = parseFatBootSector(ByteReader(sector, sizeof sector), 255);
    if (!boot) return error = "no FAT boot sector", std::nullopt;
    const std::uint64_t bps = boot->bytesPerSector;
    const std::uint64_t fatAt = std::uint64_t(boot->reservedSectors) * bps;
    const std::uint64_t fatBytes = std::uint64_t(boot->sectorsPerFat) * bps;
    // The FAT12/16 root directory lies between the FATs and the data; with FAT32 rootEntries is
    // usually 0, so this adds nothing. With 512 entries of 32 bytes at 512 bytes a sector it is 32
    // sectors.
    const std::uint64_t rootSectors = (std::uint64_t(boot->rootEntries) * 32 + bps - 1) / bps;
    // Example: bps 512, 32 reserved sectors, two FATs of 100 sectors and 32 root sectors give data
    // at 16384 + 102400 + 16384 = 135168.
    const std::uint64_t dataAt = fatAt + std::uint64_t(boot->fatCount) * fatBytes + rootSectors * bps;
    if (boot->clusterCount == 0 || boot->clusterCount > 0x0FFFFFF5) return error = "bad cluster count", std::nullopt;
    std::uint8_t probe[512];
    // Only checks that the FAT's first sector can be read before FatTable is set up.
    if (!view.read(fatAt, probe, sizeof probe)) return error = "cannot read the FAT", std::nullopt;
    const FatWidth width = boot->kind == FatKind::FAT12   ? FatWidth::Fat12
                           : boot->kind == FatKind::FAT16 ? FatWidth::Fat16
                                                          : FatWidth::Fat32;
    FatTable fat;
    fat.configure(&view, fatAt, fatBytes, width, static_cast<std::uint32_t>(boot->clusterCount + 2));
    FreeSpace out;
    out.unitBytes = std::uint64_t(boot->sectorsPerCluster) * bps;
    // Clusters are numbered from 2, the first lying at dataAt; a non-zero FAT entry means in use.
    appendFreeUnits(out, dataAt, 2, boot->clusterCount,
                    [&](std::uint64_t c) { return fat.entry(static_cast<std::uint32_t>(c)) != 0; });
    return out;
}

std::optional<FreeSpace> exfatFree(const VolumeView& view, std::string& error) {
    std::uint8_t sector[512];
    if (!view.read(0, sector, sizeof sector)) return error = "cannot read the boot sector", std::nullopt;
    const ByteReader b(sector, sizeof sector);
    const unsigned bpsShift = b.u8(108), spcShift = b.u8(109);
    // Both sizes are given as shifts; sectors of 512 to 4096 bytes are accepted, with clusters of
    // at most 2^25 bytes. Shifts of 9 and 3 give 4096-byte clusters.
    if (bpsShift < 9 || bpsShift > 12 || spcShift > 25 - bpsShift) return error = "no exFAT boot sector", std::nullopt;
    const std::uint64_t bps = 1ull << bpsShift, clusterBytes = bps << spcShift;
    const std::uint64_t fatAt = std::uint64_t(b.le32(80)) * bps, fatBytes = std::uint64_t(b.le32(84)) * bps;
    const std::uint64_t heapAt = std::uint64_t(b.le32(88)) * bps;
    const std::uint32_t clusters = b.le32(92), root = b.le32(96);
    if (clusters == 0 || clusters > 0x0FFFFFF0) return error = "bad cluster count", std::nullopt;
    FatTable fat;
    fat.configure(&view, fatAt, fatBytes, FatWidth::Fat32, clusters + 2);
    // Cluster 2 is the first cluster of the heap.
    const auto clusterAt = [&](std::uint32_t c) { return heapAt + std::uint64_t(c - 2) * clusterBytes; };
    // The allocation bitmap's entry lies in the root directory.
    std::uint32_t bitmapCluster = 0;
    std::uint64_t bitmapBytes = 0;
    std::vector<std::uint8_t> dir(clusterBytes);
    std::uint32_t c = root;
    // Follows the root directory's FAT chain for at most 256 clusters and stops at the first
    // cluster holding the entry, or when the chain leaves the valid cluster range.
    for (int n = 0; n < 256 && bitmapBytes == 0 && c >= 2 && c < clusters + 2; ++n) {
        if (!view.read(clusterAt(c), dir.data(), dir.size())) break;
        for (std::size_t e = 0; e + 32 <= dir.size(); e += 32) {
            // The entry whose first byte is 0x81 holds the bitmap's first cluster at offset 20 and
            // its byte length at offset 24.
            if (dir[e] == 0x81) {
                const ByteReader entry(dir.data() + e, 32);
                bitmapCluster = entry.le32(20);
                bitmapBytes = entry.le64(24);
                break;
            }
        }
        const auto next = fat.next(c);
        if (!next) break;
        c = *next;
    }
    // The bitmap must hold one bit for each cluster: 1000 clusters need 125 bytes.
    if (bitmapBytes < (clusters + 7) / 8 || bitmapCluster < 2 || bitmapCluster >= clusters + 2)
        return error = "no allocation bitmap in the root directory", std::nullopt;
    // The bitmap's clusters: its FAT chain, or contiguous when the chain is empty.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> pieces;
    const std::uint64_t need = (clusters + 7) / 8;
    std::uint64_t covered = 0;
    c = bitmapCluster;
    // The count n caps the walk at clusters + 1 steps, so a FAT chain that loops still ends.
    for (std::uint64_t n = 0; covered < need && n <= clusters; ++n) {
        pieces.emplace_back(clusterAt(c), clusterBytes);
        covered += clusterBytes;
        const auto next = fat.next(c);
        if (!next) break;
        c = *next;
    }
    // A chain too short for the bitmap is replaced by a single contiguous run from its first
    // cluster.
    if (covered < need) pieces.assign(1, {clusterAt(bitmapCluster), need});
    std::vector<std::uint8_t> bits;
    if (!readPieces(view, pieces, need, bits)) return error = "cannot read the allocation bitmap", std::nullopt;
    FreeSpace out;
    out.unitBytes = clusterBytes;
    // Bit 0 of the bitmap stands for cluster 2.
    appendFreeUnits(out, heapAt, 2, clusters, [&](std::uint64_t k) { return bitSetLsbFirst(bits, k - 2); });
    return out;
}

std::optional<FreeSpace> extFree(const VolumeView& view, std::string& error) {
    using namespace ext2;
    std::uint8_t super[1024];
    if (!view.read(1024, super, sizeof super)) return error = "cannot read the superblock", std::nullopt;
    const auto s = parseSuperblock(ByteReader(super, sizeof super));
    if (!s) return error = "no ext superblock", std::nullopt;
    const std::uint64_t bs = s->blockSize;
    const std::uint64_t perBlock = bs / s->descSize;
    // Groups whose descriptors lie in meta groups are not read: counted as in use.
    const std::uint64_t groups =
        s->metaBg() ? std::min<std::uint64_t>(s->groupCount, std::uint64_t(s->firstMetaBg) * perBlock) : s->groupCount;
    if (groups * s->descSize > kMaxBitmapBytes) return error = "too many groups", std::nullopt;
    std::vector<std::uint8_t> table(groups * s->descSize);
    // The descriptor table is read as one piece, at the offset descriptorTableOffset computes from
    // the superblock's byte 1024 and the block size.
    if (!table.empty() && !view.read(descriptorTableOffset(1024, s->blockSize), table.data(), table.size()))
        return error = "cannot read the group descriptors", std::nullopt;
    FreeSpace out;
    out.unitBytes = bs;
    std::vector<std::uint8_t> bits(bs);
    for (std::uint64_t g = 0; g < groups; ++g) {
        const GroupDesc d = parseGroupDesc(ByteReader(table.data() + g * s->descSize, s->descSize), s->descSize);
        // Groups start after firstDataBlock: with a first data block of 1 and 8192 blocks a group,
        // group 2 starts at block 16385.
        const std::uint64_t first = s->firstDataBlock + g * s->blocksPerGroup;
        if (first >= s->blocksCount) break;
        // The last group may be short, stopping at blocksCount.
        const std::uint64_t count = std::min<std::uint64_t>(s->blocksPerGroup, s->blocksCount - first);
        // A group whose bitmap was never written never held a file.
        if (s->groupChecksums() && (d.flags & gd::kBlockUninit)) continue;
        // A group whose bitmap block is zero, outside the volume or unreadable also adds no range.
        if (d.blockBitmap == 0 || d.blockBitmap >= s->blocksCount || !view.read(d.blockBitmap * bs, bits.data(), bs)) continue;
        // One block's bitmap buffer is reused for every group; bit 0 stands for the group's first
        // block, and bits beyond the buffer count as in use.
        appendFreeUnits(out, first * bs, first, count, [&](std::uint64_t blk) { return bitSetLsbFirst(bits, blk - first); });
    }
    return out;
}

std::optional<FreeSpace> hfsFree(const VolumeView& view, std::string& error) {
    using namespace hfsp;
    std::uint8_t header[512];
    if (!view.read(1024, header, sizeof header)) return error = "cannot read the volume header", std::nullopt;
    const VolumeHeader h = parseVolumeHeader(ByteReader(header, sizeof header));
    if (!isUsableBlockSize(h.blockSize) || h.totalBlocks == 0) return error = "no HFS+ volume header", std::nullopt;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> pieces;
    // Only the allocation file's extents listed in the volume header are read; extents with no
    // blocks are left out.
    for (const HfsExtent& e : h.allocationFile.extents)
        if (e.blockCount)
            pieces.emplace_back(std::uint64_t(e.startBlock) * h.blockSize, std::uint64_t(e.blockCount) * h.blockSize);
    std::vector<std::uint8_t> bits;
    if (!readPieces(view, pieces, (std::uint64_t(h.totalBlocks) + 7) / 8, bits))
        return error = "cannot read the allocation file", std::nullopt;
    FreeSpace out;
    out.unitBytes = h.blockSize;
    // Unlike the other bitmaps, HFS+ bits run from the most significant bit: block 10 is byte 1,
    // mask 0x20. readPieces has sized bits to cover every block.
    appendFreeUnits(out, 0, 0, h.totalBlocks, [&](std::uint64_t k) { return (bits[k / 8] >> (7 - k % 8)) & 1; });
    return out;
}

std::optional<FreeSpace> ntfsFree(const VolumeView& view, std::string& error) {
    namespace L = ntfs_layout;
    std::uint8_t sector[512];
    if (!view.read(0, sector, sizeof sector)) return error = "cannot read the boot sector", std::nullopt;
    const ByteReader b(sector, sizeof sector);
    const std::uint64_t bps = b.le16(L::bpb::bytesPerSector);
    const std::uint64_t spc = b.u8(L::bpb::sectorsPerCluster);
    // Only 512-byte sectors and power-of-two cluster sizes of up to 128 sectors are accepted.
    if (bps != 512 || spc == 0 || spc > 128 || (spc & (spc - 1))) return error = "no NTFS boot sector", std::nullopt;
    const std::uint64_t clusterBytes = bps * spc;
    const std::uint64_t clusters = b.le64(L::bpb::totalSectors) / spc;
    const auto perRecord = static_cast<std::int8_t>(b.u8(L::bpb::clustersPerRecord));
    // A negative count gives the record size as a power of two in bytes (-10 gives 1024); a
    // positive one counts clusters.
    const std::uint64_t recordBytes = perRecord < 0 ? (1ull << -perRecord) : std::uint64_t(perRecord) * clusterBytes;
    if (recordBytes < 512 || recordBytes > 65536 || clusters == 0) return error = "bad NTFS geometry", std::nullopt;
    // $Bitmap is MFT record 6; the MFT's first records lie together at its start.
    std::vector<std::uint8_t> record(recordBytes);
    // Record 6 is taken to lie six records after the MFT's first cluster.
    const std::uint64_t at = b.le64(L::bpb::mftCluster) * clusterBytes + 6 * recordBytes;
    if (!view.read(at, record.data(), record.size()) || !applyFixup(record))
        return error = "cannot read $Bitmap's record", std::nullopt;
    const ByteReader r(record.data(), record.size());
    std::size_t off = r.le16(L::fileRecord::firstAttribute);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> pieces;
    // Walks at most 64 attributes and stops at the end marker, at a length under 16 or at a length
    // that runs past the record.
    for (int guard = 0; guard < 64 && r.has(off, 16); ++guard) {
        const std::uint32_t type = r.le32(off + L::attrHeader::type);
        const std::uint32_t len = r.le32(off + L::attrHeader::length);
        if (type == L::attrHeader::kTypeEnd || len < 16 || !r.has(off, len)) break;
        if (type == L::attrHeader::kTypeData && r.u8(off + L::attrHeader::nonResident) == 1) {
            const std::size_t runs = r.le16(off + L::attrHeader::runListOffset);
            // A run list offset at or past the attribute's end ends the search.
            if (runs >= len) break;
            const RunListResult list = decodeRunList(r.sub(off + runs, len - runs), clusters);
            for (const DataRun& run : list.runs)
                if (!run.sparse) pieces.emplace_back(run.start * clusterBytes, run.length * clusterBytes);
            // Only the first non-resident data attribute is used.
            break;
        }
        off += len;
    }
    std::vector<std::uint8_t> bits;
    // A record with no stored $Bitmap runs is an error rather than an empty bitmap.
    if (pieces.empty() || !readPieces(view, pieces, (clusters + 7) / 8, bits)) return error = "cannot read $Bitmap", std::nullopt;
    FreeSpace out;
    out.unitBytes = clusterBytes;
    appendFreeUnits(out, 0, 0, clusters, [&](std::uint64_t k) { return bitSetLsbFirst(bits, k); });
    return out;
}

}  // namespace

std::optional<FreeSpace> readFreeSpace(const VolumeView& view, FsKind kind, std::string& error) {
    try {
        std::optional<FreeSpace> out;
        switch (kind) {
        case FsKind::Fat16:
        case FsKind::Fat32: out = fatFree(view, error); break;
        case FsKind::ExFat: out = exfatFree(view, error); break;
        case FsKind::Ext: out = extFree(view, error); break;
        case FsKind::HfsPlus: out = hfsFree(view, error); break;
        case FsKind::Ntfs: out = ntfsFree(view, error); break;
        }
        // Nothing beyond the view is free space of it.
        if (out) {
            const std::uint64_t size = view.size();
            auto& v = out->ranges;
            // Ranges starting at or past the view's end are dropped.
            v.erase(std::remove_if(v.begin(), v.end(), [&](const FreeRange& f) { return f.start >= size; }), v.end());
            // Only the last remaining range is cut to the view: with a size of 1000, a last range
            // starting at 900 with length 300 becomes 100 long.
            if (!v.empty()) v.back().length = std::min(v.back().length, size - v.back().start);
        }
        return out;
    } catch (const std::bad_alloc&) {
        // Buffers here are sized from values read off the disk, so an allocation failure is
        // reported as an error instead of being thrown.
        error = "not enough memory for the allocation bitmap";
        return std::nullopt;
    }
}

}  // namespace kelvara
