/*
 * Lays out a zero-filled in-memory disk of 512-byte sectors and writes, at chosen sectors, only
 * the fields a scanner needs to recognise a structure. These are MBR slots with the boot
 * signature, the BPB fields of NTFS, FAT and exFAT boot sectors, HFS+ and ext headers placed 1024
 * bytes into a volume, and a GPT header with its entries. Callers first pick sector numbers for
 * the tables and volumes, then write each piece; the methods share nothing but the bytes vector.
 * Writes done with bytes.at throw std::out_of_range when a structure falls outside the image.
 */
#pragma once
// Builds small disk images in memory: partition tables and the first structures of each
// file system, enough for the partition scanner and the search to recognise them.

#include <cstdint>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace kelvara::test {

class DiskBuilder {
public:
    // The image is sectors*512 bytes, all zero, so every field a method does not write reads as 0.
    explicit DiskBuilder(std::uint64_t sectors) : bytes(sectors * 512, 0) {}

    // Plain pointer arithmetic with no bounds check; s must be below the sector count.
    std::uint8_t* sector(std::uint64_t s) { return bytes.data() + s * 512; }

    void mbrEntry(std::uint64_t tableSector, int slot, std::uint8_t type, std::uint32_t first, std::uint32_t count) {
        // Slot entries are 16 bytes from offset 0x1BE; slot 2 in sector 0 starts at byte 446 + 32
        // = 478. Any sector can take a table, so extended-partition chains can be built too.
        const std::size_t e = tableSector * 512 + 0x1BE + 16 * slot;
        bytes.at(e + 4) = type;
        put32(bytes, e + 8, first);
        put32(bytes, e + 12, count);
        // The 0x55 0xAA boot signature is written each time, so one call makes the sector a valid
        // table.
        bytes.at(tableSector * 512 + 510) = 0x55;
        bytes.at(tableSector * 512 + 511) = 0xAA;
    }

    void ntfsBoot(std::uint64_t s, std::uint64_t totalSectors, std::uint16_t bytesPerSector = 512) {
        const std::size_t o = s * 512;
        bytes.at(o) = 0xEB;
        bytes.at(o + 1) = 0x52;
        bytes.at(o + 2) = 0x90;
        putText(bytes, o + 3, "NTFS    ");
        // Bytes per sector goes at 11, sectors per cluster at 13 (fixed at 8) and the 64-bit total
        // sector count at 40.
        put16(bytes, o + 11, bytesPerSector);
        bytes.at(o + 13) = 8;
        put64(bytes, o + 40, totalSectors);
        bytes.at(o + 510) = 0x55;
        bytes.at(o + 511) = 0xAA;
    }

    // A FAT boot sector as mkfs.fat writes it (OEM name "mkfs.fat").
    void fatBoot(std::uint64_t s, std::uint32_t totalSectors, std::uint16_t sectorsPerFat16, std::uint32_t sectorsPerFat32,
                 std::uint8_t sectorsPerCluster, std::uint16_t rootEntries) {
        const std::size_t o = s * 512;
        bytes.at(o) = 0xEB;
        bytes.at(o + 1) = 0x3C;
        bytes.at(o + 2) = 0x90;
        putText(bytes, o + 3, "mkfs.fat");
        put16(bytes, o + 11, 512);
        bytes.at(o + 13) = sectorsPerCluster;
        // A nonzero sectorsPerFat16 selects the FAT12/16 layout with 1 reserved sector; zero
        // selects FAT32 with 32 reserved sectors and the 32-bit FAT size at offset 36.
        put16(bytes, o + 14, sectorsPerFat16 ? 1 : 32);
        bytes.at(o + 16) = 2;
        put16(bytes, o + 17, rootEntries);
        // The 16-bit total at 19 is used only for a FAT12/16 layout below 65536 sectors; 70000
        // sectors or any FAT32 layout goes to the 32-bit field at 32.
        if (totalSectors < 65536 && sectorsPerFat16)
            put16(bytes, o + 19, static_cast<std::uint16_t>(totalSectors));
        else
            put32(bytes, o + 32, totalSectors);
        put16(bytes, o + 22, sectorsPerFat16);
        if (!sectorsPerFat16) put32(bytes, o + 36, sectorsPerFat32);
        bytes.at(o + 510) = 0x55;
        bytes.at(o + 511) = 0xAA;
    }

