/*
 * Scans an HFS+ volume and answers entry queries from what it found. runScan resets all state and
 * reads the volume header to build the catalog and extents-overflow fork maps. It walks the
 * extents-overflow B-tree to collect data-fork overflow records. It then either walks the catalog
 * B-tree (standard) or searches the whole volume for catalog leaf nodes, and each new CNID's
 * record becomes an HfsEntry. linkChildren threads firstChild/nextSibling chains and buildTopLevel
 * lists the root folder's children. readEntry and extractEntry rebuild a file's data fork from its
 * record's extents plus the overflow records.
 */
#include "fs/hfsp/HFSP.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include "common/Text.h"
#include "fs/ExtentCopy.h"
#include "fs/RecoveredFile.h"
#include "platform/Time.h"

namespace kelvara {

using namespace hfsp;

namespace {

constexpr const char* kWorkDone = "Work Done.";
constexpr const char* kWorkAborted = "Work Aborted....";
constexpr const char* kNoDataExtents = "the file record has no data extents";
// Walks B-trees this many bytes of nodes at a time; with 4096-byte nodes that is 1024 nodes per
// read.
constexpr std::size_t kBTreeWindowBytes = 4u << 20;
// How often the tight per-block and per-entry loops look at the stop flag.
constexpr std::uint64_t kStopCheckEvery = 1024;

// HFS+ dates count seconds from an earlier epoch than Unix time, so subtracting the offset
// converts them.
std::int64_t hfsDateToUnix(std::uint32_t date) { return static_cast<std::int64_t>(date) - kHfsEpochToUnix; }

std::string dateText(std::uint32_t date) { return formatDateTimeText(platform::toLocalFields(hfsDateToUnix(date))); }

}  // namespace

// ---------------------------------------------------------------- reading

bool HFSP::readFork(const ForkMap& fork, std::uint64_t offset, std::uint8_t* out, std::size_t length) const {
    // Each pass maps the current byte to its fork block, then reads to the end of that block's run
    // or of the request in one call. Example: block size 4096 and offset 5000 in a 3-block run
    // give inBlock 904, and up to 11384 bytes are read.
    const std::uint64_t bs = header_.blockSize;
    bool ok = true;
    std::size_t pos = 0;
    while (pos < length) {
        const std::uint64_t at = offset + pos;
        std::uint64_t volumeBlock = 0, runBlocks = 0;
        // Past the fork's last mapped block nothing more can be located, so the rest of the buffer
        // is zeroed.
        if (!fork.run(at / bs, volumeBlock, runBlocks)) {
            std::memset(out + pos, 0, length - pos);
            return false;
        }
        const std::uint64_t inBlock = at % bs;
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(length - pos, runBlocks * bs - inBlock));
        // The read comes before && so it runs even after an earlier failure; a failed read does
        // not stop the loop.
        ok = view.read(volumeBlock * bs + inBlock, out + pos, n) && ok;
        pos += n;
    }
    return ok;
}

// An overflow record is keyed by the file block it continues at, which is the number of blocks
// mapped so far. Each look-up therefore asks for the record that follows the map's current end.
void HFSP::addOverflowExtents(ForkMap& map, std::uint32_t fileId, std::uint64_t wantBlocks) const {
    // Each record must add blocks, so this ends after at most one look-up per record.
    for (std::size_t guard = 0; guard <= overflow_.size() && map.blocks() < wantBlocks; ++guard) {
        // Record keys hold 32-bit block numbers, so a map already past that range cannot be
        // continued.
        if (map.blocks() > std::numeric_limits<std::uint32_t>::max()) return;
        auto it = overflow_.find({fileId, static_cast<std::uint32_t>(map.blocks())});
        if (it == overflow_.end() || map.add(it->second) == 0) return;
    }
}

// ---------------------------------------------------------------- scan steps

std::uint64_t HFSP::volumeBlockLimit() const {
    std::uint64_t limit = header_.totalBlocks ? header_.totalBlocks : UINT64_MAX;
    if (isUsableBlockSize(header_.blockSize)) {
        const std::uint64_t avail = view.size();
        // Rounded up so a partial last block still counts: a 10000-byte view with 4096-byte blocks
        // gives 3.
        limit = std::min<std::uint64_t>(limit, (avail + header_.blockSize - 1) / header_.blockSize);
    }
    return limit;
}

