/*
 * Builds the record tree of a FAT12, FAT16 or FAT32 volume and copies files out of it, in two
 * modes. The standard scan reads the boot sector, derives the FAT, root and data positions, walks
 * the root (a fixed area, or a cluster chain on FAT32) and every folder queued from it, live
 * before deleted, then looks for folder clusters left in free space. The advanced scan sweeps the
 * whole volume for slot-shaped bytes and "." entries, votes on where the data area starts, uses a
 * FAT found by its signature, and builds the tree from the root and then from each found position.
 * Both share parseSlots and addEntry, the visited-cluster and processed-position sets, and
 * settleOrigins, which tells readEntry whether a file's clusters are its recorded chain, a guess
 * or overwritten.
 */
#include "fs/fat/FatVolumeCommon.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>

#include "common/Text.h"
#include "fs/ExtentCopy.h"

namespace kelvara {

namespace {

constexpr std::uint64_t kReadWindow = 1 << 20;  // directory and file runs
constexpr std::uint64_t kScanWindow = 4 << 20;  // advanced entry scan

// The entry's long name when the run before it belongs to it, else its 8.3 name; a
// deleted long-name run makes the entry deleted.
std::string entryName(const FatShortSlot& s, const FatLongNameRun& lfn, bool& deleted) {
    // A run belongs to this entry only when its checksum says so; a deleted entry lost
    // the first byte the checksum covers.
    if (lfn.empty() || (!deleted && lfn.checksum() != fatShortNameChecksum(s.name))) return fatShortName(s);
    // A deleted run in front of a live short slot makes the entry deleted; deleted is never turned
    // back to false here.
    deleted = deleted || lfn.deleted();
    return lfn.name();
}

}  // namespace

// ---------------------------------------------------------------- wiring

void FatVolumeCommon::attach() { volumeSize_ = listedVolumeSize(); }

std::uint64_t FatVolumeCommon::listedVolumeSize() const {
    std::uint64_t size = listedSizeBytes(volume.VOLUME_SIZE);
    // Never beyond what the source holds after the volume's start.
    if (size == 0 || size > view.size()) size = view.size();
    return size;
}

std::optional<FatBootInfo> FatVolumeCommon::readBoot() {
    std::uint8_t sector[512] = {};
    // Only the first 512 bytes are read, whatever the sector size.
    if (!view.read(0, sector, sizeof sector)) return std::nullopt;
    auto info = parseFatBootSector(ByteReader(sector, sizeof sector), 255);
    if (!info) return std::nullopt;
    // A boot sector of the other family (FAT32 versus FAT12/16) is refused, so each volume accepts
    // only its own.
    if ((info->kind == FatKind::FAT32) != fat32_) return std::nullopt;
    // The FAT32 root directory's first cluster is the 32-bit value at byte 44.
    if (fat32_) rootCluster_ = ByteReader(sector, sizeof sector).le32(44);
    return info;
}

void FatVolumeCommon::resetScan() {
    resetRecords();
    visitedClusters_.clear();
    liveQueue_.clear();
    deletedQueue_.clear();
    windowValid_ = false;
}

void FatVolumeCommon::appendSynthetic(SyntheticKind kind, std::int32_t parent) {
    FatEntryRecord r;
    // Synthetic records carry the directory attribute so they list as folders; they have no
    // cluster.
    r.attributes = kFatAttrDirectory;
    r.name = syntheticName(kind);
    r.synthetic = kind;
    r.parentIndex = parent;
    appendRecord(std::move(r));
}

bool FatVolumeCommon::runScan(ScanMode mode) {
    if (!view.valid()) return false;
    if (mode == ScanMode::Standard) return runStandard();
    if (mode == ScanMode::Advanced) return runAdvanced();
    return false;
}

// ---------------------------------------------------------------- standard scan

bool FatVolumeCommon::runStandard() {
    // With advanced_ false, clusterInVolume skips the volume-size test and parseSlots skips
    // position deduplication.
    advanced_ = false;
    attach();
    beginTopLevel();
    boot_ = readBoot();
    if (!boot_) {
        Diagnostic d;
        d.text = fat32_ ? "Selected Drive is not in Fat32 Format" : "Selected Drive is not in Fat16 Format";
        d.severity = Severity::Info;
        d.byteOffset = 0;  // the boot sector
        diagnostics.report(std::move(d));
        // The scan still counts as done, with only this diagnostic to show.
        return true;
    }
    const FatBootInfo& b = *boot_;
    // Example: 512-byte sectors, 8 per cluster give clusterSize_ 4096; 32 reserved sectors and 2
    // FATs of 1000 sectors put the FAT at 16384 and the root at (32 + 2000) x 512 = 1,040,384.
    clusterSize_ = std::uint64_t(b.bytesPerSector) * b.sectorsPerCluster;
    const std::uint64_t fatOffset = std::uint64_t(b.reservedSectors) * b.bytesPerSector;
    const std::uint64_t fatBytes = std::uint64_t(b.sectorsPerFat) * b.bytesPerSector;
    rootOffset_ = (b.reservedSectors + std::uint64_t(b.fatCount) * b.sectorsPerFat) * b.bytesPerSector;
    // FAT32 keeps its root in clusters, so the fixed area is empty; 512 FAT16 root entries take
    // 16384 bytes, 32 sectors, placing dataStart_ 16384 past rootOffset_.
    rootSize_ = fat32_ ? 0 : std::uint64_t(b.rootEntries) * 32;
    const std::uint64_t rootSectors = (rootSize_ + b.bytesPerSector - 1) / b.bytesPerSector;
    dataStart_ = rootOffset_ + rootSectors * b.bytesPerSector;
    const FatWidth width = b.kind == FatKind::FAT12   ? FatWidth::Fat12
                           : b.kind == FatKind::FAT16 ? FatWidth::Fat16
                                                      : FatWidth::Fat32;
    // Cluster numbers stay below 0x0FFFFFF7, the FAT32 bad mark, so no number handled can be a bad
    // or end value.
    clusterLimit_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(b.clusterCount + 2, 0x0FFFFFF7));
    fat_.configure(&view, fatOffset, fatBytes, width, clusterLimit_);

