/*
 * Reads exFAT volumes into the flat record table of ClusterVolume, and copies entries' data back
 * out. The standard scan checks the boot region, falling back to its backup. It walks folders from
 * the root cluster depth first and loads the allocation bitmap when the root lists it. It then
 * sweeps free clusters for lost folder listings and decides where each file's data can come from.
 * The advanced scan searches the whole volume for FAT starts, heap starts and entry sets that pass
 * strict field checks, then builds records from the positions the user picked. visitedClusters_,
 * processedPositions_ and bitmap_ are shared by the walks, the origin decisions and extraction, so
 * resetScan() must run before each scan fills them.
 */
#include "fs/fat/Fat64Class.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <unordered_map>

#include "common/ByteReader.h"
#include "common/Text.h"
#include "fs/ExtentCopy.h"
#include "partition/BootSectors.h"
#include "platform/Time.h"

namespace kelvara {

namespace exfat {

namespace {

// Each of these predicates accepts the type byte with or without the in-use bit, so a deleted set
// parses the same way as a live one.
bool isFileEntryType(std::uint8_t t) { return t == entry::kTypeFile || t == entry::kTypeDeletedFile; }
bool isStreamType(std::uint8_t t) { return t == entry::kTypeStream || t == entry::kTypeDeletedStream; }
bool isNameType(std::uint8_t t) { return t == entry::kTypeName || t == entry::kTypeDeletedName; }

// Checks the bytes in [from, to); an empty range counts as all zero.
bool allZero(const ByteReader& r, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i)
        if (r.u8(i) != 0) return false;
    return true;
}

// Unpacks the exFAT 32-bit timestamp: bits 25–31 are years after 1980, then month, day, hour and
// minute fields, and bits 0–4 count two-second steps. For example, a top field of 44 gives 2024
// and a low field of 29 gives second 58. Nothing is range-checked here; timestampToUtc does that.
DateTimeFields stampFields(std::uint32_t s) {
    DateTimeFields f;
    f.year = int(s >> 25) + 1980;
    f.month = int((s >> 21) & 0x0F);
    f.day = int((s >> 16) & 0x1F);
    f.hour = int((s >> 11) & 0x1F);
    f.minute = int((s >> 5) & 0x3F);
    f.second = int(s & 0x1F) * 2;
    return f;
}

}  // namespace

std::optional<ParsedSet> parseEntrySet(std::span<const std::uint8_t> slots) {
    const ByteReader r(slots.data(), slots.size());
    if (!r.has(0, entry::kSize) || !isFileEntryType(r.u8(0))) return std::nullopt;
    ParsedSet p;
    ExFatEntryRecord& e = p.record;
    e.entryType = r.u8(entry::type);
    e.attributes = r.le16(file::fileAttributes);
    e.createTimestamp = r.le32(file::createTimestamp);
    e.modifyTimestamp = r.le32(file::lastModifiedTimestamp);
    e.accessTimestamp = r.le32(file::lastAccessedTimestamp);
    e.create10ms = r.u8(file::create10msIncrement);
    e.modify10ms = r.u8(file::lastModified10msIncrement);
    e.createUtcOffset = r.u8(file::createUtcOffset);
    e.modifyUtcOffset = r.u8(file::lastModifiedUtcOffset);
    e.accessUtcOffset = r.u8(file::lastAccessedUtcOffset);
    std::size_t at = entry::kSize;
    // Without a stream slot the record keeps its default data fields, and name slots are looked
    // for directly after the file slot.
    if (r.has(at, entry::kSize) && isStreamType(r.u8(at + entry::type))) {
        e.streamType = r.u8(at + entry::type);
        e.streamFlags = r.u8(at + stream::generalSecondaryFlags);
        e.nameLength = r.u8(at + stream::nameLength);
        e.validDataLength = r.le64(at + stream::validDataLength);
        e.firstCluster = r.le32(at + stream::firstCluster);
        e.dataLength = r.le64(at + stream::dataLength);
        at += entry::kSize;
    }
    // A live set takes live name entries and a deleted set deleted ones: name entries
    // a driver left behind when a set shrank are marked deleted and are no part of the
    // live name before them.
    const std::uint8_t nameType = e.entryType == entry::kTypeFile ? entry::kTypeName : entry::kTypeDeletedName;
    std::vector<std::uint8_t> units;
    units.reserve(kMaxNameEntries * name::kUnitsPerEntry * 2);
    // Name slots are taken while they carry the name type that matches the set's liveness, up to
    // kMaxNameEntries; the first slot of any other type ends the name. The stream's nameLength is
    // not used to cut it.
    for (std::size_t n = 0; n < kMaxNameEntries && r.has(at, entry::kSize) && r.u8(at + entry::type) == nameType; ++n) {
        for (std::size_t k = 0; k < name::kUnitsPerEntry; ++k) {
            const std::uint16_t u = r.le16(at + name::fileName + 2 * k);
            // A zero unit ends only this slot's part of the name; the next name slot is still read
            // and appended.
            if (u == 0) break;
            units.push_back(std::uint8_t(u & 0xFF));
            units.push_back(std::uint8_t(u >> 8));
        }
        at += entry::kSize;
    }
    // units holds two bytes per UTF-16 unit, so half its size is the unit count.
    e.name = utf16leToUtf8(units.data(), units.size() / 2);
    p.slots = at / entry::kSize;
    return p;
}

// The stricter test used when hunting sets in raw space: it returns the slot count of a plausible
// set, or 0. It needs a file slot and a stream slot, zero reserved fields, stream flags of 1 or 3,
// and exactly ceil(nameLength / 15) name slots with flags of at most 3. For example, nameLength 20
// needs 2 name slots and returns 4. nameLength 0 is refused.
std::size_t acceptEntrySet(std::span<const std::uint8_t> slots) {
    const ByteReader r(slots.data(), slots.size());
    if (!r.has(0, 2 * entry::kSize) || !isFileEntryType(r.u8(entry::type))) return 0;
    // Only the low byte of the 16-bit attributes field is compared against this list of accepted
    // values.
    switch (r.u8(file::fileAttributes)) {
    case 0x10:
    case 0x11:
    case 0x12:
    case 0x13:
    case 0x15:
    case 0x20:
    case 0x30: break;
    default: return 0;
    }
    if (r.le16(file::reserved1) != 0 || !allZero(r, file::reserved2, entry::kSize)) return 0;
    const std::size_t s = entry::kSize;
    if (!isStreamType(r.u8(s + entry::type)) || r.u8(s + stream::reserved1) != 0 || r.le16(s + stream::reserved2) != 0 ||
        r.le32(s + stream::reserved3) != 0)
        return 0;
    const std::uint8_t flags = r.u8(s + stream::generalSecondaryFlags);
    if (flags != 1 && flags != 3) return 0;
    // Rounds up: 15 units fit in one name slot, so 16 units need two.
    const std::size_t count = (std::size_t(r.u8(s + stream::nameLength)) + name::kUnitsPerEntry - 1) / name::kUnitsPerEntry;
    if (count == 0) return 0;
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t at = 2 * entry::kSize + k * entry::kSize;
        if (!r.has(at, entry::kSize) || !isNameType(r.u8(at + entry::type)) || r.u8(at + name::generalSecondaryFlags) > 3)
            return 0;
    }
    return 2 + count;
}

