// Linking the parsed entries into a tree by parent reference, the orphan list, and the
// top level the results page shows.

#include <cstring>

#include "common/Text.h"
#include "fs/ntfs/ntfs.h"

namespace kelvara {

using namespace ntfs_layout;

void ntfs::linkEntry(std::size_t index) {
    if (index >= entries_.size()) return;
    MftEntry& e = entries_[index];
    const std::int64_t p = e.parentIndex;
    const auto count = static_cast<std::int64_t>(entries_.size());
    if (p >= 0 && p < static_cast<std::int64_t>(index)) {
        if (entries_[static_cast<std::size_t>(p)].kind != kDirectoryKind) {
            e.orphan = 1;
            return;
        }
    } else {
        // The parent comes later (no directory test yet), is the entry itself, or is invalid.
        e.nextSibling = 0;
        if (p < 0 || p >= count) {
            e.orphan = 1;
            return;
        }
        if (p == static_cast<std::int64_t>(index)) return;  // the root names itself
    }
    linkChild(index);
}

void ntfs::linkChild(std::size_t index) {
    if (index == 0 || index >= entries_.size()) return;
    MftEntry& e = entries_[index];
    if (e.linked || e.parentIndex < 0 || static_cast<std::uint64_t>(e.parentIndex) >= entries_.size() ||
        e.parentIndex == static_cast<std::int64_t>(index))
        return;
    MftEntry& parent = entries_[static_cast<std::size_t>(e.parentIndex)];
    // Children are chained in the order they are linked; the tail keeps appending O(1).
    if (parent.firstChild <= 0)
        parent.firstChild = static_cast<std::int64_t>(index);
    else
        entries_[static_cast<std::size_t>(parent.lastChild)].nextSibling = static_cast<std::int64_t>(index);
    parent.lastChild = static_cast<std::int64_t>(index);
    e.linked = true;
}

// A parent that turned out not to be a directory (a reused slot, or one never parsed)
// cannot show children: they become orphans instead of being lost.
void ntfs::detachChildrenOfNonDirectories() {
    for (auto& parent : entries_) {
        if (parent.firstChild <= 0 || parent.kind == kDirectoryKind) continue;
        std::int64_t c = parent.firstChild;
        for (std::size_t guard = 0; c > 0 && static_cast<std::uint64_t>(c) < entries_.size() && guard < entries_.size();
             ++guard) {
            MftEntry& child = entries_[static_cast<std::size_t>(c)];
            const std::int64_t next = child.nextSibling;
            child.nextSibling = 0;
            child.linked = false;
            child.orphan = 1;
            c = next;
        }
        parent.firstChild = 0;
        parent.lastChild = 0;
    }
}

// An extension record holds attributes of its base record (hard links, moved $DATA):
// never an entry of its own, but the base takes its name when it has none left.
void ntfs::adoptExtensionNames() {
    for (auto& x : entries_) {
        if (x.baseRecord == 0 || !x.hasName) continue;
        x.hasName = false;
        if (x.baseRecord >= entries_.size()) continue;
        MftEntry& base = entries_[static_cast<std::size_t>(x.baseRecord)];
        if (base.hasName || !base.isFileRecord() || base.baseRecord != 0) continue;
        base.hasName = true;
        base.nameOffset = x.nameOffset;
        base.nameLength = x.nameLength;
        base.parentIndex = x.parentIndex;
        base.kind = x.kind;
        base.fileAttributes = x.fileAttributes;
    }
}

void ntfs::buildTree() {
    if (mftRunsReady_) {
        adoptExtensionNames();
        // The records were parsed while the runs were read; link them in record order.
        const bool stoppedEarlier = stopRequested();
        sink->setRange(0, static_cast<std::int64_t>(entries_.size()));
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            if ((i & 0x3FFF) == 0) {
                sink->setStatus(strprintf("parsing MFT entry %zu...", i));
                sink->setPos(static_cast<std::int64_t>(i));
            }
            if (entries_[i].hasName) linkEntry(i);
            if (!stoppedEarlier && stopRequested()) {
                // What was not reached counts as not parsed.
                for (std::size_t k = i + 1; k < entries_.size(); ++k) {
                    entries_[k].hasName = false;
                    entries_[k].kind = 0;
                }
                break;
            }
        }
        detachChildrenOfNonDirectories();
    }
    MftEntry orphan;
    orphan.setSignature("FILE");
    orphan.kind = kDirectoryKind;
    orphan.recordFlags = 1;
    storeName(orphan, "ORPHAN_ENTRY");
    orphanIndex_ = static_cast<std::int64_t>(entries_.size());
    entries_.push_back(orphan);

