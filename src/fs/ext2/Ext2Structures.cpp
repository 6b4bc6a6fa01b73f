/*
 * Parses the superblock, group descriptors and inodes out of little-endian slices read through
 * ByteReader, and walks the entries of one directory block. parseSuperblock turns down any block
 * whose geometry does not hold together, so later byte-offset arithmetic can rely on its fields.
 * walkDirectoryBlock follows record lengths through the live entries and hands each to the
 * callback. Where a record covers more than its own name needs, walkSlack scans that slack in
 * 4-byte steps for deleted entries that pass range and name checks. Every reported name is a
 * string_view into the caller's block, so it is only valid while that buffer is.
 */
#include "fs/ext2/Ext2Structures.h"

#include <string>

#include "common/Text.h"

namespace kelvara::ext2 {

std::optional<Superblock> parseSuperblock(const ByteReader& r) {
    // The magic is only compared once all 1024 bytes are known to be in the slice, so a short
    // slice never yields a superblock.
    if (!r.has(0, sb::kSize) || r.le16(sb::magic) != sb::kMagic) return std::nullopt;
    Superblock s;
    const std::uint32_t log = r.le32(sb::logBlockSize);
    if (log > sb::kMaxLogBlockSize) return std::nullopt;
    // A log value of 0 to 6 gives blocks of 1024 to 65536 bytes; for example, log 2 gives 1024 <<
    // 2 = 4096.
    s.blockSize = 1024u << log;
    s.inodesCount = r.le32(sb::inodesCount);
    s.firstDataBlock = r.le32(sb::firstDataBlock);
    s.blocksPerGroup = r.le32(sb::blocksPerGroup);
    s.inodesPerGroup = r.le32(sb::inodesPerGroup);
    s.featureCompat = r.le32(sb::featureCompat);
    s.featureIncompat = r.le32(sb::featureIncompat);
    s.featureRoCompat = r.le32(sb::featureRoCompat);
    s.blocksCount = r.le32(sb::blocksCountLo);
    if (s.featureIncompat & sb::kIncompat64Bit) s.blocksCount |= std::uint64_t(r.le32(sb::blocksCountHi)) << 32;
    if (r.le32(sb::revLevel) == 0) {
        s.inodeSize = sb::kRev0InodeSize;
        s.firstIno = sb::kRev0FirstIno;
    } else {
        s.inodeSize = r.le16(sb::inodeSize);
        // A stored inode size of 0 falls back to 128 rather than failing.
        if (s.inodeSize == 0) s.inodeSize = sb::kRev0InodeSize;
        s.firstIno = r.le32(sb::firstIno);
    }
    // The inode size must be a power of two from 128 up to the block size. For example, 256
    // passes, while 384 fails because 384 & 383 is not zero.
    if (s.inodeSize < ino::kBaseSize || s.inodeSize > s.blockSize || (s.inodeSize & (s.inodeSize - 1))) return std::nullopt;
    if (s.blocksPerGroup == 0 || s.inodesPerGroup == 0 || s.inodesCount == 0) return std::nullopt;
    // A group's inode bitmap is one block of 8 × blockSize bits, so a group cannot hold more
    // inodes than that.
    if (s.inodesPerGroup > 8u * s.blockSize) return std::nullopt;  // one bitmap block per group
    // Only 0 or 1 is accepted as the first data block, and the volume must have at least one block
    // beyond it.
    if (s.firstDataBlock > 1 || s.blocksCount <= s.firstDataBlock) return std::nullopt;
    // Capping the block count at 2^62 / blockSize keeps blocksCount × blockSize, and every
    // block-to-byte product made by callers, inside 64 bits.
    if (s.blocksCount > (std::uint64_t(1) << 62) / s.blockSize) return std::nullopt;  // byte offsets fit
    // The division rounds up. For example, 20000 blocks with firstDataBlock 1 and 8192 blocks per
    // group gives (19999 + 8191) / 8192 = 3 groups.
    s.groupCount = (s.blocksCount - s.firstDataBlock + s.blocksPerGroup - 1) / s.blocksPerGroup;
    // The inode count is groups x inodes per group; a group count far beyond it is a
    // broken or foreign block.
    if (std::uint64_t(s.inodesCount) > s.groupCount * s.inodesPerGroup) return std::nullopt;
    // This is the opposite bound. For example, 6144 inodes at 2048 per group allow at most 6144 /
    // 2048 + 1 = 4 groups.
    if (s.groupCount > std::uint64_t(s.inodesCount) / s.inodesPerGroup + 1) return std::nullopt;
    if (s.featureIncompat & sb::kIncompat64Bit) {
        s.descSize = r.le16(sb::descSize);
        // On 64bit volumes the descriptor size must be a power of two between 64 and 1024; on
        // other volumes it stays at the default of 32.
        if (s.descSize < gd::kSize64 || s.descSize > gd::kMaxSize || (s.descSize & (s.descSize - 1))) return std::nullopt;
    }
    // For the 32-byte default this always holds, since a block is at least 1024 bytes.
    if (s.descSize > s.blockSize) return std::nullopt;
    // A first usable inode below 2 is replaced by the revision 0 value of 11.
    if (s.firstIno < 2) s.firstIno = sb::kRev0FirstIno;
    s.journalInode = r.le32(sb::journalInum);
    // firstMetaBg is only read with meta_bg set and stays 0 otherwise.
    if (s.featureIncompat & sb::kIncompatMetaBg) s.firstMetaBg = r.le32(sb::firstMetaBg);
    return s;
}

std::uint64_t descriptorTableOffset(std::uint64_t superblockOffset, std::uint32_t blockSize) {
    // For example, a superblock at byte 1024 with 1024-byte blocks gives (1 + 1) × 1024 = 2048.
    // With 4096-byte blocks the superblock sits inside block 0, so the result is (0 + 1) × 4096 =
    // 4096.
    return (superblockOffset / blockSize + 1) * blockSize;
}

GroupDesc parseGroupDesc(const ByteReader& r, std::uint32_t descSize) {
    GroupDesc g;
    g.blockBitmap = r.le32(gd::blockBitmapLo);
    g.inodeTable = r.le32(gd::inodeTableLo);
    g.flags = r.le16(gd::flags);
    g.itableUnused = r.le16(gd::itableUnusedLo);
    // High halves are only read from descriptors of 64 bytes or more. Smaller descriptors keep
    // 32-bit block numbers and a 16-bit unused count.
    if (descSize >= gd::kSize64) {
        g.blockBitmap |= std::uint64_t(r.le32(gd::blockBitmapHi)) << 32;
        g.inodeTable |= std::uint64_t(r.le32(gd::inodeTableHi)) << 32;
        g.itableUnused |= std::uint32_t(r.le16(gd::itableUnusedHi)) << 16;
    }
    return g;
}

namespace {

// Seconds are signed 32-bit; the extra field adds two epoch bits and nanoseconds.
InodeTime decodeTime(const ByteReader& r, std::uint32_t off, std::uint32_t extraOff, bool hasExtra) {
    InodeTime t;
    // The signed cast makes times before 1970 negative. The two epoch bits then add whole
    // multiples of 2^32 seconds; for example, stored 0xFFFFFFFF (−1) with epoch bits 1 gives 2^32
    // − 1.
    t.seconds = static_cast<std::int32_t>(r.le32(off));
    if (hasExtra) {
        const std::uint32_t extra = r.le32(extraOff);
        t.seconds += std::int64_t(extra & 3) << 32;
        t.nanoseconds = extra >> 2;
        // The 30 bits above the epoch bits can hold values past one second's worth; such
        // nanoseconds are dropped to 0.
        if (t.nanoseconds > 999999999) t.nanoseconds = 0;
    }
    return t;
}

}  // namespace

// Word i is the little-endian 32-bit value at byte 4 × i of the 60-byte block field, for i from 0
// to 14.
std::uint32_t Inode::blockWord(std::uint32_t i) const { return ByteReader(block.data(), block.size()).le32(i * 4); }

bool Inode::mapsAnyBlock() const {
    // An extent root counts when its header magic is right and it lists at least one entry,
    // whether those entries are leaves or index entries.
    if (usesExtents()) {
        const ByteReader r(block.data(), block.size());
        return r.le16(ext::magic) == ext::kMagic && r.le16(ext::entries) > 0;
    }
    for (std::uint32_t i = 0; i <= ino::kTripleIndirect; ++i)
        if (blockWord(i) != 0) return true;
    return false;
}

Inode parseInode(const ByteReader& r) {
    Inode n;
    n.mode = r.le16(ino::mode);
    n.linksCount = r.le16(ino::linksCount);
    n.flags = r.le32(ino::flags);
    n.dtime = r.le32(ino::dtime);
    n.size = r.le32(ino::sizeLo) | (std::uint64_t(r.le32(ino::sizeHi)) << 32);
    // i_blocks takes a 16-bit high part, so the stored count is 48 bits wide.
    n.blockCount = r.le32(ino::blocksLo) | (std::uint64_t(r.le16(ino::blocksHi)) << 32);
    n.generation = r.le32(ino::generation);
    n.fileAcl = r.le32(ino::fileAclLo) | (std::uint64_t(r.le16(ino::fileAclHi)) << 32);
    // Times take their extra field only when the slot is longer than 128 bytes and extraIsize,
    // counted from byte 128, reaches past the field's four bytes. For example, ctimeExtra at 0x84
    // needs extraIsize of at least 0x84 + 4 − 128 = 8.
    const std::uint32_t extra = r.size() > ino::kBaseSize ? r.le16(ino::extraIsize) : 0;
    auto covered = [&](std::uint32_t off) { return extra >= off + 4 - ino::kBaseSize && r.has(off, 4); };
    n.ctime = decodeTime(r, ino::ctime, ino::ctimeExtra, covered(ino::ctimeExtra));
    n.mtime = decodeTime(r, ino::mtime, ino::mtimeExtra, covered(ino::mtimeExtra));
    n.atime = decodeTime(r, ino::atime, ino::atimeExtra, covered(ino::atimeExtra));
    // The 60 bytes are copied raw, because they may hold block words, an extent root or inline
    // data, depending on the flags.
    for (std::uint32_t i = 0; i < ino::kBlockBytes; ++i) n.block[i] = r.u8(ino::block + i);
    return n;
}

std::string modeText(std::uint16_t mode) {
    static constexpr const char* kTexts[] = {"-OE", "-OW", "-OR", "-GE", "-GW", "-GR", "-UE", "-UW", "-UR"};
    std::string out;
    // Bit 0 maps to kTexts[0] and so on up to bit 8; higher mode bits add nothing.
    for (int bit = 0; bit < 9; ++bit)
        if (mode & (1u << bit)) out += kTexts[bit];
    return out;
}

bool plausibleDeletedName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    // Control bytes, DEL and '/' are rejected byte by byte first. Then any name that sanitizeUtf8
    // would change is rejected too.
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F || c == '/') return false;
    return sanitizeUtf8(name) == name;
}

