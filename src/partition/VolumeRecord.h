#pragma once
// One found partition or mounted volume, as the volume lists show it.

#include <cstdint>
#include <string>

namespace kelvara {

struct VolumeRecord {
    std::string FILE_SYSTEM;        // "NTFS", "FAT12", "FAT16", "FAT32", "FAT64", "extX", "HFS+", ...
    std::string displayName;        // mount point of a mounted volume; empty in scanner records
    std::string VOLUME;             // scanner records: "%d" position; mounted volumes: device path
    std::string VOLUME_SIZE;        // the size text as listed
    std::int64_t START_SECTOR = 0;  // first 512-byte sector from the start of the device
    // The volume's length in 512-byte sectors where a partition table or the user gave it
    // exactly; 0 where only the listed size (whole MiB, rounded down) is known.
    std::int64_t SECTOR_COUNT = 0;
    // How the scanner came to the volume: "table" (a partition table or the volume's own
    // boot sector at sector 0), "search" (a boot sector found by the search), "backup" (a
    // backup copy found where the main one was damaged). Empty for mounted volumes.
    std::string FOUND_BY{};
    // What the user should know about the row ("no partition table", "cut short: ...");
    // empty when there is nothing to say.
    std::string NOTE{};
};

// The bytes a listed size text such as "1024  MB" stands for: leading blanks, an optional
// sign, then the MiB in decimal up to the first other character. 0 when there is no
// number or it is negative; more than 2^40 MiB (beyond any disk) counts as 2^40 MiB.
std::uint64_t listedSizeBytes(const std::string& sizeText);

// The bytes to read of a volume that is carved sector by sector: its exact length when
// known, else its listed size. The listed size drops the last part MiB, and a carve
// that stopped there would miss the files in it.
std::uint64_t carveBytes(const VolumeRecord& record);

}  // namespace kelvara