bool HFSP::readVolumeHeader() {
    if (!view.valid()) return false;
    std::array<std::uint8_t, 512> vh{};
    view.read(1024, vh.data(), vh.size());
    header_ = parseVolumeHeader(ByteReader(vh.data(), vh.size()));
    catalogFork_ = ForkMap();
    extentsFork_ = ForkMap();
    catalogFork_.add(header_.catalogFile.extents);
    extentsFork_.add(header_.extentsFile.extents);
    // Both forks are cut at the volume's end so no run points outside what can be read.
    extentsFork_.clip(volumeBlockLimit());
    catalogFork_.clip(volumeBlockLimit());
    return true;
}

template <typename OnNode>
bool HFSP::walkBTree(const ForkMap& fork, std::uint64_t forkBytes, std::vector<CollectedNode>& into, std::uint32_t& nodeSizeOut,
                     OnNode onNode) {
    nodeSizeOut = 0;
    if (!isUsableBlockSize(header_.blockSize)) return false;
    std::array<std::uint8_t, 512> first{};
    readFork(fork, 0, first.data(), first.size());
    const ByteReader head(first.data(), first.size());
    const NodeDescriptor d0 = parseNodeDescriptor(head);
    const BTreeHeader h = parseBTreeHeader(head);
    if (!isKnownNodeKind(d0.kind) || !isUsableNodeSize(h.nodeSize)) return false;
    const std::uint32_t ns = h.nodeSize;
    nodeSizeOut = ns;
    // Nodes past the end of the file are not read, whatever the header claims.
    const std::uint64_t nodes = std::min<std::uint64_t>(h.totalNodes, forkBytes / ns);
    sink->setRange(0, static_cast<std::int64_t>(nodes));

    const std::uint64_t perWindow = std::max<std::uint64_t>(1, kBTreeWindowBytes / ns);
    // The buffer holds one window, or fewer nodes when the tree is smaller, and always at least
    // one node.
    std::vector<std::uint8_t> window(static_cast<std::size_t>(std::min(perWindow, std::max<std::uint64_t>(nodes, 1)) * ns));
    bool stopped = false;
    for (std::uint64_t j = 0; j < nodes && !stopped;) {
        const std::uint64_t count = std::min(perWindow, nodes - j);
        readFork(fork, j * ns, window.data(), static_cast<std::size_t>(count * ns));
        for (std::uint64_t k = 0; k < count; ++k, ++j) {
            // Node 0 is always handled; the stop request is looked at before each later node.
            if (j > 0 && stopRequested()) {
                stopped = true;
                break;
            }
            sink->setPos(static_cast<std::int64_t>(j));
            const ByteReader node(window.data() + k * ns, ns);
            const NodeDescriptor d = parseNodeDescriptor(node);
            if (!isKnownNodeKind(d.kind) || d.numRecords == 0) continue;
            CollectedNode c;
            c.number = j;
            c.kind = d.kind;
            c.height = d.height;
            c.numRecords = d.numRecords;
            c.offsets = recordOffsets(node, d.numRecords);
            c.nodeSize = ns;
            onNode(node, c);
            into.push_back(std::move(c));
        }
    }
    stopFlag = 0;
    return true;
}

bool HFSP::walkExtentsNodes() {
    const std::uint64_t bs = header_.blockSize;
    // Only the bytes that both the header's logical size and the mapped blocks cover are walked.
    const std::uint64_t bytes = std::min<std::uint64_t>(header_.extentsFile.logicalSize, extentsFork_.blocks() * bs);
    const bool ok =
        walkBTree(extentsFork_, bytes, extentsNodes_, extentsNodeSize_, [this](const ByteReader& node, const CollectedNode& c) {
            if (c.kind != kLeafNode) return;
            for (std::uint16_t o : c.offsets) {
                if (o < kNodeDescriptorSize || o >= node.size()) continue;
                auto rec = parseExtentsRecord(node, o);
                // Resource-fork records share the key pairs of the data
                // fork's; only the data fork is extracted.
                if (!rec || rec->forkType != 0) continue;
                // A later record with the same key replaces the earlier one.
                overflow_[{rec->fileId, rec->startBlock}] = rec->extents;
            }
        });
    // A catalog file of more than eight extents continues in the overflow file.
    if (ok) {
        addOverflowExtents(catalogFork_, kCatalogFileId, header_.catalogFile.totalBlocks);
        catalogFork_.clip(volumeBlockLimit());
    }
    return ok;
}