namespace {

struct RawEntry {
    std::uint32_t inode;
    std::uint32_t recLen;
    std::uint32_t nameLen;
    std::uint8_t fileType;
};

RawEntry rawEntry(const ByteReader& b, std::size_t off, bool fileType) {
    RawEntry e;
    e.inode = b.le32(off + dir::inode);
    e.recLen = b.le16(off + dir::recLen);
    // Without the file-type feature, the name length is the 16-bit word at offset 6, covering byte
    // 7, and the file type reads as 0.
    e.nameLen = fileType ? b.u8(off + dir::nameLen) : b.le16(off + dir::nameLen);
    e.fileType = fileType ? b.u8(off + dir::fileType) : 0;
    return e;
}

// Deleted entries in [start, end): each one that lines up gets reported and its own
// slack is searched on; otherwise the search moves on by 4 bytes.
void walkSlack(const ByteReader& b, std::size_t start, std::size_t end, const DirWalkRules& rules,
               const std::function<void(const DirEntryHit&)>& onEntry) {
    // The scan starts at the next multiple of 4; for example, a start of 13 becomes 16.
    std::size_t pos = (start + 3) & ~std::size_t(3);
    // At least a header and one name byte must fit before a candidate is read.
    while (pos < end && end - pos >= dir::kHeaderSize + 1) {
        const RawEntry e = rawEntry(b, pos, rules.fileType);
        const std::size_t room = end - pos;
        // The inode must lie in [firstIno, inodesCount], and the record length must be a multiple
        // of 4, at least the minimal size for the name, and within the remaining slack. Together
        // these keep the name inside [pos, end).
        bool ok = e.inode >= rules.firstIno && e.inode <= rules.inodesCount && e.nameLen >= 1 && e.nameLen <= 255 &&
                  (e.recLen & 3) == 0 && e.recLen >= dir::minimalSize(e.nameLen) && e.recLen <= room &&
                  e.fileType <= dir::kTypeMax;
        std::string_view name;
        if (ok) {
            name = std::string_view(reinterpret_cast<const char*>(b.bytes()) + pos + dir::name, e.nameLen);
            ok = plausibleDeletedName(name);
        }
        if (!ok) {
            pos += 4;
            continue;
        }
        onEntry(DirEntryHit{e.inode, name, e.fileType, true});
        // The scan steps by the minimal size rather than by recLen, so entries hidden in this
        // deleted entry's own slack are found too. For example, a 5-byte name moves the scan on by
        // 16.
        pos += dir::minimalSize(e.nameLen);
    }
}

}  // namespace

