// Boot sector, $MFT location (standard, fallback search, chosen copy) and the walk of
// the $MFT's runs that makes one entry per record slot.

#include <algorithm>
#include <cstring>
#include <new>

#include "common/Text.h"
#include "device/ReadAhead.h"
#include "fs/ntfs/ntfs.h"

namespace kelvara {

using namespace ntfs_layout;

namespace {

bool isPowerOfTwo(std::uint64_t v) { return v && !(v & (v - 1)); }

std::string recordName(const ParsedRecord& p) { return p.name ? utf16leToUtf8(p.name, p.nameUnits) : std::string(); }

}  // namespace

bool ntfs::bootIntact() const {
    return bootSector_.size() >= 512 && ByteReader(bootSector_.data(), bootSector_.size()).matches(bpb::oemId, "NTFS");
}

std::uint64_t ntfs::bootClusterSize() const {
    if (!bootIntact()) return kDefaultClusterSize;
    const ByteReader b(bootSector_.data(), bootSector_.size());
    const std::uint64_t bytesPerSector = b.le16(bpb::bytesPerSector);
    const std::uint8_t spc = b.u8(bpb::sectorsPerCluster);
    // 0xE0 to 0xFF stand for 2^(256 - value) sectors (clusters above 64 KiB).
    const std::uint64_t sectors = spc >= 0xE0 ? (1ull << (256 - spc)) : spc;
    const std::uint64_t size = bytesPerSector * sectors;
    if (!isPowerOfTwo(size) || size < 256 || size > (2u << 20)) return kDefaultClusterSize;
    return size;
}

std::uint32_t ntfs::bootRecordSize() const {
    if (!bootIntact()) return kDefaultRecordSize;
    const ByteReader b(bootSector_.data(), bootSector_.size());
    const auto value = static_cast<std::int8_t>(b.u8(bpb::clustersPerRecord));
    std::uint64_t size = 0;
    if (value > 0)
        size = static_cast<std::uint64_t>(value) * bootClusterSize();
    else if (value < 0 && value >= -20)
        size = 1ull << (-value);
    if (!isPowerOfTwo(size) || size < fileRecord::kFixupStride || size > 65536) return kDefaultRecordSize;
    return static_cast<std::uint32_t>(size);
}

// A size claimed by the boot sector or a text never goes past the end of the source.
std::uint64_t ntfs::capToDevice(std::uint64_t size) const {
    if (!view.valid() || view.source()->byteSize() == 0) return size;
    return std::min(size, view.size());
}

// mkntfs and Windows keep a copy of the boot sector in the volume's last sector, just
// behind the sectors its total counts. Where the volume ends is known from the partition
// (its exact length) or, for a volume imaged on its own, from the end of the view; a copy
// is believed only when its own total puts it exactly there.
void ntfs::readBackupBootSector() {
    std::vector<std::uint64_t> candidates;
    if (volume.SECTOR_COUNT > 0) candidates.push_back(std::uint64_t(volume.SECTOR_COUNT) - 1);
    if (view.valid() && view.size() >= 1024) candidates.push_back(view.size() / 512 - 1);
    const std::uint64_t listed = listedSizeBytes(volume.VOLUME_SIZE) / 512;
    if (listed > 0) candidates.push_back(listed - 1);
    std::vector<std::uint8_t> copy(512, 0);
    for (const std::uint64_t sector : candidates) {
        if (sector == 0 || !view.read(sector * 512, copy.data(), copy.size())) continue;
        const ByteReader b(copy.data(), copy.size());
        if (!b.matches(bpb::oemId, "NTFS") || b.le16(bpb::bytesPerSector) != 512 || b.le64(bpb::totalSectors) != sector) continue;
        bootSector_ = copy;
        usedBackupBoot = true;
        return;
    }
}

bool ntfs::readBootSector() {
    bootSector_.assign(512, 0);
    view.readAt(0, bootSector_.data(), bootSector_.size());
    usedBackupBoot = false;
    if (!bootIntact()) readBackupBootSector();
    if (bootIntact()) {
        const ByteReader b(bootSector_.data(), bootSector_.size());
        std::uint64_t bytesPerSector = b.le16(bpb::bytesPerSector);
        if (!isPowerOfTwo(bytesPerSector) || bytesPerSector < 512 || bytesPerSector > 4096) bytesPerSector = 512;
        const std::uint64_t sectors = b.le64(bpb::totalSectors);
        volumeSize_ = sectors > UINT64_MAX / bytesPerSector ? UINT64_MAX : sectors * bytesPerSector;
        recordSize_ = bootRecordSize();
    } else {
        volumeSize_ = listedSizeBytes(volume.VOLUME_SIZE);
        recordSize_ = kDefaultRecordSize;
    }
    volumeSize_ = capToDevice(volumeSize_);
    recordBuffer_.assign(recordSize_, 0);
    return volumeSize_ != 0;
}

void ntfs::scanForRecords(bool checkHeader, std::uint64_t progressEvery,
                          const std::function<bool(std::uint64_t, const std::uint8_t*, bool)>& visit,
                          const std::function<bool(std::uint64_t)>& keepGoing) {
    // A small volume needs no full-size window.
    const std::uint64_t window = std::min<std::uint64_t>(kChunkSize, (volumeSize_ + 511) / 512 * 512);
    std::vector<std::uint8_t> chunk;
    try {
        chunk.assign(window, 0);
    } catch (const std::bad_alloc&) {
        return;
    }
    std::vector<std::uint8_t> straddling(recordSize_);
    std::uint64_t pos = 0;
    for (std::uint64_t n = 0; n * kChunkSize < volumeSize_; ++n) {
        if (!keepGoing(n)) return;
        if (n % progressEvery == 0) sink->setPos(static_cast<std::int64_t>(n));
        const std::uint64_t start = n * kChunkSize;
        const std::uint64_t length = std::min<std::uint64_t>(kChunkSize, volumeSize_ - start);
        // Bytes not read are zeros; a record found where some were missing is read on
        // its own to tell whether it is whole.
        const bool chunkWhole = view.readAt(start, chunk.data(), length).complete();
        if (length < chunk.size()) std::fill(chunk.begin() + static_cast<std::ptrdiff_t>(length), chunk.end(), 0);
        if (pos < start) pos = start;
        while (pos < start + length) {
            if (stopRequested()) return;
            const std::size_t off = static_cast<std::size_t>(pos - start);
            const ByteReader unit(chunk.data() + off, static_cast<std::size_t>(length) - off);
            bool isRecord = unit.matches(0, "FILE");
            if (isRecord && checkHeader)
                isRecord = unit.le16(fileRecord::usaOffset) < 512 && unit.le16(fileRecord::usaCount) < 512 &&
                           unit.le16(fileRecord::firstAttribute) < 512;
            if (!isRecord) {
                pos += 512;
                continue;
            }
            const std::uint8_t* bytes = chunk.data() + off;
            bool whole = true;
            if (length - off < recordSize_ || !chunkWhole) {  // runs into the next chunk, or damage nearby
                whole = view.readAt(pos, straddling.data(), straddling.size()).complete();
                bytes = straddling.data();
            }
            if (!visit(pos, bytes, whole)) return;
            pos += recordSize_;
        }
    }
}

bool ntfs::fallbackSearch() {
    bytesPerCluster_ = kDefaultClusterSize;
    sink->setStatus("boot sector corrupt.Scanning for first mft entry...");
    mftRunsReady_ = false;
    mftOffset_ = 0;
    sink->setRange(0, static_cast<std::int64_t>(volumeSize_ / kChunkSize));
    bool found = false;
    std::uint64_t seen = 0;
    scanForRecords(
        false, 100,
        [&](std::uint64_t offset, const std::uint8_t* bytes, bool) {
            std::memcpy(recordBuffer_.data(), bytes, recordSize_);
            applyFixup(recordBuffer_);
            const ParsedRecord p = parseRecordBytes(recordBuffer_);
            ++seen;
            if (recordName(p).rfind("$MF", 0) != 0) return true;
            sink->setStatus("found mft entry.getting its run ...");
            inferClusterSizeFromMft(offset);
            auto runs = mftRunsAt(offset);
            sink->setStatus("got run ...");
            if (runs.empty()) return true;
            mftRuns_ = std::move(runs);
            mftOffset_ = offset;
            mftRunsReady_ = true;
            needRunFromFirstEntry_ = false;
            found = true;
            return false;
        },
        [&](std::uint64_t) { return !stopRequested(); });
    entries_.clear();
    return found;
}

bool ntfs::locateMft() {
    if (!bootIntact()) return fallbackSearch();
    bytesPerCluster_ = bootClusterSize();
    mftRunsReady_ = true;
    const std::uint64_t lcn = ByteReader(bootSector_.data(), bootSector_.size()).le64(bpb::mftCluster);
    if (lcn > static_cast<std::uint64_t>(INT64_MAX) / bytesPerCluster_) return false;
    mftOffset_ = lcn * bytesPerCluster_;
    sink->setStatus("boot sector is fine.Getting run of mft entry...");
    mftRuns_ = mftRunsAt(mftOffset_);
    sink->setStatus("Got run...");
    needRunFromFirstEntry_ = false;
    if (mftRuns_.empty()) {
        // The boot sector is fine but its $MFT record is not: search for a copy instead
        // of showing an empty volume.
        const std::uint64_t keepCluster = bytesPerCluster_;
        if (!fallbackSearch()) return false;
        if (bytesPerCluster_ == kDefaultClusterSize) bytesPerCluster_ = keepCluster;
    }
    return true;
}

// With no boot sector the cluster size is a guess; the $MFT record itself tells: its
// first run starts at the cluster that holds it (or the record there is the original).
void ntfs::inferClusterSizeFromMft(std::uint64_t recordOffset) {
    const std::uint64_t keep = bytesPerCluster_;
    const auto runs = getRuns(recordOffset, attrHeader::kTypeData);
    std::uint64_t lcn = 0;
    for (const auto& r : runs)
        if (!r.sparse) {
            lcn = r.start;
            break;
        }
    if (lcn == 0) return;
    std::vector<std::uint8_t> buf;
    for (std::uint64_t size : {4096ull, 512ull, 1024ull, 2048ull, 8192ull, 16384ull, 32768ull, 65536ull, 131072ull, 262144ull,
                               524288ull, 1048576ull, 2097152ull}) {
        if (lcn > volumeSize_ / size) continue;
        const std::uint64_t at = lcn * size;
        if (at == recordOffset || (readRecord(at, buf) && ByteReader(buf.data(), buf.size()).matches(0, "FILE") &&
                                   recordName(parseRecordBytes(buf)) == "$MFT")) {
            bytesPerCluster_ = size;
            return;
        }
    }
    bytesPerCluster_ = keep;
}

std::vector<DataRun> ntfs::mftRunsAt(std::uint64_t recordOffset) const {
    auto runs = getRuns(recordOffset, attrHeader::kTypeData);
    if (runs.empty()) return runs;
    std::vector<std::uint8_t> buf;
    if (!readRecord(recordOffset, buf) || !parseRecordBytes(buf).hasAttributeList) return runs;
    // A fragmented $MFT continues in extension records, found through the first extent.
    DataStream s;
    std::uint64_t have = 0;
    for (const auto& r : runs) have += r.length;
    if (loadDataStream(recordOffset, s, &runs) && !s.resident && s.clusters > have) runs = s.runs;
    return runs;
}

std::uint64_t ntfs::findMftCandidates(std::uint64_t wanted) {
    bytesPerCluster_ = bootClusterSize();
    mftRunsReady_ = false;
    mftOffset_ = 0;
    volumeSize_ = capToDevice(listedSizeBytes(volume.VOLUME_SIZE));
    if (volumeSize_ == 0) return mftCandidates_.size();
    sink->setRange(0, static_cast<std::int64_t>(volumeSize_ / kChunkSize));
    // The names and offsets of the last eight records seen: $MFT is record 0 and $Boot
    // record 7 of a run of consecutive records.
    struct Seen {
        std::string name;
        std::uint64_t offset = 0;
    };
    std::array<Seen, 8> last{};
    std::uint64_t count = 0;
    bool found = false;
    std::string status;
    const std::uint64_t limit = volumeSize_ > recordSize_ ? volumeSize_ - recordSize_ : 0;
    const std::uint64_t keepSize = volumeSize_;
    volumeSize_ = limit;
    scanForRecords(
        true, 1,
        [&](std::uint64_t offset, const std::uint8_t* bytes, bool) {
            std::memcpy(recordBuffer_.data(), bytes, recordSize_);
            applyFixup(recordBuffer_);
            last[count % 8] = {recordName(parseRecordBytes(recordBuffer_)), offset};
            ++count;
            if (count >= 8) {
                const Seen& boot = last[(count - 1) % 8];
                const Seen& mft = last[(count - 8) % 8];
                if (boot.name.rfind("$Boot", 0) == 0 && mft.name.rfind("$MFT", 0) == 0 &&
                    (mft.name.size() < 5 || mft.name[4] != 'M')) {
                    MftEntry candidate;
                    candidate.setSignature("FILE");
                    candidate.recordOffset = mft.offset;
                    mftCandidates_.push_back(candidate);
                    found = true;
                    status = strprintf("MFT ENTRY %llu Found.Parsing it ...", static_cast<unsigned long long>(count));
                    sink->setStatus(status);
                }
            }
            return true;
        },
        [&](std::uint64_t) {
            if (found && mftCandidates_.size() >= wanted) return false;
            if (stopRequested()) {
                stopFlag.store(0);
                return false;
            }
            return true;
        });
    volumeSize_ = keepSize;
    sink->setPos(static_cast<std::int64_t>(volumeSize_ / kChunkSize));
    return mftCandidates_.size();
}

bool ntfs::useMftCandidate(std::size_t index) {
    mftRunsReady_ = false;
    if (index < mftCandidates_.size())
        mftRuns_ = mftRunsAt(mftCandidates_[index].recordOffset);
    else
        mftRuns_.clear();
    if (mftRuns_.empty()) return false;
    mftRunsReady_ = true;
    needRunFromFirstEntry_ = false;
    return true;
}

bool ntfs::offsetOfRecordNumber(std::uint64_t number, std::uint64_t& offset, const std::vector<DataRun>* mftRunsOverride) const {
    const std::vector<DataRun>& runs = mftRunsOverride ? *mftRunsOverride : mftRuns_;
    const std::uint64_t clusterSize = clusterBytes();
    if (mftRunsOverride || (scanMode_ != 3 && !mftRuns_.empty())) {
        if (number > UINT64_MAX / recordSize_) return false;
        std::uint64_t pos = number * recordSize_;
        for (const auto& r : runs) {
            const std::uint64_t bytes = r.length > UINT64_MAX / clusterSize ? UINT64_MAX : r.length * clusterSize;
            if (pos < bytes) {
                if (r.sparse || r.start > (static_cast<std::uint64_t>(INT64_MAX) - pos) / clusterSize) return false;
                offset = r.start * clusterSize + pos;
                return true;
            }
            pos -= bytes;
        }
        return false;
    }
    // Deep scan: entries are in disk order; the headers, as the scan saw them, say which
    // record each one is. (Without $MFT runs a standard scan has no entries to look in.)
    if (number > UINT32_MAX) return false;
    const auto it = deepRecordOffsets_.find(static_cast<std::uint32_t>(number));
    if (it == deepRecordOffsets_.end()) return false;
    offset = it->second;
    return true;
}

namespace {
constexpr std::size_t kMftWindow = 1u << 20;
}  // namespace

// Cuts the $MFT's byte stream into record slots, one entry each; a slot may span two
// runs. The window is the collector's: a record that lies whole in it is fixed up and
// parsed where it lies, one that spans two runs is put together in pending first.
class ntfs::MftSlotCutter {
public:
    MftSlotCutter(ntfs& owner, std::uint64_t maxRecords) : owner_(owner), maxRecords_(maxRecords), pending_(owner.recordSize_) {}