// Decides which records the directory walk descends into. Unlike isShownDirectory it also takes
// 0x14, and unlike isAdvancedDirectory it compares the full 16 bits and takes 0x14 and 0x16.
bool isWalkDirectory(std::uint16_t a) { return (a >= 0x10 && a <= 0x16) || a == 0x30; }

bool isShownDirectory(std::uint16_t a) { return (a >= 0x10 && a <= 0x13) || a == 0x15 || a == 0x16 || a == 0x30; }

// The advanced build walks a found set's clusters only for these low-byte attribute values; the
// upper byte is ignored.
bool isAdvancedDirectory(std::uint16_t a) {
    switch (a & 0xFF) {
    case 0x10:
    case 0x11:
    case 0x12:
    case 0x13:
    case 0x15:
    case 0x30: return true;
    default: return false;
    }
}

// Gives nothing for a field out of range, so a bad stamp yields no time rather than a wrong one.
// The year needs no check, since 7 bits over 1980 always lands in 1980–2107.
std::optional<platform::UtcTime> timestampToUtc(std::uint32_t stamp, std::uint8_t tenMs, std::uint8_t utcOffset) {
    const DateTimeFields f = stampFields(stamp);
    if (f.month < 1 || f.month > 12 || f.day < 1 || f.hour > 23 || f.minute > 59 || f.second > 59) return std::nullopt;
    platform::UtcTime t;
    // With bit 7 set, the stored fields are local time at the given offset. Subtracting the offset
    // gives UTC: 0x84 is +4 steps (one hour east), so an hour is taken off. 0xFC is -4 steps, so
    // an hour is added. Without bit 7, the platform's local zone is assumed.
    if (utcOffset & 0x80) {
        // Seven-bit signed count of 15-minute steps east of UTC.
        int steps = utcOffset & 0x7F;
        if (steps & 0x40) steps -= 0x80;
        t.seconds = platform::utcFieldsToUnix(f) - std::int64_t(steps) * 15 * 60;
    } else {
        t.seconds = platform::localFieldsToUnix(f);
    }
    // The increment covers 0–199 hundredths of a second: 150 adds 1 s and 500,000,000 ns. Larger
    // values are ignored.
    if (tenMs < 200) {
        t.seconds += tenMs / 100;
        t.nanoseconds = std::uint32_t(tenMs % 100) * 10'000'000u;
    }
    return t;
}

}  // namespace exfat

using namespace exfat;

namespace {

// Window sizes for reading raw space: 4 MiB per read when sweeping or hunting, and 256 KiB of
// consecutive directory clusters per read. A set needs at most a file slot, a stream slot and the
// name slots.
constexpr std::uint64_t kScanWindow = 4ull << 20;
constexpr std::size_t kDirectoryRun = 256u << 10;  // a folder's clusters read together at most
constexpr std::size_t kMaxSetSlots = 2 + kMaxNameEntries;

// A message box text with where it happened: the boot sector's offset or a cluster.
Diagnostic messageAt(std::string text, std::optional<std::uint64_t> cluster, std::optional<std::uint64_t> byteOffset) {
    // Every diagnostic here is informational; either the cluster or the byte offset says where it
    // arose.
    Diagnostic d;
    d.severity = Severity::Info;
    d.text = std::move(text);
    d.cluster = cluster;
    d.byteOffset = byteOffset;
    return d;
}

ExFatEntryRecord syntheticRecord(const ExFatEntryRecord& fieldsFrom, SyntheticKind kind) {
    // Carries the first set's times; it is a folder of its own, never deleted and
    // without data.
    ExFatEntryRecord r;
    // Attributes 0x10 alone make it a plain directory, so isWalkDirectory and isShownDirectory
    // accept it.
    r.entryType = entry::kTypeFile;
    r.attributes = 0x10;
    r.createTimestamp = fieldsFrom.createTimestamp;
    r.modifyTimestamp = fieldsFrom.modifyTimestamp;
    r.accessTimestamp = fieldsFrom.accessTimestamp;
    r.create10ms = fieldsFrom.create10ms;
    r.modify10ms = fieldsFrom.modify10ms;
    r.createUtcOffset = fieldsFrom.createUtcOffset;
    r.modifyUtcOffset = fieldsFrom.modifyUtcOffset;
    r.accessUtcOffset = fieldsFrom.accessUtcOffset;
    r.name = syntheticName(kind);
    r.synthetic = kind;
    return r;
}

}  // namespace

// ---- wiring and boot sector ------------------------------------------------

std::uint64_t Fat64Class::volumeSizeFromRecord() const {
    // The size comes from the volume's listed size text; when that gives 0, it falls back to the
    // byte size of the view itself.
    std::uint64_t bytes = listedSizeBytes(volume.VOLUME_SIZE);
    // No usable size text (a volume under 1 MiB, say): what the source holds.
    if (bytes == 0) bytes = view.size();
    return bytes;
}

// Each scan path calls this first so volumeSize_ bounds the hunts and sweeps. It does nothing
// without a valid view.
bool Fat64Class::attachView() {
    if (!view.valid()) return false;
    volumeSize_ = volumeSizeFromRecord();
    return true;
}

// The sector shift in the first sector tells how long the 12-sector region is: 6 KiB at shift 9,
// 48 KiB at shift 12. The whole region is then read and handed to exfatBootRegionSound with that
// sector size. An out-of-range shift or any failed read means not sound.
bool Fat64Class::bootRegionSoundAt(std::uint64_t at) const {
    std::uint8_t first[boot::kSize] = {};
    if (!view.read(at, first, sizeof first)) return false;
    const unsigned shift = first[boot::bytesPerSectorShift];
    if (shift < boot::kMinSectorShift || shift > boot::kMaxSectorShift) return false;
    std::vector<std::uint8_t> region(std::size_t(boot::kRegionSectors) << shift);
    if (!view.read(at, region.data(), region.size())) return false;
    return exfatBootRegionSound(ByteReader(region.data(), region.size()), std::size_t(1) << shift);
}

