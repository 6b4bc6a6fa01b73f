/*
 * Shared code for the FAT and exFAT volumes, templated on their record type. Records sit in one
 * flat vector, and each record's selfIndex is its position there. linkRecords turns every
 * parentIndex into firstChild and nextSibling chains, so it must run after all records are
 * appended and before firstChild, nextSibling or isOrphan are used. collectTopLevel fills
 * topRefs_, which topLevel later reads. findFatStarts and sweepClusters scan the raw volume in
 * bounded windows and honour the Stop request.
 */
#include "fs/fat/ClusterVolume.h"

#include <algorithm>
#include <new>

#include "common/Text.h"
#include "fs/RecoveredFile.h"
#include "fs/fat/Fat64Class.h"
#include "fs/fat/FatVolumeCommon.h"

namespace kelvara {

namespace {
// findFatStarts reads the volume in steps of this many bytes (10 MiB), and its buffer is never
// larger than this.
constexpr std::uint64_t kFinderChunk = 10ull << 20;
}  // namespace

template <class Record>
std::int32_t ClusterVolume<Record>::appendRecord(Record r) {
    // The returned index is the old record count, so appending to 5 records gives 5.
    r.selfIndex = static_cast<std::int32_t>(records.size());
    records.push_back(std::move(r));
    return records.back().selfIndex;
}

template <class Record>
void ClusterVolume<Record>::linkRecords() {
    const std::size_t n = records.size();
    const bool progress = linkShowsProgress();
    // Each parent's most recent child, so each new child is linked in constant time and siblings
    // stay in ascending index order.
    std::vector<std::int32_t> lastChild(n, -1);
    if (progress) sink->setRange(0, 1000);
    for (std::size_t i = 0; i < n; ++i) {
        if (progress && (i & 1023) == 0) sink->setPos(static_cast<std::int64_t>(i * 1000 / n));
        // Links are reset first so that linking a second time builds fresh chains rather than
        // extending old ones.
        records[i].firstChild = -1;
        records[i].nextSibling = -1;
    }
    for (std::size_t i = 0; i < n; ++i) {
        const std::int32_t p = records[i].parentIndex;
        // Records with a negative, out-of-range or self-pointing parent stay unlinked and are
        // never reached by walking from the root.
        if (p < 0 || static_cast<std::size_t>(p) >= n || static_cast<std::size_t>(p) == i) continue;
        if (lastChild[p] < 0)
            records[p].firstChild = static_cast<std::int32_t>(i);
        else
            records[lastChild[p]].nextSibling = static_cast<std::int32_t>(i);
        lastChild[p] = static_cast<std::int32_t>(i);
    }
    if (progress) sink->setPos(1000);
}

template <class Record>
void ClusterVolume<Record>::collectTopLevel() {
    topRefs_.clear();
    const std::size_t n = records.size();
    for (std::size_t i = 0; i < n; ++i) {
        // Every 256th record (and the last): the status line shows progress, not a log.
        if ((i & 255) == 0 || i + 1 == n) sink->setStatus(strprintf("filling entry =%zu in tree ", i));
        // Only children of record 0 count as top level, and a Root-kind record is left out even
        // when its parent is 0.
        if (records[i].synthetic == SyntheticKind::Root || records[i].parentIndex != 0) continue;
        topRefs_.push_back(static_cast<EntryRef>(i));
    }
}

template <class Record>
TopLevel ClusterVolume<Record>::topLevel() const {
    TopLevel top;
    top.built = built_;
    top.rootData = rootData();
    for (const EntryRef ref : topRefs_) {
        if (!isEntry(ref)) continue;
        const bool dir = isDirectory(ref);
        top.entries.push_back({ref, at(ref).name, dir, isDeleted(ref), dir});
    }
    return top;
}

template <class Record>
bool ClusterVolume<Record>::isOrphan(EntryRef ref) const {
    if (orphanIndex_ < 0 || !isEntry(ref)) return false;
    // Up the parent links to the root; the step bound guards against a cycle.
    std::int32_t up = at(ref).parentIndex;
    // The walk can take at most records.size() steps, so a parent cycle cannot loop forever.
    for (std::size_t steps = 0; steps < records.size(); ++steps) {
        if (up == orphanIndex_) return true;
        // Reaching index 0 or an invalid parent before the orphan folder means the entry is not an
        // orphan.
        if (up <= 0 || static_cast<std::size_t>(up) >= records.size()) return false;
        up = records[std::size_t(up)].parentIndex;
    }
    return false;
}

template <class Record>
EntryRef ClusterVolume<Record>::firstChild(EntryRef ref) const {
    return isEntry(ref) && at(ref).firstChild >= 0 ? at(ref).firstChild : kNoEntry;
}

template <class Record>
EntryRef ClusterVolume<Record>::nextSibling(EntryRef ref) const {
    return isEntry(ref) && at(ref).nextSibling >= 0 ? at(ref).nextSibling : kNoEntry;
}

template <class Record>
std::string ClusterVolume<Record>::formatSize(EntryRef ref) const {
    return isEntry(ref) ? formatSizeText(dataSize(at(ref))) : std::string();
}

template <class Record>
ExtractResult ClusterVolume<Record>::extractEntry(EntryRef ref, const std::string& outputFolder) {
    if (auto refusal = refuseExtract(ref)) {
        ExtractResult none;
        none.message = std::move(*refusal);
        return none;
    }
    return extractToFolder(*this, ref, outputFolder, at(ref).name, "cannot create the output file: ");
}

template <class Record>
std::vector<std::uint64_t>& ClusterVolume<Record>::findFatStarts(int maxCount,
                                                                 const std::function<bool(const ByteReader&)>& match,
                                                                 const std::function<void(std::uint64_t)>& chunkStatus) {
    fatPositions_.clear();
    // A count of zero or less falls back to three positions.
    if (maxCount <= 0) maxCount = 3;
    std::vector<std::uint8_t> buf;
    try {
        // If the buffer cannot be allocated, the cleared list is returned, so the caller sees no
        // positions.
        buf.resize(std::size_t(std::min(kFinderChunk, volumeSize_)));  // a small volume needs no full window
    } catch (const std::bad_alloc&) {
        return fatPositions_;
    }
    sink->setRange(0, 1000);
    for (std::uint64_t start = 0; start < volumeSize_; start += kFinderChunk) {
        // Progress runs from 0 to 1000; 30 MiB into a 100 MiB volume shows 300.
        sink->setPos(static_cast<std::int64_t>(double(start) / double(volumeSize_) * 1000));
        const std::uint64_t n = std::min<std::uint64_t>(kFinderChunk, volumeSize_ - start);
        // Zeroing first means bytes the read does not fill stay zero instead of holding the
        // previous chunk's data.
        std::fill(buf.begin(), buf.end(), 0);
        view.readAt(start, buf.data(), n);
        if (chunkStatus) chunkStatus(start);
        bool full = false;
        // Only 512-byte boundaries are tested, and each test sees 8 bytes; k + 8 <= n keeps the
        // test inside the bytes read.
        for (std::uint64_t k = 0; k + 8 <= n && !full; k += 512) {
            if (!match(ByteReader(buf.data() + k, 8))) continue;
            fatPositions_.push_back(start + k);
            sink->setStatus(strprintf("found fat entry  %d ", static_cast<int>(fatPositions_.size())));
            full = static_cast<int>(fatPositions_.size()) >= maxCount;
        }
        if (full) break;
        // Stop is checked once per chunk, and the flag is cleared so later work is not stopped
        // too.
        if (stopRequested()) {
            stopFlag = 0;
            break;
        }
    }
    sink->setPos(1000);
    return fatPositions_;
}

template <typename Record>
bool ClusterVolume<Record>::sweepClusters(std::uint64_t limit, std::uint64_t windowBytes,
                                          const std::function<bool(std::uint32_t)>& unclaimed,
                                          const std::function<void(std::uint32_t, const std::uint8_t*)>& visit) {
    if (clusterSize_ == 0) return false;
    // A window holds at least one cluster; a 1 MiB window with 4096-byte clusters holds 256.
    const std::uint64_t windowClusters = std::max<std::uint64_t>(1, windowBytes / clusterSize_);
    std::vector<std::uint8_t> buf;
    try {
        buf.resize(std::size_t(windowClusters * clusterSize_));
    } catch (const std::bad_alloc&) {
        return false;
    }
    // Cluster numbers are passed as 32-bit values, so the sweep never goes past 2^32.
    limit = std::min<std::uint64_t>(limit, std::uint64_t(UINT32_MAX) + 1);
    // The sweep starts at cluster 2, the first data cluster in FAT numbering.
    for (std::uint64_t c = 2; c < limit;) {
        if (!unclaimed(std::uint32_t(c))) {
            ++c;
            continue;
        }
        if (stopRequested()) {
            stopFlag = 0;
            break;
        }
        // A run of wanted clusters, read a window at a time.
        const std::uint64_t start = c;
        std::uint64_t n = 0;
        while (c < limit && n < windowClusters && unclaimed(std::uint32_t(c))) ++c, ++n;
        std::fill(buf.begin(), buf.begin() + std::ptrdiff_t(n * clusterSize_), 0);
        view.readAt(clusterOffset(std::uint32_t(start)), buf.data(), n * clusterSize_);
        for (std::uint64_t i = 0; i < n; ++i) visit(std::uint32_t(start + i), buf.data() + i * clusterSize_);
    }
    return true;
}

// Explicit instantiation gives other files the definitions for both record types.
template class ClusterVolume<FatEntryRecord>;
template class ClusterVolume<ExFatEntryRecord>;

}  // namespace kelvara