    sink->setStatus(fat32_ ? "Finding Fat32 File And Directory entries recursively...."
                           : "Finding Fat16 File And Directory entries recursively....");
    resetScan();
    // The root record takes index 0, which the root walk then uses as parent.
    appendSynthetic(SyntheticKind::Root, 0);
    // A budget of -1 lets FAT chains be followed to their end.
    nestedBudget_ = -1;
    if (fat32_) {
        walkDirectory({0, rootCluster_, -1, true});
    } else {
        walkArea(rootOffset_, rootSize_, 0);
    }
    // Folders queued by the root walk are walked only now, one queue entry at a time.
    drainQueues();
    // Run after the tree walk so clusters read as known folders are not taken for orphans, and
    // before settleOrigins, which needs the final visited set.
    findOrphanDirectories();
    settleOrigins();

    sink->setStatus("maintaining tree Structure in vector...");
    linkRecords();
    sink->setStatus("Creating Tree Structure....");
    collectTopLevel();
    sink->setStatus("Tree Structure Created.");
    if (!fat32_) {
        sink->setRange(0, 100);
        sink->setPos(100);
    }
    return true;
}

std::optional<std::uint32_t> FatVolumeCommon::nextCluster(std::uint32_t c) {
    // With no table in use, as when driveFormatted is set, no cluster has a successor.
    if (driveFormatted || !fat_.configured()) return std::nullopt;
    return fat_.next(c);
}

bool FatVolumeCommon::clusterInVolume(std::uint32_t c) const {
    if (!validCluster(c)) return false;
    // Standard mode trusts the boot sector's cluster count; advanced mode also requires the whole
    // cluster to lie inside the volume, its count being derived from a chosen size.
    if (!advanced_ || volumeSize_ == 0) return true;
    return clusterOffset(c) + clusterSize_ <= volumeSize_;
}

void FatVolumeCommon::walkArea(std::uint64_t offset, std::uint64_t size, std::int32_t parent) {
    // At most 65536 slots (2 MiB) of a fixed root area are read.
    size = std::min<std::uint64_t>(size, 65536ull * 32);
    if (size == 0) return;
    std::vector<std::uint8_t> buf(static_cast<std::size_t>(size), 0);
    view.readAt(offset, buf.data(), size);
    DirState st;
    st.parent = parent;
    st.root = true;
    parseSlots(buf.data(), buf.size(), offset, st);
}

void FatVolumeCommon::walkDirectory(const DirTask& task) {
    const std::uint32_t first = task.cluster;
    const bool deletedDir = task.deleted || (task.dir >= 0 && records[task.dir].deleted);
    // Each cluster is walked once per scan, which stops a second reference and any cycle of
    // folders.
    if (!clusterInVolume(first) || visitedClusters_.count(first)) return;
    // A deleted folder's clusters belong to nobody: a first cluster the FAT gives to a
    // live file holds that file's data now.
    if (deletedDir && clusterTaken(first)) return;
    visitedClusters_.insert(first);
    DirState st;
    st.parent = task.dir;
    st.root = task.root;
    // In FAT32 subfolder clusters a zero slot ends that cluster's parsing; root areas go on past
    // zero slots.
    st.zeroEndsCluster = fat32_ && !task.root;
    st.deletedContext = deletedDir;

    // The window is at least one cluster and kReadWindow, allocated once and reused by every walk.
    const auto windowSize = static_cast<std::size_t>(std::max<std::uint64_t>(clusterSize_, kReadWindow));
    if (dirWindow_.size() != windowSize) dirWindow_.assign(windowSize, 0);
    std::vector<std::uint8_t>& buf = dirWindow_;
    // Zeroed first, so a failed read leaves empty slots rather than stale ones.
    std::fill(buf.begin(), buf.begin() + clusterSize_, 0);
    view.readAt(clusterOffset(first), buf.data(), clusterSize_);
    // A subdirectory starts with its "." entry; anything else is not (or no longer) one.
    if (!task.root && buf[0] != '.') return;
    parseSlots(buf.data(), clusterSize_, clusterOffset(first), st);
    if (deletedDir && usesFat()) {
        // Its chain was cleared or now belongs to others: never followed.
        bool full = true;
        // A first cluster with no zero slot may continue; any zero first byte means the listing
        // ended inside it.
        for (std::uint64_t off = 0; off < clusterSize_ && full; off += kFatSlotSize) full = buf[off] != 0;
        followDeletedDirectory(first, full, st);
        return;
    }

    // The rest of the chain, read in contiguous runs.
    std::uint32_t last = first;
    int further = 0;
    // The budget counts clusters beyond the first: with budget 2, at most the first and two more
    // are read.
    while (task.budget < 0 || further < task.budget) {
        auto v = nextCluster(last);
        // A cluster already visited ends the chain, so a looping FAT cannot spin.
        if (!v || !clusterInVolume(*v) || !visitedClusters_.insert(*v).second) break;
        const std::uint32_t runStart = *v;
        std::uint64_t runLen = 1;
        ++further;
        last = runStart;
        // Consecutive chain members are gathered into one read while they fit in the window: chain
        // 7, 8, 9, 12 reads 7-9 at once, then 12.
        while ((runLen + 1) * clusterSize_ <= buf.size() && (task.budget < 0 || further < task.budget)) {
            auto w = nextCluster(last);
            if (!w || *w != last + 1 || !clusterInVolume(*w) || visitedClusters_.count(*w)) break;
            visitedClusters_.insert(*w);
            last = *w;
            ++runLen;
            ++further;
        }
        const std::uint64_t bytes = runLen * clusterSize_;
        std::fill(buf.begin(), buf.begin() + bytes, 0);
        view.readAt(clusterOffset(runStart), buf.data(), bytes);
        for (std::uint64_t i = 0; i < runLen; ++i)
            parseSlots(buf.data() + i * clusterSize_, clusterSize_, clusterOffset(runStart) + i * clusterSize_, st);
    }
}

