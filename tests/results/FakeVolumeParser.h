/*
 * Implements VolumeParser over an in-memory vector of entries, each folder's children kept as a
 * singly linked list through first, last and next, so a test can build a tree with add, dir and
 * file and hand it to the results page. The constructor makes entry 0 and then the root folder, so
 * the root is entry 1 and test entries start at 2. The hooks let a test act in the middle of a
 * scan, read or extract, and the counters and atomic delays let it watch or slow the page's
 * worker.
 */
#pragma once
// A parser whose entries live in memory, for driving the results page in tests: an
// NTFS-like layout (entry 0 a file, a root folder named ".", the top level returned by
// the scan), extraction writing each entry's bytes through RecoveredFile.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/Text.h"
#include "fs/RecoveredFile.h"
#include "fs/VolumeParser.h"

namespace kelvara::test {

class FakeVolumeParser : public VolumeParser {
public:
    struct Entry {
        std::string name;
        bool dir = false;
        bool deleted = false;
        EntryRef parent = kNoEntry;
        std::string content;
        EntryRef first = kNoEntry, last = kNoEntry, next = kNoEntry;
        std::optional<std::int64_t> createdAt;  // seconds since 1970, UTC
        std::int64_t modifiedAt = 1500000000;
        DataOrigin origin = DataOrigin::Recorded;
    };

    explicit FakeVolumeParser(std::string kind = "ntfs") : kind_(std::move(kind)) {
        add("$MFT", false, kNoEntry, "mft");  // entry 0, never anybody's child
        root = add(".", true, kNoEntry);
    }

    // Appends the entry, so its ref is its index in entries, and links it after its parent's last
    // child, so siblings keep the order they were added in; a negative parent leaves it unlinked.
    EntryRef add(const std::string& name, bool dir, EntryRef parent, std::string content = {}, bool deleted = false) {
        Entry e;
        e.name = name;
        e.dir = dir;
        e.deleted = deleted;
        e.parent = parent;
        e.content = std::move(content);
        entries.push_back(std::move(e));
        const EntryRef id = static_cast<EntryRef>(entries.size() - 1);
        if (parent >= 0) link(parent, id);
        return id;
    }
    EntryRef dir(const std::string& name, EntryRef parent, bool deleted = false) { return add(name, true, parent, {}, deleted); }
    EntryRef file(const std::string& name, EntryRef parent, std::string content = "data", bool deleted = false) {
        return add(name, false, parent, std::move(content), deleted);
    }
    // An empty folder gets child as first; otherwise the old last child's next points to it. In
    // both cases last moves to child.
    void link(EntryRef parent, EntryRef child) {
        Entry& p = entries[static_cast<std::size_t>(parent)];
        if (p.last == kNoEntry)
            p.first = child;
        else
            entries[static_cast<std::size_t>(p.last)].next = child;
        p.last = child;
    }

    FsKind kind() const override { return parseFsKind(kind_).value_or(FsKind::Ntfs); }
    bool hasOwnEndOfScan() const override { return kind_ == "HFS+"; }

    // Records the mode's number and runs duringScan before scanned is set, so a topLevel taken
    // inside the hook is still unbuilt. The result is scanResult, whatever the scan did.
    bool runScan(ScanMode mode) override {
        scannedMode = scanModeNumber(mode);
        if (duringScan) duringScan(*this);
        // Only the HFS+ kind writes its own status here: "Work Done." when scanResult is true,
        // "Work Aborted...." otherwise.
        if (hasOwnEndOfScan()) sink->setStatus(scanResult ? "Work Done." : "Work Aborted....");
        scanned = true;
        return scanResult;
    }

    // "ROOT" with data 0 (as a model's default data word: entry 0) and the root folder's
    // children but its link to itself.
    TopLevel topLevel() const override {
        TopLevel top;
        // Before runScan the top level is marked unbuilt, though its entries are still filled from
        // the current tree.
        top.built = scanned;
        top.rootData = 0;
        for (EntryRef c = entries[static_cast<std::size_t>(root)].first; c != kNoEntry; c = entries[c].next) {
            const Entry& e = entries[static_cast<std::size_t>(c)];
            // A child named "." is skipped, so a test may link the root into its own list without
            // it showing at the top level.
            if (e.name == ".") continue;
            top.entries.push_back({c, e.name, e.dir, e.deleted, false});
        }
        return top;
    }

