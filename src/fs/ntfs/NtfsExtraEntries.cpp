// Entries the record slots do not give one by one: the named $DATA streams of files,
// listed beside them as "file:stream", and the names of deleted files that folders'
// $I30 indexes still keep in their slack. Both are appended behind ORPHAN_ENTRY once
// the tree is built, and linked into the chains it made.

#include <algorithm>
#include <cstring>
#include <set>
#include <tuple>
#include <unordered_map>

#include "common/Text.h"
#include "fs/ExtentCopy.h"
#include "fs/ntfs/NtfsIndexSlack.h"
#include "fs/ntfs/NtfsRunList.h"
#include "fs/ntfs/ntfs.h"

namespace kelvara {

using namespace ntfs_layout;

namespace {

// Records below this number belong to the file system itself ($MFT to $Extend and the
// reserved ones); their streams ($Secure:$SDS, ...) are metadata, not files.
constexpr std::uint64_t kFirstUserRecord = 24;
constexpr std::uint64_t kExtendRecord = 11;
constexpr std::string_view kIndexName = "$I30";

// Hands whole INDX buffers of an index allocation to visit, as the copy streams them.
class IndexBufferSink final : public ByteSink {
public:
    IndexBufferSink(std::size_t bufferSize, std::function<void(std::vector<std::uint8_t>&)> visit)
        : size_(bufferSize), visit_(std::move(visit)) {
        buffer_.reserve(size_);
    }
    bool write(const void* data, std::size_t count) override {
        const auto* p = static_cast<const std::uint8_t*>(data);
        while (count > 0) {
            const std::size_t take = std::min(count, size_ - buffer_.size());
            buffer_.insert(buffer_.end(), p, p + take);
            p += take;
            count -= take;
            if (buffer_.size() == size_) {
                visit_(buffer_);
                buffer_.clear();
            }
        }
        return true;
    }

private:
    std::size_t size_;
    std::function<void(std::vector<std::uint8_t>&)> visit_;
    std::vector<std::uint8_t> buffer_;
};

bool isPowerOfTwo(std::uint64_t v) { return v && !(v & (v - 1)); }

}  // namespace

std::size_t ntfs::appendEntry(const MftEntry& e, const ExtraEntry& extra) {
    const std::size_t index = entries_.size();
    entries_.push_back(e);
    extras_.push_back(extra);
    return index;
}

// --- named streams

// A file whose streams are listed: a named user file that shows in some chain, not one of
// the system's own records nor anything below $Extend.
bool ntfs::showsStreamsOf(std::size_t owner) const {
    const MftEntry& o = entries_[owner];
    if (!o.hasName || !o.isFileRecord() || o.baseRecord != 0) return false;
    if (scanMode_ == 3) return !o.hasRecordNumber || o.recordNumber >= kFirstUserRecord;
    if (owner < kFirstUserRecord || !(o.linked || o.orphan == 1)) return false;
    std::int64_t p = o.parentIndex;
    for (int depth = 0; depth < 64 && p > 0 && static_cast<std::uint64_t>(p) < firstExtra_; ++depth) {
        if (static_cast<std::uint64_t>(p) == kExtendRecord) return false;
        if (p == rootIndex_ || p == orphanIndex_) break;
        p = entries_[static_cast<std::size_t>(p)].parentIndex;
    }
    return true;
}

void ntfs::gatherStreams(std::vector<PendingStream>& out) {
    const std::size_t slots = static_cast<std::size_t>(orphanIndex_);
    std::vector<std::uint8_t> buf;
    for (std::size_t i = 0; i < slots; ++i) {
        if ((i & 0xFFF) == 0 && stopRequested()) break;
        if (!entries_[i].hasNamedData || !entries_[i].isFileRecord()) continue;
        std::size_t owner = i;
        if (entries_[i].baseRecord != 0) {
            // An extension record: in the standard scans its base is the slot of that number.
            if (scanMode_ == 3 || entries_[i].baseRecord >= slots) continue;
            owner = static_cast<std::size_t>(entries_[i].baseRecord);
        }
        if (!showsStreamsOf(owner)) continue;
        readRecord(entries_[i].recordOffset, buf);
        // The deep scan's folders are guesses: the record itself says whether it lies in $Extend.
        if (scanMode_ == 3 && parseRecordBytes(buf).parentIndex == static_cast<std::int64_t>(kExtendRecord)) continue;
        for (NamedStream& st : namedDataStreams(buf)) out.push_back({owner, std::move(st)});
    }
}

// A stream's entry, right behind the file (and the streams added for it before) in its chain.
void ntfs::addStream(const PendingStream& pending) {
    const std::size_t owner = pending.owner;
    std::size_t after = owner;
    for (std::size_t guard = 0; guard < extras_.size(); ++guard) {
        const std::int64_t next = entries_[after].nextSibling;
        if (next <= 0 || static_cast<std::uint64_t>(next) < firstExtra_) break;
        const ExtraEntry* x = extraOf(next);
        if (!x || !x->stream || x->owner != owner) break;
        after = static_cast<std::size_t>(next);
    }
    const MftEntry& o = entries_[owner];
    MftEntry s = o;
    s.kind = 0;
    s.firstChild = s.lastChild = 0;
    s.dataSize = pending.stream.size;
    s.dataSizeKnown = true;
    s.hasAttributeList = false;
    s.hasNamedData = false;
    s.damage = static_cast<std::uint8_t>(o.damage & ~kDamageRunGaps);
    const std::string ownerName(nameView(o));
    storeName(s, ownerName + ":" + pending.stream.name);
    s.nextSibling = entries_[after].nextSibling;
    const std::size_t index = appendEntry(s, ExtraEntry{owner, static_cast<std::uint32_t>(ownerName.size()), 0, true, true});
    entries_[after].nextSibling = static_cast<std::int64_t>(index);
    const std::int64_t parent = entries_[owner].parentIndex;
    if (parent > 0 && static_cast<std::uint64_t>(parent) < firstExtra_ &&
        entries_[static_cast<std::size_t>(parent)].lastChild == static_cast<std::int64_t>(after))
        entries_[static_cast<std::size_t>(parent)].lastChild = static_cast<std::int64_t>(index);
}

// --- names in index slack

// Whether the record still belongs to the file the index entry named: the same sequence
// number, or, for a record no longer in use, the next one (deleting a file moves the
// record's number on). A record in use under a newer number is another file's.
bool ntfs::recordStillNames(std::uint64_t record, std::uint16_t sequence, bool directory) const {
    const std::optional<std::size_t> at = entryOfRecord(record);
    if (!at) return false;
    const MftEntry& e = entries_[*at];
    if (!e.isFileRecord() || e.baseRecord != 0) return false;
    std::vector<std::uint8_t> buf;
    readRecord(e.recordOffset, buf);
    const ByteReader r(buf.data(), buf.size());
    if (!r.matches(0, "FILE")) return false;
    const std::uint16_t now = r.le16(fileRecord::sequence);
    const std::uint16_t flags = r.le16(fileRecord::flags);
    if (((flags & fileRecord::kDirectoryFlag) != 0) != directory) return false;
    if (now == sequence) return true;
    std::uint16_t next = static_cast<std::uint16_t>(sequence + 1);
    if (next == 0) next = 1;
    return !(flags & fileRecord::kInUseFlag) && now == next;
}

// The entry of a record number: its slot in the standard scans; in the deep scan the
// first record found with that number.
std::optional<std::size_t> ntfs::entryOfRecord(std::uint64_t record) const {
    if (scanMode_ != 3) {
        if (record >= static_cast<std::uint64_t>(orphanIndex_)) return std::nullopt;
        return static_cast<std::size_t>(record);
    }
    const auto it = deepEntries_.find(record);
    if (it == deepEntries_.end()) return std::nullopt;
    return it->second;
}

void ntfs::gatherIndexNames(std::vector<PendingName>& out) {
    const std::size_t slots = static_cast<std::size_t>(orphanIndex_);
    std::uint64_t records = slots;
    if (scanMode_ == 3) {
        records = 0;
        for (std::size_t i = 0; i < slots; ++i)
            if (entries_[i].hasRecordNumber) records = std::max<std::uint64_t>(records, entries_[i].recordNumber + 1ull);
    }
    for (std::size_t d = 0; d < slots; ++d) {
        const MftEntry& dir = entries_[d];
        if (dir.kind != kDirectoryKind || !dir.isFileRecord() || !dir.hasName || dir.baseRecord != 0) continue;
        // Shown where they are listed: the deep scan shows neither the root nor $Extend.
        const bool deep = scanMode_ == 3;
        const std::optional<std::uint64_t> number = deep ? recordNumberOf(static_cast<EntryRef>(d)) : d;
        const bool shown = deep ? static_cast<std::int64_t>(d) != rootIndex_
                                : dir.linked || dir.orphan == 1 || static_cast<std::int64_t>(d) == rootIndex_;
        if (!number || *number == kExtendRecord || !shown) continue;
        if (stopRequested()) break;
        gatherIndexNamesOf(d, IndexSlackLimits{*number, records}, out);
    }
}

void ntfs::gatherIndexNamesOf(std::size_t folder, const IndexSlackLimits& limits, std::vector<PendingName>& out) {
    FolderIndexNames index(limits);
    readFolderIndex(folder, index);
    if (index.slack().empty()) return;
    index.finish();
    // What the folder lists already, by name.
    std::unordered_multimap<std::string, std::size_t> listed;
    std::size_t guard = 0;
    for (std::int64_t c = entries_[folder].firstChild;
         c > 0 && static_cast<std::uint64_t>(c) < entries_.size() && guard < entries_.size();
         c = entries_[static_cast<std::size_t>(c)].nextSibling, ++guard)
        listed.emplace(std::string(nameView(entries_[static_cast<std::size_t>(c)])), static_cast<std::size_t>(c));
    std::set<std::tuple<std::string, std::uint64_t, std::uint16_t>> taken;  // slack copies of one entry
    for (const FolderIndexNames::Find& f : index.slack()) {
        if (index.inUse(f)) continue;
        const IndexSlackName& n = f.entry;
        if (!taken.emplace(f.name, n.record, n.sequence).second) continue;
        const bool stillNames = recordStillNames(n.record, n.sequence, n.directory);
        // The same name of the same file: its record is listed here already (in the deep
        // scan, whose folders are guesses, anywhere).
        bool known = false;
        const std::optional<std::size_t> r = entryOfRecord(n.record);
        for (auto [it, end] = listed.equal_range(f.name); it != end && !known; ++it)
            known = stillNames && r == std::optional<std::size_t>(it->second);
        if (scanMode_ == 3 && r && stillNames) known = known || nameView(entries_[*r]) == f.name;
        if (!known) out.push_back({folder, f.name, n, stillNames});
    }
}

// Streams and names from index slack, read first and then appended behind ORPHAN_ENTRY at
// once: the entry list grows by what they need, not by the vector's doubling.
void ntfs::addExtraEntries() {
    firstExtra_ = entries_.size();
    extras_.clear();
    std::vector<PendingStream> streams;
    gatherStreams(streams);
    std::vector<PendingName> names;
    if (scanMode_ == 3) {
        for (std::size_t i = 0; i < firstExtra_; ++i)
            if (entries_[i].hasRecordNumber) deepEntries_.emplace(entries_[i].recordNumber, i);
    }
    gatherIndexNames(names);
    // Entry indexes are 32-bit: what would pass that limit is not listed.
    const std::size_t room = entries_.size() < kMaxEntries ? static_cast<std::size_t>(kMaxEntries) - entries_.size() : 0;
    if (streams.size() > room) streams.resize(room);
    if (names.size() > room - streams.size()) names.resize(room - streams.size());
    const std::size_t extra = streams.size() + names.size();
    if (extra == 0) {
        deepEntries_.clear();
        return;
    }
    if (entries_.capacity() < entries_.size() + extra) entries_.reserve(entries_.size() + extra);
    extras_.reserve(extra);
    for (const PendingStream& p : streams) addStream(p);
    for (const PendingName& p : names) {
        const std::size_t index = appendEntry(indexNameEntry(p.folder, p.name, p.entry, p.stillNames),
                                              ExtraEntry{p.folder, 0, p.entry.sequence, false, p.stillNames});
        if (scanMode_ == 3) {
            // The deep scan's chains are built from the front.
            entries_[index].nextSibling = entries_[p.folder].firstChild;
            entries_[p.folder].firstChild = static_cast<std::int64_t>(index);
            entries_[index].linked = true;
        } else {
            linkChild(index);
        }
    }
    deepEntries_.clear();
}

// $INDEX_ROOT's node, then every INDX buffer of $INDEX_ALLOCATION.
void ntfs::readFolderIndex(std::size_t folder, FolderIndexNames& index) const {
    std::uint64_t bufferSize = 0;
    DataStream root;
    if (loadStream(entries_[folder].recordOffset, attrHeader::kTypeIndexRoot, kIndexName, root) && root.resident) {
        bufferSize = ByteReader(root.residentBytes.data(), root.residentBytes.size()).le32(indexNode::rootBufferSize);
        index.takeNode(root.residentBytes, indexNode::inRoot);
    }
    DataStream alloc;
    if (!isPowerOfTwo(bufferSize) || bufferSize < 512 || bufferSize > 65536 ||
        !loadStream(entries_[folder].recordOffset, attrHeader::kTypeIndexAllocation, kIndexName, alloc) || alloc.resident)
        return;
    const std::uint64_t bpc = clusterBytes();
    const std::uint64_t covered = alloc.clusters > UINT64_MAX / bpc ? UINT64_MAX : alloc.clusters * bpc;
    // An index is never larger than its volume.
    const std::uint64_t size = std::min(alloc.realSize, covered);
    if (size > volumeSize_) return;
    IndexBufferSink sink(static_cast<std::size_t>(bufferSize), [&](std::vector<std::uint8_t>& b) {
        // A buffer that is not one, or whose fixup fails, is not believed.
        if (!ByteReader(b.data(), b.size()).matches(0, "INDX") || !applyFixup(b)) return;
        index.takeNode(b, indexNode::inBuffer);
    });
    ExtentCopyOptions options;
    options.size = size;
    copyExtents(view, runExtents(alloc.runs, bpc, alloc.initializedSize), options, sink);
}

// A name from the slack as an entry of its folder: deleted there, with its record's data
// and times while the record is still its file's, else with what its key says.
MftEntry ntfs::indexNameEntry(std::size_t folder, const std::string& name, const IndexSlackName& n, bool stillNames) {
    MftEntry e;
    e.setSignature("FILE");
    e.parentIndex = static_cast<std::int64_t>(folder);
    e.kind = n.directory ? kDirectoryKind : 0;
    e.recordFlags = 0;  // gone from this folder, whatever became of the file
    e.fileAttributes = static_cast<std::uint16_t>(n.fileAttributes & 0xFFFF);
    e.hasRecordNumber = true;
    e.recordNumber = static_cast<std::uint32_t>(n.record);
    e.hasTimes = true;
    e.created = n.created;
    e.modified = n.modified;
    e.accessed = n.accessed;
    e.dataSizeKnown = true;
    e.dataSize = n.directory ? 0 : n.realSize;
    if (stillNames) {
        const MftEntry& r = entries_[*entryOfRecord(n.record)];
        e.recordOffset = r.recordOffset;
        e.dataSizeKnown = r.dataSizeKnown;
        e.dataSize = r.dataSize;
        e.hasAttributeList = r.hasAttributeList;
        e.damage = r.damage;
        if (r.hasTimes) {
            e.created = r.created;
            e.modified = r.modified;
            e.accessed = r.accessed;
        }
    }
    storeName(e, name);
    return e;
}

}  // namespace kelvara
