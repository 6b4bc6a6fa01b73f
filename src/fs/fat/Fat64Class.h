#pragma once
// The exFAT parser: boot sector, root directory, a walk through every directory it can
// reach (deleted entry sets included), one flat record list linked into a tree, and the
// top level the results page shows. The advanced mode does not trust the boot
// sector: it finds FAT copies and heap offsets, scans the whole volume for plausible
// entry sets and rebuilds the tree from them under "DUMMY ENTRY" and "ORPHAN ENTRY".

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "fs/Extents.h"
#include "fs/fat/ClusterVolume.h"
#include "fs/fat/ExFatLayout.h"
#include "fs/fat/SyntheticEntry.h"

namespace kelvara {

// One file entry set (or a synthetic entry), as the walks found it.
struct ExFatEntryRecord : ClusterRecord {
    std::uint8_t entryType = 0;  // 0x85, or 0x05 for a deleted set
    std::uint16_t attributes = 0;
    std::uint32_t createTimestamp = 0;
    std::uint32_t modifyTimestamp = 0;
    std::uint32_t accessTimestamp = 0;
    std::uint8_t create10ms = 0;
    std::uint8_t modify10ms = 0;
    std::uint8_t createUtcOffset = 0;
    std::uint8_t modifyUtcOffset = 0;
    std::uint8_t accessUtcOffset = 0;
    std::uint8_t streamType = 0;  // 0xC0 or 0x40 (0 when the set had no stream entry)
    std::uint8_t streamFlags = 0;
    std::uint8_t nameLength = 0;
    std::uint64_t validDataLength = 0;
    std::uint32_t firstCluster = 0;
    std::uint64_t dataLength = 0;
    bool parentDeleted = false;  // a folder above it is deleted
    DataOrigin origin = DataOrigin::Recorded;
};

namespace exfat {
// What the parser allows itself; the on-disk layout is in ExFatLayout.h.
constexpr std::size_t kMaxNameEntries = 32;                 // 1024-byte gathering buffer / 32
constexpr std::uint64_t kMaxDirectoryBytes = 256ull << 20;  // the format's own limit
constexpr std::uint64_t kFinderChunk = 10ull << 20;

// A parsed entry set: the record's fields and how many slots the set took.
struct ParsedSet {
    ExFatEntryRecord record;
    std::size_t slots = 0;
};
// Parses the entry set whose file entry is slots[0] (32-byte slots, in disk order).
// Nothing when slots[0] is no file entry.
std::optional<ParsedSet> parseEntrySet(std::span<const std::uint8_t> slots);

// The advanced scan's judgement of the slots at the start of `slots`: the number of
// slots of an accepted entry set, or 0.
std::size_t acceptEntrySet(std::span<const std::uint8_t> slots);

// Whether an attribute value makes a folder: in the walks (0x14 included), at the top
// level and for Save (0x14 not), and for a position of the advanced scan (low byte).
bool isWalkDirectory(std::uint16_t attributes);
bool isShownDirectory(std::uint16_t attributes);
bool isAdvancedDirectory(std::uint16_t attributes);

// A packed timestamp, its 10 ms increment and its UTC-offset byte as true UTC; nothing
// when the date is no calendar date.
std::optional<platform::UtcTime> timestampToUtc(std::uint32_t stamp, std::uint8_t tenMs, std::uint8_t utcOffset);
}  // namespace exfat

class Fat64Class : public ClusterVolume<ExFatEntryRecord> {
public:
    FsKind kind() const override { return FsKind::ExFat; }
    bool runScan(ScanMode mode) override;
    // The boot test and both finders (FAT copies, heap offsets); entries lists the FAT
    // copies and then the heap offsets, as the advance options page has always shown
    // them, and heapOffsets the heap offsets alone. The choice is stored for
    // runScan(Advanced).
    AdvancedCandidates findAdvanced(int maxFileSystems) override;

    EntryTimeTexts formatTimes(EntryRef ref) const override;
    std::string formatSize(EntryRef ref) const override;
    EntryTimesUtc times(EntryRef ref) const override;
    ReadEntryResult readEntry(EntryRef ref, ByteSink& sink) override;
    bool isSaveableDirectory(EntryRef ref) const override;
    // Live files and deleted contiguous ones: Recorded. Deleted files on a FAT chain:
    // Guessed. Deleted files whose first cluster the allocation bitmap gives to a live
    // file now: Overwritten.
    DataOrigin dataOrigin(EntryRef ref) const override;

    const std::vector<ExFatEntryRecord>& entries() const { return records; }

    // Steps of the scans, public for the advance options page and the tests.
    // Takes the volume's size from its record (or the view); false without a view.
    bool attachView();
    bool checkBootSector();
    std::vector<std::uint64_t> findFats(int maxCount);
    std::vector<std::uint64_t> findHeapOffsets(int maxCount);
    void useGeometry(int shift);
    void scanForEntries();
    void buildFromPositions(std::uint64_t fatPosition, std::uint64_t heapPosition);
    std::uint32_t nextCluster(std::uint32_t cluster);

    // Results of the boot test and the finders.
    bool bootPassed() const { return bootPassed_; }
    // The boot sector was read from the backup boot region (the main one failed its checksum).
    bool usedBackupBoot() const { return usedBackupBoot_; }
    int bootClusterShift() const { return bootClusterShift_; }
    std::uint64_t bootHeapOffset() const { return bootHeapOffset_; }
    const std::vector<std::uint64_t>& foundFats() const { return fatPositions_; }
    const std::vector<std::uint64_t>& foundHeaps() const { return heapPositions_; }
    const std::vector<std::uint64_t>& foundEntries() const { return entryPositions_; }
    std::uint64_t heapOffset() const { return dataStart_; }