// Fills bytesPerSector_ and the boot* fields from the main boot sector, or from the backup when
// the main region fails. bootPassed_ tells findAdvanced and advancedScan whether those fields can
// be used.
bool Fat64Class::checkBootSector() {
    bootPassed_ = false;
    std::uint8_t b[boot::kSize] = {};
    if (!view.read(0, b, sizeof b)) {
        diagnostics.report(messageAt("cant read file", {}, 0));
        return false;
    }
    // A main boot region that fails its checksum is damaged; its backup, 12 sectors in,
    // describes the same volume.
    usedBackupBoot_ = false;
    if (!bootRegionSoundAt(0)) {
        // The backup's place depends on the unknown sector size, so each size is tried: 6144,
        // 12288, 24576 and 49152 bytes in. A copy counts only if its own shift byte names the size
        // that placed it and its region is sound. If none fits, b keeps the main sector and
        // parsing goes on with it.
        for (unsigned shift = boot::kMinSectorShift; shift <= boot::kMaxSectorShift; ++shift) {
            std::uint8_t copy[boot::kSize] = {};
            const std::uint64_t at = std::uint64_t(boot::kRegionSectors) << shift;
            if (!view.read(at, copy, sizeof copy) || copy[boot::bytesPerSectorShift] != shift || !bootRegionSoundAt(at)) continue;
            std::memcpy(b, copy, sizeof b);
            usedBackupBoot_ = true;
            break;
        }
    }
    const ByteReader r(b, sizeof b);
    if (!r.matches(boot::fileSystemName, "EXFAT")) return false;
    const unsigned sectorShift = r.u8(boot::bytesPerSectorShift), clusterShift = r.u8(boot::sectorsPerClusterShift);
    // Shifts beyond what the format allows would make no geometry at all.
    if (sectorShift < boot::kMinSectorShift || sectorShift > boot::kMaxSectorShift ||
        sectorShift + clusterShift > boot::kMaxClusterBytesShift)
        return false;
    bytesPerSector_ = 1ull << sectorShift;
    bootClusterShift_ = int(clusterShift);
    bootFatOffset_ = std::uint64_t(r.le32(boot::fatOffset)) * bytesPerSector_;
    bootHeapOffset_ = std::uint64_t(r.le32(boot::clusterHeapOffset)) * bytesPerSector_;
    bootRootCluster_ = r.le32(boot::firstClusterOfRootDirectory);
    // After useGeometry the advanced choices own the geometry. The boot values are still recorded
    // in the boot* fields but do not replace it. Otherwise fat_ is cleared so nextCluster
    // configures it afresh.
    if (!geometryOverride_) {
        clusterSize_ = bytesPerSector_ << clusterShift;
        fatOffset_ = bootFatOffset_;
        dataStart_ = bootHeapOffset_;
        fat_.clear();
    }
    bootPassed_ = true;
    return true;
}

// Clears everything a scan derives from the clusters. The geometry and fatOffset_ stay as they
// are.
void Fat64Class::resetScan() {
    resetRecords();
    visitedClusters_.clear();
    entryPositions_.clear();
    labelPosition_ = 0;
    orphanThreshold_ = 0;
    fat_.clear();
    bitmap_.clear();
    orphansDeleted_ = false;
}

// Loads the allocation bitmap named by a root bitmap slot. It needs one bit per cluster below
// clusterLimit(): a limit of 1,000,002 needs 125,001 bytes. It reads at most the listed length and
// at most 512 MiB. A first cluster out of range or a zero length leaves bitmap_ untouched.
void Fat64Class::loadBitmap(const std::uint8_t* slot) {
    const ByteReader r(slot, entry::kSize);
    const std::uint32_t first = r.le32(bitmap::firstCluster);
    const std::uint64_t length = r.le64(bitmap::dataLength);
    const std::uint64_t need = (clusterLimit() + 7) / 8;
    if (!clusterInRange(first) || length == 0) return;
    // Formatters lay the bitmap out in one run at the heap's start.
    const std::uint64_t n = std::min({length, need, std::uint64_t(512) << 20});
    // When the allocation fails, bitmap_ is left empty, and the scan goes on without the bitmap.
    try {
        bitmap_.assign(std::size_t(n), 0);
    } catch (const std::bad_alloc&) {
        bitmap_.clear();
        return;
    }
    // What cannot be read stays zero: free, so nothing is called overwritten for it.
    view.readAt(clusterOffset(first), bitmap_.data(), n);
}

// ---- FAT -------------------------------------------------------------------

std::uint32_t Fat64Class::nextCluster(std::uint32_t c) {
    // lookupCounter_ counts every lookup; mapChain reads it to bound a chain. The end-of-chain
    // value is returned when the drive is taken as formatted, the cluster lies outside the volume,
    // or there is no view.
    ++lookupCounter_;
    if (driveFormatted || !clusterInRange(c) || !view.valid()) return fat::kEndOfChain;
    // The geometry changes with the advanced choices; the table follows it.
    const auto limit = std::uint32_t(std::min<std::uint64_t>(clusterLimit(), 0xFFFFFFFFu));
    // For example, useGeometry or buildFromPositions may have moved fatOffset_ or changed
    // clusterLimit(); the table is rebuilt when either no longer matches.
    if (!fat_.configured() || fat_.offset() != fatOffset_ || fat_.clusterLimit() != limit)
        fat_.configure(&view, fatOffset_, FatTable::tableBytes(FatWidth::ExFat, limit), FatWidth::ExFat, limit);
    return fat_.entry(c);
}

// ---- directory walks -------------------------------------------------------

std::vector<std::uint32_t> Fat64Class::directoryClusters(const ExFatEntryRecord& dir) {
    // Lists a folder's clusters in order, each only once over the whole scan, at most
    // kMaxDirectoryBytes worth. Bit 1 of the flags means a contiguous run sized by dataLength:
    // 10,000 bytes at 4 KiB clusters is 3 clusters. Exactly 1 means follow the FAT. Any other
    // value gives only the first cluster.
    std::vector<std::uint32_t> out;
    const std::uint32_t first = dir.firstCluster;
    if (clusterSize_ == 0 || !clusterInRange(first)) return out;
    const std::uint64_t maxClusters = std::max<std::uint64_t>(1, kMaxDirectoryBytes / clusterSize_);
    // A deleted folder's FAT entries belong to nobody: never followed.
    if (deletedRecord(dir) && haveBitmap() && !driveFormatted) return deletedDirectoryClusters(dir, maxClusters);
    // visitedClusters_ holds byte offsets, so the same cluster reached again, including a folder
    // that lists an ancestor, stops the walk instead of looping.
    if (!visitedClusters_.insert(clusterOffset(first)).second) return out;
    out.push_back(first);
    if (dir.streamFlags & stream::kFlagNoFatChain) {
        // Contiguous: the clusters that hold its whole data length.
        const std::uint64_t want =
            std::min(maxClusters, std::max<std::uint64_t>(1, (dir.dataLength + clusterSize_ - 1) / clusterSize_));
        for (std::uint64_t k = 1; k < want; ++k) {
            const std::uint64_t c = std::uint64_t(first) + k;
            if (c >= clusterLimit() || !visitedClusters_.insert(clusterOffset(std::uint32_t(c))).second) break;
            out.push_back(std::uint32_t(c));
        }
    } else if (dir.streamFlags == stream::kFlagAllocationPossible) {
        // A FAT chain that loops back reaches a visited cluster and ends; maxClusters bounds a
        // chain that never ends.
        lookupCounter_ = 0;
        for (std::uint32_t v = nextCluster(first); chainContinues(v) && out.size() < maxClusters; v = nextCluster(v)) {
            if (!visitedClusters_.insert(clusterOffset(v)).second) break;
            out.push_back(v);
        }
    }
    return out;
}

