#pragma once
// What the FAT family (FAT12/16/32 and exFAT) shares: the cluster geometry and the
// allocation table, the FAT finder of the advanced mode, the flat record table with its
// tree links, and the top level and list accessors the results page uses. Each parser supplies its directory-slot parsing and
// its own rules through the hooks below; Record is that parser's record type, a
// ClusterRecord with the parser's own fields.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "common/ByteReader.h"
#include "fs/VolumeParser.h"
#include "fs/fat/EntryMarks.h"
#include "fs/fat/FatTable.h"
#include "fs/fat/SyntheticEntry.h"

namespace kelvara {

// What every record of the family has: its name (UTF-8) and its place in the tree.
struct ClusterRecord {
    std::string name;
    std::int32_t parentIndex = 0;
    std::int32_t selfIndex = 0;
    std::int32_t firstChild = -1;
    std::int32_t nextSibling = -1;
    SyntheticKind synthetic = SyntheticKind::None;
};

template <class Record>
class ClusterVolume : public VolumeParser {
public:
    // The records in discovery order; index 0 is "DUMMY ENTRY", the volume's root.
    std::vector<Record> records;
    // Set by the advanced choice: the volume was formatted again, so FAT chains are not
    // trusted and data is taken as contiguous.
    bool driveFormatted = false;

    TopLevel topLevel() const override;
    bool isEntry(EntryRef ref) const override { return ref >= 0 && std::uint64_t(ref) < records.size(); }
    bool isDirectory(EntryRef ref) const override { return isEntry(ref) && shownDirectory(at(ref)); }
    bool isDeleted(EntryRef ref) const override { return isEntry(ref) && deletedRecord(at(ref)); }
    // A file whose data the FAT could not lead to when it was read.
    bool isCorrupt(EntryRef ref) const override { return isEntry(ref) && corrupt_.has(ref); }
    // Below "ORPHAN ENTRY" (advanced scan).
    bool isOrphan(EntryRef ref) const override;
    bool hasChildren(EntryRef ref) const override { return isEntry(ref) && at(ref).firstChild >= 0; }
    EntryRef firstChild(EntryRef ref) const override;
    EntryRef nextSibling(EntryRef ref) const override;
    std::string name(EntryRef ref) const override { return isEntry(ref) ? at(ref).name : std::string(); }
    void setName(EntryRef ref, const std::string& text) override {
        if (isEntry(ref)) records[std::size_t(ref)].name = text;
    }
    std::uint64_t size(EntryRef ref) const override { return isEntry(ref) ? dataSize(at(ref)) : 0; }
    std::string formatSize(EntryRef ref) const override;
    ExtractResult extractEntry(EntryRef ref, const std::string& outputFolder) override;
    // Stores the advance options choice for runScan(Advanced).
    void applyAdvanced(const AdvancedChoice& choice) override {
        choice_ = choice;
        driveFormatted = choice.driveFormatted;
    }
    EntryRef volumeRoot() const override { return records.empty() ? kNoEntry : 0; }

    std::uint64_t clusterSize() const { return clusterSize_; }

    // Links the flat record list into a tree by parentIndex, in record order.
    void linkRecords();
    // The records directly below the root, for topLevel().
    void collectTopLevel();

protected:
    // The parser's own rules.
    virtual bool shownDirectory(const Record& r) const = 0;
    virtual bool deletedRecord(const Record& r) const = 0;
    virtual std::uint64_t dataSize(const Record& r) const = 0;
    // The data word "ROOT" carries on the results page.
    virtual EntryRef rootData() const { return kNoEntry; }
    // Whether linking moves the progress bar.
    virtual bool linkShowsProgress() const { return false; }
    // Why ref cannot be extracted, or nothing when it can.
    virtual std::optional<std::string> refuseExtract(EntryRef ref) const = 0;

    const Record& at(EntryRef ref) const { return records[std::size_t(ref)]; }
    std::int32_t appendRecord(Record r);
    // Before a scan: no records, no orphan folder, no marks, no position taken.
    void resetRecords() {
        records.clear();
        orphanIndex_ = -1;
        corrupt_.clear();
        processedPositions_.clear();
    }
    void beginTopLevel() {
        built_ = true;
        topRefs_.clear();
    }
    std::uint64_t clusterOffset(std::uint32_t c) const { return dataStart_ + std::uint64_t(c - 2) * clusterSize_; }

    // Reads the clusters 2 .. limit - 1 that unclaimed accepts, runs of them a window of
    // about windowBytes at a time, and hands each to visit with its bytes (zeros where
    // unreadable). Ends early, clearing the stop, when a stop is asked for. False when
    // no window could be had.
    bool sweepClusters(std::uint64_t limit, std::uint64_t windowBytes, const std::function<bool(std::uint32_t)>& unclaimed,
                       const std::function<void(std::uint32_t, const std::uint8_t*)>& visit);

    // The FAT finder: byte positions of 512-byte sectors whose first eight bytes `match`
    // says begin a FAT, at most maxCount (3 when none is given), into fatPositions_.
    // chunkStatus, when set, is told the start of every chunk read.
    std::vector<std::uint64_t>& findFatStarts(int maxCount, const std::function<bool(const ByteReader&)>& match,
                                              const std::function<void(std::uint64_t)>& chunkStatus = {});

    std::uint64_t volumeSize_ = 0;
    std::uint64_t clusterSize_ = 0;
    std::uint64_t dataStart_ = 0;  // cluster 2 (the exFAT cluster heap)
    FatTable fat_;
    std::vector<std::uint64_t> fatPositions_;
    std::optional<AdvancedChoice> choice_;
    // Slot positions a scan has made records from, so that no slot yields two.
    std::unordered_set<std::uint64_t> processedPositions_;

    // What the last scan leaves for the results page.
    bool built_ = false;
    std::vector<EntryRef> topRefs_;
    std::int32_t orphanIndex_ = -1;  // "ORPHAN ENTRY", when the advanced scan made one
    EntryMarks corrupt_;
};

}  // namespace kelvara