void FatVolumeCommon::followDeletedDirectory(std::uint32_t last, bool full, DirState& st) {
    // The slots of a folder fill at most 2 MiB; a guess that has to skip more than a few
    // thousand taken clusters to go on is no guess any more.
    constexpr std::uint32_t kMaxSkip = 4096;
    // Example: 4096-byte clusters allow 2 MiB / 4096 = 512 clusters; clusters of 2 MiB or more
    // give 1, so nothing past the first is tried.
    const std::uint64_t maxClusters = std::max<std::uint64_t>(1, 65536 * kFatSlotSize / clusterSize_);
    std::vector<std::uint8_t>& buf = dirWindow_;
    // Stops once a cluster held an empty slot, since the listing ended there.
    for (std::uint64_t n = 1; full && n < maxClusters; ++n) {
        std::uint32_t c = last + 1;
        // Steps to the next cluster the FAT marks free, skipping up to kMaxSkip taken ones; if the
        // limit is reached, the test below ends the walk.
        for (std::uint32_t skipped = 0; c < clusterLimit_ && clusterTaken(c) && skipped < kMaxSkip; ++skipped) ++c;
        if (!clusterInVolume(c) || clusterTaken(c) || visitedClusters_.count(c)) return;
        std::fill(buf.begin(), buf.begin() + clusterSize_, 0);
        view.readAt(clusterOffset(c), buf.data(), clusterSize_);
        const FatDirClusterJudgement j = judgeFatDirectoryCluster(buf.data(), clusterSize_, c, clusterLimit_);
        // Only a continuation is taken; a cluster starting with "." begins another folder.
        if (j.kind != FatDirCluster::Continuation) return;
        visitedClusters_.insert(c);
        parseSlots(buf.data(), clusterSize_, clusterOffset(c), st);
        full = j.full;
        last = c;
    }
}

void FatVolumeCommon::findOrphanDirectories() {
    if (!usesFat() || clusterSize_ == 0) return;
    sink->setStatus("Looking for folders in free clusters....");
    struct Found {
        std::uint32_t cluster;
        FatDirClusterJudgement judgement;
    };
    std::vector<Found> found;
    // Only clusters in no chain and not yet read as a folder are swept.
    const auto unclaimed = [&](std::uint32_t c) { return !clusterTaken(c) && !visitedClusters_.count(c); };
    sweepClusters(clusterLimit_, kReadWindow, unclaimed, [&](std::uint32_t c, const std::uint8_t* bytes) {
        const FatDirClusterJudgement j = judgeFatDirectoryCluster(bytes, clusterSize_, c, clusterLimit_);
        if (j.kind != FatDirCluster::None) found.push_back({c, j});
    });
    if (found.empty()) return;
    orphanIndex_ = static_cast<std::int32_t>(records.size());
    appendSynthetic(SyntheticKind::OrphanFolder, 0);
    std::unordered_set<std::uint32_t> firsts;
    for (const Found& f : found)
        if (f.judgement.kind == FatDirCluster::First) firsts.insert(f.cluster);
    // Folders whose parent folder was found too are reached through it; the rest (and
    // whatever a cycle of ".." left) hang below "ORPHAN ENTRY".
    for (int pass = 0; pass < 2; ++pass) {
        for (const Found& f : found) {
            // Pass 0 skips folders whose ".." names another found first cluster, expecting them to
            // be reached through it; pass 1 queues the rest, and walkDirectory drops those already
            // visited.
            if (f.judgement.kind != FatDirCluster::First || (pass == 0 && firsts.count(f.judgement.parent))) continue;
            // Queued as a deleted, non-root folder below the orphan folder with no budget limit.
            deletedQueue_.push_back({orphanIndex_, f.cluster, -1, false, true});
            drainQueues();
        }
    }
    for (const Found& f : found) {
        // Continuations no found folder's walk consumed are read on their own below the orphan
        // folder; a failed insert means one already was.
        if (f.judgement.kind != FatDirCluster::Continuation || !visitedClusters_.insert(f.cluster).second) continue;
        std::vector<std::uint8_t>& slots = dirWindow_;
        std::fill(slots.begin(), slots.begin() + clusterSize_, 0);
        view.readAt(clusterOffset(f.cluster), slots.data(), clusterSize_);
        DirState st;
        st.parent = orphanIndex_;
        st.deletedContext = true;
        parseSlots(slots.data(), clusterSize_, clusterOffset(f.cluster), st);
        followDeletedDirectory(f.cluster, f.judgement.full, st);
        drainQueues();
    }
}

void FatVolumeCommon::settleOrigins() {
    for (FatEntryRecord& r : records) {
        // Every record starts as Recorded; only folders, deleted files or files without a table
        // may change.
        r.origin = DataOrigin::Recorded;
        if (r.synthetic != SyntheticKind::None) continue;
        const std::uint32_t first = r.firstCluster();
        if (isFatDirectoryAttr(r.attributes)) {
            // A deleted folder whose first cluster a live chain now holds is marked overwritten.
            if (r.deleted && validCluster(first) && clusterTaken(first)) r.origin = DataOrigin::Overwritten;
            continue;
        }
        // Empty files and files without a valid first cluster keep Recorded.
        if (r.fileSize == 0 || !validCluster(first)) continue;
        // Without a table every file's run is a guess; with one, a deleted file is overwritten
        // when its first cluster is taken or was read as a folder, else guessed.
        if (!usesFat())
            r.origin = DataOrigin::Guessed;
        else if (r.deleted)
            r.origin = clusterTaken(first) || visitedClusters_.count(first) ? DataOrigin::Overwritten : DataOrigin::Guessed;
    }
}

