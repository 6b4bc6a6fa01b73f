#pragma once
// The ext3/ext4 journal (JBD2) read as history: every transaction still whole in the
// log area, the live ones and the old ones past the tail, gives the copies of the
// volume blocks it logged. The result is a map from volume block to its copies, each
// with the transaction that wrote it. Everything in the log is untrusted: the walk is
// bounded by the log size, a transaction counts only when its descriptor blocks, its
// data blocks and its commit block agree, and copies of blocks past the volume are
// dropped.

#include <cstdint>
#include <functional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace kelvara::ext2 {

// Journal layout. All journal fields are big-endian.
namespace jbd {
constexpr std::uint32_t kMagic = 0xC03B3998;
constexpr std::uint32_t magic = 0x00;
constexpr std::uint32_t blockType = 0x04;
constexpr std::uint32_t sequence = 0x08;
constexpr std::uint32_t kHeaderSize = 12;

constexpr std::uint32_t kDescriptor = 1;
constexpr std::uint32_t kCommit = 2;
constexpr std::uint32_t kSuperV1 = 3;
constexpr std::uint32_t kSuperV2 = 4;
constexpr std::uint32_t kRevoke = 5;

// superblock
constexpr std::uint32_t sBlockSize = 0x0C;
constexpr std::uint32_t sMaxLen = 0x10;
constexpr std::uint32_t sFirst = 0x14;
constexpr std::uint32_t sSequence = 0x18;
constexpr std::uint32_t sStart = 0x1C;
constexpr std::uint32_t sFeatureIncompat = 0x28;
constexpr std::uint32_t kSuperSize = 0x400;

constexpr std::uint32_t kIncompatRevoke = 0x01;
constexpr std::uint32_t kIncompat64Bit = 0x02;
constexpr std::uint32_t kIncompatCsumV2 = 0x08;
constexpr std::uint32_t kIncompatCsumV3 = 0x10;

// descriptor tags: block number low word first; with csum v3 flags are a 32-bit word
// at 4, otherwise a 16-bit word at 6; the high word of a 64-bit number sits at 8.
constexpr std::uint32_t tagBlock = 0x00;
constexpr std::uint32_t tagFlags32 = 0x04;
constexpr std::uint32_t tagFlags16 = 0x06;
constexpr std::uint32_t tagBlockHigh = 0x08;
constexpr std::uint32_t kUuidSize = 16;
constexpr std::uint32_t kTailSize = 4;  // the descriptor checksum tail with csum v2/v3

constexpr std::uint32_t kFlagEscape = 0x1;
constexpr std::uint32_t kFlagSameUuid = 0x2;
constexpr std::uint32_t kFlagDeleted = 0x4;
constexpr std::uint32_t kFlagLastTag = 0x8;

// revoke block: byte count used (header included), then block numbers
constexpr std::uint32_t revokeCount = 0x0C;
constexpr std::uint32_t kRevokeHeaderSize = 16;
}  // namespace jbd

struct JournalCopy {
    std::uint64_t transaction = 0;
    std::uint64_t logBlock = 0;  // block of the journal that holds the copy
    bool escaped = false;        // its first four bytes were the journal magic
};

// What the journal superblock says, once checked against the log it sits in.
struct JournalGeometry {
    std::uint32_t blockSize = 0;
    std::uint64_t first = 0;   // first block of the log area
    std::uint64_t maxLen = 0;  // blocks of the journal, superblock included
    std::uint64_t liveStart = 0;
    std::uint64_t liveSequence = 0;
    std::uint32_t tagBytes = 8;
    std::uint32_t tailBytes = 0;
    bool wide = false;  // 64-bit block numbers
};

class JournalLog {
public:
    // Reads one block of the journal (its logical block) into out; false when it failed.
    using ReadLogBlock = std::function<bool(std::uint64_t logBlock, std::uint8_t* out)>;

    // Reads the superblock at journal block 0 and walks the whole log area. blocks is
    // how many journal blocks the caller can read; volumeBlocks bounds the block
    // numbers copies may claim. False when there is no usable journal superblock.
    bool load(ReadLogBlock read, std::uint64_t blocks, std::uint32_t blockSize, std::uint64_t volumeBlocks);

    const JournalGeometry& geometry() const { return geo_; }
    // The copies of a volume block, oldest transaction first; empty when there are none.
    const std::vector<JournalCopy>& copiesOf(std::uint64_t volumeBlock) const;
    // Every volume block with at least one copy.
    const std::unordered_map<std::uint64_t, std::vector<JournalCopy>>& copies() const { return copies_; }
    // The committed transactions found, in ascending order.
    const std::vector<std::uint64_t>& transactions() const { return transactions_; }
    bool hasTransaction(std::uint64_t t) const;
    // Reads a copy's bytes (blockSize), the journal's escaping undone.
    bool readCopy(const JournalCopy& c, std::uint8_t* out) const;

private:
    struct Pending {
        std::uint64_t volumeBlock;
        JournalCopy copy;
    };
    bool readSuper();
    std::uint64_t next(std::uint64_t pos) const { return pos + 1 >= geo_.maxLen ? geo_.first : pos + 1; }
    // Walks one transaction whose first descriptor is at pos; on success its copies go
    // to the map. Marks every block it walked over.
    bool walkTransaction(std::uint64_t pos, std::uint64_t sequence);
    bool readTags(const std::vector<std::uint8_t>& desc, std::uint64_t sequence, std::uint64_t& pos, std::vector<Pending>& out,
                  std::vector<std::uint64_t>& walked);

    ReadLogBlock read_;
    std::uint64_t blocks_ = 0;
    std::uint64_t volumeBlocks_ = 0;
    JournalGeometry geo_;
    std::unordered_map<std::uint64_t, std::vector<JournalCopy>> copies_;
    std::vector<std::uint64_t> transactions_;
    std::unordered_set<std::uint64_t> seen_;
    std::vector<bool> consumed_;
    std::uint64_t budget_ = 0;  // log blocks the walk may still read
    std::vector<std::uint8_t> buf_, data_;
};

}  // namespace kelvara::ext2