void HFSP::readCatalogRecords(const ByteReader& node, std::uint64_t nodeVolumeBlock) {
    const NodeDescriptor d = parseNodeDescriptor(node);
    for (std::uint16_t o : recordOffsets(node, d.numRecords)) {
        if (o < kNodeDescriptorSize || o >= node.size()) continue;
        auto rec = parseCatalogRecord(node, o);
        // In the search modes this means the copy lowest on the volume wins.
        if (!rec || entries_.count(rec->cnid)) continue;  // the first record of a CNID stays
        HfsEntry e;
        e.type = rec->type;
        e.parentId = rec->parentId;
        e.cnid = rec->cnid;
        e.name = std::move(rec->name);
        e.nodeBlock = nodeVolumeBlock;
        e.recordOffset = o;
        e.createDate = rec->createDate;
        e.contentModDate = rec->contentModDate;
        e.accessDate = rec->accessDate;
        e.fileMode = rec->fileMode;
        if (rec->type == kFileRecord) {
            e.totalBlocks = rec->dataFork.totalBlocks;
            e.logicalSize = rec->dataFork.logicalSize;
            e.extents = rec->dataFork.extents;
        }
        entries_.emplace(e.cnid, std::move(e));
    }
}

bool HFSP::walkCatalogNodes() {
    const std::uint64_t bs = header_.blockSize;
    const std::uint64_t bytes = std::min<std::uint64_t>(header_.catalogFile.logicalSize, catalogFork_.blocks() * bs);
    return walkBTree(catalogFork_, bytes, catalogNodes_, catalogNodeSize_,
                     [this, bs](const ByteReader& node, const CollectedNode& c) {
                         if (c.kind != kLeafNode) return;
                         std::uint64_t block = 0, run = 0;
                         // Node number times node size is the node's byte offset in the fork, and
                         // the run gives the volume block holding its start. Example: with
                         // 8192-byte nodes and 4096-byte blocks, node 3 starts at fork block 6.
                         catalogFork_.run(c.number * c.nodeSize / bs, block, run);
                         readCatalogRecords(node, block);
                     });
}