void FatVolumeCommon::drainQueues() {
    // Live directories first, so that a deleted directory whose first cluster now
    // belongs to a live one cannot claim it.
    while (!liveQueue_.empty() || !deletedQueue_.empty()) {
        std::deque<DirTask>& q = liveQueue_.empty() ? deletedQueue_ : liveQueue_;
        const DirTask t = q.front();
        q.pop_front();
        walkDirectory(t);
    }
}

void FatVolumeCommon::parseSlots(const std::uint8_t* data, std::size_t size, std::uint64_t position, DirState& st) {
    for (std::size_t off = 0; off + kFatSlotSize <= size; off += kFatSlotSize) {
        const ByteReader slot(data + off, kFatSlotSize);
        const std::uint8_t b0 = data[off];
        const std::uint8_t attr = data[off + 11];
        const std::uint64_t pos = position + off;
        if (advanced_) {
            // An attribute byte of 0xCD ends the whole buffer in advanced mode.
            if (attr == 0xCD) return;  // filler, not a directory
            // In advanced mode each position is taken once across the scan ("." and zero slots
            // exempt), and the pending run is dropped since it cannot belong to the next slot.
            if (b0 != 0 && b0 != '.' && !processedPositions_.insert(pos).second) {
                st.lfn.reset();  // this part of the tree was built before
                continue;
            }
        }
        if (b0 == 0) {
            st.lfn.reset();
            // Zero slots also break a long-name run, whether parsing goes on or not.
            if (st.zeroEndsCluster) return;
            continue;
        }
        if (isFatLongNameSlot(attr)) {
            // A live slot marked as the last of its name starts a run: slots before it
            // were left by a renamed or deleted entry and belong to no entry.
            if (st.lfn.full() || (b0 != kFatDeletedMark && (b0 & 0x40) != 0)) st.lfn.reset();
            // A full run restarts with this slot instead of growing past kMaxSlots.
            st.lfn.add(slot);
            continue;
        }
        const FatShortSlot s = parseFatShortSlot(slot);
        // Dot entries and labels make no record and end any run before them.
        if (s.isDotEntry() || isFatVolumeLabel(attr)) {
            st.lfn.reset();
            continue;
        }
        // Deletion can come from the short slot itself or, inside entryName, from its long-name
        // run.
        bool deleted = s.deleted();
        std::string name = entryName(s, st.lfn, deleted);
        st.lfn.reset();
        addEntry(s, std::move(name), deleted, st);
    }
}

void FatVolumeCommon::addEntry(const FatShortSlot& s, std::string name, bool deleted, DirState& st) {
    const bool dir = isFatDirectoryAttr(s.attributes);
    const std::uint32_t cl = s.firstCluster();
    // Only folders with a valid cluster are merged, and only within this DirState's directory,
    // since byCluster belongs to it.
    if (dir && validCluster(cl)) {
        auto it = st.byCluster.find(cl);
        if (it != st.byCluster.end()) {
            // Two entries of one directory for the same folder: one record, named by the
            // later entry unless that one is deleted and the earlier is not.
            FatEntryRecord& earlier = records[it->second];
            // Example: earlier live, later deleted: the earlier keeps its name and state; earlier
            // deleted, later live: the later name and live state win.
            if (!deleted || earlier.deleted) {
                earlier.name = std::move(name);
                earlier.deleted = deleted ? 1 : 0;
            }
            return;
        }
    }
    // Everything below a deleted folder is deleted with it, however live its own slot looks.
    deleted = deleted || st.deletedContext;
    FatEntryRecord r;
    r.attributes = s.attributes;
    r.createTimeTenths = s.createTimeTenths;
    r.createTime = s.createTime;
    r.createDate = s.createDate;
    r.accessDate = s.accessDate;
    r.firstClusterHigh = s.firstClusterHigh;
    r.writeTime = s.writeTime;
    r.writeDate = s.writeDate;
    r.firstClusterLow = s.firstClusterLow;
    r.fileSize = s.fileSize;
    r.deleted = deleted ? 1 : 0;
    r.name = std::move(name);
    r.parentIndex = st.parent;
    // selfIndex equals the record's position in records, which the queued task uses as parent.
    r.selfIndex = static_cast<std::int32_t>(records.size());
    records.push_back(std::move(r));
    if (dir && validCluster(cl)) {
        st.byCluster.emplace(cl, records.back().selfIndex);
        // The task carries nestedBudget_; deleted folders go to the deleted queue, walked only
        // after every live one.
        const DirTask t{records.back().selfIndex, cl, nestedBudget_, false, deleted || st.deletedContext};
        (deleted ? deletedQueue_ : liveQueue_).push_back(t);
    }
}

// ---------------------------------------------------------------- interface

EntryTimeTexts FatVolumeCommon::formatTimes(EntryRef ref) const {
    if (!isEntry(ref)) return {};
    const FatEntryRecord& r = records[ref];
    return {fatDateTimeText(r.createDate, r.createTime), fatDateText(r.accessDate), fatDateTimeText(r.writeDate, r.writeTime),
            fatAttributeText(r.attributes)};
}

