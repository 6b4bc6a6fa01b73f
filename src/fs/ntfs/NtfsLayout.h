#pragma once
// On-disk layout of NTFS as this parser reads it: boot sector fields, record and
// attribute headers, and the records the parser keeps per MFT slot.

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace kelvara::ntfs_layout {

// Boot sector: its BIOS parameter block and the NTFS fields after it.
namespace bpb {
constexpr std::uint32_t kSize = 512;
constexpr std::uint32_t oemId = 0x03;  // "NTFS    "
constexpr std::uint32_t bytesPerSector = 0x0B;
constexpr std::uint32_t sectorsPerCluster = 0x0D;
constexpr std::uint32_t totalSectors = 0x28;
constexpr std::uint32_t mftCluster = 0x30;
constexpr std::uint32_t mftMirrorCluster = 0x38;
constexpr std::uint32_t clustersPerRecord = 0x40;  // negative: 2^-n bytes
static_assert(oemId + 8 == bytesPerSector && bytesPerSector + 2 == sectorsPerCluster);
static_assert(totalSectors + 8 == mftCluster && mftCluster + 8 == mftMirrorCluster);
static_assert(mftMirrorCluster + 8 == clustersPerRecord && clustersPerRecord + 1 <= kSize);
}  // namespace bpb

// MFT record ("FILE") header. The record number is there when the update sequence
// array starts at kHeaderSize or later.
namespace fileRecord {
constexpr std::uint32_t usaOffset = 0x04;
constexpr std::uint32_t usaCount = 0x06;
constexpr std::uint32_t sequence = 0x10;
constexpr std::uint32_t firstAttribute = 0x14;
constexpr std::uint32_t flags = 0x16;
constexpr std::uint16_t kInUseFlag = 1;
constexpr std::uint16_t kDirectoryFlag = 2;
constexpr std::uint32_t baseRecord = 0x20;
constexpr std::uint32_t recordNumber = 0x2C;
constexpr std::uint32_t kHeaderSize = 0x30;
constexpr std::uint32_t kFixupStride = 512;
static_assert(usaOffset + 2 == usaCount && sequence + 4 == firstAttribute && firstAttribute + 2 == flags);
static_assert(baseRecord + 8 <= recordNumber && recordNumber + 4 == kHeaderSize);
}  // namespace fileRecord

// Attribute header: a common part, then the resident or the non-resident form.
namespace attrHeader {
constexpr std::uint32_t type = 0x00;
constexpr std::uint32_t length = 0x04;
constexpr std::uint32_t nonResident = 0x08;
constexpr std::uint32_t nameLength = 0x09;
constexpr std::uint32_t nameOffset = 0x0A;
constexpr std::uint32_t flags = 0x0C;
constexpr std::uint32_t kCommonSize = 0x10;
static_assert(type + 4 == length && length + 4 == nonResident && nonResident + 1 == nameLength);
static_assert(nameLength + 1 == nameOffset && nameOffset + 2 == flags && flags + 2 <= kCommonSize);
// resident
constexpr std::uint32_t valueLength = 0x10;
constexpr std::uint32_t valueOffset = 0x14;
constexpr std::uint32_t kResidentSize = 0x18;
static_assert(valueLength == kCommonSize && valueOffset + 2 <= kResidentSize);
// non-resident
constexpr std::uint32_t firstVcn = 0x10;
constexpr std::uint32_t lastVcn = 0x18;
constexpr std::uint32_t runListOffset = 0x20;
constexpr std::uint32_t compressionUnit = 0x22;
constexpr std::uint32_t allocatedSize = 0x28;
constexpr std::uint32_t realSize = 0x30;
constexpr std::uint32_t initializedSize = 0x38;
constexpr std::uint32_t kNonResidentSize = 0x40;
static_assert(firstVcn == kCommonSize && firstVcn + 8 == lastVcn && lastVcn + 8 == runListOffset);
static_assert(runListOffset + 2 == compressionUnit && allocatedSize + 8 == realSize);
static_assert(realSize + 8 == initializedSize && initializedSize + 8 == kNonResidentSize);

constexpr std::uint32_t kTypeStandardInformation = 0x10;
constexpr std::uint32_t kTypeAttributeList = 0x20;
constexpr std::uint32_t kTypeFileName = 0x30;
constexpr std::uint32_t kTypeData = 0x80;
constexpr std::uint32_t kTypeIndexRoot = 0x90;
constexpr std::uint32_t kTypeIndexAllocation = 0xA0;
constexpr std::uint32_t kTypeEnd = 0xFFFFFFFF;
}  // namespace attrHeader

// $FILE_NAME value: parent reference, times, sizes and flags, then the UTF-16 name.
namespace fileName {
constexpr std::uint32_t parent = 0x00;
constexpr std::uint32_t created = 0x08;
constexpr std::uint32_t modified = 0x10;
constexpr std::uint32_t recordChanged = 0x18;
constexpr std::uint32_t accessed = 0x20;
constexpr std::uint32_t allocatedSize = 0x28;
constexpr std::uint32_t realSize = 0x30;
constexpr std::uint32_t fileAttributes = 0x38;
constexpr std::uint32_t nameLength = 0x40;
constexpr std::uint32_t nameSpace = 0x41;
constexpr std::uint32_t name = 0x42;
static_assert(parent + 8 == created && created + 8 == modified && modified + 8 == recordChanged);
static_assert(recordChanged + 8 == accessed && accessed + 8 == allocatedSize && allocatedSize + 8 == realSize);
static_assert(allocatedSize + 16 == fileAttributes && fileAttributes + 8 == nameLength);
static_assert(nameLength + 1 == nameSpace && nameSpace + 1 == name);

constexpr std::uint8_t kDosNamespace = 2;
constexpr std::uint8_t kLastNamespace = 3;  // Win32 and DOS in one
constexpr std::uint32_t kDirectoryFlag = 0x10000000;
}  // namespace fileName

// $STANDARD_INFORMATION value: four FILETIMEs first.
namespace stdInfo {
constexpr std::uint32_t created = 0x00;
constexpr std::uint32_t modified = 0x08;
constexpr std::uint32_t recordChanged = 0x10;
constexpr std::uint32_t accessed = 0x18;
constexpr std::uint32_t kTimesSize = 0x20;
static_assert(created + 8 == modified && modified + 8 == recordChanged && recordChanged + 8 == accessed);
static_assert(accessed + 8 == kTimesSize);
}  // namespace stdInfo

// A folder's $I30 index: $INDEX_ROOT's value and the INDX buffers of $INDEX_ALLOCATION
// each hold a node header, then entries up to its used size; the bytes between the used
// and the allocated size are slack.
namespace indexNode {
constexpr std::uint32_t entriesOffset = 0x00;  // from the node header
constexpr std::uint32_t usedSize = 0x04;
constexpr std::uint32_t allocatedSize = 0x08;
constexpr std::uint32_t kSize = 0x10;
constexpr std::uint32_t inRoot = 0x10;          // where the node header is in $INDEX_ROOT's value
constexpr std::uint32_t inBuffer = 0x18;        // and in an INDX buffer
constexpr std::uint32_t rootBufferSize = 0x08;  // $INDEX_ROOT: bytes of one INDX buffer
static_assert(entriesOffset + 4 == usedSize && usedSize + 4 == allocatedSize && allocatedSize + 8 == kSize);
static_assert(rootBufferSize + 8 == inRoot && inRoot + 8 == inBuffer);
}  // namespace indexNode

// One index entry: the file's reference, the entry's and the key's length, flags, then
// the key (a $FILE_NAME value) and, with a subnode, the subnode's VCN at its end.
namespace indexEntry {
constexpr std::uint32_t reference = 0x00;
constexpr std::uint32_t length = 0x08;
constexpr std::uint32_t keyLength = 0x0A;
constexpr std::uint32_t flags = 0x0C;
constexpr std::uint32_t key = 0x10;
constexpr std::uint16_t kHasSubnode = 1;
constexpr std::uint16_t kLast = 2;
static_assert(reference + 8 == length && length + 2 == keyLength && keyLength + 2 == flags && flags + 4 == key);
}  // namespace indexEntry

// $ATTRIBUTE_LIST entry.
namespace attrList {
constexpr std::uint32_t type = 0x00;
constexpr std::uint32_t length = 0x04;
constexpr std::uint32_t nameLength = 0x06;
constexpr std::uint32_t startVcn = 0x08;
constexpr std::uint32_t reference = 0x10;
constexpr std::uint32_t kHeaderSize = 0x1A;
static_assert(type + 4 == length && length + 2 == nameLength && startVcn + 8 == reference);
static_assert(reference + 8 + 2 == kHeaderSize);  // then the attribute id
}  // namespace attrList

constexpr std::uint8_t kDirectoryKind = 0x44;  // 'D'
constexpr std::uint32_t kDefaultRecordSize = 1024;
constexpr std::uint64_t kDefaultClusterSize = 4096;
constexpr std::uint64_t kChunkSize = 10 * 1024 * 1024;

}  // namespace kelvara::ntfs_layout