bool HFSP::searchLeafNodes() {
    foundBySearch_ = true;
    const std::uint32_t bs = header_.blockSize;
    if (!isUsableBlockSize(bs)) {
        status("BlockSize not valid .Aborting..");
        return false;
    }
    // The node size comes from the catalog's header node when that is still there;
    // otherwise each candidate node's size is recognised from its offset table.
    std::uint32_t ns = 0;
    {
        std::array<std::uint8_t, 512> first{};
        readFork(catalogFork_, 0, first.data(), first.size());
        const ByteReader head(first.data(), first.size());
        const BTreeHeader h = parseBTreeHeader(head);
        if (parseNodeDescriptor(head).kind == kHeaderNode && isUsableNodeSize(h.nodeSize)) ns = h.nodeSize;
    }
    catalogNodeSize_ = ns;

    std::uint64_t volumeBlocks = listedSizeBytes(volume.VOLUME_SIZE) / bs;
    // Never search past the end of what the view holds.
    volumeBlocks = std::min<std::uint64_t>(volumeBlocks, view.size() / bs);
    if (volumeBlocks == 0) {
        status("BlockSize not valid .Aborting..");
        return false;
    }
    const std::uint64_t volumeBytes = volumeBlocks * bs;
    // Candidates are tried every step bytes: every block, or every node when a known node size is
    // smaller than a block.
    const std::uint32_t step = ns ? std::min(bs, ns) : bs;
    const std::uint32_t maxNode = ns ? ns : kMaxNodeSize;
    // The window is a whole number of steps, at least one: the default 52428800 bytes with
    // 4096-byte steps is 12800 steps.
    const std::uint64_t windowBytes = std::max<std::uint64_t>(step, searchWindowBytes / step * step);
    // One extra node past the window lets a node that starts near the window's end be read whole.
    std::vector<std::uint8_t> buf(static_cast<std::size_t>(std::min<std::uint64_t>(windowBytes + maxNode, volumeBytes)));

    sink->setRange(0, static_cast<std::int64_t>(volumeBlocks));
    std::uint64_t nextFree = 0;  // found nodes do not overlap: skip what one covered
    std::uint64_t tested = 0;
    bool stopped = false;
    for (std::uint64_t pos = 0; pos < volumeBytes && !stopped;) {
        sink->setPos(static_cast<std::int64_t>(pos / bs));
        const std::uint64_t winLen = std::min(windowBytes, volumeBytes - pos);
        const std::size_t readLen = static_cast<std::size_t>(std::min<std::uint64_t>(winLen + maxNode, volumeBytes - pos));
        view.read(pos, buf.data(), readLen);
        for (std::uint64_t q = 0; q < winLen; q += step) {
            if (++tested % kStopCheckEvery == 0 && stopRequested()) {
                stopped = true;
                break;
            }
            // Byte 8 of a node descriptor is its kind, and 0xFF is the leaf kind -1. Positions
            // inside an already found node, or with too few bytes left for a descriptor, are
            // skipped.
            if (pos + q < nextFree || readLen - q < kNodeDescriptorSize || buf[q + 8] != 0xFF) continue;
            const ByteReader at(buf.data() + q, readLen - q);
            std::uint32_t size = 0;
            if (ns) {
                if (looksLikeLeafNode(at, ns)) size = ns;
            } else {
                // Sizes are tried from kMinNodeSize, doubling each time, and the smallest that
                // passes the strict test wins.
                for (std::uint32_t s = kMinNodeSize; s <= kMaxNodeSize && !size; s <<= 1)
                    if (looksLikeLeafNodeStrict(at, s)) size = s;
            }
            if (!size) continue;
            const ByteReader node = at.sub(0, size);
            const NodeDescriptor d = parseNodeDescriptor(node);
            CollectedNode c;
            // Here number is the volume block the node starts in, not a node number.
            c.number = (pos + q) / bs;
            c.kind = d.kind;
            c.height = d.height;
            c.numRecords = d.numRecords;
            for (std::uint16_t o : recordOffsets(node, d.numRecords))
                if (o != 0 && o < 32768) c.offsets.push_back(o);
            c.nodeSize = size;
            readCatalogRecords(node, c.number);
            catalogNodes_.push_back(std::move(c));
            // The next candidate must start past this node's end.
            nextFree = pos + q + size;
        }
        pos += winLen;
    }
    stopFlag = 0;
    return true;
}

void HFSP::linkChildren() {
    status("Maintaining Parent Child....");
    sink->setRange(0, static_cast<std::int64_t>(entries_.size()));
    if (mode_ == ScanMode::Standard)
        linkStandard();
    else if (!entries_.empty())
        linkByOrder();
    stopFlag = 0;
}

void HFSP::linkStandard() {
    const std::size_t total = entries_.size();
    std::size_t pos = 0;
    // Entries come in ascending CNID order and each is put at the front of its parent's chain, so
    // children list in descending CNID order.
    for (auto& [id, e] : entries_) {
        if (stopRequested()) break;
        if (pos % kStopCheckEvery == 0 || pos + 1 == total)
            status(strprintf("Maintaining Parent Child for record %d of %d....", static_cast<int>(pos), static_cast<int>(total)));
        sink->setPos(static_cast<std::int64_t>(++pos));
        // A parent ID of 0 or less means the record has no parent to hang below.
        if (e.parentId <= 0) continue;
        HfsEntry* p = find(e.parentId);
        if (!p || p->type != kFolderRecord || p == &e) continue;
        if (p->firstChild != -1 && p->childCount > 1 && p->parentId == e.cnid) continue;
        // A folder that is an ancestor of its own parent would close a loop.
        bool loop = false;
        std::int64_t up = p->parentId;
        // Climbs at most 4096 ancestors and stops at an ID that is not positive or not among the
        // entries.
        for (int guard = 0; guard < 4096 && up > 0; ++guard) {
            if (up == e.cnid) {
                loop = true;
                break;
            }
            const HfsEntry* a = find(up);
            if (!a) break;
            up = a->parentId;
        }
        if (loop) continue;
        e.nextSibling = p->firstChild;  // -1 when the chain was empty
        p->firstChild = e.cnid;
        ++p->childCount;
    }
}