EntryTimesUtc FatVolumeCommon::times(EntryRef ref) const {
    if (!isEntry(ref)) return {};
    const FatEntryRecord& r = records[ref];
    // Access stamps hold a date only; time 0 stands for midnight.
    return {fatStampToUtc(r.createDate, r.createTime, r.createTimeTenths), fatStampToUtc(r.accessDate, 0),
            fatStampToUtc(r.writeDate, r.writeTime)};
}

// ---------------------------------------------------------------- extraction

namespace {
constexpr const char* kOverwrittenMessage = "its clusters belong to a live file now: nothing of it was read";
}

std::optional<std::string> FatVolumeCommon::refuseExtract(EntryRef ref) const {
    if (!isEntry(ref) || isDirectory(ref) || records[ref].synthetic != SyntheticKind::None) return "not a file";
    // No file at all rather than an empty or a zero-filled one that could pass for it.
    if (records[ref].origin == DataOrigin::Overwritten) return kOverwrittenMessage;
    return std::nullopt;
}

DataOrigin FatVolumeCommon::dataOrigin(EntryRef ref) const { return isEntry(ref) ? records[ref].origin : DataOrigin::Recorded; }

ReadEntryResult FatVolumeCommon::readEntry(EntryRef ref, ByteSink& out) {
    ReadEntryResult result;
    if (!isEntry(ref) || isDirectory(ref) || records[ref].synthetic != SyntheticKind::None) {
        result.message = "not a file";
        return result;
    }
    result.found = true;
    const FatEntryRecord rec = records[ref];
    // A zero-size file is complete with nothing written, whatever its cluster.
    if (rec.fileSize == 0) {
        result.complete = true;
        return result;
    }
    const std::uint32_t first = rec.firstCluster();
    if (!clusterInVolume(first) || clusterSize_ == 0) {
        if (clusterSize_ != 0) corrupt_.mark(ref);  // no geometry is no fault of the entry
        result.message = "the entry names no cluster of the volume";
        return result;
    }

    if (rec.origin == DataOrigin::Overwritten) {
        // A live file's bytes are never handed out as this file's.
        result.message = kOverwrittenMessage;
        return result;
    }
    // Without a FAT every file is taken as contiguous; a deleted file's chain was cleared
    // or belongs to others now, so its clusters are guessed.
    const bool contiguous = !usesFat();
    // Guessing applies only where a table exists and the entry is deleted; a live file follows its
    // chain.
    const bool guessed = !contiguous && rec.deleted;
    ExtentMap map;
    if (guessed)
        mapGuessedClusters(map, first, rec.fileSize);
    else
        mapClusterChain(map, first, rec.fileSize, contiguous);
    ExtentCopyOptions options;
    options.size = rec.fileSize;
    options.tail = ExtentKind::Unreadable;
    options.readFailedMessage = options.unreadableMessage = "unreadable clusters were written as zeros";
    // map.end() is the logical length the extents cover.
    const std::uint64_t mapped = std::min<std::uint64_t>(map.end(), rec.fileSize);
    if (mapped < rec.fileSize) {
        options.tailMessage =
            strprintf("the cluster chain ends after %llu of %u bytes", static_cast<unsigned long long>(mapped), rec.fileSize);
        // The FAT's own chain broke or looped before the file's size: the rest is zeros
        // in its place. A contiguous or guessed run only met the volume's end, and a size
        // larger than the whole volume stands for nothing: the copy stops there.
        if (!contiguous && !guessed) corrupt_.mark(ref);
        // clusterLimit_ - 2 data clusters: a limit of 1002 with 4096-byte clusters gives 4,096,000
        // bytes.
        const std::uint64_t capacity = std::uint64_t(clusterLimit_ - 2) * clusterSize_;
        // With the shorter size the copy stops at mapped and the result is incomplete; otherwise
        // the missing tail is written as unreadable zeros up to the recorded size.
        if (contiguous || guessed || rec.fileSize > capacity) options.size = mapped;
    }
    result = copyExtents(view, map, options, out);
    if (result.sinkFailed) {
        result.message = "the output took no more data";
    } else if (options.size < rec.fileSize) {
        result.complete = false;
        if (result.message.empty()) result.message = options.tailMessage;
    }
    return result;
}

void FatVolumeCommon::mapGuessedClusters(ExtentMap& map, std::uint32_t first, std::uint64_t size) {
    std::uint64_t logical = 0;
    // Example: size 10000, 4096-byte clusters, first 50 and cluster 51 taken: maps 50, 52 and 53,
    // the last with 1808 bytes.
    for (std::uint32_t c = first; logical < size && c < clusterLimit_; ++c) {
        // A live file's cluster, or one that holds a folder's slots, is none of this file's data.
        if (!clusterInVolume(c) || clusterTaken(c) || visitedClusters_.count(c)) continue;
        map.addData(logical, clusterOffset(c), std::min(clusterSize_, size - logical));
        logical += clusterSize_;
    }
}

void FatVolumeCommon::mapClusterChain(ExtentMap& map, std::uint32_t first, std::uint64_t size, bool contiguous) {
    // Runs of clusters taken so far (start -> end, exclusive), to tell a loop.
    std::map<std::uint32_t, std::uint32_t> runs;
    std::uint32_t highest = 0;
    auto seen = [&](std::uint32_t c) {
        // No closed run reaches above highest, so a larger cluster cannot lie in one.
        if (runs.empty() || c > highest) return false;
        // upper_bound finds the first run starting after c; the run before it is the only one that
        // can hold c.
        auto it = runs.upper_bound(c);
        if (it == runs.begin()) return false;
        --it;
        return c < it->second;
    };
    std::uint64_t logical = 0;
    std::uint32_t cur = first, runStart = first;
    while (true) {
        // The last cluster is mapped only with the bytes still needed.
        map.addData(logical, clusterOffset(cur), std::min(clusterSize_, size - logical));
        logical += clusterSize_;
        if (logical >= size) return;
        std::optional<std::uint32_t> v;
        if (contiguous) {
            if (cur + 1 < clusterLimit_) v = cur + 1;
        } else {
            v = fat_.next(cur);
        }
        if (!v || !clusterInVolume(*v)) return;
        // The open run [runStart, cur] is not in runs yet, so it is tested directly; chain 10, 11,
        // 12, 20 stores run 10-13, and a later 11 ends the map as a loop.
        if ((*v >= runStart && *v <= cur) || seen(*v)) return;  // a loop
        // Only a jump closes a run, so a contiguous chain adds no map entry.
        if (*v != cur + 1) {
            runs[runStart] = cur + 1;
            highest = std::max(highest, cur);
            runStart = *v;
        }
        cur = *v;
    }
}