// Guesses a deleted folder's clusters as free clusters from its first one on. A contiguous folder
// is limited to its own span; a chained one may search to the volume's end, skipping allocated
// clusters. For example, first free, first+1 allocated, and first+2, first+3 free gives {first,
// first+2, first+3} when 3 are wanted.
std::vector<std::uint32_t> Fat64Class::deletedDirectoryClusters(const ExFatEntryRecord& dir, std::uint64_t maxClusters) {
    std::vector<std::uint32_t> out;
    const std::uint32_t first = dir.firstCluster;
    if (clusterAllocated(first)) return out;  // a live file's data now
    const std::uint64_t want =
        std::min(maxClusters, std::max<std::uint64_t>(1, (dir.dataLength + clusterSize_ - 1) / clusterSize_));
    const bool contiguous = dir.streamFlags & stream::kFlagNoFatChain;
    const std::uint64_t end = contiguous ? std::min<std::uint64_t>(clusterLimit(), first + want) : clusterLimit();
    // A guess that has to skip more than a few thousand live clusters is no guess any more.
    constexpr std::uint64_t kMaxSkip = 4096;
    std::uint64_t skipped = 0;
    // The search ends once more than kMaxSkip allocated clusters have been skipped, or at the
    // first cluster some walk already used.
    for (std::uint64_t c = first; c < end && out.size() < want && skipped <= kMaxSkip; ++c) {
        if (clusterAllocated(std::uint32_t(c))) {
            ++skipped;
            continue;
        }
        if (!visitedClusters_.insert(clusterOffset(std::uint32_t(c))).second) break;
        out.push_back(std::uint32_t(c));
    }
    return out;
}

// Walks depth first with an explicit stack instead of recursion, so deep or looping trees cannot
// exhaust the call stack. One read buffer is shared by every frame. It holds whole clusters, up to
// 256 KiB and at least one cluster: 64 clusters of 4 KiB, or a single 1 MiB cluster.
void Fat64Class::walkDirectory(std::vector<std::uint32_t> clusters, std::int32_t parent, bool advanced) {
    struct Frame {
        std::vector<std::uint32_t> clusters;
        std::int32_t parent;
    };
    // A cluster smaller than one slot would give zero slots per cluster.
    if (clusterSize_ < entry::kSize) return;
    std::vector<Frame> stack;
    stack.push_back({std::move(clusters), parent});
    std::vector<std::uint8_t> buffer;
    try {
        buffer.resize(std::max<std::size_t>(clusterSize_, kDirectoryRun / clusterSize_ * clusterSize_));
    } catch (const std::bad_alloc&) {
        return;
    }
    while (!stack.empty()) {
        Frame f = std::move(stack.back());
        stack.pop_back();
        const std::vector<std::int32_t> nested = walkClusters(f.clusters, f.parent, advanced, buffer);
        // Pushed in reverse so the first folder listed is popped, and walked, first.
        for (auto it = nested.rbegin(); it != nested.rend(); ++it) {
            auto dirClusters = directoryClusters(records[*it]);
            if (!dirClusters.empty()) stack.push_back({std::move(dirClusters), *it});
        }
    }
}

// Reads a folder's slots in order and turns each entry set into a record below parent. It returns
// the indices of new folder records for walkDirectory to descend into. In advanced mode, a set
// whose slot position was already built makes the rest of its cluster be skipped.
std::vector<std::int32_t> Fat64Class::walkClusters(const std::vector<std::uint32_t>& clusters, std::int32_t parent, bool advanced,
                                                   std::vector<std::uint8_t>& buffer) {
    const std::size_t perCluster = clusterSize_ / entry::kSize;
    // Clusters that follow each other on disk are read together, up to the buffer's size.
    const std::size_t maxRun = std::max<std::size_t>(1, buffer.size() / clusterSize_);
    std::size_t loadedFirst = SIZE_MAX, loadedCount = 0;
    // Returns a pointer into the shared buffer that stays valid only until the next slot() call
    // reloads it. That is why a set's slots are copied into set before parsing.
    auto slot = [&](std::size_t s) -> const std::uint8_t* {
        const std::size_t ci = s / perCluster;
        if (ci < loadedFirst || ci >= loadedFirst + loadedCount) {
            std::size_t n = 1;
            while (n < maxRun && ci + n < clusters.size() && clusters[ci + n] == clusters[ci + n - 1] + 1) ++n;
            // Zeroed first, so bytes a failed read leaves behind read as type 0 and form no set.
            std::fill(buffer.begin(), buffer.begin() + std::ptrdiff_t(n * clusterSize_), 0);
            view.readAt(clusterOffset(clusters[ci]), buffer.data(), n * clusterSize_);
            loadedFirst = ci;
            loadedCount = n;
        }
        return buffer.data() + (ci - loadedFirst) * clusterSize_ + (s % perCluster) * entry::kSize;
    };
    const std::size_t total = clusters.size() * perCluster;
    std::uint8_t set[kMaxSetSlots * entry::kSize];
    std::unordered_map<std::uint32_t, std::int32_t> dirByCluster;
    std::vector<std::int32_t> nested;
    for (std::size_t s = 0; s < total;) {
        const std::uint8_t type = slot(s)[entry::type];
        // The slot's byte position on disk is the key that keeps one slot from yielding two
        // records.
        const std::uint64_t position = clusterOffset(clusters[s / perCluster]) + (s % perCluster) * entry::kSize;
        // Only the standard scan's root listing may supply the bitmap, and only the first bitmap
        // slot it meets.
        if (type == entry::kTypeBitmap && parent < 0 && !advanced && !haveBitmap()) loadBitmap(slot(s));
        if (type != entry::kTypeFile && type != entry::kTypeDeletedFile) {
            ++s;
            continue;
        }
        if (advanced && !processedPositions_.insert(position).second) {
            // Built before from another position: the rest of this cluster is known.
            s = (s / perCluster + 1) * perCluster;
            continue;
        }
        // Only the slots the set can use are copied, so that reading ahead crosses
        // into the next cluster only for a set that does.
        std::size_t n = 0;
        while (n < kMaxSetSlots && s + n < total) {
            const std::uint8_t* src = slot(s + n);
            if (n >= 2 && src[entry::type] != entry::kTypeName && src[entry::type] != entry::kTypeDeletedName) break;
            std::memcpy(set + n * entry::kSize, src, entry::kSize);
            ++n;
        }
        auto parsed = parseEntrySet(std::span<const std::uint8_t>(set, n * entry::kSize));
        if (!parsed) {
            ++s;
            continue;
        }
        s += parsed->slots;
        placeRecord(std::move(parsed->record), parent, dirByCluster, nested);
    }
    return nested;
}

