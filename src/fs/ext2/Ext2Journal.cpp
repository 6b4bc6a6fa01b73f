#include "fs/ext2/Ext2Journal.h"

#include <algorithm>

#include "common/ByteReader.h"

namespace kelvara::ext2 {

namespace {

// Blocks the walk may read, as a multiple of the log's length: every block is read
// once by the sweep, and a broken transaction can make a few more walks over it.
constexpr std::uint64_t kReadBudgetFactor = 4;

bool isHeader(const ByteReader& r) { return r.be32(jbd::magic) == jbd::kMagic; }

}  // namespace

bool JournalLog::readSuper() {
    if (!read_(0, buf_.data())) return false;
    const ByteReader r(buf_.data(), buf_.size());
    const std::uint32_t type = r.be32(jbd::blockType);
    if (!isHeader(r) || (type != jbd::kSuperV1 && type != jbd::kSuperV2)) return false;
    if (r.be32(jbd::sBlockSize) != geo_.blockSize) return false;
    geo_.maxLen = std::min<std::uint64_t>(r.be32(jbd::sMaxLen), blocks_);
    geo_.first = r.be32(jbd::sFirst);
    if (geo_.first == 0 || geo_.first >= geo_.maxLen) return false;
    geo_.liveStart = r.be32(jbd::sStart);
    geo_.liveSequence = r.be32(jbd::sSequence);
    const std::uint32_t incompat = type == jbd::kSuperV2 ? r.be32(jbd::sFeatureIncompat) : 0;
    geo_.wide = incompat & jbd::kIncompat64Bit;
    const bool v2 = incompat & jbd::kIncompatCsumV2, v3 = incompat & jbd::kIncompatCsumV3;
    // A tag: block number, 16-bit checksum and flags, the high word with 64-bit
    // numbers, two more checksum bytes with csum v2; csum v3 has its own 16-byte tag.
    geo_.tagBytes = v3 ? 16 : 8 + (geo_.wide ? 4 : 0) + (v2 ? 2 : 0);
    geo_.tailBytes = (v2 || v3) ? jbd::kTailSize : 0;
    return true;
}

bool JournalLog::load(ReadLogBlock read, std::uint64_t blocks, std::uint32_t blockSize, std::uint64_t volumeBlocks) {
    read_ = std::move(read);
    blocks_ = blocks;
    volumeBlocks_ = volumeBlocks;
    geo_ = JournalGeometry{};
    geo_.blockSize = blockSize;
    copies_.clear();
    transactions_.clear();
    seen_.clear();
    if (blockSize < jbd::kSuperSize || blocks < 2) return false;
    buf_.assign(blockSize, 0);
    data_.assign(blockSize, 0);
    if (!readSuper()) return false;

    consumed_.assign(geo_.maxLen, false);
    budget_ = (geo_.maxLen - geo_.first) * kReadBudgetFactor + 64;
    // Every block of the log that opens a transaction is tried, in log order, so that
    // the old transactions behind the live ones are found as well.
    for (std::uint64_t pos = geo_.first; pos < geo_.maxLen && budget_ > 0; ++pos) {
        if (consumed_[pos]) continue;
        --budget_;
        if (!read_(pos, buf_.data())) continue;
        const ByteReader r(buf_.data(), buf_.size());
        if (!isHeader(r) || r.be32(jbd::blockType) != jbd::kDescriptor) continue;
        walkTransaction(pos, r.be32(jbd::sequence));
    }
    for (auto& [block, list] : copies_)
        std::stable_sort(list.begin(), list.end(),
                         [](const JournalCopy& a, const JournalCopy& b) { return a.transaction < b.transaction; });
    std::sort(transactions_.begin(), transactions_.end());
    return true;
}

bool JournalLog::walkTransaction(std::uint64_t pos, std::uint64_t sequence) {
    if (seen_.count(sequence)) return false;  // a transaction of that number was taken already
    // Transaction numbers are 32-bit and wrap. The log holds at most one round of them,
    // so one further than its length from the superblock's number is left over from an
    // earlier journal on this space, not history of this one.
    const std::int64_t distance = static_cast<std::int32_t>(static_cast<std::uint32_t>(sequence - geo_.liveSequence));
    const std::int64_t span = static_cast<std::int64_t>(geo_.maxLen);
    if (distance > span || distance < -span) return false;
    std::vector<Pending> found;
    std::vector<std::uint64_t> walked;
    const std::uint64_t logLength = geo_.maxLen - geo_.first;
    std::vector<std::uint8_t> desc(geo_.blockSize);
    while (walked.size() <= logLength && budget_ > 0) {
        --budget_;
        if (!read_(pos, desc.data())) return false;
        const ByteReader r(desc.data(), desc.size());
        if (!isHeader(r) || r.be32(jbd::sequence) != sequence) return false;
        walked.push_back(pos);
        const std::uint32_t type = r.be32(jbd::blockType);
        if (type == jbd::kCommit) {
            for (const std::uint64_t w : walked) consumed_[w] = true;
            for (const Pending& p : found) copies_[p.volumeBlock].push_back(p.copy);
            transactions_.push_back(sequence);
            seen_.insert(sequence);
            return true;
        }
        if (type == jbd::kRevoke) {
            // Revocations stop a replay; the copies before them are still history.
            const std::uint32_t used = r.be32(jbd::revokeCount);
            if (used < jbd::kRevokeHeaderSize || used > geo_.blockSize) return false;
            pos = next(pos);
            continue;
        }
        if (type != jbd::kDescriptor) return false;
        pos = next(pos);
        if (!readTags(desc, sequence, pos, found, walked)) return false;
    }
    return false;
}

// The tags of one descriptor block, each naming the volume block that the next log
// block is a copy of. pos is the log block after the descriptor and ends after the
// last data block.
bool JournalLog::readTags(const std::vector<std::uint8_t>& desc, std::uint64_t sequence, std::uint64_t& pos,
                          std::vector<Pending>& out, std::vector<std::uint64_t>& walked) {
    const ByteReader r(desc.data(), desc.size());
    const std::uint64_t end = geo_.blockSize - geo_.tailBytes;
    const bool v3 = geo_.tagBytes == 16;
    const std::uint64_t logLength = geo_.maxLen - geo_.first;
    std::uint64_t off = jbd::kHeaderSize;
    int tags = 0;
    while (off + geo_.tagBytes <= end) {
        std::uint64_t block = r.be32(off + jbd::tagBlock);
        const std::uint32_t flags = v3 ? r.be32(off + jbd::tagFlags32) : r.be16(off + jbd::tagFlags16);
        if (geo_.wide) block |= std::uint64_t(r.be32(off + jbd::tagBlockHigh)) << 32;
        off += geo_.tagBytes;
        if (!(flags & jbd::kFlagSameUuid)) {
            if (off + jbd::kUuidSize > end) return false;
            off += jbd::kUuidSize;
        }
        // The data block: the journal escapes any that would start with its magic, so
        // one that does is a later transaction written over this one.
        if (walked.size() > logLength || budget_ == 0) return false;
        --budget_;
        if (!read_(pos, data_.data())) return false;
        if (isHeader(ByteReader(data_.data(), data_.size()))) return false;
        walked.push_back(pos);
        if (!(flags & jbd::kFlagDeleted) && block < volumeBlocks_)
            out.push_back(Pending{block, JournalCopy{sequence, pos, (flags & jbd::kFlagEscape) != 0}});
        pos = next(pos);
        ++tags;
        if (flags & jbd::kFlagLastTag) break;
    }
    return tags > 0;
}

const std::vector<JournalCopy>& JournalLog::copiesOf(std::uint64_t volumeBlock) const {
    static const std::vector<JournalCopy> kNone;
    const auto it = copies_.find(volumeBlock);
    return it == copies_.end() ? kNone : it->second;
}

bool JournalLog::hasTransaction(std::uint64_t t) const {
    return std::binary_search(transactions_.begin(), transactions_.end(), t);
}

bool JournalLog::readCopy(const JournalCopy& c, std::uint8_t* out) const {
    if (c.logBlock >= geo_.maxLen || !read_(c.logBlock, out)) return false;
    if (c.escaped) {
        out[0] = std::uint8_t(jbd::kMagic >> 24);
        out[1] = std::uint8_t(jbd::kMagic >> 16);
        out[2] = std::uint8_t(jbd::kMagic >> 8);
        out[3] = std::uint8_t(jbd::kMagic);
    }
    return true;
}

}  // namespace kelvara::ext2
