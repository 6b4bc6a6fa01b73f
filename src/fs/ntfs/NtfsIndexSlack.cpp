/*
 * Scans one $I30 index node in two passes: forEachSlackName steps through the bytes past the used
 * size 8 at a time, and parseSlackEntry judges each candidate; forEachIndexEntry walks the live
 * entries. takeNode runs both passes per node. Each slack name becomes a Find holding a UTF-8 copy
 * and an FNV-1a hash, and each live entry becomes a (record, hash) pair. finish sorts the pairs,
 * and only after that can inUse binary-search them to drop stale copies of live entries.
 */
#include "fs/ntfs/NtfsIndexSlack.h"

#include <algorithm>

#include "common/ByteReader.h"
#include "common/Text.h"
#include "fs/ntfs/NtfsLayout.h"

namespace kelvara {

using namespace ntfs_layout;

namespace {

// 1980-01-01 and 2100-01-01 as FILETIMEs: a time outside is not a time this volume set.
constexpr std::uint64_t kEarliestTime = 119600064000000000ull;
constexpr std::uint64_t kLatestTime = 157469184000000000ull;

// The range is half-open, so a time equal to kLatestTime is rejected.
bool plausibleTime(std::uint64_t t) { return t >= kEarliestTime && t < kLatestTime; }

// Rounds up to a multiple of 8: align8(0x52) is 0x58, and align8(0x58) stays 0x58.
constexpr std::size_t align8(std::size_t n) { return (n + 7) & ~std::size_t(7); }

// FNV-1a over a name's UTF-16 bytes.
std::uint64_t nameHash(const std::uint8_t* name, std::size_t units) {
    std::uint64_t h = 14695981039346656037ull;
    // Hashes units * 2 bytes, both bytes of each UTF-16 unit, so name must hold that many.
    for (std::size_t i = 0; i < units * 2; ++i) h = (h ^ name[i]) * 1099511628211ull;
    return h;
}

}  // namespace

bool parseSlackEntry(std::span<const std::uint8_t> bytes, const IndexSlackLimits& limits, IndexSlackName& out) {
    const ByteReader e(bytes.data(), bytes.size());
    // The header and the key up to its name (0x10 + 0x42 = 0x52 bytes) must be present before any
    // field is read.
    if (!e.has(0, indexEntry::key + fileName::name)) return false;
    const std::size_t length = e.le16(indexEntry::length), keyLength = e.le16(indexEntry::keyLength);
    const std::uint16_t flags = e.le16(indexEntry::flags);
    // Any flag bit other than subnode or last rejects the entry, and so does the end mark, which
    // carries no key.
    if ((flags & ~(indexEntry::kHasSubnode | indexEntry::kLast)) != 0 || (flags & indexEntry::kLast)) return false;
    const std::size_t key = indexEntry::key;
    const std::size_t units = e.u8(key + fileName::nameLength);
    // With 5 units, keyLength must be 0x42 + 10 = 76.
    if (units == 0 || keyLength != fileName::name + 2 * units) return false;
    const std::size_t subnode = (flags & indexEntry::kHasSubnode) ? 8 : 0;
    // With keyLength 76, length must be align8(0x10 + 76) = 96, or 104 with a subnode VCN; bytes
    // must also hold the whole key.
    if (length != align8(key + keyLength) + subnode || !e.has(0, key + keyLength)) return false;
    const std::uint8_t space = e.u8(key + fileName::nameSpace);
    // Namespaces 0, 1 and 3 pass, while the DOS-only namespace 2 and anything above 3 fail.
    if (space > fileName::kLastNamespace || space == fileName::kDosNamespace) return false;

    const std::uint64_t parent = e.le64(key + fileName::parent) & 0xFFFFFFFFFFFFull;
    const std::uint64_t reference = e.le64(indexEntry::reference);
    const std::uint64_t record = reference & 0xFFFFFFFFFFFFull;
    // The low 48 bits are the record number; the top 16 become the sequence below.
    if (parent != limits.folderRecord || record == 0 || record >= limits.recordCount) return false;
    for (std::uint32_t at : {fileName::created, fileName::modified, fileName::recordChanged, fileName::accessed})
        if (!plausibleTime(e.le64(key + at))) return false;
    const std::uint8_t* name = e.bytes() + key + fileName::name;
    for (std::size_t i = 0; i < units; ++i) {
        const unsigned c = name[2 * i] | (name[2 * i + 1] << 8);
        // Control characters and '/' mark the bytes as noise.
        if (c < 0x20 || c == '/') return false;
    }
    const std::uint32_t attributes = e.le32(key + fileName::fileAttributes);
    out.record = record;
    out.sequence = static_cast<std::uint16_t>(reference >> 48);
    out.name = name;
    out.nameUnits = units;
    out.created = e.le64(key + fileName::created);
    out.modified = e.le64(key + fileName::modified);
    out.accessed = e.le64(key + fileName::accessed);
    out.realSize = e.le64(key + fileName::realSize);
    out.fileAttributes = attributes;
    out.directory = (attributes & fileName::kDirectoryFlag) != 0;
    out.length = length;
    return true;
}

void forEachSlackName(std::span<const std::uint8_t> block, std::size_t node, const IndexSlackLimits& limits,
                      const std::function<void(const IndexSlackName&)>& visit) {
    const ByteReader b(block.data(), block.size());
    if (!b.has(node, indexNode::kSize)) return;
    const std::uint64_t entries = b.le32(node + indexNode::entriesOffset);
    const std::uint64_t used = b.le32(node + indexNode::usedSize);
    const std::uint64_t allocated = b.le32(node + indexNode::allocatedSize);
    // node + kSize fits in block (checked above), so block.size() - node cannot wrap.
    if (used > allocated || entries > used || allocated > block.size() - node) return;
    const std::size_t end = node + static_cast<std::size_t>(allocated);
    // Entries start 8-aligned from the first one.
    const std::size_t first = node + static_cast<std::size_t>(entries);
    // Slack begins after the used entries, rounded up to 8: with entries 0x10 and used 0x58,
    // scanning starts at node + 0x58.
    std::size_t pos = first + align8(static_cast<std::size_t>(used - entries));
    IndexSlackName found;
    while (pos < end) {
        if (parseSlackEntry(block.subspan(pos, end - pos), limits, found)) {
            visit(found);
            // A match skips its whole entry, which is at least 0x58 bytes long, so entries found
            // never overlap; a miss tries the next 8-byte step.
            pos += found.length;
        } else {
            pos += 8;
        }
    }
}

void forEachIndexEntry(std::span<const std::uint8_t> block, std::size_t node,
                       const std::function<void(std::uint64_t, const std::uint8_t*, std::size_t)>& visit) {
    const ByteReader b(block.data(), block.size());
    if (!b.has(node, indexNode::kSize)) return;
    const std::uint64_t used = b.le32(node + indexNode::usedSize);
    const std::uint64_t allocated = b.le32(node + indexNode::allocatedSize);
    // Stops at the smallest of the used size, the allocated size and the bytes left in block.
    const std::uint64_t end = node + std::min<std::uint64_t>({used, allocated, block.size() - node});
    // Every entry moves pos on by at least its header, so the walk ends.
    for (std::uint64_t pos = node + std::uint64_t(b.le32(node + indexNode::entriesOffset)); pos + indexEntry::key <= end;) {
        const std::size_t at = static_cast<std::size_t>(pos);
        const std::size_t length = b.le16(at + indexEntry::length), keyLength = b.le16(at + indexEntry::keyLength);
        if ((b.le16(at + indexEntry::flags) & indexEntry::kLast) || length < indexEntry::key || pos + length > end) return;
        const std::size_t units = keyLength >= fileName::name ? b.u8(at + indexEntry::key + fileName::nameLength) : 0;
        // An entry whose key is too short for a name is passed over, but the walk continues.
        if (units > 0 && fileName::name + 2 * units <= keyLength && indexEntry::key + keyLength <= length)
            visit(b.le64(at + indexEntry::reference) & 0xFFFFFFFFFFFFull, b.bytes() + at + indexEntry::key + fileName::name,
                  units);
        pos += length;
    }
}

void FolderIndexNames::takeNode(std::span<const std::uint8_t> block, std::size_t node) {
    forEachSlackName(block, node, limits_, [&](const IndexSlackName& n) {
        Find f{utf16leToUtf8(n.name, n.nameUnits), n, nameHash(n.name, n.nameUnits)};
        // The pointer aims into block, which need not outlive this node; the UTF-8 copy keeps the
        // name.
        f.entry.name = nullptr;
        slack_.push_back(std::move(f));
    });
    forEachIndexEntry(block, node, [&](std::uint64_t record, const std::uint8_t* name, std::size_t units) {
        inUse_.emplace_back(record, nameHash(name, units));
    });
}

void FolderIndexNames::finish() { std::sort(inUse_.begin(), inUse_.end()); }

bool FolderIndexNames::inUse(const Find& f) const {
    // Pairs sort by record, then by hash, so a slack copy matches only when both agree.
    return std::binary_search(inUse_.begin(), inUse_.end(), std::make_pair(f.entry.record, f.nameHash));
}

}  // namespace kelvara
