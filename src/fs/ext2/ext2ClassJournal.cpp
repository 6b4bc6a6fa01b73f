// The deleted files the directories no longer show: the maps and names the journal
// kept for them, and the orphan inodes no name points to.

#include <algorithm>
#include <map>
#include <set>
#include <tuple>
#include <unordered_set>

#include "common/Text.h"
#include "fs/ext2/Ext2BlockMap.h"
#include "fs/ext2/ext2Class.h"

namespace kelvara {

using namespace ext2;

namespace {

// Journals larger than this (in blocks) are read only this far.
constexpr std::uint64_t kMaxJournalBlocks = std::uint64_t(1) << 22;
// Bitmaps kept in memory at once.
constexpr std::size_t kMaxCachedBitmaps = 256;

bool isRegularMode(std::uint16_t mode) { return (mode & ino::kTypeMask) == ino::kTypeFile; }
bool isDirectoryMode(std::uint16_t mode) { return (mode & ino::kTypeMask) == ino::kTypeDir; }

// An inode copy that still describes a whole file or folder.
bool liveCopy(const Inode& n) {
    if (!(n.isRegular() || n.isDirectory()) || n.linksCount == 0 || n.dtime != 0) return false;
    return n.mapsAnyBlock() || n.hasInlineData() || (n.isRegular() && n.size == 0);
}

// A block whose records chain from its start to its very end, each of sound length:
// a directory block, not some other block that happens to hold a name.
bool soundDirectoryChain(const ByteReader& b, bool fileType, std::uint32_t inodesCount) {
    std::size_t off = 0;
    int named = 0;
    while (off < b.size()) {
        if (!b.has(off, dir::kHeaderSize)) return false;
        const std::uint32_t inode = b.le32(off + dir::inode);
        const std::uint32_t recLen = b.le16(off + dir::recLen);
        const std::uint32_t nameLen = fileType ? b.u8(off + dir::nameLen) : b.le16(off + dir::nameLen);
        if (recLen < dir::kHeaderSize || (recLen & 3) || recLen > b.size() - off) return false;
        if (nameLen > recLen - dir::kHeaderSize || inode > inodesCount) return false;
        if (inode != 0 && nameLen == 0) return false;
        if (inode != 0) ++named;
        off += recLen;
    }
    return named > 0;
}

}  // namespace

std::optional<Inode> ext2Class::entryInode(const Ext2Entry& e) const {
    if (e.journalCopy >= 0 && static_cast<std::size_t>(e.journalCopy) < journalInodes_.size())
        return journalInodes_[static_cast<std::size_t>(e.journalCopy)].inode;
    return readInode(e.inode());
}

bool ext2Class::blockInUse(std::uint64_t block) const {
    const Superblock& s = *super_;
    if (block < s.firstDataBlock || block >= s.blocksCount) return true;
    const std::uint64_t g = (block - s.firstDataBlock) / s.blocksPerGroup;
    const std::uint64_t bit = (block - s.firstDataBlock) % s.blocksPerGroup;
    if (g >= groups_.size()) return true;
    const GroupDesc& d = groups_[g];
    // A group whose blocks were never handed out has no bitmap written yet.
    if (s.groupChecksums() && (d.flags & gd::kBlockUninit)) return false;
    if (d.blockBitmap == 0 || d.blockBitmap >= s.blocksCount || bit / 8 >= s.blockSize) return true;
    std::lock_guard<std::mutex> lock(bitmapMutex_);
    auto it = bitmaps_.find(g);
    if (it == bitmaps_.end()) {
        if (bitmaps_.size() >= kMaxCachedBitmaps) bitmaps_.clear();
        std::vector<std::uint8_t> bits(s.blockSize, 0xFF);  // unreadable: taken, to be safe
        if (!view.read(d.blockBitmap * s.blockSize, bits.data(), bits.size())) std::fill(bits.begin(), bits.end(), 0xFF);
        it = bitmaps_.emplace(g, std::move(bits)).first;
    }
    return (it->second[bit / 8] >> (bit % 8)) & 1;
}

bool ext2Class::readMapBlock(const Ext2Entry& e, std::uint64_t block, std::uint8_t* out) const {
    const std::uint64_t bs = super_->blockSize;
    if (e.journalCopy < 0) return view.read(block * bs, out, bs);
    const std::uint64_t t = journalInodes_[static_cast<std::size_t>(e.journalCopy)].transaction;
    const auto& copies = journal_.copiesOf(block);
    for (auto it = copies.rbegin(); it != copies.rend(); ++it)
        if (it->transaction <= t) return journal_.readCopy(*it, out);
    // Not in the journal: the volume's block, while it is not some other file's now.
    if (blockInUse(block)) return false;
    return view.read(block * bs, out, bs);
}

void ext2Class::readJournal() {
    const Superblock& s = *super_;
    if (!s.hasJournal()) return;
    const auto inode = readInode(s.journalInode);
    if (!inode || !inode->isRegular() || inode->hasInlineData()) return;
    const std::uint64_t bs = s.blockSize;
    const std::uint64_t count = std::min(inode->size / bs, kMaxJournalBlocks);
    if (count < 2) return;
    sink->setStatus("reading the journal....");
    journalBlocks_.assign(count, 0);
    BlockMap map([this](std::uint64_t b, std::uint8_t* o) { return view.read(b * super_->blockSize, o, super_->blockSize); },
                 s.blockSize, s.blocksCount);
    map.walk(*inode, count, [&](const BlockRun& run) {
        if (run.zeros || run.physical >= s.blocksCount) return true;
        const std::uint64_t n = std::min(run.count, s.blocksCount - run.physical);
        for (std::uint64_t k = 0; k < n && run.logical + k < count; ++k) journalBlocks_[run.logical + k] = run.physical + k;
        return true;
    });
    // While the walk runs, every read fails once Stop is pressed; then nothing of the
    // history is used.
    journalLoading_ = true;
    journalStopped_ = false;
    std::uint64_t reads = 0;
    journal_.load(
        [this, reads](std::uint64_t logBlock, std::uint8_t* out) mutable {
            if (journalLoading_ && ++reads % 1024 == 0 && !journalStopped_ && stopRequested()) {
                stopFlag = 0;
                journalStopped_ = true;
            }
            if (journalStopped_ || logBlock >= journalBlocks_.size() || journalBlocks_[logBlock] == 0) return false;
            return view.read(journalBlocks_[logBlock] * super_->blockSize, out, super_->blockSize);
        },
        count, s.blockSize, s.blocksCount);
    journalLoading_ = false;
    if (journalStopped_) journal_ = JournalLog{};
}

// For every inode that is not live on the volume, the newest copy in the journal in
// which it still was.
void ext2Class::collectJournalInodes() {
    const Superblock& s = *super_;
    const std::uint64_t bs = s.blockSize;
    const std::uint64_t tableBlocks = (std::uint64_t(s.inodesPerGroup) * s.inodeSize + bs - 1) / bs;
    const std::uint64_t perBlock = bs / s.inodeSize;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> tables;  // first block, group
    for (std::uint64_t g = 0; g < groups_.size(); ++g)
        if (groups_[g].inodeTable) tables.emplace_back(groups_[g].inodeTable, g);
    std::sort(tables.begin(), tables.end());
    std::vector<std::uint8_t> buf(bs), current(bs);
    std::vector<const std::pair<const std::uint64_t, std::vector<JournalCopy>>*> blocks;
    for (const auto& entry : journal_.copies()) blocks.push_back(&entry);
    std::sort(blocks.begin(), blocks.end(), [](auto* a, auto* b) { return a->first < b->first; });
    for (const auto* entry : blocks) {
        const std::uint64_t block = entry->first;
        auto it = std::upper_bound(tables.begin(), tables.end(), std::make_pair(block, UINT64_MAX));
        if (it == tables.begin()) continue;
        --it;
        if (block - it->first >= tableBlocks) continue;
        const std::uint64_t firstInode = it->second * s.inodesPerGroup + (block - it->first) * perBlock + 1;
        if (!view.read(block * bs, current.data(), bs)) continue;
        for (std::uint64_t k = 0; k < perBlock; ++k) {
            const std::uint64_t n = firstInode + k;
            if (n < s.firstIno || n > records_ || journalInodeOf_.count(static_cast<std::uint32_t>(n))) continue;
            const Inode now = parseInode(ByteReader(current.data() + k * s.inodeSize, s.inodeSize));
            // A live inode's own table says all of its present life; a copy of another
            // generation is the file that had the number before.
            const bool live = now.mode != 0 && !now.isDeleted();
            if (live && earlierLifeOf_.count(static_cast<std::uint32_t>(n))) continue;
            const auto& copies = entry->second;
            for (auto c = copies.rbegin(); c != copies.rend(); ++c) {
                if (!journal_.readCopy(*c, buf.data())) continue;
                const Inode old = parseInode(ByteReader(buf.data() + k * s.inodeSize, s.inodeSize));
                if (!liveCopy(old) || (live && old.generation == now.generation)) continue;
                auto& index = live ? earlierLifeOf_ : journalInodeOf_;
                index[static_cast<std::uint32_t>(n)] = static_cast<std::uint32_t>(journalInodes_.size());
                journalInodes_.push_back(JournalInode{old, c->transaction});
                if (live) newLifeFrom_[static_cast<std::uint32_t>(n)] = firstCopyOfLife(copies, k, now.generation);
                break;
            }
        }
    }
}

// The first transaction whose copy of slot k shows the given generation (none: past all).
std::uint64_t ext2Class::firstCopyOfLife(const std::vector<JournalCopy>& copies, std::uint64_t k,
                                         std::uint32_t generation) const {
    const std::uint32_t size = super_->inodeSize;
    std::vector<std::uint8_t> buf(super_->blockSize);
    for (const JournalCopy& c : copies) {
        if (!journal_.readCopy(c, buf.data())) continue;
        const Inode n = parseInode(ByteReader(buf.data() + k * size, size));
        if (n.mode != 0 && n.generation == generation) return c.transaction;
    }
    return UINT64_MAX;
}

// Says how far a journal entry's blocks are still its own: when a file holds every one
// of them now, nothing of it is left.
void ext2Class::classifyOrigin(Ext2Entry& e) const {
    if (e.journalCopy < 0) return;
    e.origin = DataOrigin::Journal;
    const Inode& n = journalInodes_[static_cast<std::size_t>(e.journalCopy)].inode;
    if (n.hasInlineData() || !isRegularMode(n.mode)) return;
    const std::uint64_t bs = super_->blockSize;
    std::uint64_t total = 0, taken = 0;
    BlockMap map([this, &e](std::uint64_t b, std::uint8_t* o) { return readMapBlock(e, b, o); }, super_->blockSize,
                 super_->blocksCount);
    map.walk(n, (n.size + bs - 1) / bs, [&](const BlockRun& run) {
        if (run.zeros) return true;
        for (std::uint64_t k = 0; k < run.count; ++k, ++total) taken += blockInUse(run.physical + k);
        return true;
    });
    if (total != 0 && taken == total) e.origin = DataOrigin::Overwritten;
}

// Deleted names the directories still show, whose inodes lost their maps: the journal's
// copy of the inode gives the map back.
void ext2Class::upgradeDeletedEntries() {
    for (std::size_t r = 2; r < entries_.size(); ++r) {
        Ext2Entry& e = entries_[r];
        if (!e.deleted || !e.inodeKnown) continue;
        const auto it = journalInodeOf_.find(e.inode());
        if (it == journalInodeOf_.end()) continue;
        const Inode& old = journalInodes_[it->second].inode;
        if (e.mode != 0 && (e.mode & ino::kTypeMask) != old.type()) continue;
        const auto now = readInode(e.inode());
        if (now && now->mapsAnyBlock() && !e.blocksGone) continue;  // its own map is still there
        e.journalCopy = static_cast<std::int32_t>(it->second);
        e.mode = old.mode;
        e.size = old.size;
        e.blocksGone = false;
        classifyOrigin(e);
    }
}

Ext2Entry ext2Class::deletedEntryOf(std::uint32_t inode, std::string name, std::optional<std::uint32_t> copy) const {
    Ext2Entry e;
    e.name = std::move(name);
    e.key = inode - 1;
    e.deleted = true;
    if (const auto loc = inodeLocation(inode)) {
        e.tableBlock = loc->first;
        e.indexInGroup = loc->second;
        e.inodeKnown = true;
    }
    if (copy) {
        const Inode& old = journalInodes_[*copy].inode;
        e.journalCopy = static_cast<std::int32_t>(*copy);
        e.mode = old.mode;
        e.size = old.size;
        classifyOrigin(e);
        return e;
    }
    const auto now = e.inodeKnown ? readInode(inode) : std::nullopt;
    if (now) {
        e.mode = now->mode;
        e.size = now->size;
        e.blocksGone = !now->hasInlineData() && !now->mapsAnyBlock();
        if (e.blocksGone) e.size = 0;
    }
    return e;
}

// The directory each journal copy of a directory block belongs to: the folder its "."
// names, or the folder whose map (as the volume or the journal has it) holds the block.
std::unordered_map<std::uint64_t, std::uint32_t> ext2Class::journalDirectoryOwners() const {
    const Superblock& s = *super_;
    const std::uint64_t bs = s.blockSize;
    std::unordered_map<std::uint64_t, std::uint32_t> owners;
    std::unordered_set<std::uint64_t> open;
    std::vector<std::uint8_t> buf(bs);
    for (const auto& [block, copies] : journal_.copies()) {
        bool directory = false;
        for (auto c = copies.rbegin(); c != copies.rend() && !owners.count(block); ++c) {
            if (!journal_.readCopy(*c, buf.data())) continue;
            const ByteReader b(buf.data(), bs);
            if (!soundDirectoryChain(b, s.fileType(), static_cast<std::uint32_t>(records_))) continue;
            directory = true;
            const std::uint32_t self = b.le32(dir::inode);
            const std::uint32_t nameLen = s.fileType() ? b.u8(dir::nameLen) : b.le16(dir::nameLen);
            if (nameLen == 1 && b.u8(dir::name) == '.' && self >= 2 && self <= records_) owners[block] = self;
        }
        if (directory && !owners.count(block)) open.insert(block);
    }
    if (open.empty()) return owners;
    // Blocks further into a folder: walk the maps of the folders there are.
    auto walkFolder = [&](const Ext2Entry& e, const Inode& n) {
        BlockMap map([this, &e](std::uint64_t b, std::uint8_t* o) { return readMapBlock(e, b, o); }, s.blockSize, s.blocksCount);
        map.walk(n, std::min<std::uint64_t>((n.size + bs - 1) / bs, (std::uint64_t(4) << 30) / bs), [&](const BlockRun& run) {
            for (std::uint64_t k = 0; k < run.count && !run.zeros; ++k)
                if (open.erase(run.physical + k)) owners[run.physical + k] = e.inode();
            return !open.empty();
        });
    };
    for (std::size_t r = kRootRef; r < entries_.size() && !open.empty(); ++r) {
        const Ext2Entry& e = entries_[r];
        if (!isDirectoryMode(e.mode) || (e.deleted && e.journalCopy < 0)) continue;
        if (const auto n = entryInode(e); n && n->isDirectory()) walkFolder(e, *n);
    }
    for (const auto& [inode, index] : journalInodeOf_) {
        if (open.empty()) break;
        if (!journalInodes_[index].inode.isDirectory()) continue;
        Ext2Entry e;
        e.key = inode - 1;
        e.journalCopy = static_cast<std::int32_t>(index);
        walkFolder(e, journalInodes_[index].inode);
    }
    return owners;
}

// Names that a deletion erased, from the journal's earlier copies of directory blocks:
// each deleted inode without a name gets the newest one, in its folder.
void ext2Class::collectJournalNames(std::map<std::uint32_t, JournalName>& gone,
                                    std::map<std::uint32_t, JournalName>& earlier) const {
    const Superblock& s = *super_;
    const std::uint64_t bs = s.blockSize;
    std::unordered_set<std::uint32_t> named, deleted(deletedInodes_.begin(), deletedInodes_.end());
    // The names the directories give now: a live file's own name is not its predecessor's.
    std::set<std::tuple<std::uint32_t, std::uint32_t, std::string>> current;
    for (std::size_t r = 2; r < entries_.size(); ++r) {
        const Ext2Entry& e = entries_[r];
        named.insert(e.inode());
        if (earlierLifeOf_.count(e.inode())) current.emplace(e.inode(), static_cast<std::uint32_t>(e.parentKey), e.name);
    }
    for (const auto& [inode, index] : journalInodeOf_) deleted.insert(inode);
    std::vector<std::uint8_t> buf(bs);
    DirWalkRules rules;
    rules.fileType = s.fileType();
    rules.inodesCount = static_cast<std::uint32_t>(records_);
    rules.firstIno = s.firstIno;
    for (const auto& [block, owner] : journalDirectoryOwners()) {
        for (const JournalCopy& c : journal_.copiesOf(block)) {
            if (!journal_.readCopy(c, buf.data())) continue;
            const ByteReader b(buf.data(), bs);
            if (!soundDirectoryChain(b, s.fileType(), static_cast<std::uint32_t>(records_))) continue;
            // An index root keeps its index in the slack of "..".
            rules.firstBlock = b.le32(dir::inode) == owner && b.le16(dir::recLen) == 12 && b.le16(12 + dir::recLen) == bs - 12;
            rules.indexedDirectory = rules.firstBlock;
            // A copy from before a new folder took the number belongs to the folder before.
            const auto life = earlierLifeOf_.find(owner);
            const bool oldFolder = life != earlierLifeOf_.end() && journalInodes_[life->second].inode.isDirectory() &&
                                   c.transaction < newLifeFrom_.at(owner);
            walkDirectoryBlock(b, rules, [&](const DirEntryHit& h) {
                if (h.inode < s.firstIno || h.inode > records_ || h.inode == owner || !plausibleDeletedName(h.name)) return;
                const bool before = earlierLifeOf_.count(h.inode) && !current.count({h.inode, owner, sanitizeUtf8(h.name)});
                if (!before && (named.count(h.inode) || !deleted.count(h.inode))) return;
                JournalName& f = (before ? earlier : gone)[h.inode];
                if (f.folder != 0 && f.transaction > c.transaction) return;
                f = JournalName{owner, std::string(h.name), c.transaction, h.fileType, oldFolder};
            });
        }
    }
}

// Names that a deletion erased, from the journal's earlier copies of directory blocks:
// each deleted inode without a name gets the newest one, in its folder; so does the
// file that had an inode number before the file that has it now.
void ext2Class::nameFromJournal(std::vector<Ext2Entry>& added) {
    const Superblock& s = *super_;
    std::map<std::uint32_t, JournalName> gone, earlier;
    collectJournalNames(gone, earlier);
    std::unordered_set<std::uint32_t> folders{2};
    for (std::size_t r = 2; r < entries_.size(); ++r)
        if (isDirectoryMode(entries_[r].mode)) folders.insert(entries_[r].inode());
    std::unordered_set<std::uint32_t> oldFolders;
    std::vector<Ext2Entry> recovered;
    for (const auto* names : {&gone, &earlier}) {
        const auto& copies = names == &gone ? journalInodeOf_ : earlierLifeOf_;
        for (const auto& [inode, f] : *names) {
            const auto it = copies.find(inode);
            if (names == &earlier && it == copies.end()) continue;
            Ext2Entry e = deletedEntryOf(inode, sanitizeUtf8(f.name),
                                         it == copies.end() ? std::nullopt : std::optional<std::uint32_t>(it->second));
            const std::uint16_t typed = s.fileType() && f.fileType == dir::kTypeDir    ? ino::kTypeDir
                                        : s.fileType() && f.fileType == dir::kTypeFile ? ino::kTypeFile
                                                                                       : 0;
            if (typed != 0 && e.mode != 0 && (e.mode & ino::kTypeMask) != typed) continue;  // a name of another life
            if (e.mode == 0) e.mode = typed;
            e.parentKey = f.folder;
            e.earlierLife = names == &earlier;
            e.inEarlierFolder = f.earlierFolder;
            if (isDirectoryMode(e.mode)) (e.earlierLife ? oldFolders : folders).insert(inode);
            recovered.push_back(std::move(e));
        }
    }
    for (Ext2Entry& e : recovered) {
        if (!(e.inEarlierFolder ? oldFolders : folders).count(static_cast<std::uint32_t>(e.parentKey))) {
            e.inEarlierFolder = false;
            e.parentKey = kOrphanFolderInode;  // its folder is gone without a trace
            e.orphan = true;
        }
        added.push_back(std::move(e));
    }
}

// Deleted files that no name points to any more, live or deleted, in the directories
// or the journal: listed as "OrphanFile-<inode>" under ORPHAN_ENTRY.
void ext2Class::addOrphans(std::vector<Ext2Entry>& added) {
    std::unordered_set<std::uint32_t> named;
    for (std::size_t r = 2; r < entries_.size(); ++r) named.insert(entries_[r].inode());
    for (const Ext2Entry& e : added) named.insert(e.inode());
    std::vector<std::uint32_t> candidates = deletedInodes_;
    for (const auto& [inode, index] : journalInodeOf_) candidates.push_back(inode);
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    bool any = std::any_of(added.begin(), added.end(), [](const Ext2Entry& e) { return e.orphan; });
    for (const std::uint32_t n : candidates) {
        if (named.count(n)) continue;
        const auto it = journalInodeOf_.find(n);
        Ext2Entry e = deletedEntryOf(n, "OrphanFile-" + std::to_string(n),
                                     it == journalInodeOf_.end() ? std::nullopt : std::optional<std::uint32_t>(it->second));
        if (!isRegularMode(e.mode)) continue;
        e.orphan = true;
        e.parentKey = kOrphanFolderInode;
        added.push_back(std::move(e));
        any = true;
    }
    if (!any) return;
    Ext2Entry folder;
    folder.name = kOrphanFolder;
    folder.key = kOrphanFolderInode - 1;
    folder.mode = ino::kTypeDir;
    folder.parentKey = 2;
    added.push_back(std::move(folder));
}

void ext2Class::recoverDeleted() {
    if (!super_) return;
    if (!journal_.transactions().empty()) {
        sink->setStatus("reading the journal's copies....");
        collectJournalInodes();
        upgradeDeletedEntries();
    }
    std::vector<Ext2Entry> added;
    if (!journal_.transactions().empty()) nameFromJournal(added);
    addOrphans(added);
    if (added.empty()) return;
    for (auto& e : added) entries_.push_back(std::move(e));
    // linkChildren looks folders up by inode number.
    std::stable_sort(entries_.begin() + 2, entries_.end(),
                     [](const Ext2Entry& a, const Ext2Entry& b) { return a.inode() < b.inode(); });
}

}  // namespace kelvara