// Adds one parsed set below parent and reports new folders through nested. Root sets (parent < 0)
// go below index 0, which is made from the first root set. dirByCluster lives for one walkClusters
// call, so duplicate folders are merged only within one listing.
void Fat64Class::placeRecord(ExFatEntryRecord rec, std::int32_t parent,
                             std::unordered_map<std::uint32_t, std::int32_t>& dirByCluster, std::vector<std::int32_t>& nested) {
    if (parent < 0) {
        // The root's sets go below "DUMMY ENTRY", made with the first of them.
        if (records.empty()) {
            ExFatEntryRecord dummy = syntheticRecord(rec, SyntheticKind::Root);
            dummy.parentIndex = 0;
            appendRecord(std::move(dummy));
        }
        parent = 0;
    }
    rec.parentIndex = parent;
    // Everything below a deleted folder is deleted with it, however live its own set looks.
    rec.parentDeleted =
        parent > 0 && (deletedRecord(records[std::size_t(parent)]) || (orphansDeleted_ && parent == orphanIndex_));
    if (!isWalkDirectory(rec.attributes)) {
        appendRecord(std::move(rec));
        return;
    }
    // A first cluster of 0 is never matched, so such folders each get their own record.
    auto seen = rec.firstCluster ? dirByCluster.find(rec.firstCluster) : dirByCluster.end();
    if (seen != dirByCluster.end()) {
        // The same folder listed twice: one record, with the later name.
        records[seen->second].name = rec.name;
        records[seen->second].entryType = rec.entryType;
        return;
    }
    const std::uint32_t fc = rec.firstCluster;
    const std::int32_t idx = appendRecord(std::move(rec));
    if (fc) dirByCluster[fc] = idx;
    nested.push_back(idx);
}

// ---- standard scan ---------------------------------------------------------

void Fat64Class::standardScan() {
    // Order matters. The root walk loads the bitmap and fills visitedClusters_; the orphan sweep
    // needs both to tell free space from listed folders. settleOrigins needs the bitmap and every
    // record before linking builds the tree.
    resetScan();
    // Cleared so checkBootSector takes the geometry from the boot sector instead of an earlier
    // advanced choice.
    geometryOverride_ = false;
    attachView();
    beginTopLevel();
    if (!checkBootSector()) {
        diagnostics.report(messageAt("Selected Drive is not in exFat Format", {}, 0));
        return;
    }
    if (!clusterInRange(bootRootCluster_)) {
        diagnostics.report(messageAt("error...", bootRootCluster_, {}));
        return;
    }
    sink->setStatus("processing file and directory entries...");
    sink->setStatus("Finding Fat64 File And Directory entries recursively....");
    ExFatEntryRecord root;
    root.firstCluster = bootRootCluster_;
    // The root record has no stream slot of its own, so flags are set to make directoryClusters
    // follow the FAT from the boot's root cluster.
    root.streamFlags = stream::kFlagAllocationPossible;  // the root always has a FAT chain
    walkDirectory(directoryClusters(root), -1, false);
    findOrphanDirectories();
    settleOrigins();
    linkRecords();
    sink->setStatus("creating tree Structure...");
    collectTopLevel();
}

// Any mode other than Standard and Advanced is refused.
bool Fat64Class::runScan(ScanMode mode) {
    if (!view.valid()) return false;
    if (mode == ScanMode::Standard) {
        standardScan();
        return true;
    }
    if (mode == ScanMode::Advanced) {
        advancedScan();
        return true;
    }
    return false;
}

// ---- advanced scan ---------------------------------------------------------

std::vector<std::uint64_t> Fat64Class::findFats(int maxCount) {
    // A FAT begins with entry 0 holding the media value and entry 1 holding end of chain, so the
    // first eight bytes of a sector are enough to spot one.
    return findFatStarts(maxCount, [](const ByteReader& r) {
        return r.le32(0) == fat::kMediaEntry && r.le32(fat::kEntrySize) == fat::kEndOfChain;
    });
}

// Looks for 512-byte-aligned spots where eight bytes are all 0xFF, as candidate heap starts. It
// reads the volume in kFinderChunk pieces and stops once more than maxCount are found or a stop is
// asked for.
std::vector<std::uint64_t> Fat64Class::findHeapOffsets(int maxCount) {
    stopFlag = 0;
    heapPositions_.clear();
    if (maxCount <= 0) maxCount = 3;
    std::vector<std::uint8_t> buf;
    try {
        buf.resize(std::size_t(std::min(kFinderChunk, volumeSize_)));
    } catch (const std::bad_alloc&) {
        return heapPositions_;
    }
    for (std::uint64_t start = 0; start < volumeSize_; start += kFinderChunk) {
        if (stopRequested()) break;
        const std::uint64_t len = std::min<std::uint64_t>(kFinderChunk, volumeSize_ - start);
        // Zeroed so a chunk whose read fails holds no bytes from the last one.
        std::fill(buf.begin(), buf.end(), 0);
        view.readAt(start, buf.data(), len);
        const ByteReader r(buf.data(), std::size_t(len));
        for (std::size_t k = 0; k + 8 <= len; k += 512) {
            if (stopFlag.load(std::memory_order_relaxed)) return heapPositions_;
            if (r.le32(k) == 0xFFFFFFFFu && r.le32(k + 4) == 0xFFFFFFFFu) {
                heapPositions_.push_back(start + k);
                if (heapPositions_.size() > std::size_t(maxCount)) return heapPositions_;
            }
        }
    }
    return heapPositions_;
}

// shift counts 512-byte sectors per cluster: 8 gives 128 KiB, 16 gives 32 MiB. geometryOverride_
// keeps a later checkBootSector from replacing it.
void Fat64Class::useGeometry(int shift) {
    geometryOverride_ = true;
    bytesPerSector_ = 512;
    clusterSize_ = 512ull << shift;
    fat_.clear();
}