void HFSP::linkByOrder() {
    // Recorded parents are ignored. Every folder goes below ORPHAN_ENTRY, and each file goes below
    // the nearest folder before it in CNID order, or below ORPHAN_ENTRY when none comes first.
    // Example: folder 16, files 17 and 18, folder 20 and file 21 put 17 and 18 in 16 and 21 in 20.
    // Files keep their recorded parentId.
    const std::int64_t largest = entries_.rbegin()->first;
    if (largest <= 1) return;
    // The orphan folder takes the next CNID past the largest, so no record collides with it and
    // the map visits it last.
    orphanId_ = largest + 1;
    HfsEntry& orphan = entries_[orphanId_];
    orphan.type = kFolderRecord;
    orphan.cnid = orphanId_;
    orphan.parentId = kRootFolderId;
    orphan.name = "ORPHAN_ENTRY";
    HfsEntry* lastFolder = nullptr;
    std::uint64_t pos = 0;
    for (auto& [id, e] : entries_) {
        if (++pos % kStopCheckEvery == 0 && stopRequested()) break;
        sink->setPos(static_cast<std::int64_t>(pos));
        if (id == orphanId_) continue;
        // The target is chosen before lastFolder moves, so a folder goes into ORPHAN_ENTRY rather
        // than into itself.
        HfsEntry& into = e.type == kFolderRecord ? orphan : (lastFolder ? *lastFolder : orphan);
        if (e.type == kFolderRecord) {
            e.parentId = orphanId_;
            lastFolder = &e;
        }
        e.nextSibling = into.firstChild;
        into.firstChild = id;
        ++into.childCount;
        e.orphaned = true;
    }
}

void HFSP::buildTopLevel() {
    std::int64_t pos = 0;
    for (const auto& [id, e] : entries_) {
        if (stopRequested()) break;
        // After linkByOrder, this takes in ORPHAN_ENTRY and the files whose recorded parent is the
        // root folder.
        if (e.parentId == kRootFolderId) {
            const bool folder = e.type == kFolderRecord;
            // pos is the entry's index in CNID order, shown in the status text as its node.
            status(strprintf(folder ? "found folder at Node %lld" : "found file at Node %lld", static_cast<long long>(pos)));
            topLevel_.entries.push_back(TopLevelEntry{id, e.name, folder, false, false});
        }
        ++pos;
    }
    stopFlag = 0;
}

bool HFSP::runScan(ScanMode mode) {
    // A mode that does not survive conversion to its number and back is refused before any state
    // changes.
    if (!scanModeFromNumber(scanModeNumber(mode))) return false;
    mode_ = mode;
    succeeded_ = false;
    header_ = {};
    catalogNodeSize_ = extentsNodeSize_ = 0;
    catalogNodes_.clear();
    extentsNodes_.clear();
    entries_.clear();
    overflow_.clear();
    foundBySearch_ = false;
    orphanId_ = 0;
    topLevel_ = {};

    // The start sector times the sector size must fit a signed 64-bit byte offset.
    if (!view.valid() || volume.START_SECTOR < 0 ||
        volume.START_SECTOR > std::numeric_limits<std::int64_t>::max() / kSectorSize) {
        status(kWorkAborted);
        return false;
    }
    // "ROOT" stands for the volume whatever the steps find; its data word is never set.
    topLevel_.built = true;
    topLevel_.rootData = 0;
    // ok collects each step's result; every step still runs, since each call comes before && ok.
    bool ok = readVolumeHeader();
    // The extents-overflow file comes first: a fragmented catalog file may need it.
    // A step that fails does not keep the later ones from listing what they find.
    ok = walkExtentsNodes() && ok;
    ok = (mode == ScanMode::Standard ? walkCatalogNodes() : searchLeafNodes()) && ok;
    linkChildren();
    buildTopLevel();
    succeeded_ = ok;
    status(ok ? kWorkDone : kWorkAborted);
    return ok;
}

