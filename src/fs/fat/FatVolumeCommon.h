#pragma once
// What Fat16Class (FAT12 and FAT16) and Fat32Class share beyond ClusterVolume: the
// boot-sector geometry, the standard walk of every directory that can be reached from
// the root, the advanced scan that rebuilds a tree from FAT copies and directory slots
// found anywhere on the volume, the list texts and the following of a file's chain.

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "fs/Extents.h"
#include "fs/fat/ClusterVolume.h"
#include "fs/fat/FatDirectory.h"
#include "fs/fat/FatTable.h"
#include "fs/fat/SyntheticEntry.h"
#include "partition/BootSectors.h"

namespace kelvara {

// One file, directory or synthetic entry; linked into a tree by index.
struct FatEntryRecord : ClusterRecord {
    std::uint8_t attributes = 0;
    std::uint8_t createTimeTenths = 0;
    std::uint16_t createTime = 0;
    std::uint16_t createDate = 0;
    std::uint16_t accessDate = 0;
    std::uint16_t firstClusterHigh = 0;
    std::uint16_t writeTime = 0;
    std::uint16_t writeDate = 0;
    std::uint16_t firstClusterLow = 0;
    std::uint32_t fileSize = 0;
    std::uint8_t deleted = 0;  // its own slot, or a folder above it, is deleted
    DataOrigin origin = DataOrigin::Recorded;

    std::uint32_t firstCluster() const { return (std::uint32_t(firstClusterHigh) << 16) | firstClusterLow; }
};

// driveFormatted (set by the advanced choice) means: directories are read from their
// first cluster only and files are read contiguously.
class FatVolumeCommon : public ClusterVolume<FatEntryRecord> {
public:
    bool runScan(ScanMode mode) override;
    // The boot test and the FAT finder; then the choice is stored for runScan(Advanced).
    AdvancedCandidates findAdvanced(int maxFileSystems) override;

    EntryTimeTexts formatTimes(EntryRef ref) const override;
    EntryTimesUtc times(EntryRef ref) const override;
    ReadEntryResult readEntry(EntryRef ref, ByteSink& sink) override;
    // Live files: their chain (Recorded). Deleted files: Guessed from their first cluster
    // on, or Overwritten when the FAT gives that cluster to a live file now. Every file
    // of a volume read without its FAT (formatted again, no FAT found) is Guessed.
    DataOrigin dataOrigin(EntryRef ref) const override;

    // The FAT finder: byte positions (from the volume start) of sectors that begin like
    // a FAT of this class, at most maxCount of them.
    std::vector<std::uint64_t> findFats(int maxCount);
    const std::vector<std::uint64_t>& fatPositions() const { return fatPositions_; }
    // The advanced scan's accepted slot positions (after a mode 2 scan).
    const std::vector<std::uint64_t>& entryPositions() const { return entryPositions_; }
    // Boot-sector test result and its sectors per cluster (advance options choices).
    bool bootPassed() const { return boot_.has_value(); }
    std::uint32_t bootSectorsPerCluster() const { return boot_ ? boot_->sectorsPerCluster : 0; }
    // The cluster-size choices, as the advance options list offers them.
    std::vector<std::string> clusterSizeChoices() const;
    std::uint64_t dataAreaOffset() const { return dataStart_; }

protected:
    explicit FatVolumeCommon(bool fat32) : fat32_(fat32) {}

    bool shownDirectory(const FatEntryRecord& r) const override { return isFatDirectoryAttr(r.attributes); }
    bool deletedRecord(const FatEntryRecord& r) const override { return r.deleted != 0; }
    std::uint64_t dataSize(const FatEntryRecord& r) const override { return r.fileSize; }
    bool linkShowsProgress() const override { return !fat32_; }
    std::optional<std::string> refuseExtract(EntryRef ref) const override;

private:
    struct DirTask {
        std::int32_t dir;
        std::uint32_t cluster;
        int budget;  // further clusters allowed after the first; negative: no limit
        bool root;
        bool deleted = false;  // listed below a deleted folder even when the folder's record is not
    };
    struct DirState {
        std::int32_t parent = 0;
        bool zeroEndsCluster = false;
        bool deletedContext = false;
        bool root = false;
        FatLongNameRun lfn;
        std::unordered_map<std::uint32_t, std::int32_t> byCluster;
    };

