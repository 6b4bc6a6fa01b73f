#pragma once
// The ext2/ext3/ext4 parser: finds the superblock and the group descriptors, reads
// every directory it finds in the inode tables (live directories and the deleted ones
// whose blocks are still theirs), names the inodes from their entries, links them into
// a tree under "ROOT" and reads files back out through their block maps or extent
// trees. Entries left in the slack of directory records are listed as deleted.
// On a volume with a journal, the earlier copies of inode-table and directory blocks
// it keeps give back the maps and names that a deletion cleared; deleted inodes that
// no name points to are listed under ORPHAN_ENTRY as "OrphanFile-<inode>".

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "fs/Extents.h"
#include "fs/VolumeParser.h"
#include <mutex>

#include "fs/ext2/Ext2Journal.h"
#include "fs/ext2/Ext2Structures.h"

namespace kelvara {

// The record behind every listed name. EntryRef is its index in the entry table.
struct Ext2Entry {
    std::string name;               // UTF-8, invalid bytes as U+FFFD
    std::uint32_t key = 0;          // inode number - 1
    EntryRef parentKey = kNoEntry;  // the entry of the directory that holds it
    std::uint16_t mode = 0;         // the inode's mode, or the directory entry's type
    std::uint64_t size = 0;
    std::uint64_t tableBlock = 0;  // first block of the inode table that holds the inode
    std::uint32_t indexInGroup = 0;
    EntryRef firstChild = kNoEntry;
    EntryRef nextSibling = kNoEntry;
    bool deleted = false;           // found in slack or inside a deleted directory
    bool inodeKnown = false;        // the inode could be read
    bool blocksGone = false;        // deleted, and its inode no longer maps its data
    bool orphan = false;            // no name points to its inode any more: listed under ORPHAN_ENTRY
    std::int32_t journalCopy = -1;  // the journal's copy of its inode that it is read through
    bool earlierLife = false;       // the file or folder that had the inode number before
    bool inEarlierFolder = false;   // its folder is the earlier life of parentKey's inode
    DataOrigin origin = DataOrigin::Recorded;

    std::uint32_t inode() const { return key + 1; }
};

class ext2Class final : public VolumeParser {
public:
    static constexpr EntryRef kRootRef = 1;  // index 0 is never an entry
    // The folder of the deleted inodes that no name points to, and the inode number it
    // is filed under (past any real one).
    static constexpr const char* kOrphanFolder = "ORPHAN_ENTRY";
    static constexpr std::uint32_t kOrphanFolderInode = 0xFFFFFFFFu;

    // An inode as the journal kept it, from the newest transaction in which it was live.
    struct JournalInode {
        ext2::Inode inode;
        std::uint64_t transaction = 0;
    };

    FsKind kind() const override { return FsKind::Ext; }
    bool runScan(ScanMode mode) override;
    TopLevel topLevel() const override { return topLevel_; }

    bool isEntry(EntryRef ref) const override;
    bool isDirectory(EntryRef ref) const override;
    bool isDeleted(EntryRef ref) const override;
    // A file or folder whose block map or extent tree is broken or points outside the volume.
    bool isCorrupt(EntryRef ref) const override;
    bool isOrphan(EntryRef ref) const override;
    DataOrigin dataOrigin(EntryRef ref) const override;
    std::uint64_t journalTransaction(EntryRef ref) const override;
    bool hasChildren(EntryRef ref) const override;
    EntryRef firstChild(EntryRef ref) const override;
    EntryRef nextSibling(EntryRef ref) const override;
    std::string name(EntryRef ref) const override;
    void setName(EntryRef ref, const std::string& name) override;
    std::uint64_t size(EntryRef ref) const override;
    EntryTimeTexts formatTimes(EntryRef ref) const override;
    std::string formatSize(EntryRef ref) const override;
    EntryTimesUtc times(EntryRef ref) const override;
    ReadEntryResult readEntry(EntryRef ref, ByteSink& out) override;
    ExtractResult extractEntry(EntryRef ref, const std::string& outputFolder) override;
    bool skipOnSave(EntryRef ref) const override;
    EntryRef volumeRoot() const override { return kRootRef; }

    // What the scan found, for the volume information and for tests.
    const std::optional<ext2::Superblock>& superblock() const { return super_; }
    std::uint64_t superblockOffset() const { return superOffset_; }
    const std::vector<ext2::GroupDesc>& groups() const { return groups_; }
    const std::vector<Ext2Entry>& entries() const { return entries_; }
    const ext2::JournalLog& journal() const { return journal_; }
    const std::vector<JournalInode>& journalInodes() const { return journalInodes_; }
    // The volume size the scan works within (from the volume's size text).
    std::uint64_t volumeSize() const { return volumeSize_; }

    // The scan steps, public so that tests can drive them one by one.
    bool findSuperblock();
    bool readGroupDescriptors();
    void readDirectories();
    void collectInodes();
    // Loads the journal's history, gives deleted entries the maps and names it kept,
    // and files the deleted inodes no name points to under ORPHAN_ENTRY.
    void readJournal();
    void recoverDeleted();
    void linkChildren();
    // The root's children as the page lists them: folders in name order, files after.
    void buildTopLevel();