AdvancedCandidates HFSP::findAdvanced(int) {
    AdvancedCandidates found;
    found.entries.push_back("HFS+ catalog leaf node search");
    return found;
}

// ---------------------------------------------------------------- entries

const HfsEntry* HFSP::find(EntryRef ref) const {
    auto it = entries_.find(ref);
    return it == entries_.end() ? nullptr : &it->second;
}

HfsEntry* HFSP::find(EntryRef ref) {
    auto it = entries_.find(ref);
    return it == entries_.end() ? nullptr : &it->second;
}

bool HFSP::isDirectory(EntryRef ref) const {
    const HfsEntry* e = find(ref);
    return e && e->type == kFolderRecord;
}

bool HFSP::hasChildren(EntryRef ref) const {
    const HfsEntry* e = find(ref);
    return e && e->firstChild > 0;
}

EntryRef HFSP::firstChild(EntryRef ref) const {
    const HfsEntry* e = find(ref);
    return e && e->firstChild > 0 && find(e->firstChild) ? e->firstChild : kNoEntry;
}

EntryRef HFSP::nextSibling(EntryRef ref) const {
    const HfsEntry* e = find(ref);
    return e && e->nextSibling > 0 && find(e->nextSibling) ? e->nextSibling : kNoEntry;
}

std::string HFSP::name(EntryRef ref) const {
    const HfsEntry* e = find(ref);
    return e ? e->name : std::string();
}

void HFSP::setName(EntryRef ref, const std::string& n) {
    if (HfsEntry* e = find(ref)) e->name = n;
}

std::uint64_t HFSP::size(EntryRef ref) const {
    const HfsEntry* e = find(ref);
    return e ? e->logicalSize : 0;
}

std::string HFSP::formatSize(EntryRef ref) const { return formatSizeText(size(ref)); }

EntryTimeTexts HFSP::formatTimes(EntryRef ref) const {
    const HfsEntry* e = find(ref);
    // The synthetic orphan folder has no dates or mode, so it shows empty texts.
    if (!e || e->cnid == orphanId_) return {};
    return {dateText(e->createDate), dateText(e->accessDate), dateText(e->contentModDate), hfsp::attributeText(e->fileMode)};
}

std::string HFSP::formatAttributes(EntryRef ref) const {
    const HfsEntry* e = find(ref);
    return e && e->cnid != orphanId_ ? hfsp::attributeText(e->fileMode) : std::string();
}

EntryTimesUtc HFSP::times(EntryRef ref) const {
    const HfsEntry* e = find(ref);
    if (!e || e->cnid == orphanId_) return {};
    auto t = [](std::uint32_t d) { return platform::UtcTime{hfsDateToUnix(d), 0}; };
    return {t(e->createDate), t(e->accessDate), t(e->contentModDate)};
}

bool HFSP::skipOnSave(EntryRef ref) const {
    const HfsEntry* e = find(ref);
    // Entries without a positive parent ID are left out of saves.
    return e && e->parentId <= 0;
}

EntryRef HFSP::volumeRoot() const {
    // In the search modes every folder hangs below ORPHAN_ENTRY, so once created it serves as the
    // root.
    if (mode_ != ScanMode::Standard && orphanId_ != 0) return orphanId_;
    return kRootFolderId;
}

bool HFSP::isOrphan(EntryRef ref) const {
    const HfsEntry* e = find(ref);
    return e && e->orphaned;
}