    // bad: some of these bytes could not be read. hole: a sparse stretch (no data).
    void feed(std::uint8_t* data, std::uint64_t offset, std::uint64_t n, bool hole, bool bad) {
        const std::uint32_t recordSize_ = owner_.recordSize_;
        while (n > 0 && owner_.entries_.size() < maxRecords_) {
            if (filled_ == 0 && n >= recordSize_) {
                addRecord(data, offset, hole, bad);
                if (!hole) data += recordSize_;
                offset += recordSize_;
                n -= recordSize_;
                continue;
            }
            if (filled_ == 0) {
                pendingOffset_ = offset;
                pendingBad_ = false;
            }
            const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(n, recordSize_ - filled_));
            if (hole)
                std::memset(pending_.data() + filled_, 0, take);
            else
                std::memcpy(pending_.data() + filled_, data, take);
            pendingBad_ = pendingBad_ || bad;
            filled_ += take;
            if (!hole) data += take;
            offset += take;
            n -= take;
            if (filled_ == recordSize_) {
                addRecord(pending_.data(), pendingOffset_, false, pendingBad_);
                filled_ = 0;
            }
        }
    }

private:
    void addRecord(std::uint8_t* bytes, std::uint64_t offset, bool hole, bool bad) {
        MftEntry& e = owner_.entries_.emplace_back();
        e.recordOffset = offset;
        if (!hole) owner_.takeRecordBytes(e, bytes, bad);
    }

