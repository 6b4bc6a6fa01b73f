/*
 * Lists an ext2/3/4 volume by scanning it in fixed steps. runScan finds a superblock, loads the
 * group descriptors, and walks every inode table to collect directory hits, ".." links and deleted
 * inode numbers. buildEntryTable then picks the names each inode keeps and installs them in
 * entries_, in inode order, behind two fixed slots. collectInodes fills sizes and modes from the
 * inodes, readJournal and recoverDeleted follow, and linkChildren turns parent inode numbers into
 * entry references and sibling chains before buildTopLevel orders the root's children. The
 * accessors read entries_ afterwards, and readEntry streams a file through its block map.
 */
#include "fs/ext2/ext2Class.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>

#include "common/Text.h"
#include "fs/ExtentCopy.h"
#include "fs/RecoveredFile.h"
#include "fs/ext2/Ext2BlockMap.h"
#include "platform/Time.h"

namespace kelvara {

using namespace ext2;

namespace {

// All inode-table, directory and superblock-search reads work in windows of this size.
constexpr std::uint64_t kWindowBytes = 1 << 20;  // large sequential reads
// The whole descriptor table is refused beyond 256 MiB.
constexpr std::uint64_t kMaxDescriptorBytes = 256ull << 20;
// Hit offsets and lengths into namePool_ are 32-bit, so the pool stops growing at 2^32 − 1 bytes.
constexpr std::uint64_t kMaxNamePool = 0xFFFFFFFFull;
// Progress is reported once per this many linked entries.
constexpr std::uint32_t kStatusEvery = 4096;

// The inode type a directory entry's file type stands for.
std::uint16_t modeOfFileType(std::uint8_t t) {
    // Indexed by a directory entry's file-type byte: 1 gives ino::kTypeFile and 2 gives
    // ino::kTypeDir. Anything beyond the table gives 0.
    static constexpr std::uint16_t kModes[] = {0, 0x8000, 0x4000, 0x2000, 0x6000, 0x1000, 0xC000, 0xA000};
    return t < std::size(kModes) ? kModes[t] : 0;
}

bool isRegularMode(std::uint16_t mode) { return (mode & ino::kTypeMask) == ino::kTypeFile; }
bool isDirectoryMode(std::uint16_t mode) { return (mode & ino::kTypeMask) == ino::kTypeDir; }

// A group holds a superblock backup (and so, in a meta group, the descriptors sit one
// block later) in group 0 and 1 and in powers of 3, 5 and 7 with sparse_super.
bool groupHasSuper(const Superblock& s, std::uint64_t g) {
    // Without sparse_super every group qualifies. With it, each base is raised until it reaches g:
    // for example, group 25 equals 5^2 and qualifies, while group 10 does not.
    if (!s.sparseSuper() || g <= 1) return true;
    for (std::uint64_t base : {3u, 5u, 7u}) {
        std::uint64_t p = base;
        while (p < g) p *= base;
        if (p == g) return true;
    }
    return false;
}

std::string lowerForSort(const std::string& s) { return asciiLower(s); }

platform::UtcTime utcOf(const InodeTime& t) { return platform::UtcTime{t.seconds, t.nanoseconds}; }

}  // namespace

void ext2Class::reset() {
    // Every scan starts from nothing, so a second runScan never mixes in the first one's entries.
    super_.reset();
    superOffset_ = 0;
    groups_.clear();
    records_ = 0;
    hits_.clear();
    dotDot_.clear();
    namePool_.clear();
    entryTypes_.clear();
    deletedInodes_.clear();
    journal_ = ext2::JournalLog{};
    journalBlocks_.clear();
    journalInodes_.clear();
    journalInodeOf_.clear();
    earlierLifeOf_.clear();
    newLifeFrom_.clear();
    {
        // The bitmap cache is cleared under bitmapMutex_, the lock that guards it.
        std::lock_guard<std::mutex> lock(bitmapMutex_);
        bitmaps_.clear();
    }
    topLevel_ = {};
    // Entry keys hold the inode number minus one, which is how buildEntryTable fills them;
    // root.key 1 therefore names inode 2.
    entries_.assign(2, Ext2Entry{});
    Ext2Entry& root = entries_[kRootRef];
    root.name = "ROOT";
    root.key = 1;  // the root directory, inode 2
    root.mode = ino::kTypeDir;
}

bool ext2Class::runScan(ScanMode mode) {
    // Only the standard mode is handled; any other mode returns false without touching state.
    if (mode != ScanMode::Standard) return false;
    reset();
    // An unreadable view or an empty volume still counts as a finished scan, with an empty
    // listing.
    if (!view.valid()) return true;
    volumeSize_ = listedSizeBytes(volume.VOLUME_SIZE);
    if (volumeSize_ == 0) return true;
    // The steps depend on one another. buildEntryTable consumes and frees the hits readDirectories
    // gathered, collectInodes uses and then frees entryTypes_, and linkChildren rewrites each
    // parentKey from an inode number into an entry reference.
    if (findSuperblock() && readGroupDescriptors()) {
        readDirectories();
        buildEntryTable();
        collectInodes();
        readJournal();
        recoverDeleted();
        linkChildren();
        buildTopLevel();
    } else {
        // Said, so that an empty list is not taken for an empty volume.
        sink->setStatus("no usable ext superblock or group table: nothing could be listed");
    }
    return true;
}

bool ext2Class::findSuperblock() {
    // Volumes of 1536 bytes or less are not searched.
    if (volumeSize_ <= 1536) return false;
    // The window is read 1024 bytes longer than the step, so a candidate at the window's last
    // 512-byte slot still has all 1024 of its bytes.
    std::vector<std::uint8_t> window(kWindowBytes + sb::kSize);
    for (std::uint64_t o = sb::kPrimaryOffset; o < volumeSize_; o += kWindowBytes) {
        if (stopRequested()) {
            // A stop request clears the flag and ends the search as a failure, so runScan lists
            // nothing.
            stopFlag = 0;
            return false;
        }
        // The buffer is reused for each window, so zeroing it first keeps a short read from
        // leaving the previous window's bytes in place.
        std::fill(window.begin(), window.end(), 0);
        view.read(o, window.data(), window.size());  // past the end reads as zeros
        // Candidates are tried every 512 bytes from byte 1024, and the first one that parses is
        // taken.
        for (std::uint64_t k = 0; k < kWindowBytes && o + k < volumeSize_; k += 512) {
            if (auto s = parseSuperblock(ByteReader(window.data() + k, sb::kSize))) {
                super_ = s;
                superOffset_ = o + k;
                return true;
            }
        }
    }
    return false;
}

bool ext2Class::readGroupDescriptors() {
    const Superblock& s = *super_;
    const std::uint64_t bs = s.blockSize;
    // For example, 4096-byte blocks with 64-byte descriptors give 64 descriptors per block.
    const std::uint64_t perBlock = bs / s.descSize;
    // Without meta_bg the whole table follows the superblock; with it, only the
    // groups below the first meta group do, and each meta group keeps its own block.
    const std::uint64_t contiguousGroups =
        s.metaBg() ? std::min<std::uint64_t>(s.groupCount, std::uint64_t(s.firstMetaBg) * perBlock) : s.groupCount;
    // For example, firstMetaBg 10 at 64 per block leaves 640 groups in the contiguous head.
    std::uint64_t bytes = contiguousGroups * s.descSize;
    // The head read is rounded up to whole 512-byte sectors; for example, 3 × 32 = 96 bytes
    // becomes 512.
    if (bytes % 512) bytes += 512 - bytes % 512;
    if (s.groupCount * s.descSize > kMaxDescriptorBytes) return false;
    std::vector<std::uint8_t> table;
    try {
        // The allocation is caught, so a table that still cannot be allocated fails the step
        // instead of throwing out of the scan.
        table.assign(s.groupCount * s.descSize, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    std::vector<std::uint8_t> head(bytes, 0);
    if (bytes && !view.read(descriptorTableOffset(superOffset_, s.blockSize), head.data(), bytes)) return false;
    std::copy_n(head.begin(), contiguousGroups * s.descSize, table.begin());
    std::vector<std::uint8_t> block(bs);
    // Each meta group keeps its descriptors in its first group's first block, one block later when
    // that group holds a superblock backup. For example, with 64 per block, 32768 blocks per group
    // and firstDataBlock 0, group 640 reads block 640 × 32768. The loop starts on a multiple of
    // perBlock, so it steps one meta group at a time.
    for (std::uint64_t g = contiguousGroups; g < s.groupCount; g += perBlock) {
        const std::uint64_t first = g - g % perBlock;
        const std::uint64_t where = s.firstDataBlock + first * s.blocksPerGroup + (groupHasSuper(s, first) ? 1 : 0);
        if (!view.read(where * bs, block.data(), bs)) return false;
        const std::uint64_t n = std::min<std::uint64_t>(perBlock, s.groupCount - first);
        std::copy_n(block.begin(), n * s.descSize, table.begin() + first * s.descSize);
    }

    // For example, 8192 inodes of 256 bytes in 4096-byte blocks need 512 table blocks.
    const std::uint64_t tableBlocks = (std::uint64_t(s.inodesPerGroup) * s.inodeSize + bs - 1) / bs;
    groups_.resize(s.groupCount);
    for (std::uint64_t g = 0; g < s.groupCount; ++g) {
        GroupDesc d = parseGroupDesc(ByteReader(table.data() + g * s.descSize, s.descSize), s.descSize);
        // A table outside the volume, or over its first blocks, is nothing to read.
        if (d.inodeTable <= s.firstDataBlock || d.inodeTable >= s.blocksCount || tableBlocks > s.blocksCount - d.inodeTable)
            d.inodeTable = 0;
        groups_[g] = d;
    }
    // Inode numbers are accepted only up to the smaller of the superblock count and groups ×
    // inodes per group.
    records_ = std::min<std::uint64_t>(s.inodesCount, s.groupCount * s.inodesPerGroup);
    return true;
}

std::optional<std::pair<std::uint64_t, std::uint32_t>> ext2Class::inodeLocation(std::uint32_t n) const {
    if (!super_ || n == 0 || n > records_) return std::nullopt;
    // For example, with 8192 inodes per group, inode 8193 is group 1, index 0.
    const std::uint64_t g = (n - 1) / super_->inodesPerGroup;
    const std::uint32_t idx = (n - 1) % super_->inodesPerGroup;
    if (g >= groups_.size() || groups_[g].inodeTable == 0) return std::nullopt;
    return std::make_pair(groups_[g].inodeTable, idx);
}

std::optional<Inode> ext2Class::readInode(std::uint32_t n) const {
    const auto loc = inodeLocation(n);
    if (!loc) return std::nullopt;
    std::vector<std::uint8_t> slot(super_->inodeSize);
    // The slot sits at table block × block size plus index × inode size.
    if (!view.read(loc->first * super_->blockSize + std::uint64_t(loc->second) * super_->inodeSize, slot.data(), slot.size()))
        return std::nullopt;
    return parseInode(ByteReader(slot.data(), slot.size()));
}

void ext2Class::readDirectories() {
    const Superblock& s = *super_;
    sink->setRange(0, static_cast<std::int64_t>(records_));
    // For example, 256-byte inodes give 4096 inodes per 1 MiB chunk.
    const std::uint64_t perChunk = std::max<std::uint64_t>(1, kWindowBytes / s.inodeSize);
    std::vector<std::uint8_t> chunk(perChunk * s.inodeSize);
    std::vector<std::uint8_t> dirBuf;
    for (std::uint64_t g = 0; g < groups_.size(); ++g) {
        if (stopRequested()) {
            stopFlag = 0;
            break;
        }
        const std::uint64_t first = g * s.inodesPerGroup;
        if (first >= records_) break;
        sink->setStatus(strprintf("parsing inode entry %llu  of %llu ", static_cast<unsigned long long>(first + 1),
                                  static_cast<unsigned long long>(records_)));
        sink->setPos(static_cast<std::int64_t>(first));
        const GroupDesc& d = groups_[g];
        if (d.inodeTable == 0) continue;
        std::uint64_t usable = s.inodesPerGroup;
        // Without group checksums, group flags and unused counts are not believed, and the whole
        // group is read.
        if (s.groupChecksums()) {
            // Never-used inodes are not initialised and may hold anything.
            if (d.flags & gd::kInodeUninit) continue;
            // Only the trailing unused count is subtracted, and only when it fits. For example,
            // 8192 per group with 8000 unused reads 192.
            if (d.itableUnused <= usable) usable -= d.itableUnused;
        }
        // The last group is clipped so that no inode number beyond records_ is read.
        usable = std::min<std::uint64_t>(usable, records_ - first);
        for (std::uint64_t c = 0; c < usable; c += perChunk) {
            const std::uint64_t count = std::min(perChunk, usable - c);
            // A chunk that cannot be read is skipped, and the walk goes on with the next one.
            if (!view.read(d.inodeTable * s.blockSize + c * s.inodeSize, chunk.data(), count * s.inodeSize)) continue;
            for (std::uint64_t i = 0; i < count; ++i) {
                const ByteReader slot(chunk.data() + i * s.inodeSize, s.inodeSize);
                const std::uint64_t number = first + c + i + 1;
                const std::uint16_t mode = slot.le16(ino::mode);
                // Deleted inodes are those with a nonzero mode at or above firstIno, and either no
                // links or a deletion time. They are listed whether or not they are directories.
                if (mode != 0 && number >= s.firstIno && (slot.le16(ino::linksCount) == 0 || slot.le32(ino::dtime) != 0))
                    deletedInodes_.push_back(static_cast<std::uint32_t>(number));
                if (!isDirectoryMode(mode)) continue;
                const Inode inode = parseInode(slot);
                // For an extent inode, word 0 holds the header magic, so it is nonzero whenever a
                // root is present. Inline directories are not walked.
                if (inode.blockWord(0) == 0 || inode.hasInlineData()) continue;
                parseDirectory(static_cast<std::uint32_t>(first + c + i + 1), inode, dirBuf);
            }
        }
    }
    sink->setStatus(strprintf("parsed inode entry %llu  of %llu ", static_cast<unsigned long long>(records_),
                              static_cast<unsigned long long>(records_)));
}

void ext2Class::parseDirectory(std::uint32_t dirInode, const Inode& inode, std::vector<std::uint8_t>& buf) {
    const Superblock& s = *super_;
    const std::uint64_t bs = s.blockSize;
    const bool deletedDir = inode.isDeleted();
    // A directory is at most 4 GiB; its size bounds the walk.
    const std::uint64_t limit = std::min<std::uint64_t>((inode.size + bs - 1) / bs, (std::uint64_t(4) << 30) / bs);
    if (limit == 0) return;
    DirWalkRules rules;
    rules.fileType = s.fileType();
    rules.inodesCount = static_cast<std::uint32_t>(records_);
    rules.firstIno = s.firstIno;
    rules.indexedDirectory = inode.flags & ino::kIndexFl;
    // These marks let a rejected deleted directory take back every hit and name byte it added.
    const std::size_t hitsBefore = hits_.size();
    const std::size_t poolBefore = namePool_.size();
    bool checkedFirst = false, rejected = false;

    auto onEntry = [&](const DirEntryHit& h) {
        // Unused records and inode numbers beyond records_ are dropped.
        if (h.inode == 0 || h.inode > records_) return;
        // A directory's own links are the first two entries of its first block; the
        // same names anywhere else are entries like any other.
        if (!h.fromSlack && rules.firstBlock && ((h.index == 0 && h.name == ".") || (h.index == 1 && h.name == ".."))) {
            // Only live directories record their "..", keyed by their own inode. emplace keeps the
            // first one found if a second turns up.
            if (h.index == 1 && !deletedDir) dotDot_.emplace(dirInode, h.inode);
            return;
        }
        if (namePool_.size() + h.name.size() > kMaxNamePool) return;
        // A hit counts as removed when it came from slack or its directory is deleted, even if the
        // entry itself was live in its block.
        hits_.push_back(DirHit{dirInode, h.inode, static_cast<std::uint32_t>(namePool_.size()),
                               static_cast<std::uint32_t>(h.name.size()), h.fileType, h.fromSlack || deletedDir});
        namePool_.append(h.name);
    };

    // For example, with 4096-byte blocks, up to 256 directory blocks are read at once.
    const std::uint64_t batch = std::max<std::uint64_t>(1, kWindowBytes / bs);
    BlockMap map([this](std::uint64_t b, std::uint8_t* out) { return view.read(b * super_->blockSize, out, super_->blockSize); },
                 s.blockSize, s.blocksCount);
    map.walk(inode, limit, [&](const BlockRun& run) {
        if (run.zeros) return true;
        for (std::uint64_t k = 0; k < run.count; k += batch) {
            const std::uint64_t n = std::min(batch, run.count - k);
            // A batch running past the volume abandons the rest of this run, while the map walk
            // continues.
            if (run.physical + k + n > s.blocksCount) return true;
            buf.assign(n * bs, 0);
            view.read((run.physical + k) * bs, buf.data(), n * bs);  // a failed block reads as zeros and yields nothing
            for (std::uint64_t j = 0; j < n; ++j) {
                const std::uint64_t logical = run.logical + k + j;
                const ByteReader block(buf.data() + j * bs, bs);
                // Only the first block reached is checked, once.
                if (deletedDir && !checkedFirst) {
                    // A deleted directory's blocks may belong to something else by now:
                    // believe them only while its first block still starts with its own ".".
                    checkedFirst = true;
                    // Returning false ends the map walk, and the hits gathered so far are rolled
                    // back after it.
                    if (logical != 0 || block.le32(dir::inode) != dirInode || block.u8(dir::name) != '.' ||
                        (s.fileType() ? block.u8(dir::nameLen) : block.le16(dir::nameLen)) != 1) {
                        rejected = true;
                        return false;
                    }
                }
                // The "."/".." handling and the index-root exception apply only to logical block
                // 0.
                rules.firstBlock = logical == 0;
                walkDirectoryBlock(block, rules, onEntry);
            }
        }
        return true;
    });
    if (rejected) {
        hits_.resize(hitsBefore);
        namePool_.resize(poolBefore);
    }
}

std::string_view ext2Class::hitName(const DirHit& h) const {
    // The view points into namePool_, so it is valid only until the pool is cleared in
    // buildEntryTable.
    return std::string_view(namePool_).substr(h.nameOffset, h.nameLength);
}

// The directory hits in inode order; an inode's names keep the order they were found in.
std::vector<std::uint32_t> ext2Class::hitsByInode() const {
    std::vector<std::uint32_t> order(hits_.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    // The sort is stable, so hits of one inode keep their discovery order, which the choice of
    // names relies on.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return hits_[a].inode < hits_[b].inode; });
    return order;
}

// Of the hits of one inode (group, in hits_), appends to chosen those that become entries.
// The last live name of an inode wins (a hard link shows once); removed names are kept
// each on their own unless a live or earlier removed one says the same. A folder's name
// inside itself, or in a folder other than the one its ".." names, would hang it below
// itself and cut it off from the root: such a name wins only when there is no other.
void ext2Class::chooseNamesOfInode(std::span<const std::uint32_t> group, std::vector<std::uint32_t>& chosen) const {
    auto same = [&](const DirHit& a, const DirHit& b) { return a.dirInode == b.dirInode && hitName(a) == hitName(b); };
    const std::uint32_t inode = hits_[group[0]].inode;
    const auto up = dotDot_.find(inode);
    // Only directories record "..", so for any other inode a name is trusted unless it sits in the
    // inode itself.
    auto trusted = [&](const DirHit& h) { return h.dirInode != inode && (up == dotDot_.end() || up->second == h.dirInode); };
    std::optional<std::uint32_t> winner;
    bool winnerTrusted = false;
    // The last trusted live hit wins; failing that, the last live hit. For example, live hits A
    // untrusted, B trusted and C untrusted give B.
    for (const std::uint32_t index : group) {
        const DirHit& h = hits_[index];
        if (h.deleted) continue;
        const bool t = trusted(h);
        if (t || !winnerTrusted) {
            winner = index;
            winnerTrusted = t;
        }
    }
    if (winner) chosen.push_back(*winner);
    const std::size_t n = group.size();
    // A removed hit is dropped when an earlier hit of either kind, or a later live hit, has the
    // same folder and name.
    if (n <= 32) {
        for (std::size_t k = 0; k < n; ++k) {
            const DirHit& h = hits_[group[k]];
            if (!h.deleted) continue;
            bool duplicate = false;
            for (std::size_t m = 0; m < k && !duplicate; ++m) duplicate = same(hits_[group[m]], h);
            for (std::size_t m = k + 1; m < n && !duplicate; ++m)
                duplicate = !hits_[group[m]].deleted && same(hits_[group[m]], h);
            if (!duplicate) chosen.push_back(group[k]);
        }
    } else {
        // Many names for one inode (hard links, or a name churned in place): a set
        // keeps this linear.
        std::set<std::pair<std::uint32_t, std::string_view>> seen;
        for (const std::uint32_t index : group)
            if (!hits_[index].deleted) seen.emplace(hits_[index].dirInode, hitName(hits_[index]));
        for (const std::uint32_t index : group) {
            const DirHit& h = hits_[index];
            if (h.deleted && seen.emplace(h.dirInode, hitName(h)).second) chosen.push_back(index);
        }
    }
}

void ext2Class::buildEntryTable() {
    // Hits are grouped by inode, and each group's chosen names become entries in inode order.
    sink->setStatus("clearing vector....");
    const std::vector<std::uint32_t> order = hitsByInode();

    std::vector<Ext2Entry> table;
    std::vector<std::uint32_t> parentInodes, types;
    table.reserve(order.size());
    std::vector<std::uint32_t> chosen;
    for (std::size_t i = 0; i < order.size();) {
        std::size_t j = i;
        while (j < order.size() && hits_[order[j]].inode == hits_[order[i]].inode) ++j;
        chosen.clear();
        chooseNamesOfInode(std::span<const std::uint32_t>(order).subspan(i, j - i), chosen);
        for (const std::uint32_t index : chosen) {
            const DirHit& h = hits_[index];
            Ext2Entry e;
            // The name is copied and sanitised here, which is why namePool_ can be freed below.
            e.name = sanitizeUtf8(hitName(h));
            e.key = h.inode - 1;
            e.deleted = h.deleted;
            // The mode comes only from the file type; collectInodes refines it from the inode.
            e.mode = super_->fileType() ? modeOfFileType(h.fileType) : 0;
            table.push_back(std::move(e));
            parentInodes.push_back(h.dirInode);
            types.push_back(h.fileType);
        }
        i = j;
    }
    hits_.clear();
    hits_.shrink_to_fit();
    dotDot_.clear();
    namePool_.clear();
    namePool_.shrink_to_fit();
    installEntries(table, parentInodes, types);
}

// Puts the table behind the two fixed entries. Parents are linked by inode number until
// linkChildren resolves them.
void ext2Class::installEntries(std::vector<Ext2Entry>& table, const std::vector<std::uint32_t>& parentInodes,
                               const std::vector<std::uint32_t>& types) {
    // Slots beyond the two fixed ones are dropped. Each new entry's parentKey holds its folder's
    // inode number for now.
    entries_.resize(2);
    entries_.reserve(2 + table.size());
    for (auto& e : table) entries_.push_back(std::move(e));
    for (std::size_t i = 0; i < parentInodes.size(); ++i) {
        entries_[2 + i].parentKey = parentInodes[i];
    }
    // entryTypes_ is index-aligned with entries_, with the two fixed slots at 0.
    entryTypes_.assign(entries_.size(), 0);
    for (std::size_t i = 0; i < types.size(); ++i) entryTypes_[2 + i] = static_cast<std::uint8_t>(types[i]);
}

void ext2Class::collectInodes() {
    const Superblock& s = *super_;
    const std::uint64_t perChunk = std::max<std::uint64_t>(1, kWindowBytes / s.inodeSize);
    std::vector<std::uint8_t> chunk(perChunk * s.inodeSize);
    // One chunk of inodes is cached. Entries come in inode order, so neighbours usually share it.
    std::uint64_t cachedGroup = UINT64_MAX, cachedStart = 0, cachedCount = 0, lastGroup = UINT64_MAX;
    bool stopped = false;
    sink->setRange(0, static_cast<std::int64_t>(groups_.size()));

    for (std::size_t r = kRootRef; r < entries_.size(); ++r) {
        Ext2Entry& e = entries_[r];
        const std::uint8_t fileType = r < entryTypes_.size() ? entryTypes_[r] : 0;
        // Once stopped, the remaining entries keep only what their names said.
        if (stopped) continue;
        const auto loc = inodeLocation(e.inode());
        if (!loc) continue;
        const std::uint64_t g = (e.inode() - 1) / s.inodesPerGroup;
        // Stop requests and progress are checked only when the group changes.
        if (g != lastGroup) {
            if (stopRequested()) {
                stopFlag = 0;
                stopped = true;
                continue;
            }
            lastGroup = g;
            sink->setStatus(strprintf("parsing group %llu  of %llu ", static_cast<unsigned long long>(g + 1),
                                      static_cast<unsigned long long>(groups_.size())));
            sink->setPos(static_cast<std::int64_t>(g + 1));
        }
        const std::uint64_t idx = loc->second;
        if (g != cachedGroup || idx < cachedStart || idx >= cachedStart + cachedCount) {
            cachedGroup = g;
            // Chunks are aligned within the group. For example, with 4096 per chunk, index 5000
            // loads 4096 onward, capped at the group's end.
            cachedStart = idx - idx % perChunk;
            cachedCount = std::min<std::uint64_t>(perChunk, s.inodesPerGroup - cachedStart);
            if (!view.read(loc->first * s.blockSize + cachedStart * s.inodeSize, chunk.data(), cachedCount * s.inodeSize))
                cachedCount = 0;  // unreadable: the entries keep what their names said
        }
        if (idx < cachedStart || idx >= cachedStart + cachedCount) continue;
        const Inode inode = parseInode(ByteReader(chunk.data() + (idx - cachedStart) * s.inodeSize, s.inodeSize));
        e.tableBlock = loc->first;
        e.indexInGroup = loc->second;
        e.inodeKnown = true;
        // The root keeps its fixed name and mode; only its location is recorded.
        if (r == kRootRef) continue;
        e.size = inode.size;
        const std::uint16_t typed = s.fileType() ? modeOfFileType(fileType) : 0;
        if (!e.deleted) {
            // For a live name, a directory or regular-file type from the entry wins; otherwise the
            // inode's own mode is used.
            e.mode = (typed == ino::kTypeDir || typed == ino::kTypeFile) ? typed : inode.mode;
            continue;
        }
        // A removed name: its inode may have gone to another file since, or lost its map.
        if (typed != 0 && inode.type() != typed) {
            e.mode = typed;
            e.size = 0;
            e.blocksGone = true;
            continue;
        }
        e.mode = typed ? typed : inode.mode;
        // A removed regular file whose inode has no size or lists no block has nothing left to
        // read.
        if (isRegularMode(inode.mode) && !inode.hasInlineData() && (inode.size == 0 || !inode.mapsAnyBlock())) {
            e.size = 0;
            e.blocksGone = true;
        }
    }
    entryTypes_.clear();
    entryTypes_.shrink_to_fit();
}

void ext2Class::linkChildren() {
    sink->setStatus("Maintaining Parent Child....");
    const std::size_t n = entries_.size();
    sink->setRange(0, static_cast<std::int64_t>(n - 1));
    // Entries are in inode order: the directory an inode number stands for is its live
    // name, or else its first removed one.
    // A folder whose inode number a new folder took keeps the children of its own life.
    auto directoryEntry = [&](std::uint32_t inode, bool earlier) -> EntryRef {
        if (inode == 2 && !earlier) return kRootRef;
        // The binary search relies on entries from slot 2 onward being sorted by inode, as
        // buildEntryTable leaves them.
        auto lo = std::lower_bound(entries_.begin() + 2, entries_.end(), inode,
                                   [](const Ext2Entry& e, std::uint32_t v) { return e.inode() < v; });
        EntryRef found = kNoEntry;
        for (auto it = lo; it != entries_.end() && it->inode() == inode; ++it) {
            if (!isDirectoryMode(it->mode) || it->earlierLife != earlier) continue;
            if (!it->deleted) return it - entries_.begin();
            if (found == kNoEntry) found = it - entries_.begin();
        }
        return found;
    };
    // All parents are resolved before any parentKey is overwritten, since the second loop replaces
    // the inode numbers the lookup reads.
    std::vector<EntryRef> parents(n, kNoEntry);
    for (std::size_t i = 2; i < n; ++i)
        parents[i] = directoryEntry(static_cast<std::uint32_t>(entries_[i].parentKey), entries_[i].inEarlierFolder);
    for (std::size_t i = 2; i < n; ++i) {
        Ext2Entry& e = entries_[i];
        e.parentKey = kNoEntry;
        if (stopRequested()) {
            stopFlag = 0;
            break;
        }
        if ((i - 1) % kStatusEvery == 1 || i + 1 == n) {
            sink->setStatus(strprintf("Maintaining Parent Child for record %zu of %zu....", i - 1, n - 2));
            sink->setPos(static_cast<std::int64_t>(i - 1));
        }
        const EntryRef p = parents[i];
        // Entries with no parent folder, or whose parent is themselves, stay unlinked.
        if (p == kNoEntry || p == static_cast<EntryRef>(i)) continue;
        e.parentKey = p;
        // Each child is pushed to the front, so a folder's child list runs in reverse entry order.
        e.nextSibling = entries_[p].firstChild;
        entries_[p].firstChild = static_cast<EntryRef>(i);
    }
}

void ext2Class::buildTopLevel() {
    sink->setStatus("filling root entries in  tree....");
    topLevel_.built = true;
    topLevel_.rootData = kRootRef;
    // Folders go in sorted position among what is there already, files at the end,
    // as a sorted insert into the tree would place them.
    std::vector<EntryRef> order;
    std::vector<std::string> keys;
    // Only named directories and regular files go to the top level. For example, file "b" and then
    // folder "A" end up as "A", "b", because "a" sorts before the key "b".
    for (EntryRef c = entries_[kRootRef].firstChild; c != kNoEntry; c = entries_[c].nextSibling) {
        const Ext2Entry& e = entries_[c];
        if (e.name.empty()) continue;
        if (isDirectoryMode(e.mode)) {
            const std::string key = lowerForSort(e.name);
            const auto at = std::upper_bound(keys.begin(), keys.end(), key) - keys.begin();
            keys.insert(keys.begin() + at, key);
            order.insert(order.begin() + at, c);
        } else if (isRegularMode(e.mode)) {
            keys.push_back(lowerForSort(e.name));
            order.push_back(c);
        }
    }
    topLevel_.entries.reserve(order.size());
    for (EntryRef c : order) {
        const Ext2Entry& e = entries_[c];
        topLevel_.entries.push_back(TopLevelEntry{c, e.name, isDirectoryMode(e.mode), e.deleted, false});
    }
}

bool ext2Class::isEntry(EntryRef ref) const { return validRef(ref); }
bool ext2Class::isOrphan(EntryRef ref) const { return validRef(ref) && entries_[ref].orphan; }
DataOrigin ext2Class::dataOrigin(EntryRef ref) const { return validRef(ref) ? entries_[ref].origin : DataOrigin::Recorded; }
std::uint64_t ext2Class::journalTransaction(EntryRef ref) const {
    // journalCopy indexes journalInodes_; a negative value means the entry has no journal copy and
    // gives transaction 0.
    if (!validRef(ref) || entries_[ref].journalCopy < 0) return 0;
    return journalInodes_[static_cast<std::size_t>(entries_[ref].journalCopy)].transaction;
}
bool ext2Class::isDirectory(EntryRef ref) const { return validRef(ref) && isDirectoryMode(entries_[ref].mode); }
bool ext2Class::isDeleted(EntryRef ref) const { return validRef(ref) && entries_[ref].deleted; }
bool ext2Class::hasChildren(EntryRef ref) const { return validRef(ref) && entries_[ref].firstChild != kNoEntry; }
EntryRef ext2Class::firstChild(EntryRef ref) const { return validRef(ref) ? entries_[ref].firstChild : kNoEntry; }
EntryRef ext2Class::nextSibling(EntryRef ref) const { return validRef(ref) ? entries_[ref].nextSibling : kNoEntry; }
std::string ext2Class::name(EntryRef ref) const { return validRef(ref) ? entries_[ref].name : std::string(); }
void ext2Class::setName(EntryRef ref, const std::string& n) {
    if (validRef(ref)) entries_[ref].name = n;
}
std::uint64_t ext2Class::size(EntryRef ref) const { return validRef(ref) ? entries_[ref].size : 0; }
std::string ext2Class::formatSize(EntryRef ref) const { return formatSizeText(size(ref)); }
bool ext2Class::skipOnSave(EntryRef ref) const {
    // Anything other than a directory or a regular file, such as a link or device, is skipped when
    // saving.
    return !isDirectory(ref) && !(validRef(ref) && isRegularMode(entries_[ref].mode));
}

EntryTimeTexts ext2Class::formatTimes(EntryRef ref) const {
    EntryTimeTexts t;
    if (!validRef(ref) || !entries_[ref].inodeKnown) return t;
    const auto inode = entryInode(entries_[ref]);
    if (!inode) return t;
    // The inode is read again for each call, and its ctime is shown as the created time.
    t.created = formatDateTimeText(platform::toLocalFields(inode->ctime.seconds));
    t.accessed = formatDateTimeText(platform::toLocalFields(inode->atime.seconds));
    t.modified = formatDateTimeText(platform::toLocalFields(inode->mtime.seconds));
    t.attributes = modeText(inode->mode);
    return t;
}

EntryTimesUtc ext2Class::times(EntryRef ref) const {
    EntryTimesUtc t;
    if (!validRef(ref) || !entries_[ref].inodeKnown) return t;
    const auto inode = entryInode(entries_[ref]);
    if (!inode) return t;
    t.created = utcOf(inode->ctime);
    t.accessed = utcOf(inode->atime);
    t.modified = utcOf(inode->mtime);
    return t;
}

bool ext2Class::isCorrupt(EntryRef ref) const {
    if (!validRef(ref) || !super_) return false;
    const Ext2Entry& e = entries_[ref];
    // Names whose inode went to something else, and links and devices, map no data of theirs.
    if (!e.inodeKnown || e.blocksGone || !(isRegularMode(e.mode) || isDirectoryMode(e.mode))) return false;
    const auto inode = entryInode(e);
    // A known inode that can no longer be read counts as corrupt. Inline data has no map to check.
    if (!inode) return true;
    if (inode->hasInlineData()) return false;
    const std::uint64_t bs = super_->blockSize;
    const std::uint64_t blocks = super_->blocksCount;
    bool outside = false;
    BlockMap map([this, &e](std::uint64_t b, std::uint8_t* o) { return readMapBlock(e, b, o); }, super_->blockSize, blocks);
    const bool sound = map.walk(*inode, (inode->size + bs - 1) / bs, [&](const BlockRun& run) {
        // The count is compared with blocks − physical rather than computing physical + count, so
        // a huge run cannot overflow the check.
        if (!run.zeros && (run.physical >= blocks || run.count > blocks - run.physical)) outside = true;
        return !outside;
    });
    return outside || !sound;
}

// The block map as byte extents: holes and unwritten extents skipped, blocks outside the
// volume zeros in their place. A deleted file's blocks that a file has taken since are
// someone else's bytes now: zeros too, never handed out as this file's. (A name removed
// with its folder may still have a live inode: then the blocks are its own.)
ext2Class::DataMap ext2Class::dataExtents(const Ext2Entry& e, const Inode& inode, std::uint64_t size) const {
    DataMap data;
    const std::uint64_t bs = super_->blockSize;
    const std::uint64_t blocks = super_->blocksCount;
    BlockMap map(
        [this, &e, &data](std::uint64_t b, std::uint8_t* o) {
            ++data.metaBlocks;
            return readMapBlock(e, b, o);
        },
        super_->blockSize, blocks);
    // Ownership of blocks is checked only for removed names whose inode was copied from the
    // journal, is deleted or has a zero mode.
    const bool checkTaken = e.deleted && (e.journalCopy >= 0 || inode.isDeleted() || inode.mode == 0);
    auto addBlocks = [&](std::uint64_t logical, std::uint64_t physical, std::uint64_t count) {
        for (std::uint64_t k = 0; k < count;) {
            const bool used = checkTaken && blockInUse(physical + k);
            std::uint64_t n = 1;
            while (k + n < count && checkTaken && blockInUse(physical + k + n) == used) ++n;
            if (used) {
                data.extents.addUnreadable(logical + k * bs, n * bs);
                data.taken += n;
            } else {
                data.extents.addData(logical + k * bs, (physical + k) * bs, n * bs);
            }
            k += n;
        }
    };
    data.sound = map.walk(inode, (size + bs - 1) / bs, [&](const BlockRun& run) {
        const std::uint64_t logical = run.logical * bs;
        // mapped counts every block of every run, holes included; metaBlocks counts map blocks
        // read.
        data.mapped += run.count;
        if (run.zeros) {
            data.extents.addHole(logical, run.count * bs);
            return true;
        }
        // For example, a run of 20 blocks at 990 on a 1000-block volume keeps 10 blocks as data
        // and marks the last 10 unreadable.
        const std::uint64_t inside = run.physical >= blocks ? 0 : std::min(run.count, blocks - run.physical);
        addBlocks(logical, run.physical, inside);
        data.extents.addUnreadable(logical + inside * bs, (run.count - inside) * bs);
        return true;
    });
    return data;
}

ReadEntryResult ext2Class::readEntry(EntryRef ref, ByteSink& out) {
    ReadEntryResult res;
    if (!validRef(ref) || !isRegularMode(entries_[ref].mode) || !super_) {
        res.message = "not a file";
        return res;
    }
    res.found = true;
    const Ext2Entry& e = entries_[ref];
    if (e.blocksGone) {
        res.message = "the blocks of this deleted file are gone";
        return res;
    }
    const auto inode = e.inodeKnown ? entryInode(e) : std::nullopt;
    if (!inode) {
        res.message = "its inode cannot be read";
        return res;
    }

    const std::uint64_t size = e.size;
    const std::uint64_t bs = super_->blockSize;
    bool complete = true;
    auto put = [&](const std::uint8_t* data, std::uint64_t n) {
        // Both helpers clip to what is left of size and do nothing once the sink has failed.
        n = std::min(n, size - res.bytes);
        if (n == 0 || res.sinkFailed) return;
        if (!out.write(data, static_cast<std::size_t>(n)))
            res.sinkFailed = true;
        else
            res.bytes += n;
    };
    auto zeros = [&](std::uint64_t n) {
        n = std::min(n, size - res.bytes);
        if (n == 0 || res.sinkFailed) return;
        if (!out.skipZeros(n))
            res.sinkFailed = true;
        else
            res.bytes += n;
    };

    if (inode->hasInlineData()) {
        // Inline data is the 60 block bytes, written up to size. A larger size is marked
        // incomplete, and the rest is written as zeros.
        put(inode->block.data(), inode->block.size());
        if (inode->block.size() < size) {
            complete = false;
            res.message = "data kept beyond the inode is not read";
        }
        zeros(size - res.bytes);
        res.complete = complete && !res.sinkFailed;
        return res;
    }

    const DataMap data = dataExtents(e, *inode, size);
    ExtentCopyOptions options;
    options.size = size;
    options.tail = ExtentKind::Hole;  // a sparse end
    options.readFailedMessage = "some blocks could not be read";
    options.unreadableMessage = "some blocks lie outside the volume";
    res = copyExtents(view, data.extents, options, out);
    // This message replaces whatever copyExtents reported.
    if (data.taken != 0) {
        res.complete = false;
        res.message = strprintf("%llu of its blocks belong to other files now: zeros in their place",
                                static_cast<unsigned long long>(data.taken));
    }
    // A map taken from the journal may lean on index blocks that are gone: then it covers
    // fewer blocks than the inode counted.
    if (e.origin != DataOrigin::Recorded && data.mapped < size / bs) {
        std::uint64_t counted = inode->blockCount;
        if (!((super_->featureRoCompat & sb::kRoCompatHugeFile) && (inode->flags & ino::kHugeFileFl)))
            counted = counted * 512 / bs;
        // For example, 6 mapped blocks plus 1 map block, with no ACL block, is 7 against 10
        // counted, so the map is reported as lost.
        if (data.mapped + data.metaBlocks + (inode->fileAcl ? 1 : 0) < counted && res.message.empty()) {
            res.complete = false;
            res.message = "part of its block map is lost";
        }
    }
    if (!data.sound && res.message.empty()) {
        res.complete = false;
        res.message = "part of its block map could not be read";
    }
    return res;
}

ExtractResult ext2Class::extractEntry(EntryRef ref, const std::string& outputFolder) {
    ExtractResult failed;
    if (!validRef(ref) || !isRegularMode(entries_[ref].mode) || !super_) {
        failed.message = "not a file";
        return failed;
    }
    const Ext2Entry& e = entries_[ref];
    // The work is handed to extractToFolder with the entry's name and an error prefix naming the
    // target folder.
    return extractToFolder(*this, ref, outputFolder, e.name, "cannot create " + e.name + " in " + outputFolder + ": ");
}

}  // namespace kelvara