// Hunts the whole volume for entry sets that acceptEntrySet passes, in windows that are whole
// clusters. Each read has one maximal set of extra bytes, so a set that starts near a window's end
// is judged whole. Positions go to entryPositions_; the first label-like slot with zero reserved
// bytes goes to labelPosition_.
void Fat64Class::scanForEntries() {
    entryPositions_.clear();
    labelPosition_ = 0;
    if (clusterSize_ == 0 || volumeSize_ == 0) return;
    sink->setRange(0, 1000);
    // For 128 KiB clusters the window stays 4 MiB. For 32 MiB clusters, 4 MiB minus its remainder
    // is 0, so one cluster is used.
    const std::uint64_t window = std::max(clusterSize_, kScanWindow - kScanWindow % clusterSize_);
    const std::uint64_t lookahead = kMaxSetSlots * entry::kSize;
    std::vector<std::uint8_t> buf;
    try {
        buf.resize(window + lookahead);
    } catch (const std::bad_alloc&) {
        return;
    }
    std::uint64_t next = 0;  // the next slot to judge
    for (std::uint64_t start = 0; start < volumeSize_; start += window) {
        if (stopRequested()) {
            stopFlag = 0;
            break;
        }
        sink->setPos(std::int64_t(double(start) / double(volumeSize_) * 1000));
        const std::uint64_t len = std::min(window + lookahead, volumeSize_ - start);
        const std::uint64_t end = std::min(window, volumeSize_ - start);
        std::fill(buf.begin(), buf.end(), 0);
        view.readAt(start, buf.data(), len);
        // A set accepted near the end of the last window may run past it; next makes this window
        // resume after that set, not inside it.
        std::uint64_t o = next > start ? next - start : 0;
        while (o < end) {
            const std::uint8_t* b = buf.data() + o;
            if (b[entry::type] == entry::kTypeLabel) {
                // The first label-like slot stands for the root's start.
                bool zeros = true;
                for (std::size_t i = label::reserved; i < entry::kSize; ++i) zeros = zeros && b[i] == 0;
                if (zeros && labelPosition_ == 0) labelPosition_ = start + o;
            } else if (b[entry::type] == entry::kTypeFile || b[entry::type] == entry::kTypeDeletedFile) {
                const std::size_t n = acceptEntrySet(std::span<const std::uint8_t>(b, std::size_t(len - o)));
                if (n) {
                    entryPositions_.push_back(start + o);
                    // Status is updated at the 1st, 257th, 513th … find, so the page is not
                    // flooded.
                    if ((entryPositions_.size() & 255) == 1)
                        sink->setStatus(strprintf("found Entry %d ", int(entryPositions_.size())));
                    o += n * entry::kSize;
                    continue;
                }
            }
            o += entry::kSize;
        }
        next = start + o;
    }
    if (!entryPositions_.empty()) sink->setStatus(strprintf("found Entry %d ", int(entryPositions_.size())));
}

// Builds the advanced tree from the hunted positions with the chosen FAT and heap as geometry.
// records is empty here, so the first set creates "DUMMY ENTRY" at 0 and "ORPHAN ENTRY" at 1. Sets
// within one cluster past the label hang below the root; later ones hang below index 1. With the
// label at 0x200000 and 128 KiB clusters, 0x210000 is root and 0x300000 is orphan.
void Fat64Class::buildFromPositions(std::uint64_t fatPosition, std::uint64_t heapPosition) {
    fatOffset_ = fatPosition;
    dataStart_ = heapPosition;
    fat_.clear();
    bool first = true;
    std::uint8_t buf[2048];
    for (const std::uint64_t p : entryPositions_) {
        // Folders walked below mark their children's positions, so a set already reached through
        // its folder is not added again at top level.
        if (!processedPositions_.insert(p).second) continue;
        // Read from the sector start, so a 2048-byte read always covers the whole set that begins
        // at p.
        const std::uint64_t sector = p - p % 512;
        std::memset(buf, 0, sizeof buf);
        view.readAt(sector, buf, sizeof buf);
        const std::size_t off = std::size_t(p - sector);
        auto parsed = parseEntrySet(std::span<const std::uint8_t>(buf + off, sizeof buf - off));
        if (!parsed) continue;
        ExFatEntryRecord rec = std::move(parsed->record);
        if (first) {
            if (labelPosition_ == 0) labelPosition_ = p;
            orphanThreshold_ = labelPosition_ + clusterSize_;
            ExFatEntryRecord dummy = syntheticRecord(rec, SyntheticKind::Root);
            dummy.parentIndex = 0;
            appendRecord(std::move(dummy));
            ExFatEntryRecord orphan = syntheticRecord(rec, SyntheticKind::OrphanFolder);
            orphan.parentIndex = 0;
            orphanIndex_ = appendRecord(std::move(orphan));
            first = false;
        }
        rec.parentIndex = 0;
        if (p > orphanThreshold_) rec.parentIndex = 1;
        const bool dir = isAdvancedDirectory(rec.attributes);
        const std::int32_t idx = appendRecord(std::move(rec));
        if (dir) walkDirectory(directoryClusters(records[idx]), idx, true);
    }
    settleOrigins();
}

// Judges whether a free cluster reads like a folder listing. From slot 0 on, it must hold sets
// that acceptEntrySet passes, at least one, then nothing but zeros. The first clusters of sub
// folders it names go into folders.
bool Fat64Class::holdsOnlyEntrySets(const std::uint8_t* data, std::vector<std::uint32_t>& folders) const {
    const std::size_t slots = clusterSize_ / entry::kSize;
    std::size_t s = 0;
    int sets = 0;
    while (s < slots && data[s * entry::kSize] != 0) {
        const std::span<const std::uint8_t> rest(data + s * entry::kSize, (slots - s) * entry::kSize);
        // A set that runs on into another cluster is not judged: the cluster is not taken.
        const std::size_t n = acceptEntrySet(rest);
        if (n == 0) return false;
        if (auto parsed = parseEntrySet(rest);
            parsed && isWalkDirectory(parsed->record.attributes) && clusterInRange(parsed->record.firstCluster))
            folders.push_back(parsed->record.firstCluster);
        s += n;
        ++sets;
    }
    if (sets == 0) return false;  // nothing to list: free space is mostly this
    // Behind the last set, only zeros (its first byte is 0, and every byte equals the next).
    const std::size_t rest = (slots - s) * entry::kSize;
    return rest <= 1 || std::memcmp(data + s * entry::kSize, data + s * entry::kSize + 1, rest - 1) == 0;
}

// Needs the bitmap to know which clusters are free. It judges every cluster that is neither
// allocated nor already walked. Those that look like listings are hung below a new "ORPHAN ENTRY".
// orphansDeleted_ makes everything directly below it count as deleted.
void Fat64Class::findOrphanDirectories() {
    if (!haveBitmap() || clusterSize_ < entry::kSize) return;
    sink->setStatus("Looking for folders in free clusters....");
    struct Found {
        std::uint32_t cluster;
        std::vector<std::uint32_t> folders;
    };
    std::vector<Found> found;
    const auto unclaimed = [&](std::uint32_t c) { return !clusterAllocated(c) && !visitedClusters_.count(clusterOffset(c)); };
    sweepClusters(clusterLimit(), kScanWindow, unclaimed, [&](std::uint32_t c, const std::uint8_t* bytes) {
        Found f{c, {}};
        if (holdsOnlyEntrySets(bytes, f.folders)) found.push_back(std::move(f));
    });
    if (found.empty()) return;
    if (records.empty()) {
        ExFatEntryRecord dummy = syntheticRecord(ExFatEntryRecord{}, SyntheticKind::Root);
        appendRecord(std::move(dummy));
    }
    ExFatEntryRecord orphan = syntheticRecord(records[0], SyntheticKind::OrphanFolder);
    orphan.parentIndex = 0;
    orphanIndex_ = appendRecord(std::move(orphan));
    orphansDeleted_ = true;
    // Folders that a found folder names are reached through it; the rest hang below
    // "ORPHAN ENTRY".
    std::unordered_set<std::uint32_t> named;
    for (const Found& f : found) named.insert(f.folders.begin(), f.folders.end());
    // Pass 0 walks only clusters that no other found listing names, so their sub folders are
    // reached through them and marked visited. Pass 1 walks whatever named listings are still
    // unvisited, such as those whose parent's link did not lead to them.
    for (int pass = 0; pass < 2; ++pass) {
        for (const Found& f : found) {
            if (pass == 0 && named.count(f.cluster)) continue;
            if (!visitedClusters_.insert(clusterOffset(f.cluster)).second) continue;
            walkDirectory({f.cluster}, orphanIndex_, false);
        }
    }
}