    bool isEntry(EntryRef ref) const override { return ref >= 0 && static_cast<std::size_t>(ref) < entries.size(); }
    const Entry& at(EntryRef ref) const { return entries.at(static_cast<std::size_t>(ref)); }
    bool isDirectory(EntryRef ref) const override { return isEntry(ref) && at(ref).dir; }
    bool isDeleted(EntryRef ref) const override { return isEntry(ref) && at(ref).deleted; }
    DataOrigin dataOrigin(EntryRef ref) const override { return isEntry(ref) ? at(ref).origin : DataOrigin::Recorded; }
    bool hasChildren(EntryRef ref) const override { return isEntry(ref) && at(ref).first != kNoEntry; }
    EntryRef firstChild(EntryRef ref) const override { return isEntry(ref) ? at(ref).first : kNoEntry; }
    EntryRef nextSibling(EntryRef ref) const override { return isEntry(ref) ? at(ref).next : kNoEntry; }
    // Counts every call, including those made by formatTimes, extractEntry, skipOnSave and
    // isSelfLink, and first sleeps nameDelayUs microseconds when that is non-zero.
    std::string name(EntryRef ref) const override {
        ++nameCalls;
        if (const int us = nameDelayUs.load()) std::this_thread::sleep_for(std::chrono::microseconds(us));
        return isEntry(ref) ? at(ref).name : std::string();
    }
    void setName(EntryRef ref, const std::string& n) override {
        if (isEntry(ref)) entries[static_cast<std::size_t>(ref)].name = n;
    }
    std::uint64_t size(EntryRef ref) const override { return isEntry(ref) ? at(ref).content.size() : 0; }
    // The time texts carry the entry's name, e.g. "c:a.txt", so a test can tell which entry a row
    // shows; the last text is "-D" for a deleted entry, "-A" otherwise.
    EntryTimeTexts formatTimes(EntryRef ref) const override {
        return {"c:" + name(ref), "a:" + name(ref), "m:" + name(ref), at(ref).deleted ? "-D" : "-A"};
    }
    std::string formatSize(EntryRef ref) const override { return formatSizeText(size(ref)); }
    EntryTimesUtc times(EntryRef ref) const override {
        EntryTimesUtc t;
        if (isEntry(ref) && at(ref).createdAt) t.created = platform::UtcTime{*at(ref).createdAt, 0};
        t.accessed = platform::UtcTime{1600000000, 0};
        t.modified = platform::UtcTime{isEntry(ref) ? at(ref).modifiedAt : 0, 0};
        return t;
    }
    // Writes the content in pieces of readPiece bytes (all at once when 0), waiting
    // readPieceDelayMs before each.
    ReadEntryResult readEntry(EntryRef ref, ByteSink& sink) override {
        ++readCalls;
        ReadEntryResult r;
        // Folders and bad refs return found false with nothing written, and onRead is not called
        // for them.
        if (!isEntry(ref) || at(ref).dir) return r;
        if (onRead) onRead(*this, ref);
        r.found = true;
        const std::string& c = at(ref).content;
        // Example: content "alpha" with readPiece 3 writes 3 bytes, then 2 (off 0, then 3,
        // stopping at 6); with readPiece 0 the piece is the whole size, so there is one write.
        const std::size_t piece = readPiece.load() ? readPiece.load() : c.size();
        // Empty content still makes one write of 0 bytes: the loop is entered for off == 0, and
        // the break below ends it, since a piece of 0 would never move off.
        for (std::size_t off = 0; off < c.size() || (off == 0 && c.empty()); off += piece) {
            if (const int ms = readPieceDelayMs.load()) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            const std::size_t n = std::min(piece, c.size() - off);
            // A failed write ends the read at once with sinkFailed set; bytes counts only the
            // pieces already accepted.
            if (!sink.write(c.data() + off, n)) {
                r.sinkFailed = true;
                return r;
            }
            r.bytes += n;
            if (c.empty()) break;
        }
        r.complete = !unreadable.count(name(ref));
        return r;
    }
    // The name is recorded before the output file is created, so a failed creation still shows in
    // extractedNames; in that case only a message is returned.
    ExtractResult extractEntry(EntryRef ref, const std::string& folder) override {
        ++extractCalls;
        if (onExtract) onExtract(*this);
        extractedNames.push_back(name(ref));
        RecoveredFile out;
        if (!out.create(folder, name(ref))) {
            ExtractResult r;
            r.message = "cannot create " + name(ref);
            return r;
        }
        const std::string& c = at(ref).content;
        out.write(c.data(), c.size());
        // The whole content goes out in one write; a name listed in unreadable is finished as
        // incomplete with the message "unreadable".
        return out.finish(times(ref), !unreadable.count(name(ref)), unreadable.count(name(ref)) ? "unreadable" : "");
    }
    bool skipOnSave(EntryRef ref) const override { return name(ref) == "$BadClus"; }
    bool isSelfLink(EntryRef ref) const override { return name(ref) == "."; }
    EntryRef volumeRoot() const override { return root; }

    std::vector<Entry> entries;
    EntryRef root = kNoEntry;
    std::function<void(FakeVolumeParser&)> duringScan;
    std::function<void(FakeVolumeParser&)> onExtract;
    std::function<void(FakeVolumeParser&, EntryRef)> onRead;
    std::atomic<int> nameDelayUs{0};         // a slow volume, for walks that must be stopped
    mutable std::atomic<long> nameCalls{0};  // how far a walk has gone
    std::atomic<std::size_t> readPiece{0};
    std::atomic<int> readPieceDelayMs{0};
    std::atomic<int> readCalls{0};
    bool scanResult = true;
    int scannedMode = 0;
    bool scanned = false;
    std::atomic<int> extractCalls{0};
    std::vector<std::string> extractedNames;
    std::set<std::string> unreadable;

private:
    std::string kind_;
};

}  // namespace kelvara::test