    ntfs& owner_;
    const std::uint64_t maxRecords_;
    std::vector<std::uint8_t> pending_;
    std::size_t filled_ = 0;
    std::uint64_t pendingOffset_ = 0;
    bool pendingBad_ = false;
};

// Reserves the entries the $MFT's runs claim, and returns the most record slots the
// walk makes: never more than the volume can hold.
std::uint64_t ntfs::reserveMftEntries() {
    // Entries link each other by 32-bit indexes: a volume of more records than that (an MFT
    // of two terabytes) is listed as far as they reach.
    const std::uint64_t maxRecords = std::min<std::uint64_t>(volumeSize_ ? volumeSize_ / recordSize_ : kMaxEntries, kMaxEntries);
    std::uint64_t planned = 0;  // slots the runs claim, saturating
    for (const auto& r : mftRuns_)
        planned = r.length > (maxRecords - std::min(planned, maxRecords)) ? maxRecords : planned + r.length;
    planned = planned > UINT64_MAX / bytesPerCluster_ ? maxRecords : planned * bytesPerCluster_ / recordSize_;
    // Room for ORPHAN_ENTRY and the streams and index names appended behind the records:
    // a reservation costs address space, not memory, until it is used, while growing the
    // list once it is full copies all of it (twice the memory for a moment).
    planned = std::min(planned, maxRecords);
    entries_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(planned + planned / 8 + 1024, 1u << 24)));
    return maxRecords;
}