// Sets where each file's data will come from. Folders, synthetic records and empty files stay
// Recorded. A live chained file is Guessed when the drive is taken as formatted. A deleted file
// whose first cluster is allocated is Overwritten. A deleted chained one otherwise is Guessed. A
// deleted contiguous one stays Recorded.
void Fat64Class::settleOrigins() {
    for (ExFatEntryRecord& r : records) {
        r.origin = DataOrigin::Recorded;
        if (r.synthetic != SyntheticKind::None || isWalkDirectory(r.attributes) || r.validDataLength == 0) continue;
        const bool chained = r.streamFlags == stream::kFlagAllocationPossible;
        if (!deletedRecord(r)) {
            if (chained && driveFormatted) r.origin = DataOrigin::Guessed;
            continue;
        }
        if (haveBitmap() && clusterAllocated(r.firstCluster))
            r.origin = DataOrigin::Overwritten;
        else if (chained)
            r.origin = DataOrigin::Guessed;  // its chain is not trusted: cleared, or another file's now
    }
}

// Entries that do not exist report Recorded.
DataOrigin Fat64Class::dataOrigin(EntryRef ref) const {
    return isEntry(ref) ? records[std::size_t(ref)].origin : DataOrigin::Recorded;
}

// Gathers the choices for the advanced page into fatPositions_ and heapPositions_. When the boot
// sector passed, its heap offset becomes the first heap choice. The entries list is the FAT labels
// followed by the heap labels, and stays empty without a FAT. Cluster shifts offer the boot's own
// shift first, then 8 to 11. advancedFound_ spares advancedScan a second search.
AdvancedCandidates Fat64Class::findAdvanced(int maxFileSystems) {
    advancedFound_ = false;
    AdvancedCandidates found;
    if (!view.valid()) return found;
    fatPositions_.clear();
    heapPositions_.clear();
    attachView();
    checkBootSector();
    const int maxCount = maxFileSystems > 0 ? maxFileSystems : 3;
    sink->setStatus("Finding Fat64 entries....");
    findFats(maxCount);
    findHeapOffsets(maxCount);
    if (bootPassed_) {
        if (heapPositions_.empty())
            heapPositions_.push_back(bootHeapOffset_);
        else
            heapPositions_.front() = bootHeapOffset_;
    }
    for (std::size_t i = 0; i < heapPositions_.size(); ++i)
        found.heapOffsets.push_back(strprintf("HEAP_OFFSET_ENTRY:%d", int(i)));
    // Without a FAT there is nothing to choose: the list stays empty.
    if (!fatPositions_.empty()) {
        for (std::size_t i = 0; i < fatPositions_.size(); ++i) found.entries.push_back(strprintf("FAT64_ENTRY:%d", int(i)));
        found.entries.insert(found.entries.end(), found.heapOffsets.begin(), found.heapOffsets.end());
    }
    if (bootPassed_) found.sectorsPerCluster.push_back(strprintf("%d", bootClusterShift_));
    for (const char* shift : {"8", "9", "10", "11"}) found.sectorsPerCluster.emplace_back(shift);
    advancedFound_ = true;
    sink->setStatus(
        strprintf("Number of FAT64-ENTRY found = %d and Number of HeapOffset-ENTRY found =  %d  . "
                  "Please select the choice from ( Entry and Heap ) Combobox and click Next button to proceed.",
                  int(fatPositions_.size()), int(heapPositions_.size())));
    return found;
}

void Fat64Class::advancedScan() {
    if (!advancedFound_) findAdvanced(0);
    if (!choice_) applyAdvanced(AdvancedChoice{});
    // An index outside the list picks 0, which makes the build below do nothing.
    auto pick = [](const std::vector<std::uint64_t>& v, int i) {
        return i >= 0 && std::size_t(i) < v.size() ? v[std::size_t(i)] : 0;
    };
    const std::uint64_t chosenFat = pick(fatPositions_, choice_->entry);
    const std::uint64_t chosenHeap = pick(heapPositions_, choice_->heapOffset);
    // The shift comes from the user first, then from a boot sector that passed, and 8 (128 KiB)
    // otherwise.
    const int chosenShift = choice_->clusterShift ? *choice_->clusterShift : (bootPassed_ ? bootClusterShift_ : 8);
    stopFlag = 0;
    attachView();
    // Marks the results as built before any early return, so the page shows an empty tree, not a
    // stale one.
    beginTopLevel();
    if (fatPositions_.empty()) return;
    // 512 bytes up to 32 MiB per cluster.
    if (chosenShift < 0 || chosenShift > 16) {
        sink->setStatus(strprintf("cluster shift %d is out of range (0 to 16)", chosenShift));
        return;
    }
    // The geometry is set before resetScan and scanForEntries, since the hunt's windows depend on
    // clusterSize_.
    useGeometry(chosenShift);
    resetScan();
    scanForEntries();
    sink->setStatus("Maintaining TreeStructure for Tree Control");
    // A position of 0 means nothing was picked; entries are still hunted but no tree is built.
    if (chosenFat > 0 && chosenHeap > 0) {
        buildFromPositions(chosenFat, chosenHeap);
        linkRecords();
        collectTopLevel();
    }
}

// ---- the results page's view of the records --------------------------------

bool Fat64Class::isSaveableDirectory(EntryRef ref) const { return isDirectory(ref) && records[std::size_t(ref)].firstChild >= 0; }

// Gives texts for the page. Seconds are dropped and the fields are not range-checked, unlike
// times(). The attribute letters are read-only, hidden, system and archive, from exFAT bits 0x01,
// 0x02, 0x04 and 0x20.
EntryTimeTexts Fat64Class::formatTimes(EntryRef ref) const {
    EntryTimeTexts t;
    if (!isEntry(ref)) return t;
    const auto& r = records[std::size_t(ref)];
    auto text = [](std::uint32_t stamp) {
        DateTimeFields f = stampFields(stamp);
        f.second = 0;
        return formatDateTimeText(f);
    };
    t.created = text(r.createTimestamp);
    t.accessed = text(r.accessTimestamp);
    t.modified = text(r.modifyTimestamp);
    if (r.attributes & 0x01) t.attributes += "-R";
    if (r.attributes & 0x02) t.attributes += "-H";
    if (r.attributes & 0x04) t.attributes += "-S";
    if (r.attributes & 0x20) t.attributes += "-A";
    return t;
}