// ---------------------------------------------------------------- advanced scan

std::vector<std::string> FatVolumeCommon::clusterSizeChoices() const {
    std::vector<std::string> list;
    // The boot sector's value is offered first when nonzero and even; the fixed list may repeat
    // it.
    if (boot_ && boot_->sectorsPerCluster != 0 && boot_->sectorsPerCluster % 2 == 0)
        list.push_back(std::to_string(boot_->sectorsPerCluster));
    const char* const* rest;
    static const char* const fat16List[] = {"4", "8", "16", "2", "32", "64", "128", nullptr};
    static const char* const fat32List[] = {"2", "4", "16", "32", "64", "8", nullptr};
    rest = fat32_ ? fat32List : fat16List;
    for (; *rest; ++rest) list.emplace_back(*rest);
    return list;
}

std::vector<std::uint64_t> FatVolumeCommon::findFats(int maxCount) {
    // FAT12 begins with three bytes only (media, 0xFF, 0xFF); it is looked for where the
    // volume is small enough to be FAT12 or its boot sector says so.
    const bool maybeFat12 = !fat32_ && (boot_ ? boot_->kind == FatKind::FAT12 : volumeSize_ <= (32ull << 20));
    // Media bytes are 0xF0 or 0xF8 and up.
    auto media = [](std::uint8_t m) { return m == 0xF0 || m >= 0xF8; };
    auto match = [&](const ByteReader& s) {
        if (fat32_) {
            const std::uint32_t e0 = s.le32(0) & 0x0FFFFFFF, e1 = s.le32(4) & 0x0FFFFFFF;
            // FAT32 entry 0 is the media byte with the upper bits set, and entry 1 the end mark
            // 0x0FFFFFFF after masking.
            return (e0 & 0x0FFFFF00) == 0x0FFFFF00 && media(std::uint8_t(e0)) && e1 == 0x0FFFFFFF;
        }
        // FAT12/16 start with the media byte, 0xFF, 0xFF; FAT16's second entry adds a fourth 0xFF,
        // required unless FAT12 is possible.
        return media(s.u8(0)) && s.u8(1) == 0xFF && s.u8(2) == 0xFF && (maybeFat12 || s.u8(3) == 0xFF);
    };
    // Progress text is given only for FAT32; an empty function is passed otherwise.
    std::function<void(std::uint64_t)> status;
    if (fat32_)
        status = [&](std::uint64_t start) {
            sink->setStatus(
                strprintf("Parsing Disk Currently at position %f of the disk of size %f", double(start), double(volumeSize_)));
        };
    return findFatStarts(maxCount, match, status);
}

AdvancedCandidates FatVolumeCommon::findAdvanced(int maxFileSystems) {
    AdvancedCandidates found;
    if (!view.valid()) return found;
    attach();
    boot_ = readBoot();
    if (!fat32_) sink->setStatus("Finding Fat entries....");
    findFats(maxFileSystems);
    // Each found table start becomes one choice string, numbered by its index.
    for (std::size_t i = 0; i < fatPositions_.size(); ++i)
        found.entries.push_back(strprintf(fat32_ ? "FAT32_ENTRY:%zu" : "FAT_ENTRY:%zu", i));
    found.sectorsPerCluster = clusterSizeChoices();
    if (fatPositions_.empty())
        sink->setStatus(fat32_ ? "NO FAT  FAT32-ENTRY found .." : "Number of FAT-ENTRY found = 0 .");
    else
        sink->setStatus(strprintf(
            fat32_
                ? "Number of FAT32-ENTRY found = %zu . Please select the choice from combo box and click Next button to proceed."
                : "Number of FAT-ENTRY found = %zu . Please select the choice from combo box and click Next button to proceed.",
            fatPositions_.size()));
    // Lets runAdvanced skip a second search.
    found_ = true;
    return found;
}

std::uint32_t FatVolumeCommon::chosenSectorsPerCluster() const {
    const std::optional<std::int64_t> spc = choice_ ? choice_->sectorsPerCluster : std::nullopt;
    // A chosen value from 1 to 256 wins, then the boot sector's, then the first list entry.
    if (spc && *spc > 0 && *spc <= 256) return static_cast<std::uint32_t>(*spc);
    if (boot_) return boot_->sectorsPerCluster;
    return static_cast<std::uint32_t>(std::atoi(clusterSizeChoices().front().c_str()));
}