// How many windows the walk reads: the range of its progress.
std::uint64_t ntfs::mftWindowCount() const {
    std::uint64_t windows = 0;
    for (const auto& r : mftRuns_)
        windows += r.length > UINT64_MAX / bytesPerCluster_ ? UINT64_MAX / kMftWindow
                                                            : (r.length * bytesPerCluster_ + kMftWindow - 1) / kMftWindow;
    return windows;
}

// Feeds one run to the cutter, window by window (a sparse run as a hole), up to the
// slots left.
void ntfs::readMftRun(const DataRun& run, std::uint64_t maxRecords, MftSlotCutter& cutter, ReadAhead& ahead,
                      std::uint64_t& windowsDone) {
    const std::uint64_t runBytes =
        std::min<std::uint64_t>(run.length > UINT64_MAX / bytesPerCluster_ ? UINT64_MAX : run.length * bytesPerCluster_,
                                (maxRecords - entries_.size()) * std::uint64_t(recordSize_));
    if (run.sparse || run.start > static_cast<std::uint64_t>(INT64_MAX) / bytesPerCluster_) {
        cutter.feed(nullptr, 0, runBytes, true, false);
        return;
    }
    const std::uint64_t base = run.start * bytesPerCluster_;
    for (std::uint64_t done = 0; done < runBytes && entries_.size() < maxRecords;) {
        if (stopRequested()) break;
        const std::uint64_t n = std::min<std::uint64_t>(kMftWindow, runBytes - done);
        // The next window of the run is read while this one is parsed. Whatever could not
        // be read is zeros, not an earlier window's bytes.
        ReadResult got;
        std::uint8_t* window = ahead.read(base + done, n, got, done + n < runBytes ? base + done + n : ReadAhead::kNoWindow);
        if (got.complete()) {
            cutter.feed(window, base + done, n, false, false);
        } else {
            // Only the records on the sectors that failed are damaged: tell them apart.
            for (std::uint64_t k = 0; k < n; k += 512) {
                const std::uint64_t m = std::min<std::uint64_t>(512, n - k);
                const bool whole = view.readAt(base + done + k, window + k, m).complete();
                cutter.feed(window + k, base + done + k, m, false, !whole);
            }
        }
        done += n;
        sink->setPos(static_cast<std::int64_t>(++windowsDone));
    }
}

