// The ntfs parser as the results page sees it: the scan workers and the entry queries.

#include "fs/ntfs/ntfs.h"

#include <algorithm>

#include "common/Text.h"
#include "platform/Time.h"

namespace kelvara {

using namespace ntfs_layout;

ntfs::ntfs() : recordBuffer_(kDefaultRecordSize, 0) {}

bool ntfs::runScan(ScanMode mode) {
    if (!view.valid()) return false;
    if (mode == ScanMode::Standard || mode == ScanMode::Deep) {
        // A new scan on this object starts from nothing.
        entries_.clear();
        freeNames();
        mftRuns_.clear();
        mftRunsReady_ = false;
        needRunFromFirstEntry_ = true;
        orphanIndex_ = -1;
        rootIndex_ = 5;
        deepRecordOffsets_.clear();
        forgetScan();
        readBootSector();
        scanMode_ = scanModeNumber(mode);
        if (mode == ScanMode::Standard) {
            sink->setStatus(" ParsingBasedOnMFT is going on....");
            locateMft();
        } else {
            sink->setStatus(" scanning for mft entries_ in deep mode ....");
            deepScan();
        }
        collectMftRecords();
        buildTree();
        return true;
    }
    if (mode != ScanMode::Advanced) return false;
    // The advanced worker: findAdvanced ran the finder on this object and applyAdvanced
    // stored the user's choice.
    stopFlag.store(0);
    scanMode_ = 2;
    forgetScan();
    freeNames();
    entries_.clear();
    deepRecordOffsets_.clear();
    // Every advanced scan starts from the cluster size the finder left, whatever an
    // earlier choice set.
    bytesPerCluster_ = bootClusterSize();
    const bool haveRuns = choice_.entry >= 0 && useMftCandidate(static_cast<std::size_t>(choice_.entry));
    if (choice_.sectorsPerCluster && *choice_.sectorsPerCluster > 0 && *choice_.sectorsPerCluster <= 4096)
        bytesPerCluster_ = static_cast<std::uint64_t>(*choice_.sectorsPerCluster) * 512;
    else if (!bootIntact())
        bytesPerCluster_ = 8 * 512;
    if (!haveRuns) sink->setStatus("no run found for the chosen MFT entry");
    collectMftRecords();
    buildTree();
    return true;
}

AdvancedCandidates ntfs::findAdvanced(int maxFileSystems) {
    AdvancedCandidates found;
    found.sectorsPerCluster = {"8", "4", "2", "16", "32", "64"};
    if (!view.valid()) return found;
    readBootSector();
    mftCandidates_.clear();
    const std::uint64_t wanted = maxFileSystems < 1 ? 3 : static_cast<std::uint64_t>(maxFileSystems);
    const std::uint64_t count = findMftCandidates(wanted);
    for (std::uint64_t k = 0; k < count; ++k) found.entries.push_back(strprintf("MFT_ENTRY:%d", static_cast<int>(k)));
    return found;
}

void ntfs::forgetScan() {
    topLevel_ = TopLevel{};
    extras_.clear();
    firstExtra_ = 0;
    std::lock_guard<std::mutex> lock(streamFactsMutex_);
    streamFacts_.clear();
}

const MftEntry* ntfs::entry(EntryRef ref) const {
    if (ref < 0 || static_cast<std::uint64_t>(ref) >= entries_.size()) return nullptr;
    return &entries_[static_cast<std::size_t>(ref)];
}

const ntfs::ExtraEntry* ntfs::extraOf(EntryRef ref) const {
    if (ref < 0 || extras_.empty() || static_cast<std::uint64_t>(ref) < firstExtra_) return nullptr;
    const std::uint64_t k = static_cast<std::uint64_t>(ref) - firstExtra_;
    return k < extras_.size() ? &extras_[static_cast<std::size_t>(k)] : nullptr;
}

std::optional<std::uint64_t> ntfs::recordNumberOf(EntryRef ref) const {
    const MftEntry* e = entry(ref);
    if (!e) return std::nullopt;
    if (const ExtraEntry* x = extraOf(ref)) {
        if (x->stream) return recordNumberOf(static_cast<EntryRef>(x->owner));
        return e->hasRecordNumber ? std::optional<std::uint64_t>(e->recordNumber) : std::nullopt;
    }
    if (scanMode_ != 3) return static_cast<std::uint64_t>(ref);  // one entry per slot of the $MFT
    if (e->hasRecordNumber) return e->recordNumber;
    return std::nullopt;
}

bool ntfs::isEntry(EntryRef ref) const {
    const MftEntry* e = entry(ref);
    return e && e->isFileRecord();
}
bool ntfs::isDirectory(EntryRef ref) const {
    const MftEntry* e = entry(ref);
    return e && e->kind == kDirectoryKind;
}
bool ntfs::isDeleted(EntryRef ref) const {
    const MftEntry* e = entry(ref);
    return e && !(e->recordFlags & 1);
}
bool ntfs::isCorrupt(EntryRef ref) const {
    const MftEntry* e = entry(ref);
    if (!e || !e->isFileRecord() || ref == orphanIndex_) return false;
    if (e->damage != 0) return true;
    // Extents kept in extension records: whether they all came is known once they are read.
    return e->hasAttributeList && e->kind != kDirectoryKind && listedStreamFacts(ref).gaps;
}
// Every entry below ORPHAN_ENTRY: in the standard and advanced scans the ones whose
// folder was not found; in the deep scan all of them, as their folders are guessed from
// where the records lie.
bool ntfs::isOrphan(EntryRef ref) const {
    const MftEntry* e = entry(ref);
    if (!e || !e->isFileRecord() || ref == orphanIndex_) return false;
    if (scanMode_ == 3) return ref != rootIndex_;
    return e->orphan == 1;
}
bool ntfs::hasChildren(EntryRef ref) const { return firstChild(ref) != kNoEntry; }

EntryRef ntfs::firstChild(EntryRef ref) const {
    const MftEntry* e = entry(ref);
    if (!e || e->firstChild <= 0 || static_cast<std::uint64_t>(e->firstChild) >= entries_.size()) return kNoEntry;
    return e->firstChild;
}
EntryRef ntfs::nextSibling(EntryRef ref) const {
    const MftEntry* e = entry(ref);
    if (!e || e->nextSibling <= 0 || static_cast<std::uint64_t>(e->nextSibling) >= entries_.size()) return kNoEntry;
    return e->nextSibling;
}

std::string ntfs::name(EntryRef ref) const {
    const MftEntry* e = entry(ref);
    return e ? std::string(nameView(*e)) : std::string();
}

void ntfs::setName(EntryRef ref, const std::string& text) {
    if (!entry(ref)) return;
    MftEntry& e = entries_[static_cast<std::size_t>(ref)];
    storeName(e, text);
}

std::uint64_t ntfs::size(EntryRef ref) const {
    const MftEntry* e = entry(ref);
    if (!e || e->kind == kDirectoryKind) return 0;
    if (e->dataSizeKnown) return e->dataSize;
    if (!e->hasAttributeList || static_cast<std::uint64_t>(ref) == static_cast<std::uint64_t>(orphanIndex_)) return 0;
    // The first extent lives in an extension record.
    return listedStreamFacts(ref).size;
}

ntfs::StreamFacts ntfs::listedStreamFacts(EntryRef ref) const {
    {
        std::lock_guard<std::mutex> lock(streamFactsMutex_);
        if (const auto it = streamFacts_.find(ref); it != streamFacts_.end()) return it->second;
    }
    StreamFacts facts;
    DataStream s;
    if (const MftEntry* e = entry(ref); e && loadDataStream(e->recordOffset, s)) {
        facts.size = s.realSize;
        const std::uint64_t bpc = clusterBytes();
        const std::uint64_t covered = s.clusters > UINT64_MAX / bpc ? UINT64_MAX : s.clusters * bpc;
        facts.gaps = !s.resident && (s.gaps || s.realSize > covered);
    }
    std::lock_guard<std::mutex> lock(streamFactsMutex_);
    return streamFacts_.emplace(ref, facts).first->second;
}

namespace {
std::string timeText(std::uint64_t filetime) {
    return formatDateTimeText(platform::toLocalFields(platform::filetimeToUnixSeconds(filetime)));
}
std::optional<platform::UtcTime> utcOf(bool has, std::uint64_t filetime) {
    if (!has || filetime == 0) return std::nullopt;
    const std::int64_t seconds = platform::filetimeToUnixSeconds(filetime);
    const std::int64_t ticks = static_cast<std::int64_t>(filetime) - platform::kFiletimeUnixEpoch;
    const std::int64_t rest = ticks - seconds * 10000000LL;
    return platform::UtcTime{seconds, static_cast<std::uint32_t>(rest * 100)};
}
}  // namespace

EntryTimeTexts ntfs::formatTimes(EntryRef ref) const {
    EntryTimeTexts t;
    const MftEntry* e = entry(ref);
    if (!e) return t;
    if (e->hasTimes) {
        t.created = timeText(e->created);
        t.accessed = timeText(e->accessed);
        t.modified = timeText(e->modified);
    }
    t.attributes = kelvara::attributeText(e->fileAttributes);
    return t;
}

std::string ntfs::formatAttributes(EntryRef ref) const {
    const MftEntry* e = entry(ref);
    return e ? kelvara::attributeText(e->fileAttributes) : std::string();
}

EntryTimesUtc ntfs::times(EntryRef ref) const {
    EntryTimesUtc t;
    const MftEntry* e = entry(ref);
    if (!e) return t;
    t.created = utcOf(e->hasTimes, e->created);
    t.accessed = utcOf(e->hasTimes, e->accessed);
    t.modified = utcOf(e->hasTimes, e->modified);
    return t;
}

// A name from an index's slack whose record now holds another file has no data left.
DataOrigin ntfs::dataOrigin(EntryRef ref) const {
    const ExtraEntry* x = extraOf(ref);
    return x && !x->stream && !x->hasData ? DataOrigin::Overwritten : DataOrigin::Recorded;
}

std::string ntfs::formatSize(EntryRef ref) const { return formatSizeText(size(ref)); }

bool ntfs::isSaveableDirectory(EntryRef ref) const {
    const MftEntry* e = entry(ref);
    return e && e->isFileRecord() && ref > 0 && e->kind == kDirectoryKind;
}
bool ntfs::skipOnSave(EntryRef ref) const { return name(ref) == "$BadClus"; }
// Only the root folder (the "." record) lists itself; another record that claims the
// name is a folder like any other and its files are saved.
bool ntfs::isSelfLink(EntryRef ref) const { return rootIndex_ >= 0 && static_cast<std::int64_t>(ref) == rootIndex_; }

EntryRef ntfs::volumeRoot() const {
    // The deep scan shows everything under ORPHAN_ENTRY; "." has no children there.
    if (scanMode_ == 3) return orphanIndex_ >= 0 ? orphanIndex_ : kNoEntry;
    if (rootIndex_ > 0 && static_cast<std::uint64_t>(rootIndex_) < entries_.size()) return rootIndex_;
    return orphanIndex_ >= 0 ? orphanIndex_ : kNoEntry;
}

}  // namespace kelvara
