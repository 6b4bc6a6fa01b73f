#pragma once
// Partition discovery: the partition tables of a drive (MBR with its extended chain, or
// GPT), and the search of a whole drive for boot sectors. Each found volume becomes a
// VolumeRecord; status texts and progress go to the sink.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/ProgressSink.h"
#include "device/ReadSource.h"
#include "partition/VolumeRecord.h"

namespace kelvara {

class Partition {
public:
    explicit Partition(ProgressSink& sink = nullProgressSink()) : sink_(&sink) {}

    // Reads the partition tables (GPT when gptFormat, else MBR and extended chain).
    void scanPartitionTables(const ReadSource& reader);
    // Searches the reader from startSector to the end for boot structures.
    void searchPartitions(const ReadSource& reader);

    // Records found so far, in the order found.
    std::vector<VolumeRecord> records;
    // Called for each record as it is appended (the page shows it as a new row).
    std::function<void(const VolumeRecord&)> onRecord;

    bool gptFormat = false;
    std::atomic<std::uint8_t> stopRequested{0};
    bool skipVolumeSize = true;
    std::int64_t startSector = 0;
    std::int64_t endSector = 0;

    // What a volume's first sectors say it holds ("NTFS", "FAT12", "FAT16", "FAT32",
    // "FAT64", "HFS+", "extX"; empty when they say nothing) and its size.
    struct Detected {
        std::string fileSystem;
        std::uint64_t sizeBytes = 0;
        bool fatLike = false;  // FAT or exFAT: listed only when above 0 MB
    };
    static Detected classifyContents(const ReadSource& reader, std::uint64_t firstSector, bool* bootReadOk = nullptr);

private:
    // Whether a record of this kind at this start is already in the list.
    bool apmWalk(const ReadSource& reader, const std::uint8_t* lba01);
    bool listBareVolume(const ReadSource& reader, const std::uint8_t* mbr);
    bool isListed(std::uint64_t start, const std::string& fs) const;
    void append(VolumeRecord record);
    void status(const std::string& text) { sink_->setStatus(text); }
    void mbrWalk(const ReadSource& reader, const std::uint8_t* mbr);
    void gptWalk(const ReadSource& reader, const std::uint8_t* lba01);
    std::uint64_t searchWindow(const ReadSource& reader, const std::uint8_t* window, std::uint64_t windowStart,
                               std::uint64_t valid, std::uint64_t total);
    std::string classifyMbrEntry(const ReadSource& reader, std::uint8_t type, std::uint64_t firstSector, bool primary);

    ProgressSink* sink_;
    int counter_ = 0;
    int ntfsCounter_ = 1;
    std::uint64_t totalSectors_ = 0;  // of the source; 0 when it cannot tell
};

}  // namespace kelvara