void ntfs::collectMftRecords() {
    if (!mftRunsReady_ || stopRequested()) return;
    if (bytesPerCluster_ == 0) bytesPerCluster_ = kDefaultClusterSize;
    if (needRunFromFirstEntry_ && !entries_.empty()) {
        sink->setStatus("getting run of mft...");
        mftRuns_ = mftRunsAt(entries_[0].recordOffset);
        sink->setStatus("got run...");
    }
    entries_.clear();
    recordBuffer_.assign(recordSize_, 0);
    const std::uint64_t maxRecords = reserveMftEntries();

    ReadAhead ahead([this](std::uint64_t off, void* buf, std::uint64_t n) { return view.readAt(off, buf, n); }, kMftWindow);
    MftSlotCutter cutter(*this, maxRecords);
    std::uint64_t windowsDone = 0;
    sink->setRange(0, static_cast<std::int64_t>(std::min<std::uint64_t>(mftWindowCount(), INT64_MAX)));
    for (const auto& run : mftRuns_) {
        sink->setStatus(strprintf("parsing %lld cluster of MFT run.", static_cast<long long>(run.start)));
        if (stopRequested() || entries_.size() >= maxRecords) break;
        readMftRun(run, maxRecords, cutter, ahead, windowsDone);
    }
}

}  // namespace kelvara