    void exfatBoot(std::uint64_t s, std::uint64_t volumeSectors) {
        const std::size_t o = s * 512;
        bytes.at(o) = 0xEB;
        bytes.at(o + 1) = 0x76;
        bytes.at(o + 2) = 0x90;
        putText(bytes, o + 3, "EXFAT   ");
        // Only the 64-bit volume length at offset 72 is set beyond the jump bytes, name and
        // signature.
        put64(bytes, o + 72, volumeSectors);
        bytes.at(o + 510) = 0x55;
        bytes.at(o + 511) = 0xAA;
    }

    // HFS+ volume header 1024 bytes into a volume that starts at sector s.
    void hfsHeader(std::uint64_t s, std::uint32_t blockSize, std::uint32_t totalBlocks) {
        // s + 2 sectors is 1024 bytes into the volume. The 'H+' signature and version 4 come
        // first, then block size and total blocks big-endian at 40 and 44: a block size of 4096
        // becomes 00 00 10 00.
        const std::size_t o = (s + 2) * 512;
        bytes.at(o) = 'H';
        bytes.at(o + 1) = '+';
        bytes.at(o + 2) = 0;
        bytes.at(o + 3) = 4;
        for (int i = 0; i < 4; ++i) {
            bytes.at(o + 40 + i) = (blockSize >> (24 - 8 * i)) & 0xFF;
            bytes.at(o + 44 + i) = (totalBlocks >> (24 - 8 * i)) & 0xFF;
        }
    }

    // ext superblock 1024 bytes into a volume that starts at sector s (4 KiB blocks).
    void extSuperblock(std::uint64_t s, std::uint32_t blocks) {
        const std::size_t o = (s + 2) * 512;
        put32(bytes, o + 0x00, 1024);  // inodes
        put32(bytes, o + 0x04, blocks);
        put32(bytes, o + 0x14, 0);      // first data block
        // A log block size of 2 means 1024 << 2 = 4096-byte blocks.
        put32(bytes, o + 0x18, 2);      // 4 KiB blocks
        put32(bytes, o + 0x20, 32768);  // blocks per group
        put32(bytes, o + 0x28, 1024);   // inodes per group
        put16(bytes, o + 0x38, 0xEF53);
        // Revision level 1.
        put32(bytes, o + 0x4C, 1);
    }

    void gptHeader(std::uint64_t entryArrayLba) {
        // The header is always put in LBA 1 (byte 512). Only its signature and the entry-array LBA
        // at offset 72 are written.
        putText(bytes, 512, "EFI PART");
        put64(bytes, 512 + 72, entryArrayLba);
    }

    void gptEntry(std::uint64_t entryArrayLba, int index, std::uint32_t typeFirst4, std::uint64_t first, std::uint64_t last,
                  const std::string& name) {
        // Entries are 128 bytes; index 3 at LBA 2 starts at byte 1024 + 384 = 1408.
        const std::size_t o = entryArrayLba * 512 + 128 * index;
        put32(bytes, o, typeFirst4);
        put64(bytes, o + 32, first);
        put64(bytes, o + 40, last);
        // The name goes in as UTF-16LE at offset 56, one byte per unit, and is cut at 36 units.
        for (std::size_t i = 0; i < name.size() && i < 36; ++i) put16(bytes, o + 56 + 2 * i, static_cast<std::uint8_t>(name[i]));
    }

    std::vector<std::uint8_t> bytes;
};

}  // namespace kelvara::test