std::string Fat64Class::formatSize(EntryRef ref) const { return formatSizeText(size(ref)); }

// Any stamp with an impossible field gives no time. Access has no 10 ms field, so 0 is passed.
EntryTimesUtc Fat64Class::times(EntryRef ref) const {
    EntryTimesUtc t;
    if (!isEntry(ref)) return t;
    const auto& r = records[std::size_t(ref)];
    t.created = timestampToUtc(r.createTimestamp, r.create10ms, r.createUtcOffset);
    t.modified = timestampToUtc(r.modifyTimestamp, r.modify10ms, r.modifyUtcOffset);
    t.accessed = timestampToUtc(r.accessTimestamp, 0, r.accessUtcOffset);
    return t;
}

// ---- extraction ------------------------------------------------------------

namespace {
constexpr const char* kOverwrittenMessage = "its clusters belong to a live file now: nothing of it was read";
}

// Only entries that do not exist and Overwritten data are refused. Guessed data is still
// extracted.
std::optional<std::string> Fat64Class::refuseExtract(EntryRef ref) const {
    if (!isEntry(ref) || !view.valid()) return "no such entry";
    // No file at all rather than an empty or a zero-filled one that could pass for it.
    if (records[std::size_t(ref)].origin == DataOrigin::Overwritten) return kOverwrittenMessage;
    return std::nullopt;
}

// Streams validDataLength bytes of the entry into out. An empty file is complete at once.
// Overwritten data and a first cluster outside the volume end without copying; the latter also
// marks the entry corrupt. Otherwise a map of extents is built in one of three ways, and
// copyExtents writes it with zeros where it has nothing.
ReadEntryResult Fat64Class::readEntry(EntryRef ref, ByteSink& out) {
    ReadEntryResult result;
    if (!isEntry(ref) || !view.valid()) {
        result.message = "no such entry";
        return result;
    }
    result.found = true;
    const ExFatEntryRecord r = records[std::size_t(ref)];
    const std::uint64_t target = r.validDataLength;
    if (target == 0) {
        result.complete = true;
        return result;
    }
    if (clusterSize_ == 0) {
        result.message = "no cluster geometry";
        return result;
    }
    if (r.origin == DataOrigin::Overwritten) {
        // A live file's bytes are never handed out as this file's.
        result.message = kOverwrittenMessage;
        return result;
    }
    if (!clusterInRange(r.firstCluster)) {
        corrupt_.mark(ref);
        result.message = strprintf("first cluster %u lies outside the volume", r.firstCluster);
        return result;
    }
    ExtentMap map;
    ExtentCopyOptions options;
    options.size = target;
    options.tail = ExtentKind::Unreadable;
    options.readFailedMessage = "some clusters could not be read and were written as zeros";
    options.unreadableMessage = "clusters that live files hold now were written as zeros";
    options.tailMessage = "the file runs past the end of the volume";
    bool chained = false;
    // A deleted file's FAT entries were freed, so with a bitmap it is guessed from free clusters;
    // mapDeleted handles both layouts.
    if (deletedRecord(r) && haveBitmap() && !driveFormatted) {
        mapDeleted(map, r);
    } else if (r.streamFlags != stream::kFlagAllocationPossible || driveFormatted) {
        // Contiguous: the clusters from the first one on, as far as the volume goes.
        const std::uint64_t available = (clusterLimit() - r.firstCluster) * clusterSize_;
        map.addData(0, clusterOffset(r.firstCluster), std::min(target, available));
    } else {
        chained = true;
        mapChain(map, r.firstCluster, target);
    }
    // For example, with 4 KiB clusters, 10,000 bytes and a chain of one cluster, map.end() is
    // 4096: the entry is marked corrupt and 5904 bytes go out as the tail's zeros.
    if (map.end() < target) {
        // A chain that ends before the file's size leaves the rest as zeros in its place;
        // a run that met the volume's end, or a size larger than the volume, stops there.
        if (chained) {
            corrupt_.mark(ref);
            options.tailMessage = strprintf("the cluster chain ends after %llu of %llu bytes", (unsigned long long)map.end(),
                                            (unsigned long long)target);
        }
        // Contiguous and deleted maps stop at their end. A chained file is cut only when its size
        // exceeds the whole heap.
        if (!chained || target > clusterLimit() * clusterSize_) options.size = map.end();
    }
    result = copyExtents(view, map, options, out);
    if (result.sinkFailed) {
        result.message = "the output took no more data";
    } else if (options.size < target) {
        result.complete = false;
        if (result.message.empty()) result.message = options.tailMessage;
    }
    return result;
}

// Lays out a deleted file from its first cluster upward. Taken clusters are ones a live file holds
// or a walked folder used. A file with exactly flag 1 was chained, so taken clusters are skipped
// and its data packed from the next free ones. Any other flag keeps offsets, with zeros for taken
// clusters. At 4 KiB, 10,000 bytes, and only first+1 taken: chained reads first, first+2, first+3
// (1808 bytes); contiguous reads first, zeros, first+2 (1808).
void Fat64Class::mapDeleted(ExtentMap& map, const ExFatEntryRecord& r) {
    const std::uint64_t target = r.validDataLength;
    const bool contiguous = r.streamFlags != stream::kFlagAllocationPossible;
    std::uint64_t logical = 0;
    for (std::uint64_t c = r.firstCluster; logical < target && c < clusterLimit(); ++c) {
        // A live file's cluster, or one that holds a folder's entries, is none of this file's data.
        const bool taken = clusterAllocated(std::uint32_t(c)) || visitedClusters_.count(clusterOffset(std::uint32_t(c))) != 0;
        if (taken && !contiguous) continue;
        const std::uint64_t n = std::min(clusterSize_, target - logical);
        // A contiguous file keeps its places: what live files hold now is zeros there.
        if (taken)
            map.addUnreadable(logical, n);
        else
            map.addData(logical, clusterOffset(std::uint32_t(c)), n);
        logical += clusterSize_;
    }
}

// Follows the FAT from first, adding one piece per cluster with the last clipped: 10,000 bytes at
// 4 KiB gives 4096, 4096 and 1808 after two lookups. A next value that chainContinues rejects ends
// the map early, and readEntry reports the shortfall.
void Fat64Class::mapChain(ExtentMap& map, std::uint32_t first, std::uint64_t target) {
    lookupCounter_ = 0;
    // A chain that loops runs out of lookups instead of going round for ever.
    const std::uint64_t lookups = target / clusterSize_ + 1;
    std::uint64_t logical = 0;
    for (std::uint32_t c = first;;) {
        map.addData(logical, clusterOffset(c), std::min(clusterSize_, target - logical));
        logical += clusterSize_;
        if (logical >= target || lookupCounter_ >= lookups) return;
        const std::uint32_t v = nextCluster(c);
        if (!chainContinues(v)) return;
        c = v;
    }
}

}  // namespace kelvara