namespace kelvara {

// One run of a non-resident attribute: `length` clusters from `start`, or a hole.
struct DataRun {
    std::uint64_t start = 0;
    std::uint64_t length = 0;
    bool sparse = false;
    bool operator==(const DataRun&) const = default;
};

constexpr std::uint8_t kDamageFixup = 1;      // a stride did not end in the check value
constexpr std::uint8_t kDamageShortRead = 2;  // some of its bytes could not be read
constexpr std::uint8_t kDamageRunGaps = 4;    // its data runs leave parts of the file out
constexpr std::uint8_t kDamageCut = 8;        // an attribute runs past the record's end

// One MFT record slot (or one record found by a scan). Tree links are indices into
// the parser's entry list; 0 or a negative value means none.
struct MftEntry {
    // Millions of these are kept: 80 bytes, links as 32-bit indexes into the entry list,
    // the name in the parser's name store.
    std::uint64_t recordOffset = 0;
    // Kept from the one parse so lists and --json never re-read the record.
    std::uint64_t created = 0, modified = 0, accessed = 0;  // FILETIME, UTC
    std::uint64_t dataSize = 0;                             // unnamed $DATA's size when the record holds it
    std::uint32_t nameOffset = 0;                           // into the parser's name store
    std::int32_t parentIndex = 0;
    std::int32_t firstChild = 0;
    std::int32_t nextSibling = 0;
    std::int32_t lastChild = 0;      // tail of the child chain, so appending is O(1)
    std::uint32_t baseRecord = 0;    // non-zero: an extension record of that base record (kFarRecord: past 32 bits)
    std::uint32_t recordNumber = 0;  // from the header, when it carries one
    std::uint16_t nameLength = 0;
    std::uint16_t recordFlags = 0;
    std::uint16_t fileAttributes = 0;  // low bits of the last $FILE_NAME's flags
    std::uint8_t kind = 0;
    std::uint8_t orphan = 0;
    std::uint8_t damage = 0;      // kDamage* bits: what was wrong with the record as it was read
    bool fileRecord : 1 = false;  // its signature is "FILE"
    bool hasName : 1 = false;
    bool linked : 1 = false;
    bool hasTimes : 1 = false;
    bool dataSizeKnown : 1 = false;
    bool hasAttributeList : 1 = false;
    bool hasRecordNumber : 1 = false;
    bool hasNamedData : 1 = false;  // the record holds the start of a named $DATA stream

    static constexpr std::uint32_t kFarRecord = 0xFFFFFFFF;
    bool isFileRecord() const { return fileRecord; }
    void setSignature(const void* bytes) { fileRecord = std::memcmp(bytes, "FILE", 4) == 0; }
};
static_assert(sizeof(MftEntry) <= 80);

}  // namespace kelvara