    rootIndex_ = static_cast<std::int64_t>(entries_.size());
    for (std::size_t i = 0; i + 1 < entries_.size(); ++i)
        if (nameView(entries_[i]) == ".") {
            rootIndex_ = static_cast<std::int64_t>(i);
            break;
        }
    attachOrphanEntry();
    regroupOrphans();
    // Streams and names from index slack come behind ORPHAN_ENTRY: record slots keep
    // their indices.
    addExtraEntries();
    fillTopLevel();
}

void ntfs::attachOrphanEntry() {
    if (rootIndex_ <= 0 || static_cast<std::uint64_t>(rootIndex_) >= entries_.size() || scanMode_ == 3) return;
    MftEntry& orphan = entries_[static_cast<std::size_t>(orphanIndex_)];
    orphan.parentIndex = rootIndex_;
    orphan.nextSibling = 0;
    MftEntry& root = entries_[static_cast<std::size_t>(rootIndex_)];
    if (root.firstChild <= 0)
        root.firstChild = orphanIndex_;
    else
        entries_[static_cast<std::size_t>(root.lastChild)].nextSibling = orphanIndex_;
    root.lastChild = orphanIndex_;
    orphan.linked = true;
}

void ntfs::regroupOrphans() {
    sink->setRange(0, static_cast<std::int64_t>(entries_.size()));
    const auto oi = static_cast<std::size_t>(orphanIndex_);
    MftEntry& orphan = entries_[oi];
    if (scanMode_ != 3) {
        // Orphans in front of each other: the list shows them in reverse record order.
        bool first = true;
        for (std::size_t i = 0; i < oi; ++i) {
            MftEntry& e = entries_[i];
            if (e.orphan != 1) continue;
            if (first) {
                orphan.firstChild = static_cast<std::int64_t>(i);
                e.parentIndex = orphanIndex_;
                e.nextSibling = -1;
                first = false;
            } else {
                e.nextSibling = orphan.firstChild;
                orphan.firstChild = static_cast<std::int64_t>(i);
            }
        }
        return;
    }
    // Deep scan: directories under ORPHAN_ENTRY, newest first; each directory gets the
    // file records found after it on the disk. Files found before any directory stay in
    // ORPHAN_ENTRY's own list, behind the directories.
    std::int64_t current = orphanIndex_;
    std::uint64_t directories = 0;
    bool firstDirectory = true;
    for (std::size_t i = 0; i < oi; ++i) {
        if (static_cast<std::int64_t>(i) == rootIndex_ || !entries_[i].hasName) continue;
        MftEntry& e = entries_[i];
        e.firstChild = 0;
        e.parentIndex = 0;
        e.nextSibling = 0;
        const bool asDirectory = e.kind == kDirectoryKind && (firstDirectory || directories < 100000);
        if (asDirectory) {
            if (!firstDirectory) ++directories;
            e.nextSibling = orphan.firstChild > 0 ? orphan.firstChild : -1;
            orphan.firstChild = static_cast<std::int64_t>(i);
            e.parentIndex = orphanIndex_;
            current = static_cast<std::int64_t>(i);
            firstDirectory = false;
        } else {
            MftEntry& c = entries_[static_cast<std::size_t>(current)];
            e.nextSibling = c.firstChild;
            c.firstChild = static_cast<std::int64_t>(i);
        }
    }
}

// What the results page shows under "ROOT": the root folder's chain, and ORPHAN_ENTRY
// when that chain does not hold it.
bool ntfs::fillTopLevel() {
    topLevel_ = TopLevel{};
    topLevel_.built = true;
    topLevel_.rootData = kNoEntry;
    auto add = [&](std::size_t g) {
        const MftEntry& e = entries_[g];
        TopLevelEntry item;
        item.ref = static_cast<EntryRef>(g);
        item.name = std::string(nameView(e));
        item.directory = e.kind == kDirectoryKind;
        item.deleted = !(e.recordFlags & 1);
        topLevel_.entries.push_back(std::move(item));
    };
    bool orphanShown = false;
    const bool haveRoot = rootIndex_ > 0 && static_cast<std::uint64_t>(rootIndex_) < entries_.size();
    if (haveRoot && scanMode_ != 3) {
        std::size_t guard = 0;
        for (std::int64_t g = entries_[static_cast<std::size_t>(rootIndex_)].firstChild;
             g > 0 && static_cast<std::uint64_t>(g) < entries_.size() && guard < entries_.size(); ++guard) {
            add(static_cast<std::size_t>(g));
            if (g == orphanIndex_) orphanShown = true;
            g = entries_[static_cast<std::size_t>(g)].nextSibling;
        }
    }
    // Without a root record everything found is still reachable through ORPHAN_ENTRY.
    if (!orphanShown) add(static_cast<std::size_t>(orphanIndex_));
    return haveRoot;
}

void ntfs::freeNames() {
    nameStore_.clear();
    for (auto& e : entries_) e.hasName = false;
}

}  // namespace kelvara