bool FatVolumeCommon::runAdvanced() {
    // Without a prior search or choice, the defaults are used.
    if (!found_) findAdvanced(0);
    if (!choice_) applyAdvanced(AdvancedChoice{});
    const int chosenEntry = choice_->entry;
    chosenSpc_ = chosenSectorsPerCluster();
    stopFlag = 0;
    attach();
    beginTopLevel();
    advanced_ = true;
    // The advanced scan takes sectors as 512 bytes.
    clusterSize_ = 512ull * std::max<std::uint32_t>(1, chosenSpc_);
    const std::uint64_t count = volumeSize_ / clusterSize_;
    clusterLimit_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(count + 2, 0x0FFFFFF7));
    FatWidth width = FatWidth::Fat32;
    if (!fat32_) {
        // Without a boot sector, fewer than 4085 clusters means FAT12.
        const bool fat12 = boot_ ? boot_->kind == FatKind::FAT12 : count < 4085;
        width = fat12 ? FatWidth::Fat12 : FatWidth::Fat16;
    }
    fat_.clear();
    if (!fatPositions_.empty()) {
        std::uint64_t pos = 0;
        // An out-of-range chosen entry falls back to the first table on FAT12/16, while FAT32
        // keeps offset 0.
        if (chosenEntry >= 0 && static_cast<std::size_t>(chosenEntry) < fatPositions_.size())
            pos = fatPositions_[chosenEntry];
        else if (!fat32_)
            pos = fatPositions_.front();
        // The table size comes from the derived cluster count, not from a boot sector.
        fat_.configure(&view, pos, FatTable::tableBytes(width, clusterLimit_), width, clusterLimit_);
    }
    resetScan();
    scanForEntries();
    // Needs the dot votes gathered by scanForEntries, and sets the rootOffset_ and rootSize_ that
    // buildFromPositions walks.
    chooseDataStart();
    sink->setStatus("Maintaining directory Structure in AdvanceScanning");
    buildFromPositions();
    sink->setStatus(fat32_ ? "Maintaining TreeStructure for Tree Control" : "Maintaining Tree Structure for Tree Control");
    linkRecords();
    collectTopLevel();
    return true;
}

void FatVolumeCommon::scanForEntries() {
    entryPositions_.clear();
    dotVotePositions_.clear();
    dotVoteClusters_.clear();
    rootHint_.reset();
    const std::uint64_t count = volumeSize_ / clusterSize_;
    sink->setRange(0, fat32_ ? 1000 : 100000);
    std::vector<std::uint8_t> buf(static_cast<std::size_t>(std::min(kScanWindow, volumeSize_)));
    for (std::uint64_t start = 0; start < volumeSize_; start += kScanWindow) {
        // A stop request ends the sweep early; what was found so far is still used.
        if (stopRequested()) {
            stopFlag = 0;
            break;
        }
        if (fat32_) {
            sink->setPos(static_cast<std::int64_t>(double(start) / double(volumeSize_) * 1000));
        } else {
            sink->setStatus(strprintf("currently at sector %lld of %lld", static_cast<long long>(start / 512),
                                      static_cast<long long>(volumeSize_ / 512)));
            sink->setPos(static_cast<std::int64_t>(double(start) / double(volumeSize_) * 100000));
        }
        const std::uint64_t n = std::min<std::uint64_t>(kScanWindow, volumeSize_ - start);
        std::fill(buf.begin(), buf.end(), 0);
        view.readAt(start, buf.data(), n);
        for (std::uint64_t off = 0; off + kFatSlotSize <= n; off += kFatSlotSize) {
            const std::uint8_t* p = buf.data() + off;
            if (p[0] == 0) continue;
            const ByteReader slot(p, kFatSlotSize);
            const std::uint64_t pos = start + off;
            // A "." slot at a sector start with a folder attribute is a vote, not an entry; the
            // blank second byte rules out "..".
            if (p[0] == '.' && p[1] == ' ' && (pos % 512) == 0 && isFatDirectoryAttr(p[11])) {
                // The "." entry of a directory names its own first cluster: it places the
                // data area for this cluster size.
                const std::uint32_t c = (std::uint32_t(slot.le16(20)) << 16) | slot.le16(26);
                // At most 100000 votes are kept.
                if (c >= 2 && dotVotePositions_.size() < 100000) {
                    dotVotePositions_.push_back(pos);
                    dotVoteClusters_.push_back(c);
                }
                continue;
            }
            const FatSlotKind kind = fat32_ ? judgeFat32Slot(slot, count) : judgeFat16Slot(slot, count);
            // Only the first root-like slot is remembered.
            if (fat32_ && !rootHint_ && looksLikeFat32RootSlot(slot)) rootHint_ = pos;
            if (kind == FatSlotKind::None) continue;
            entryPositions_.push_back(pos);
            if (fat32_ && (entryPositions_.size() & 255) == 0)
                sink->setStatus(strprintf("found file or directory =  %zu ", entryPositions_.size()));
        }
    }
    sink->setPos(fat32_ ? 1000 : 100000);
}