    // driveFormatted (set by the advanced choice): every FAT lookup ends the chain;
    // files and folders are taken as contiguous.

protected:
    bool shownDirectory(const ExFatEntryRecord& r) const override { return exfat::isShownDirectory(r.attributes); }
    bool deletedRecord(const ExFatEntryRecord& r) const override {
        return (r.entryType == exfat::entry::kTypeDeletedFile || r.parentDeleted) && r.synthetic == SyntheticKind::None;
    }
    std::uint64_t dataSize(const ExFatEntryRecord& r) const override { return r.validDataLength; }
    EntryRef rootData() const override { return 0; }
    std::optional<std::string> refuseExtract(EntryRef ref) const override;  // "ROOT" of an exFAT volume has always carried 0

private:
    void standardScan();
    void advancedScan();
    void resetScan();
    bool clusterInRange(std::uint32_t c) const { return c >= 2 && c < clusterLimit(); }
    std::uint64_t clusterLimit() const { return clusterSize_ ? volumeSize_ / clusterSize_ : 0; }
    bool chainContinues(std::uint32_t v) const { return fat_.isCluster(v); }
    // The clusters of a directory, each not yet visited (a visited first cluster gives
    // none; a visited later one ends the list).
    std::vector<std::uint32_t> directoryClusters(const ExFatEntryRecord& dir);
    // Walks the directory clusters, appending records with parent `parent`; nested
    // directories are walked in turn.
    void walkDirectory(std::vector<std::uint32_t> clusters, std::int32_t parent, bool advanced);
    // One directory's clusters: appends the records of its entry sets and returns the
    // folders among them, to be walked in turn. buffer holds one cluster.
    std::vector<std::int32_t> walkClusters(const std::vector<std::uint32_t>& clusters, std::int32_t parent, bool advanced,
                                           std::vector<std::uint8_t>& buffer);
    // Files one parsed set below `parent` (below the root when negative); a folder listed
    // twice in one directory stays one record.
    void placeRecord(ExFatEntryRecord rec, std::int32_t parent, std::unordered_map<std::uint32_t, std::int32_t>& dirByCluster,
                     std::vector<std::int32_t>& nested);
    // A chained file's clusters until `target` bytes are mapped or the chain ends.
    void mapChain(ExtentMap& map, std::uint32_t first, std::uint64_t target);
    // A deleted file's data: contiguous from its first cluster (its clusters that live
    // files hold now are unreadable: zeros in their place) or, on a FAT chain, guessed
    // from its first cluster on through the free clusters after it.
    void mapDeleted(ExtentMap& map, const ExFatEntryRecord& r);

    // The allocation bitmap the root names (standard scan): which clusters live files
    // and folders hold.
    void loadBitmap(const std::uint8_t* entrySlot);
    bool clusterAllocated(std::uint32_t c) const {
        const std::uint64_t bit = std::uint64_t(c) - 2;
        return c >= 2 && bit / 8 < bitmap_.size() && (bitmap_[bit / 8] >> (bit % 8)) & 1;
    }
    bool haveBitmap() const { return !bitmap_.empty(); }
    // The clusters of a deleted folder that no live file holds: contiguous, or guessed
    // through the free clusters after its first one.
    std::vector<std::uint32_t> deletedDirectoryClusters(const ExFatEntryRecord& dir, std::uint64_t maxClusters);
    void settleOrigins();
    // Free clusters (by the bitmap) that hold entry sets no walk reached: a folder whose
    // own entry set is gone. Their sets go below "ORPHAN ENTRY", deleted (standard scan).
    void findOrphanDirectories();
    // Whether a cluster holds entry sets and nothing else: sets the advanced scan would
    // accept, then unused slots, all zero. The first clusters of the folders among the
    // sets go into `folders`.
    bool holdsOnlyEntrySets(const std::uint8_t* data, std::vector<std::uint32_t>& folders) const;
    // Entries below "ORPHAN ENTRY" are deleted: their folder was (standard scan).
    bool orphansDeleted_ = false;
    std::uint64_t volumeSizeFromRecord() const;

    std::unordered_set<std::uint64_t> visitedClusters_;  // by byte offset
    std::vector<std::uint8_t> bitmap_;
    std::vector<std::uint64_t> heapPositions_, entryPositions_;
    std::uint64_t labelPosition_ = 0;
    std::uint64_t orphanThreshold_ = 0;
    std::uint64_t lookupCounter_ = 0;

    bool bootPassed_ = false;
    bool usedBackupBoot_ = false;
    bool bootRegionSoundAt(std::uint64_t at) const;
    int bootClusterShift_ = 0;
    std::uint64_t bootHeapOffset_ = 0;
    std::uint64_t bootFatOffset_ = 0;
    std::uint32_t bootRootCluster_ = 0;
    std::uint64_t bytesPerSector_ = 512;
    std::uint64_t fatOffset_ = 0;
    bool geometryOverride_ = false;

    // Whether the finders ran (findAdvanced); runScan(Advanced) uses what they found
    // and choice_.
    bool advancedFound_ = false;
};

}  // namespace kelvara