// The callback receives live entries in record order, and each one's slack hits immediately after
// it.
void walkDirectoryBlock(const ByteReader& b, const DirWalkRules& rules, const std::function<void(const DirEntryHit&)>& onEntry) {
    const std::size_t size = b.size();
    std::size_t off = 0;
    std::uint32_t index = 0;
    while (off < size && b.has(off, dir::kHeaderSize)) {
        const RawEntry e = rawEntry(b, off, rules.fileType);
        // A zero record length could never move the walk forward, so it ends the block.
        if (e.recLen == 0) break;
        if (e.nameLen == 0) {
            // A record without a name is broken (or a checksum tail, or an index block's
            // fake entry): nothing to report and no slack to search, but while its length
            // is sound the entries after it still count.
            if (e.recLen < dir::kHeaderSize || (e.recLen & 3) != 0) break;
            off += e.recLen;
            continue;
        }
        // With file types, an inode number beyond the count ends the walk. Without them, a name
        // longer than 1024 does. Inode 0 passes, so unused records reach the caller.
        if (rules.fileType ? e.inode > rules.inodesCount : e.nameLen > dir::kMaxNameLenNoType) break;
        // The name has to fit inside the block before a view of it is taken.
        if (!b.has(off + dir::name, e.nameLen)) break;
        const std::string_view name(reinterpret_cast<const char*>(b.bytes()) + off + dir::name, e.nameLen);
        // index counts only reported live entries; nameless records do not advance it.
        onEntry(DirEntryHit{e.inode, name, e.fileType, false, index++});

        const std::uint32_t minimal = dir::minimalSize(e.nameLen);
        // In an indexed directory's first block, the ".." record's length also covers the index
        // root, which is not slack.
        const bool indexRoot = rules.indexedDirectory && rules.firstBlock && name == "..";
        if (rules.walkSlack && !indexRoot && e.recLen > minimal) {
            // A record length running past the block is clipped to the block's end for the slack
            // scan.
            const std::size_t end = e.recLen <= size - off ? off + e.recLen : size;
            walkSlack(b, off + minimal, end, rules, onEntry);
        }
        // Record lengths here are not checked for alignment. With file types, a record too short
        // for its own name moves the walk on by the name's minimal size: for example, recLen 8
        // with a 5-byte name steps 16.
        if (rules.fileType && e.recLen < minimal + 4)
            off += minimal;
        else
            off += e.recLen;
    }
}

}  // namespace kelvara::ext2