    // Reads the inode of an entry afresh from its inode table.
    std::optional<ext2::Inode> readInode(std::uint32_t inodeNumber) const;
    // Whether the block bitmap gives a block to a file (or cannot say).
    bool blockInUse(std::uint64_t block) const;

private:
    struct DirHit {
        std::uint32_t dirInode;
        std::uint32_t inode;
        std::uint32_t nameOffset, nameLength;  // in namePool_
        std::uint8_t fileType;
        bool deleted;
    };

    void reset();
    void parseDirectory(std::uint32_t dirInode, const ext2::Inode& inode, std::vector<std::uint8_t>& buf);
    void buildEntryTable();
    std::string_view hitName(const DirHit& h) const;
    std::vector<std::uint32_t> hitsByInode() const;
    void chooseNamesOfInode(std::span<const std::uint32_t> group, std::vector<std::uint32_t>& chosen) const;
    void installEntries(std::vector<Ext2Entry>& table, const std::vector<std::uint32_t>& parentInodes,
                        const std::vector<std::uint32_t>& types);
    std::optional<std::pair<std::uint64_t, std::uint32_t>> inodeLocation(std::uint32_t inodeNumber) const;
    // The inode an entry is read through: the journal's copy, or the table's.
    std::optional<ext2::Inode> entryInode(const Ext2Entry& e) const;
    // Reads one block of an entry's map: for a journal entry the newest copy up to its
    // transaction, or the volume's block while no file has it.
    bool readMapBlock(const Ext2Entry& e, std::uint64_t block, std::uint8_t* out) const;
    struct DataMap {
        ExtentMap extents;
        std::uint64_t metaBlocks = 0;  // index and indirect blocks read
        std::uint64_t mapped = 0;      // blocks of the file the map gives
        std::uint64_t taken = 0;       // of them, blocks a file holds now
        bool sound = true;
    };
    DataMap dataExtents(const Ext2Entry& e, const ext2::Inode& inode, std::uint64_t size) const;
    void collectJournalInodes();
    std::uint64_t firstCopyOfLife(const std::vector<ext2::JournalCopy>& copies, std::uint64_t k, std::uint32_t generation) const;
    void upgradeDeletedEntries();
    struct JournalName {
        std::uint32_t folder = 0;
        std::string name;
        std::uint64_t transaction = 0;
        std::uint8_t fileType = 0;
        bool earlierFolder = false;  // found in a copy from the folder's life before
    };
    void collectJournalNames(std::map<std::uint32_t, JournalName>& gone, std::map<std::uint32_t, JournalName>& earlier) const;
    void nameFromJournal(std::vector<Ext2Entry>& added);
    void addOrphans(std::vector<Ext2Entry>& added);
    // A deleted entry for an inode number: read through the journal copy `copy` when
    // there is one, else through the table's inode.
    Ext2Entry deletedEntryOf(std::uint32_t inode, std::string name, std::optional<std::uint32_t> copy) const;
    void classifyOrigin(Ext2Entry& e) const;
    std::unordered_map<std::uint64_t, std::uint32_t> journalDirectoryOwners() const;
    bool validRef(EntryRef ref) const { return ref >= kRootRef && ref < static_cast<EntryRef>(entries_.size()); }

    std::uint64_t volumeSize_ = 0;
    std::uint64_t superOffset_ = 0;
    std::optional<ext2::Superblock> super_;
    std::vector<ext2::GroupDesc> groups_;
    std::uint64_t records_ = 0;  // inodes the tables hold (at most the inode count)
    std::vector<DirHit> hits_;
    // Each live directory's own "..": which of several names of a directory is its real one.
    std::unordered_map<std::uint32_t, std::uint32_t> dotDot_;
    std::string namePool_;
    std::vector<Ext2Entry> entries_;
    std::vector<std::uint8_t> entryTypes_;      // directory-entry file types, until collectInodes
    std::vector<std::uint32_t> deletedInodes_;  // in-use modes with dtime set or no links
    ext2::JournalLog journal_;
    std::vector<std::uint64_t> journalBlocks_;  // journal block -> volume block (0: none)
    bool journalLoading_ = false, journalStopped_ = false;
    std::vector<JournalInode> journalInodes_;
    std::unordered_map<std::uint32_t, std::uint32_t> journalInodeOf_;  // deleted inodes
    // Inode numbers given to a new file since: the journal's copy of the life before.
    std::unordered_map<std::uint32_t, std::uint32_t> earlierLifeOf_;
    // For those: the first transaction whose copy shows the present life.
    std::unordered_map<std::uint32_t, std::uint64_t> newLifeFrom_;
    mutable std::mutex bitmapMutex_;
    mutable std::unordered_map<std::uint64_t, std::vector<std::uint8_t>> bitmaps_;  // group -> bitmap
    TopLevel topLevel_;
};

}  // namespace kelvara