    bool runStandard();
    bool runAdvanced();
    void attach();
    std::uint64_t listedVolumeSize() const;
    std::optional<FatBootInfo> readBoot();
    void resetScan();
    void appendSynthetic(SyntheticKind kind, std::int32_t parent);

    std::optional<std::uint32_t> nextCluster(std::uint32_t c);
    // Whether the FAT is followed at all (not on a volume formatted again, nor without one).
    bool usesFat() const { return fat_.configured() && !driveFormatted; }
    // A cluster the FAT gives to a live file (or marks bad): never part of a deleted
    // file's or folder's guessed clusters.
    bool clusterTaken(std::uint32_t c) { return usesFat() && fat_.entry(c) != 0; }
    // A deleted file's guessed clusters: its first one and the clusters after it that
    // are free and hold no folder, until its size is mapped or the volume ends.
    void mapGuessedClusters(ExtentMap& map, std::uint32_t first, std::uint64_t size);
    // A deleted folder goes on in the next free clusters for as long as each one was full
    // and the next one holds directory slots.
    void followDeletedDirectory(std::uint32_t last, bool full, DirState& st);
    // Free clusters of the standard scan that hold directory slots no walk reached: their
    // entries go below "ORPHAN ENTRY", deleted.
    void findOrphanDirectories();
    // Where each record's data map comes from, once the tree is known.
    void settleOrigins();
    bool validCluster(std::uint32_t c) const { return c >= 2 && c < clusterLimit_; }
    bool clusterInVolume(std::uint32_t c) const;
    // A file's clusters from `first` on, by its chain (or one after the other), until its
    // size is mapped or the chain ends or loops.
    void mapClusterChain(ExtentMap& map, std::uint32_t first, std::uint64_t size, bool contiguous);

    void walkArea(std::uint64_t offset, std::uint64_t size, std::int32_t parent);
    void walkDirectory(const DirTask& task);
    void drainQueues();
    // Handles the slots of one cluster (or of the fixed root area).
    void parseSlots(const std::uint8_t* data, std::size_t size, std::uint64_t position, DirState& st);
    void addEntry(const FatShortSlot& slot, std::string name, bool deleted, DirState& st);

    void scanForEntries();
    void chooseDataStart();
    void buildFromPositions();
    void processPosition(std::uint64_t p, bool directoriesOnly);

    std::uint32_t chosenSectorsPerCluster() const;

    bool fat32_;
    std::optional<FatBootInfo> boot_;
    std::uint32_t clusterLimit_ = 0;               // one past the highest cluster number
    std::uint64_t rootOffset_ = 0, rootSize_ = 0;  // FAT12/16 fixed root area
    std::uint32_t rootCluster_ = 2;                // FAT32

    bool advanced_ = false;
    int nestedBudget_ = -1;
    std::unordered_set<std::uint32_t> visitedClusters_;
    // One read window for every directory walk: allocating and zeroing 1 MiB per
    // directory made a volume of 100,000 small directories crawl.
    std::vector<std::uint8_t> dirWindow_;
    std::deque<DirTask> liveQueue_, deletedQueue_;

    // Advanced state: what the finders found and the choice made from it.
    bool found_ = false;
    std::uint32_t chosenSpc_ = 0;
    std::vector<std::uint64_t> entryPositions_;
    std::vector<std::uint64_t> dotVotePositions_;  // '.' slots at sector starts
    std::vector<std::uint32_t> dotVoteClusters_;
    std::optional<std::uint64_t> rootHint_;
    std::uint64_t orphanThreshold_ = 0;
    // Window over the volume for the position pass.
    std::vector<std::uint8_t> window_;
    std::uint64_t windowStart_ = 0;
    bool windowValid_ = false;
    const std::uint8_t* windowAt(std::uint64_t position, std::size_t need);
};

}  // namespace kelvara