void FatVolumeCommon::chooseDataStart() {
    std::map<std::uint64_t, int> votes;
    for (std::size_t i = 0; i < dotVotePositions_.size(); ++i) {
        // Data start = slot position minus (cluster - 2) x clusterSize: "." at 1,064,960 naming
        // cluster 5 with 4096-byte clusters votes for 1,052,672; a start before byte 0 casts no
        // vote.
        const std::uint64_t back = std::uint64_t(dotVoteClusters_[i] - 2) * clusterSize_;
        if (back <= dotVotePositions_[i]) ++votes[dotVotePositions_[i] - back];
    }
    std::uint64_t best = 0;
    int bestVotes = 0;
    for (const auto& [at, n] : votes)
        if (n > bestVotes) best = at, bestVotes = n;

    std::optional<std::uint64_t> bootData;
    // The boot layout counts only when it agrees with 512-byte sectors and the chosen cluster
    // size.
    if (boot_ && boot_->bytesPerSector == 512 && boot_->sectorsPerCluster == chosenSpc_) {
        const FatBootInfo& b = *boot_;
        const std::uint64_t root = (b.reservedSectors + std::uint64_t(b.fatCount) * b.sectorsPerFat) * 512;
        bootData = root + (fat32_ ? 0 : (std::uint64_t(b.rootEntries) * 32 + 511) / 512 * 512);
    }
    // Two agreeing votes outweigh the boot sector; a single vote counts only without it.
    if (bestVotes >= 2 || (bestVotes == 1 && !bootData)) {
        dataStart_ = best;
    } else if (bootData) {
        dataStart_ = *bootData;
    } else if (fat32_) {
        // FAT32 falls back to the root-hint slot, else one slot before the first found entry, else
        // 0.
        dataStart_ = rootHint_ ? *rootHint_
                               : (!entryPositions_.empty() && entryPositions_.front() >= 32 ? entryPositions_.front() - 32 : 0);
    } else {
        // The fixed layout a wiped FAT16 volume most often had: two FATs after four
        // reserved sectors, then 512 root entries.
        const std::uint64_t g = FatTable::tableBytes(FatWidth::Fat16, volumeSize_ / clusterSize_);
        dataStart_ = 2 * (g + (512 - g % 512) + 2048) + 16384;
    }
    // Without a boot sector a FAT16 root is taken as 512 entries, 16384 bytes, ending at
    // dataStart_.
    rootSize_ = fat32_ ? 0 : (boot_ ? (std::uint64_t(boot_->rootEntries) * 32 + 511) / 512 * 512 : 16384);
    rootOffset_ = dataStart_ >= rootSize_ ? dataStart_ - rootSize_ : 0;
    // On FAT32 the threshold lies one cluster past dataStart_.
    orphanThreshold_ = fat32_ ? dataStart_ + clusterSize_ : dataStart_;
}

const std::uint8_t* FatVolumeCommon::windowAt(std::uint64_t position, std::size_t need) {
    constexpr std::uint64_t kWindow = 64 * 1024;
    if (!windowValid_ || position < windowStart_ || position + need > windowStart_ + window_.size()) {
        // The 64 KiB window starts at the slot's sector, so a run spanning the old window's end is
        // reread whole.
        windowStart_ = position / 512 * 512;
        window_.assign(static_cast<std::size_t>(kWindow), 0);
        view.readAt(windowStart_, window_.data(), kWindow);
        windowValid_ = true;
    }
    if (position + need > windowStart_ + window_.size()) return nullptr;
    return window_.data() + (position - windowStart_);
}

void FatVolumeCommon::buildFromPositions() {
    appendSynthetic(SyntheticKind::Root, 0);
    orphanIndex_ = static_cast<std::int32_t>(records.size());
    appendSynthetic(SyntheticKind::OrphanFolder, 0);
    // Advanced mode limits chain walking: 20 clusters past the first on FAT32, 2 on FAT12/16.
    nestedBudget_ = fat32_ ? 20 : 2;
    // The root first: everything reachable from it gets its real place.
    if (fat32_) {
        // Without a boot sector cluster 2 is taken as the FAT32 root.
        const std::uint32_t root = boot_ && validCluster(rootCluster_) ? rootCluster_ : 2;
        walkDirectory({0, root, nestedBudget_, true});
    } else {
        walkArea(rootOffset_, rootSize_, 0);
    }
    drainQueues();
    // Then what the scan found elsewhere: folders before files, so that a folder's
    // entries are read through the folder and not taken for orphans.
    for (std::uint64_t p : entryPositions_) processPosition(p, true);
    for (std::uint64_t p : entryPositions_) processPosition(p, false);
    settleOrigins();
}

void FatVolumeCommon::processPosition(std::uint64_t p, bool directoriesOnly) {
    if (processedPositions_.count(p)) return;
    // Enough bytes for kMaxSlots long-name slots plus the short slot.
    const std::uint8_t* slot = windowAt(p, kFatSlotSize * (FatLongNameRun::kMaxSlots + 1));
    if (!slot) return;
    DirState st;
    // Positions at or past orphanThreshold_ go below record 1, earlier ones below record 0.
    st.parent = p >= orphanThreshold_ ? 1 : 0;
    // A long-name run goes with the short entry after it.
    int run = 0;
    while (run < FatLongNameRun::kMaxSlots && isFatLongNameSlot(slot[run * kFatSlotSize + 11])) ++run;
    const std::uint8_t* shortSlot = slot + run * kFatSlotSize;
    const std::uint64_t shortPos = p + std::uint64_t(run) * kFatSlotSize;
    // An empty slot, a dot folder, a 21st long-name slot, a label or an already taken short slot
    // adds nothing.
    if (shortSlot[0] == 0 || (shortSlot[0] == '.' && isFatDirectoryAttr(shortSlot[11])) || isFatLongNameSlot(shortSlot[11]) ||
        isFatVolumeLabel(shortSlot[11]) || processedPositions_.count(shortPos))
        return;
    const FatShortSlot s = parseFatShortSlot(ByteReader(shortSlot, kFatSlotSize));
    const bool dir = isFatDirectoryAttr(s.attributes);
    if (directoriesOnly && !dir) return;
    // The run and short slot are marked taken, so later folder walks in parseSlots skip them.
    for (int i = 0; i <= run; ++i) processedPositions_.insert(p + std::uint64_t(i) * kFatSlotSize);
    for (int i = 0; i < run; ++i) st.lfn.add(ByteReader(slot + i * kFatSlotSize, kFatSlotSize));
    bool deleted = s.deleted();
    std::string name = entryName(s, st.lfn, deleted);
    const int savedBudget = nestedBudget_;
    // The entry's own folder is walked with a budget one below the root walk's; restored after,
    // since addEntry copies nestedBudget_ into the queued task.
    nestedBudget_ = fat32_ ? 19 : 1;
    addEntry(s, std::move(name), deleted, st);
    nestedBudget_ = savedBudget;
    // Walks the queued folder at once, so its contents are placed before later positions are
    // handled.
    drainQueues();
}

}  // namespace kelvara
