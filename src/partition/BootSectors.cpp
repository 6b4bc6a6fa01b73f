/*
 * Each parser first requires the whole span it reads, then checks signatures and geometry before
 * it derives a size. Any failed test returns nullopt, so callers can try the parsers in turn on
 * one sector. parseExtSuperblock keeps only the byte size from parseExtSuperblockInfo's result.
 */
#include "partition/BootSectors.h"

#include <bit>

namespace kelvara {

std::optional<FatBootInfo> parseFatBootSector(ByteReader s, std::uint32_t maxFats) {
    // A buffer shorter than one sector gives nullopt before any field is read.
    if (!s.has(0, 512)) return std::nullopt;
    const bool jumpOk = (s.u8(0) == 0xEB && s.u8(2) == 0x90) || s.u8(0) == 0xE9;
    if (!jumpOk || s.u8(510) != 0x55 || s.u8(511) != 0xAA) return std::nullopt;
    FatBootInfo f;
    f.bytesPerSector = s.le16(11);
    f.sectorsPerCluster = s.u8(13);
    f.reservedSectors = s.le16(14);
    f.fatCount = s.u8(16);
    f.rootEntries = s.le16(17);
    if (f.bytesPerSector != 512 && f.bytesPerSector != 1024 && f.bytesPerSector != 2048 && f.bytesPerSector != 4096)
        return std::nullopt;
    // Sectors per cluster is 1, 2, 4, up to 128; 0 and values such as 3 or 6 fail.
    if (f.sectorsPerCluster == 0 || !std::has_single_bit(f.sectorsPerCluster)) return std::nullopt;
    if (f.reservedSectors < 1 || f.fatCount < 1 || f.fatCount > maxFats) return std::nullopt;
    const std::uint32_t total16 = s.le16(19);
    const std::uint32_t total32 = s.le32(32);
    const std::uint32_t fat16 = s.le16(22);
    f.totalSectors = total16 ? total16 : total32;
    f.sectorsPerFat = fat16 ? fat16 : s.le32(36);
    if (f.totalSectors == 0 || f.sectorsPerFat == 0) return std::nullopt;
    // Root directory sectors, rounded up: 512 entries of 32 bytes with 512-byte sectors give
    // (16384 + 511) / 512 = 32, and FAT32's 0 entries give 0.
    const std::uint64_t rootSectors = (std::uint64_t(f.rootEntries) * 32 + f.bytesPerSector - 1) / f.bytesPerSector;
    const std::uint64_t meta = f.reservedSectors + std::uint64_t(f.fatCount) * f.sectorsPerFat + rootSectors;
    // A volume whose metadata fills it has no data area, and the test also keeps the subtraction
    // below from wrapping.
    if (meta >= f.totalSectors) return std::nullopt;
    // For example 100000 data sectors at 4 sectors a cluster give 25000 clusters, which is FAT16;
    // below 4085 is FAT12 and from 65525 on is FAT32.
    f.clusterCount = (f.totalSectors - meta) / f.sectorsPerCluster;
    if (f.clusterCount < 4085)
        f.kind = FatKind::FAT12;
    else if (f.clusterCount < 65525)
        f.kind = FatKind::FAT16;
    else
        f.kind = FatKind::FAT32;
    f.listedSizeBytes =
        f.kind == FatKind::FAT32 ? std::uint64_t(total32) * 512 : std::uint64_t(total16 ? total16 : total32) * 512;
    return f;
}

std::optional<std::uint64_t> parseNtfsBootSector(ByteReader s) {
    if (!s.has(0, 512)) return std::nullopt;
    if (s.u8(0) != 0xEB || s.u8(1) != 0x52 || !s.matches(3, "NTFS") || s.le16(11) != 512) return std::nullopt;
    return s.le64(40);
}

std::optional<std::uint64_t> parseExfatBootSector(ByteReader s) {
    if (!s.has(0, 512)) return std::nullopt;
    const std::uint8_t j = s.u8(1);
    if (s.u8(0) != 0xEB || (j != 0x3C && j != 0x58 && j != 0x76) || !s.matches(3, "EXFA")) return std::nullopt;
    return s.le64(72);
}

bool exfatBootRegionSound(ByteReader region, std::size_t bytesPerSector) {
    if (bytesPerSector < 512 || !region.has(0, 12 * bytesPerSector)) return false;
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < 11 * bytesPerSector; ++i) {
        if (i == 106 || i == 107 || i == 112) continue;
        // Rotates the sum right by one bit, then adds the byte: a sum of 3 becomes 0x80000000 + 1
        // + byte.
        sum = ((sum & 1) ? 0x80000000u : 0u) + (sum >> 1) + region.u8(i);
    }
    // With 512-byte sectors, all 128 four-byte words of sector 11 (bytes 5632 to 6143) must equal
    // the sum.
    for (std::size_t at = 11 * bytesPerSector; at < 12 * bytesPerSector; at += 4)
        if (region.le32(at) != sum) return false;
    return true;
}

std::optional<std::uint64_t> parseHfsPlusHeader(ByteReader s) {
    if (!s.has(0, 48)) return std::nullopt;
    if (s.u8(0) != 'H' || (s.u8(1) != '+' && s.u8(1) != 'X') || s.u8(2) != 0) return std::nullopt;
    // The product is taken in 64 bits: 4096-byte blocks times 262144 blocks give 1 GiB without
    // overflow.
    return std::uint64_t(s.be32(40)) * s.be32(44);
}

std::optional<std::uint64_t> parseExtSuperblock(ByteReader s) {
    if (auto info = parseExtSuperblockInfo(s)) return info->sizeBytes;
    return std::nullopt;
}

std::optional<ExtSuperblockInfo> parseExtSuperblockInfo(ByteReader s) {
    if (!s.has(0, 512) || s.le16(0x38) != 0xEF53) return std::nullopt;
    const std::uint32_t logBlock = s.le32(0x18);
    if (logBlock > 6) return std::nullopt;  // blocks of 1 KiB to 64 KiB
    // A shift of 2 gives 4096-byte blocks; 6 gives the largest, 65536.
    const std::uint64_t blockSize = 1024ull << logBlock;
    const std::uint32_t inodes = s.le32(0x00);
    const std::uint32_t blocksPerGroup = s.le32(0x20);
    const std::uint32_t inodesPerGroup = s.le32(0x28);
    const std::uint32_t firstDataBlock = s.le32(0x14);
    const std::uint32_t revision = s.le32(0x4C);
    if (inodes == 0 || blocksPerGroup == 0 || inodesPerGroup == 0 || revision > 1) return std::nullopt;
    // Only 1 KiB blocks put the first data block at 1, because the superblock itself fills block
    // 1.
    if (firstDataBlock != (blockSize == 1024 ? 1u : 0u)) return std::nullopt;
    std::uint64_t blocks = s.le32(0x04);
    // With the flag set, the high 32 bits of the block count are read from 0x150.
    if (s.le32(0x60) & 0x80) blocks |= std::uint64_t(s.le32(0x150)) << 32;  // 64bit feature
    if (blocks == 0) return std::nullopt;
    ExtSuperblockInfo info;
    info.sizeBytes = blocks * blockSize;
    info.blockSize = blockSize;
    info.blocksPerGroup = blocksPerGroup;
    info.firstDataBlock = firstDataBlock;
    info.group = s.le16(0x5A);
    return info;
}

}  // namespace kelvara