std::optional<HFSP::DataFork> HFSP::dataFork(const HfsEntry& e, std::string& refusal) const {
    if (e.type != kFileRecord) {
        refusal = "not a file of this volume";
        return std::nullopt;
    }
    const std::uint32_t bs = header_.blockSize;
    if (!view.valid() || !isUsableBlockSize(bs)) {
        refusal = "the volume has no usable block size";
        return std::nullopt;
    }
    DataFork fork;
    fork.map.add(e.extents);
    // A file with a size but no usable extent has nothing to read; an empty file passes with an
    // empty map.
    if (e.logicalSize > 0 && fork.map.blocks() == 0) {
        refusal = kNoDataExtents;
        return std::nullopt;
    }
    // Overflow records of the file's own CNID extend the map up to the record's block count.
    addOverflowExtents(fork.map, static_cast<std::uint32_t>(e.cnid), e.totalBlocks);
    // A file cannot be larger than its volume; a size beyond it is a damaged record.
    fork.want = e.logicalSize;
    const std::uint64_t limit = volumeBlockLimit();
    // Saturates instead of overflowing when the block limit times the block size does not fit 64
    // bits.
    const std::uint64_t volumeBytes = limit > UINT64_MAX / bs ? UINT64_MAX : limit * bs;
    if (fork.want > volumeBytes) {
        fork.want = volumeBytes;
        fork.message = strprintf("the record's size of %llu bytes exceeds the volume; %llu bytes written",
                                 static_cast<unsigned long long>(e.logicalSize), static_cast<unsigned long long>(fork.want));
    }
    return fork;
}

bool HFSP::isCorrupt(EntryRef ref) const {
    const HfsEntry* e = find(ref);
    if (!e || e->type != kFileRecord) return false;
    std::string refusal;
    auto fork = dataFork(*e, refusal);
    if (!fork) return refusal == kNoDataExtents;
    if (fork->want < e->logicalSize) return true;
    const std::uint64_t mapped = fork->map.blocks();
    // Example: a logical size of 10000 with 4096-byte blocks and two mapped blocks gives 8192 <
    // 10000, so the file is corrupt.
    fork->map.clip(volumeBlockLimit());
    // An extent past the volume's end, or a size that the extents do not cover.
    return fork->map.blocks() < mapped || fork->map.blocks() * header_.blockSize < e->logicalSize;
}

ReadEntryResult HFSP::readEntry(EntryRef ref, ByteSink& out) {
    ReadEntryResult res;
    const HfsEntry* e = find(ref);
    if (!e) {
        res.message = "not a file of this volume";
        return res;
    }
    auto fork = dataFork(*e, res.message);
    if (!fork) return res;
    res.found = true;
    // The fork's extents in file order; blocks no extent maps are zeros in their place.
    const std::uint64_t bs = header_.blockSize;
    ExtentMap extents;
    std::uint64_t volumeBlock = 0, length = 0;
    // Each pass takes the run holding the current file block and jumps to its end; the loop ends
    // when run finds no block.
    for (std::uint64_t block = 0; fork->map.run(block, volumeBlock, length) && length > 0; block += length) {
        // A run whose byte offsets would not fit 64 bits is listed as unreadable instead of being
        // read.
        if (length > UINT64_MAX / bs || volumeBlock > UINT64_MAX / bs - length)
            extents.addUnreadable(block * bs, length * bs);
        else
            extents.addData(block * bs, volumeBlock * bs, length * bs);
    }
    ExtentCopyOptions options;
    options.size = fork->want;
    // Bytes of want past the last extent count as unreadable, so they come out as zeros with the
    // message.
    options.tail = ExtentKind::Unreadable;
    options.readFailedMessage = "some blocks could not be read or are not mapped by any extent; zeros stand in their place";
    options.unreadableMessage = options.readFailedMessage;
    res = copyExtents(view, extents, options, out);
    if (!fork->message.empty()) res.message = fork->message;
    res.complete = res.complete && fork->want == e->logicalSize;
    return res;
}

ExtractResult HFSP::extractEntry(EntryRef ref, const std::string& outputFolder) {
    ExtractResult res;
    const HfsEntry* e = find(ref);
    if (!e) {
        res.message = "not a file of this volume";
        return res;
    }
    // The data fork is built here only so that a refused file reports its reason without calling
    // extractToFolder.
    if (!dataFork(*e, res.message)) return res;
    return extractToFolder(*this, ref, outputFolder, e->name, "cannot create the output file: ");
}

}  // namespace kelvara
