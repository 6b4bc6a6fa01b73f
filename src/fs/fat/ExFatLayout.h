#pragma once
// On-disk layout of exFAT: offsets of the boot sector and directory entry fields we read,
// sizes, entry type codes and flags. Everything is little-endian and read through
// ByteReader; nothing here is cast onto a buffer.

#include <cstdint>

namespace kelvara::exfat {

// Main boot sector, the first sector of the volume; the boot region it opens is 12
// sectors long and followed by its backup copy.
namespace boot {
constexpr std::uint32_t kSize = 512;
constexpr std::uint32_t kRegionSectors = 12;
constexpr std::uint32_t kMinSectorShift = 9;   // 512-byte sectors
constexpr std::uint32_t kMaxSectorShift = 12;  // 4096-byte sectors
// Sector and cluster shifts together: clusters of at most 32 MiB.
constexpr std::uint32_t kMaxClusterBytesShift = 25;

constexpr std::uint32_t fileSystemName = 0x03;     // "EXFAT   "
constexpr std::uint32_t fatOffset = 0x50;          // in sectors
constexpr std::uint32_t clusterHeapOffset = 0x58;  // in sectors
constexpr std::uint32_t firstClusterOfRootDirectory = 0x60;
constexpr std::uint32_t bytesPerSectorShift = 0x6C;
constexpr std::uint32_t sectorsPerClusterShift = 0x6D;
static_assert(fileSystemName + 8 <= fatOffset);
static_assert(firstClusterOfRootDirectory + 4 <= bytesPerSectorShift);
static_assert(sectorsPerClusterShift + 1 <= kSize);
}  // namespace boot

// Directory entries: 32-byte slots whose first byte is the entry type. A deleted entry
// keeps its type with the in-use bit (0x80) cleared.
namespace entry {
constexpr std::uint32_t kSize = 32;
constexpr std::uint32_t type = 0x00;

constexpr std::uint8_t kInUse = 0x80;
constexpr std::uint8_t kTypeBitmap = 0x81;
constexpr std::uint8_t kTypeLabel = 0x83;
constexpr std::uint8_t kTypeFile = 0x85;
constexpr std::uint8_t kTypeDeletedFile = 0x05;
constexpr std::uint8_t kTypeStream = 0xC0;
constexpr std::uint8_t kTypeDeletedStream = 0x40;
constexpr std::uint8_t kTypeName = 0xC1;
constexpr std::uint8_t kTypeDeletedName = 0x41;
static_assert((kTypeFile & ~kInUse) == kTypeDeletedFile);
static_assert((kTypeStream & ~kInUse) == kTypeDeletedStream);
static_assert((kTypeName & ~kInUse) == kTypeDeletedName);
}  // namespace entry

// File entry: the first entry of a set; the stream extension and the name entries
// follow it.
namespace file {
constexpr std::uint32_t secondaryCount = 0x01;
constexpr std::uint32_t setChecksum = 0x02;
constexpr std::uint32_t fileAttributes = 0x04;
constexpr std::uint32_t reserved1 = 0x06;
constexpr std::uint32_t createTimestamp = 0x08;
constexpr std::uint32_t lastModifiedTimestamp = 0x0C;
constexpr std::uint32_t lastAccessedTimestamp = 0x10;
constexpr std::uint32_t create10msIncrement = 0x14;
constexpr std::uint32_t lastModified10msIncrement = 0x15;
constexpr std::uint32_t createUtcOffset = 0x16;
constexpr std::uint32_t lastModifiedUtcOffset = 0x17;
constexpr std::uint32_t lastAccessedUtcOffset = 0x18;
constexpr std::uint32_t reserved2 = 0x19;
static_assert(lastAccessedTimestamp + 4 == create10msIncrement);
static_assert(lastAccessedUtcOffset + 1 == reserved2 && reserved2 + 7 == entry::kSize);
}  // namespace file

// Stream extension entry: where the data is and how long it is.
namespace stream {
constexpr std::uint32_t generalSecondaryFlags = 0x01;
constexpr std::uint32_t reserved1 = 0x02;
constexpr std::uint32_t nameLength = 0x03;
constexpr std::uint32_t nameHash = 0x04;
constexpr std::uint32_t reserved2 = 0x06;
constexpr std::uint32_t validDataLength = 0x08;
constexpr std::uint32_t reserved3 = 0x10;
constexpr std::uint32_t firstCluster = 0x14;
constexpr std::uint32_t dataLength = 0x18;
static_assert(validDataLength + 8 == reserved3 && reserved3 + 4 == firstCluster);
static_assert(dataLength + 8 == entry::kSize);

constexpr std::uint8_t kFlagAllocationPossible = 0x01;
constexpr std::uint8_t kFlagNoFatChain = 0x02;
}  // namespace stream

// File name entry: up to 15 UTF-16 units of the name.
namespace name {
constexpr std::uint32_t generalSecondaryFlags = 0x01;
constexpr std::uint32_t fileName = 0x02;
constexpr std::uint32_t kUnitsPerEntry = 15;
static_assert(fileName + 2 * kUnitsPerEntry == entry::kSize);
}  // namespace name

// Allocation bitmap entry (in the root): where the bitmap of used clusters lies.
namespace bitmap {
constexpr std::uint32_t firstCluster = 0x14;
constexpr std::uint32_t dataLength = 0x18;
static_assert(dataLength + 8 == entry::kSize);
}  // namespace bitmap

// Volume label entry: up to 11 UTF-16 units, then reserved bytes.
namespace label {
constexpr std::uint32_t characterCount = 0x01;
constexpr std::uint32_t volumeLabel = 0x02;
constexpr std::uint32_t kMaxUnits = 11;
constexpr std::uint32_t reserved = 0x18;
static_assert(volumeLabel + 2 * kMaxUnits == reserved && reserved + 8 == entry::kSize);
}  // namespace label

// FAT: 32-bit entries; entry 0 holds the media mark, entry 1 an end of chain.
namespace fat {
constexpr std::uint32_t kEntrySize = 4;
constexpr std::uint32_t kMediaEntry = 0xFFFFFFF8;
constexpr std::uint32_t kEndOfChain = 0xFFFFFFFF;
}  // namespace fat

}  // namespace kelvara::exfat
