/*
 * Tests the ext3/ext4 journal reader on logs built byte by byte, and the parser's use of the
 * journal on fixture images. The fixture tests cover removed files restored from earlier copies,
 * blocks since taken by other files, orphan listing without the journal, damage, stop requests and
 * reused inode numbers. Log writes a big-endian journal of 1 KiB blocks with block 0 as its
 * superblock, and loads it into a JournalLog through a reader over those blocks. Fixture tests
 * compare a Scan from ExtFixtureSupport with the fixture's manifest, and several alter a copy of
 * the image bytes and scan it again from memory.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <random>
#include <map>
#include <set>

#include "common/ByteSink.h"
#include "common/Text.h"
#include "device/FileReadSeek.h"
#include "device/MemoryReadSeek.h"
#include "fs/ext2/Ext2Journal.h"
#include "fs/ExtFixtureSupport.h"
#include "fs/ext2/Ext2BlockMap.h"
#include "fs/ext2/ext2Class.h"
#include "support/TestSupport.h"

using namespace kelvara;
using namespace kelvara::ext2;
using kelvara::test::ScratchDir;
using namespace kelvara::test::ext;

namespace {

// ---- a journal built from bytes ----

constexpr std::uint32_t kBs = 1024;

// A descriptor tag: the volume block its data block copies, plus extra flags; descriptor adds
// SAME_UUID and LAST_TAG itself.
struct Tag {
    std::uint64_t block;
    std::uint32_t flags = 0;
};

// The journal's blocks in order, block 0 being its superblock. incompat holds the feature bits
// that choose the tag layout, and super writes it into the superblock.
struct Log {
    std::vector<std::vector<std::uint8_t>> blocks;
    std::uint32_t incompat = 0;

    // Starts with a superblock covering all n blocks, with the log beginning at block 1.
    explicit Log(std::size_t n, std::uint32_t features = 0) : blocks(n, std::vector<std::uint8_t>(kBs, 0)), incompat(features) {
        super(n, 1);
    }
    // Big-endian writers, because the journal's fields are big-endian, unlike the volume's
    // little-endian put32 and put16. at() throws if a write runs past the block.
    static void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b.at(at + i) = std::uint8_t(v >> (24 - 8 * i));
    }
    static void put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v) {
        b.at(at) = std::uint8_t(v >> 8);
        b.at(at + 1) = std::uint8_t(v);
    }
    // Writes the block header as three words: magic, block type and transaction number.
    void header(std::size_t at, std::uint32_t type, std::uint32_t seq) {
        put32(blocks.at(at), 0, jbd::kMagic);
        put32(blocks[at], 4, type);
        put32(blocks[at], 8, seq);
    }
    // Rewrites block 0 from zeros with the given length, first block and block size, so a damaged
    // superblock is replaced whole.
    void super(std::uint64_t maxLen, std::uint32_t first, std::uint32_t blockSize = kBs) {
        blocks[0].assign(kBs, 0);
        header(0, jbd::kSuperV2, 1);
        put32(blocks[0], jbd::sBlockSize, blockSize);
        put32(blocks[0], jbd::sMaxLen, static_cast<std::uint32_t>(maxLen));
        put32(blocks[0], jbd::sFirst, first);
        put32(blocks[0], jbd::sFeatureIncompat, incompat);
    }
    // Bytes per tag, not counting a UUID: 16 with csum v3, otherwise 8 plus 4 for 64-bit and plus
    // 2 for csum v2. So 64-bit with csum v2 gives 14.
    std::size_t tagBytes() const {
        if (incompat & jbd::kIncompatCsumV3) return 16;
        return 8 + ((incompat & jbd::kIncompat64Bit) ? 4 : 0) + ((incompat & jbd::kIncompatCsumV2) ? 2 : 0);
    }
    // A descriptor at `at` with its tags (the first with a UUID), then one data block per
    // tag filled with its volume block number.
    void descriptor(std::size_t at, std::uint32_t seq, const std::vector<Tag>& tags) {
        header(at, jbd::kDescriptor, seq);
        std::size_t off = jbd::kHeaderSize;
        for (std::size_t i = 0; i < tags.size(); ++i) {
            // Every tag but the first gets SAME_UUID, so only the first is followed by 16 UUID
            // bytes, left zero. The last tag also gets LAST_TAG, so an empty list writes no tags
            // and no LAST_TAG.
            std::uint32_t flags = tags[i].flags | (i ? jbd::kFlagSameUuid : 0);
            if (i + 1 == tags.size()) flags |= jbd::kFlagLastTag;
            put32(blocks[at], off, static_cast<std::uint32_t>(tags[i].block));
            // csum v3 holds 32-bit flags at byte 4 of the tag; the other layouts hold 16-bit flags
            // at byte 6.
            if (incompat & jbd::kIncompatCsumV3)
                put32(blocks[at], off + 4, flags);
            else
                put16(blocks[at], off + 6, static_cast<std::uint16_t>(flags));
            if (incompat & jbd::kIncompat64Bit) put32(blocks[at], off + 8, static_cast<std::uint32_t>(tags[i].block >> 32));
            off += tagBytes() + ((flags & jbd::kFlagSameUuid) ? 0 : 16);
            // Data block i goes at at + 1 + i, wrapping at the end of the log and moving block 0
            // to block 1. With 8 blocks, a descriptor at 5 puts its data at 6 and 7, and a third
            // tag would go to block 1. Filling the block with the low byte of its volume block
            // number lets a readCopy result be checked against the block.
            auto& d = blocks.at((at + 1 + i) % blocks.size() ? (at + 1 + i) % blocks.size() : 1);
            std::fill(d.begin(), d.end(), std::uint8_t(tags[i].block));
        }
    }
    void commit(std::size_t at, std::uint32_t seq) { header(at, jbd::kCommit, seq); }

    // The reader fails for block numbers past the end, and the log is told its length is the block
    // count. volumeBlocks bounds which volume block numbers a tag may name, 1000 by default.
    JournalLog load(std::uint64_t volumeBlocks = 1000, std::uint32_t blockSize = kBs) const {
        JournalLog log;
        log.load(
            [this](std::uint64_t b, std::uint8_t* out) {
                if (b >= blocks.size()) return false;
                std::copy(blocks[b].begin(), blocks[b].end(), out);
                return true;
            },
            blocks.size(), blockSize, volumeBlocks);
        return log;
    }
};

// Flattens the log's copies to block number → transaction numbers, in the order the log keeps
// them.
std::map<std::uint64_t, std::vector<std::uint64_t>> copiesByBlock(const JournalLog& log) {
    std::map<std::uint64_t, std::vector<std::uint64_t>> out;
    for (const auto& [block, list] : log.copies())
        for (const JournalCopy& c : list) out[block].push_back(c.transaction);
    return out;
}

}  // namespace

// What the walk keeps of logs built from bytes: whole transactions only, the old ones
// past the live part included, nothing from broken or overwritten ones, no copies of
// blocks past the volume, and every loop bounded.
TEST(ExtJournal, TransactionsFromBytes) {
    using Copies = std::map<std::uint64_t, std::vector<std::uint64_t>>;
    struct Case {
        const char* what;
        std::function<Log()> make;
        std::vector<std::uint64_t> transactions;
        Copies copies;
    };
    // Two transactions: 7 with tags 100 and 200 (data at 2 and 3, commit at 4), and 8 with tag 100
    // (data at 6, commit at 7). Block 100 therefore has copies from both.
    auto two = [](std::uint32_t features) {
        Log l(16, features);
        l.descriptor(1, 7, {{100}, {200}});
        l.commit(4, 7);
        l.descriptor(5, 8, {{100}});
        l.commit(7, 8);
        return l;
    };
    const Case cases[] = {
        {"two transactions, 32-bit tags", [&] { return two(0); }, {7, 8}, {{100, {7, 8}}, {200, {7}}}},
        {"64-bit tags", [&] { return two(jbd::kIncompat64Bit); }, {7, 8}, {{100, {7, 8}}, {200, {7}}}},
        {"csum v2 tags", [&] { return two(jbd::kIncompatCsumV2 | jbd::kIncompat64Bit); }, {7, 8}, {{100, {7, 8}}, {200, {7}}}},
        {"csum v3 tags", [&] { return two(jbd::kIncompatCsumV3); }, {7, 8}, {{100, {7, 8}}, {200, {7}}}},
        {"64-bit block number past the volume",
         [] {
             Log l(16, jbd::kIncompat64Bit);
             // The first tag's 64-bit number is past the volume's 1000 blocks, so only block 50
             // gets a copy, while the transaction is kept.
             l.descriptor(1, 3, {{(std::uint64_t(1) << 32) + 100}, {50}});
             l.commit(4, 3);
             return l;
         },
         {3},
         {{50, {3}}}},
        {"no commit block",
         [] {
             Log l(16);
             l.descriptor(1, 3, {{100}});
             return l;
         },
         {},
         {}},
        {"commit of another transaction",
         [] {
             Log l(16);
             l.descriptor(1, 3, {{100}});
             l.commit(3, 4);
             return l;
         },
         {},
         {}},
        {"a later transaction written over a data block",
         [] {
             // Transaction 3's data runs from 2 to 4 with its commit at 5. Transaction 9's
             // descriptor at 3 and commit at 5 overwrite part of that data and its commit, so
             // transaction 3 is left with no commit of its own.
             Log l(16);
             l.descriptor(1, 3, {{100}, {101}, {102}});
             l.commit(5, 3);
             l.descriptor(3, 9, {{300}});
             l.commit(5, 9);  // its commit lands on the old one's
             return l;
         },
         {9},
         {{300, {9}}}},
        {"a UUID that does not fit the block",
         [] {
             // Tags to the very end of the descriptor, the last one without SAME_UUID.
             Log l(200);
             l.header(1, jbd::kDescriptor, 3);
             std::size_t off = jbd::kHeaderSize, n = 0;
             // 8-byte tags from byte 12 to the end make 126 tags, at offsets 12 to 1012. Only the
             // tag at 1012 lacks SAME_UUID, since 1012 + 16 passes 1024 and its UUID cannot fit;
             // no tag has LAST_TAG. The commit lands at 2 + 126 = 128.
             for (; off + 8 <= kBs; off += 8, ++n) {
                 Log::put32(l.blocks[1], off, 100);
                 Log::put16(l.blocks[1], off + 6, off + 16 <= kBs ? jbd::kFlagSameUuid : 0);
             }
             l.commit(2 + n, 3);
             return l;
         },
         {},
         {}},
        {"deleted-flag tags log a block but give no copy",
         [] {
             Log l(16);
             // The deleted tag still takes data block 2, so block 101's copy is read from block 3.
             l.descriptor(1, 3, {{100, jbd::kFlagDeleted}, {101}});
             l.commit(4, 3);
             return l;
         },
         {3},
         {{101, {3}}}},
        {"a transaction that wraps round the end of the log",
         [] {
             Log l(8);
             l.descriptor(5, 4, {{100}, {101}});  // data at 6 and 7
             l.commit(1, 4);                      // commit after the wrap
             return l;
         },
         {4},
         {{100, {4}}, {101, {4}}}},
        {"the same number twice: the first found wins",
         [] {
             Log l(16);
             l.descriptor(1, 3, {{100}});
             l.commit(3, 3);
             l.descriptor(4, 3, {{200}});
             l.commit(6, 3);
             return l;
         },
         {3},
         {{100, {3}}}},
        {"revoke blocks before and after the descriptor",
         [] {
             Log l(16);
             // Revoke blocks inside a transaction do not break it: one comes before the
             // descriptor, and one comes between its data block and the commit.
             l.header(1, jbd::kRevoke, 3);
             Log::put32(l.blocks[1], jbd::revokeCount, 20);
             l.descriptor(2, 3, {{100}});
             l.header(4, jbd::kRevoke, 3);
             Log::put32(l.blocks[4], jbd::revokeCount, 24);
             l.commit(5, 3);
             return l;
         },
         {3},
         {{100, {3}}}},
        {"a transaction left by an earlier journal: its number is far from the superblock's",
         [] {
             Log l(16);
             l.descriptor(1, 3, {{100}});
             l.commit(3, 3);
             l.descriptor(4, 900000, {{200}});
             l.commit(6, 900000);
             return l;
         },
         {3},
         {{100, {3}}}},
        {"numbers that wrap past 2^32 round the superblock's",
         [] {
             Log l(16);
             // The superblock sequence is 2. Once 2^32 wraps, 0xFFFFFFFE and 1 are both within a
             // few numbers of it, so both are kept, and transactions lists them in numeric order.
             Log::put32(l.blocks[0], jbd::sSequence, 2);
             l.descriptor(1, 0xFFFFFFFE, {{100}});
             l.commit(3, 0xFFFFFFFE);
             l.descriptor(4, 1, {{200}});
             l.commit(6, 1);
             return l;
         },
         {1, 0xFFFFFFFE},
         {{100, {0xFFFFFFFE}}, {200, {1}}}},
        {"a revoke whose count overruns its block",
         [] {
             Log l(16);
             l.descriptor(1, 3, {{100}});
             l.header(3, jbd::kRevoke, 3);
             // A count of kBs + 4 bytes is larger than the block, so the revoke and the
             // transaction it belongs to are dropped.
             Log::put32(l.blocks[3], jbd::revokeCount, kBs + 4);
             l.commit(4, 3);
             return l;
         },
         {},
         {}},
        {"every block a descriptor of one transaction: no end",
         [] {
             Log l(64);
             // 63 descriptors of transaction 5 with no tags and no commit: the walk must still
             // stop.
             for (std::size_t b = 1; b < 64; ++b) l.descriptor(b, 5, {});
             return l;
         },
         {},
         {}},
        {"a descriptor whose tags never set the last flag",
         [] {
             Log l(200);
             l.header(1, jbd::kDescriptor, 3);
             // Every tag has SAME_UUID and none has LAST_TAG, filling the descriptor to its end.
             for (std::size_t off = 12; off + 8 <= kBs; off += 8) {
                 Log::put32(l.blocks[1], off, 100);
                 Log::put16(l.blocks[1], off + 6, jbd::kFlagSameUuid);
             }
             return l;
         },
         {},
         {}},
    };
    // Each copy must read back the block its descriptor filled, so byte 10 equals the low byte of
    // its volume block number.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Log l = c.make();
        const JournalLog log = l.load();
        EXPECT_EQ(log.transactions(), c.transactions);
        EXPECT_EQ(copiesByBlock(log), c.copies);
        for (const auto& [block, list] : log.copies())
            for (const JournalCopy& copy : list) {
                std::vector<std::uint8_t> got(kBs);
                ASSERT_TRUE(log.readCopy(copy, got.data()));
                EXPECT_EQ(got[10], std::uint8_t(block)) << "copy of " << block << " read from the wrong place";
            }
    }
}

// Superblocks that give no log: nothing is walked.
TEST(ExtJournal, UnusableSuperblocks) {
    struct Case {
        const char* what;
        std::function<void(Log&)> damage;
        std::uint32_t blockSize;
    };
    const Case cases[] = {
        {"wrong magic", [](Log& l) { l.blocks[0][0] = 0; }, kBs},
        {"first block 0", [](Log& l) { l.super(16, 0); }, kBs},
        {"first block past the log", [](Log& l) { l.super(16, 16); }, kBs},
        {"block size differs from the volume's", [](Log& l) { l.super(16, 1, 2048); }, kBs},
        {"a descriptor where the superblock should be", [](Log& l) { l.header(0, jbd::kDescriptor, 1); }, kBs},
    };
    // Each case starts from a valid log with one transaction and damages only the superblock; the
    // result must be no transactions and no copies.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Log l(16);
        l.descriptor(1, 3, {{100}});
        l.commit(3, 3);
        c.damage(l);
        const JournalLog log = l.load(1000, c.blockSize);
        EXPECT_TRUE(log.transactions().empty());
        EXPECT_TRUE(log.copies().empty());
    }
    // A superblock claiming more blocks than the journal has is held to what is there.
    Log l(16);
    l.super(0xFFFFFFFF, 1);
    l.descriptor(1, 3, {{100}});
    l.commit(3, 3);
    const JournalLog log = l.load();
    // maxLen is clamped to the 16 blocks the reader was told the log has.
    EXPECT_EQ(log.geometry().maxLen, 16u);
    EXPECT_EQ(log.transactions(), std::vector<std::uint64_t>{3});
}

// A data block that began with the journal's magic is stored escaped; its copy reads back whole.
TEST(ExtJournal, EscapedBlocksReadBackWithTheirMagic) {
    Log l(16);
    // The escape flag makes readCopy put the magic back in the first four bytes. descriptor filled
    // the data block with 100, so byte 4 shows the rest is untouched.
    l.descriptor(1, 3, {{100, jbd::kFlagEscape}});
    l.commit(3, 3);
    const JournalLog log = l.load();
    const auto& copies = log.copiesOf(100);
    ASSERT_EQ(copies.size(), 1u);
    std::vector<std::uint8_t> got(kBs);
    ASSERT_TRUE(log.readCopy(copies[0], got.data()));
    EXPECT_EQ(ByteReader(got.data(), got.size()).be32(0), jbd::kMagic);
    EXPECT_EQ(got[4], 100);
}

namespace {

// Runs each parameterised test on both the ext3 and the ext4 journal image.
class ExtJournalFixture : public ::testing::TestWithParam<const char*> {};

// The whole image as bytes, for tests that change it and scan it from memory.
std::vector<std::uint8_t> imageBytes(const std::string& name) { return test::readFileBytes(test::fixtureImage(name)); }

}  // namespace

// Files and folders the kernel removed, whose maps and names it cleared, come back
// under their own names from the journal's earlier copies, byte for byte, with their
// times and the transaction they were taken from.
TEST_P(ExtJournalFixture, RemovedFilesComeBackFromTheJournal) {
    const std::string name = GetParam();
    Scan s;
    scanFixture(s, name);
    const auto& transactions = s.parser->journal().transactions();
    ASSERT_FALSE(transactions.empty());
    ScratchDir out;
    int recovered = 0;
    // Every row state other than live is looked up as a deleted entry. Rows not from the journal
    // must have recorded data and transaction 0.
    for (const Row& row : manifest(name)) {
        SCOPED_TRACE(name + ": " + row.state + " " + row.path);
        if (row.state == "overwritten") continue;  // below
        const bool fromJournal = row.state == "journal" || row.state == "orphan";
        const EntryRef e = s.find(row.path, row.state != "live");
        ASSERT_NE(e, kNoEntry) << "not listed";
        EXPECT_EQ(s.parser->isOrphan(e), row.state == "orphan");
        EXPECT_EQ(s.parser->isDirectory(e), row.type == "d");
        const std::uint64_t t = s.parser->journalTransaction(e);
        if (!fromJournal) {
            EXPECT_EQ(s.parser->dataOrigin(e), DataOrigin::Recorded);
            EXPECT_EQ(t, 0u);
            continue;
        }
        EXPECT_EQ(s.parser->dataOrigin(e), DataOrigin::Journal);
        EXPECT_NE(t, 0u);
        EXPECT_TRUE(s.parser->journal().hasTransaction(t)) << t;
        // The entry's marks must name the transaction as journal:<number>.
        EXPECT_NE(s.parser->marks(e).find("journal:" + std::to_string(t)), std::string::npos) << s.parser->marks(e);
        const EntryTimesUtc times = s.parser->times(e);
        ASSERT_TRUE(times.modified && times.accessed);
        EXPECT_EQ(times.modified->seconds, row.mtime);
        EXPECT_EQ(times.accessed->seconds, row.atime);
        if (row.type != "f") continue;
        EXPECT_EQ(s.parser->size(e), row.size);
        const ExtractResult r = s.parser->extractEntry(e, out.path());
        ASSERT_TRUE(r.created) << r.message;
        EXPECT_TRUE(r.complete) << r.message;
        EXPECT_EQ(test::sha256OfFile(r.path), row.sha);
        ++recovered;
    }
    EXPECT_GT(recovered, 0);
    // The file whose inode number a new file took: its life before comes back beside it.
    const EntryRef before = s.find("reborn_old.txt", true), now = s.find("reborn_new.txt", false);
    ASSERT_NE(before, kNoEntry);
    ASSERT_NE(now, kNoEntry);
    // Both entries sit on the same inode number; the new file's own inode gives it recorded data
    // and size 0.
    EXPECT_EQ(s.parser->entries()[before].inode(), s.parser->entries()[now].inode());
    EXPECT_EQ(s.parser->dataOrigin(now), DataOrigin::Recorded);
    EXPECT_EQ(s.parser->size(now), 0u);
}

// A removed file whose blocks a file written later took in part: what is still its own
// comes back, the taken blocks are zeros, and the read says so. Nothing of the new file
// is handed out as the old one's.
TEST_P(ExtJournalFixture, BlocksANewFileTookAreZeros) {
    const std::string name = GetParam();
    Scan s;
    scanFixture(s, name);
    const std::uint64_t bs = s.parser->superblock()->blockSize;
    int checked = 0;
    for (const Row& row : manifest(name)) {
        if (row.state != "overwritten") continue;
        SCOPED_TRACE(row.path);
        const EntryRef e = s.find(row.path, true);
        ASSERT_NE(e, kNoEntry);
        EXPECT_TRUE(s.parser->journal().hasTransaction(s.parser->journalTransaction(e)));
        EXPECT_EQ(s.parser->size(e), row.size);
        MemorySink sink(1 << 20);
        const ReadEntryResult r = s.parser->readEntry(e, sink);
        EXPECT_FALSE(r.complete);
        EXPECT_NE(r.message.find("other files"), std::string::npos) << r.message;
        const auto& got = sink.bytes();
        ASSERT_EQ(got.size(), row.size);
        // Every block is either zeros or the removed file's own text.
        const std::string own = name + " victim line";
        int zeros = 0, kept = 0;
        // Steps through the data one block at a time, clipping the last chunk to the size. It
        // counts all-zero blocks and blocks holding the text the removed file was written with.
        for (std::size_t at = 0; at < got.size(); at += bs) {
            const auto end = got.begin() + std::min<std::size_t>(at + bs, got.size());
            if (std::all_of(got.begin() + at, end, [](std::uint8_t b) { return b == 0; })) {
                ++zeros;
                continue;
            }
            EXPECT_NE(std::string(got.begin() + at, end).find(own), std::string::npos) << "block at " << at;
            ++kept;
        }
        EXPECT_GT(zeros, 0);
        // The origin stays Journal while any block is the file's own, and becomes Overwritten only
        // when none is.
        EXPECT_EQ(s.parser->dataOrigin(e), kept ? DataOrigin::Journal : DataOrigin::Overwritten);
        ++checked;
    }
    // Each fixture's manifest holds exactly one overwritten row.
    EXPECT_EQ(checked, 1);
}

INSTANTIATE_TEST_SUITE_P(Ext, ExtJournalFixture, ::testing::Values("ext3_journal", "ext4_journal"));

// Without the journal the removed files have no name left: their inodes are listed under
// ORPHAN_ENTRY as OrphanFile-<inode>, deleted, with their times and the size their inode
// still gives; the kernel cleared their maps, so their reads say the data is gone.
TEST(ExtJournal, WithoutTheJournalRemovedFilesAreOrphans) {
    for (const char* name : {"ext3_journal", "ext4_journal"}) {
        SCOPED_TRACE(name);
        std::set<std::uint32_t> removed;
        {
            // A first scan with the journal collects the inode numbers of removed files that came
            // back by name, then drops any number a current entry uses.
            Scan s;
            scanFixture(s, name);
            for (const Row& row : manifest(name)) {
                const EntryRef e = s.find(row.path, true);
                if ((row.state == "journal" || row.state == "overwritten") && row.type == "f" && e != kNoEntry)
                    removed.insert(s.parser->entries()[e].inode());
            }
            // An inode number a new file has now is that file's, not an orphan.
            for (const auto& [path, ref] : s.byPath)
                if (!s.parser->isDeleted(ref)) removed.erase(s.parser->entries()[ref].inode());
        }
        ASSERT_FALSE(removed.empty());
        auto bytes = imageBytes(name);
        const std::uint64_t size = bytes.size();
        // Clears the has-journal bit in the primary superblock, which starts at byte 1024 of the
        // image, so the second scan ignores the journal.
        bytes.at(1024 + ext2::sb::featureCompat) &= ~std::uint8_t(ext2::sb::kCompatHasJournal);
        Scan s;
        s.run(std::make_unique<MemoryReadSeek>(std::move(bytes)), size);
        EXPECT_TRUE(s.parser->journal().transactions().empty());
        std::set<std::uint32_t> orphans;
        for (const auto& [path, ref] : s.byPath) {
            // Every path under the orphan folder must name OrphanFile-<inode> directly inside it.
            if (path.rfind(std::string(ext2Class::kOrphanFolder) + "/", 0) != 0) continue;
            const std::uint32_t inode = s.parser->entries()[ref].inode();
            EXPECT_EQ(path, std::string(ext2Class::kOrphanFolder) + "/OrphanFile-" + std::to_string(inode));
            EXPECT_TRUE(s.parser->isOrphan(ref));
            EXPECT_TRUE(s.parser->isDeleted(ref));
            EXPECT_EQ(s.parser->dataOrigin(ref), DataOrigin::Recorded);
            EXPECT_EQ(s.parser->journalTransaction(ref), 0u);
            // Size and modified time must match the inode as it now reads on the volume.
            const auto inodeNow = s.parser->readInode(inode);
            ASSERT_TRUE(inodeNow);
            EXPECT_EQ(s.parser->size(ref), inodeNow->size);
            const EntryTimesUtc t = s.parser->times(ref);
            ASSERT_TRUE(t.created && t.modified && t.accessed);
            EXPECT_EQ(t.modified->seconds, inodeNow->mtime.seconds);
            EXPECT_NE(t.created->seconds, 0);
            EXPECT_FALSE(s.parser->formatTimes(ref).modified.empty());
            MemorySink sink(1 << 20);
            const ReadEntryResult r = s.parser->readEntry(ref, sink);
            EXPECT_TRUE(r.found);
            EXPECT_FALSE(r.complete);
            EXPECT_FALSE(r.message.empty());
            orphans.insert(inode);
        }
        // The orphans are exactly the removed files the first scan found through the journal.
        EXPECT_EQ(orphans, removed);
        const TopLevel top = s.parser->topLevel();
        EXPECT_TRUE(std::any_of(top.entries.begin(), top.entries.end(),
                                [](const TopLevelEntry& i) { return i.name == ext2Class::kOrphanFolder && i.directory; }));
    }
}

// A removed file's blocks that a live file holds now are never handed out as its bytes:
// one block taken leaves zeros in its place and an incomplete read; all of them taken
// marks the file overwritten.
TEST(ExtJournal, BlocksTakenSinceAreNotHandedOut) {
    struct Case {
        const char* fixture;
        const char* path;
        bool takeAll;
    };
    const Case cases[] = {
        {"ext3_journal", "big_deleted.bin", false},
        {"ext4_journal", "big_deleted.bin", false},
        {"ext3_journal", "small_deleted.txt", true},
        {"ext4_journal", "project/data.bin", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fixture) + " " + c.path);
        auto bytes = imageBytes(c.fixture);
        const std::uint64_t size = bytes.size();
        // Where its blocks are, from the journal's copy of its inode.
        std::vector<std::uint64_t> blocks;
        // Superblock values and each group's block bitmap block, used to mark the file's blocks in
        // use in the image bytes.
        std::uint64_t firstData = 0, perGroup = 0, bs = 0;
        std::vector<std::uint64_t> bitmaps;
        {
            Scan s;
            s.run(std::make_unique<MemoryReadSeek>(bytes), size);
            const EntryRef e = s.find(c.path, true);
            ASSERT_NE(e, kNoEntry);
            ASSERT_EQ(s.parser->dataOrigin(e), DataOrigin::Journal);
            // The inode as the journal copy behind this entry holds it.
            const ext2::Inode& n = s.parser->journalInodes().at(s.parser->entries()[e].journalCopy).inode;
            const ext2::Superblock& sb = *s.parser->superblock();
            bs = sb.blockSize, firstData = sb.firstDataBlock, perGroup = sb.blocksPerGroup;
            for (const auto& g : s.parser->groups()) bitmaps.push_back(g.blockBitmap);
            // The reader always fails, so the walk yields only runs held in the inode itself. With
            // takeAll the limit is the size rounded up to blocks: 5000 bytes at 1024 gives 5.
            ext2::BlockMap map([](std::uint64_t, std::uint8_t*) { return false; }, sb.blockSize, sb.blocksCount);
            // Direct words and extents in the inode need no reads.
            map.walk(n, c.takeAll ? (n.size + bs - 1) / bs : 12, [&](const ext2::BlockRun& r) {
                for (std::uint64_t k = 0; k < r.count; ++k) blocks.push_back(r.physical + k);
                return true;
            });
            ASSERT_FALSE(blocks.empty());
        }
        // Only the first block is taken in the partial cases; every found block is taken in the
        // takeAll cases.
        const std::size_t take = c.takeAll ? blocks.size() : 1;
        for (std::size_t i = 0; i < take; ++i) {
            // Sets the block's bit in its group's bitmap. With firstData 1 and 8192 blocks per
            // group, block 8200 is relative 8199: group 1, byte 0, bit 7 of that group's bitmap.
            const std::uint64_t rel = blocks[i] - firstData;
            const std::uint64_t at = bitmaps.at(rel / perGroup) * bs + (rel % perGroup) / 8;
            bytes.at(at) |= std::uint8_t(1u << (rel % perGroup % 8));
        }
        Scan s;
        s.run(std::make_unique<MemoryReadSeek>(std::move(bytes)), size);
        const EntryRef e = s.find(c.path, true);
        ASSERT_NE(e, kNoEntry);
        EXPECT_EQ(s.parser->dataOrigin(e), c.takeAll ? DataOrigin::Overwritten : DataOrigin::Journal);
        MemorySink sink(1 << 20);
        const ReadEntryResult r = s.parser->readEntry(e, sink);
        EXPECT_FALSE(r.complete);
        EXPECT_NE(r.message.find("other files"), std::string::npos) << r.message;
        const auto& got = sink.bytes();
        ASSERT_EQ(got.size(), s.parser->size(e));
        // The check expects the taken blocks at the start of the data, so that many blocks' worth
        // of bytes, clipped to the size, must be zeros.
        const std::size_t zeroed = std::min<std::size_t>(take * bs, got.size());
        EXPECT_TRUE(std::all_of(got.begin(), got.begin() + zeroed, [](std::uint8_t b) { return b == 0; }));
        if (!c.takeAll) {
            // The rest is the file's own.
            Scan whole;
            scanFixture(whole, c.fixture);
            MemorySink original(1 << 20);
            whole.parser->readEntry(whole.find(c.path, true), original);
            ASSERT_EQ(original.bytes().size(), got.size());
            EXPECT_TRUE(std::equal(got.begin() + zeroed, got.end(), original.bytes().begin() + zeroed));
        }
    }
}

// Damage anywhere in the journal yields less, never a crash or a hang; whatever a
// damaged journal still gives is read with the same checks.
TEST(ExtJournal, SurvivesADamagedJournal) {
    const auto pristine = imageBytes("ext3_journal");
    Scan clean;
    scanFixture(clean, "ext3_journal");
    const auto& geo = clean.parser->journal().geometry();
    ASSERT_GT(geo.maxLen, 0u);
    // The journal's blocks on the volume, from its inode.
    const auto jinode = clean.parser->readInode(clean.parser->superblock()->journalInode);
    ASSERT_TRUE(jinode);
    std::vector<std::uint64_t> where;
    // Maps the journal inode's blocks at the fixture's 1 KiB block size, with a reader over the
    // unmodified image, to learn where to damage.
    ext2::BlockMap map(
        [&](std::uint64_t b, std::uint8_t* o) {
            std::copy_n(pristine.begin() + b * 1024, 1024, o);
            return true;
        },
        1024, clean.parser->superblock()->blocksCount);
    map.walk(*jinode, geo.maxLen, [&](const ext2::BlockRun& r) {
        for (std::uint64_t k = 0; k < r.count; ++k) where.push_back(r.physical + k);
        return true;
    });
    // The map must give one volume block per journal block.
    ASSERT_EQ(where.size(), geo.maxLen);
    // A fixed seed makes the damage the same on every run. Flips grow from 20 in round 0 to 1180
    // in round 29.
    std::mt19937 rng(11);
    for (int round = 0; round < 30; ++round) {
        auto bytes = pristine;
        const int flips = 20 + round * 40;
        for (int i = 0; i < flips; ++i) {
            // Mostly the headers and tags at the start of the log's blocks.
            const std::uint64_t block = where[rng() % std::min<std::uint64_t>(where.size(), 160)];
            // Odd rounds change only the first 64 bytes of a block; even rounds change bytes
            // anywhere in it.
            const std::size_t at = block * 1024 + (round % 2 ? rng() % 64 : rng() % 1024);
            bytes.at(at) = static_cast<std::uint8_t>(rng());
        }
        Scan s;
        s.run(std::make_unique<MemoryReadSeek>(std::move(bytes)), pristine.size());
        // Beyond the transaction rule, results are not checked: the reads and time formatting must
        // just finish. Directories and entries over 4 MiB are skipped.
        for (const auto& [path, ref] : s.byPath) {
            if (s.parser->isDirectory(ref) || s.parser->size(ref) > (4u << 20)) continue;
            if (s.parser->dataOrigin(ref) == DataOrigin::Journal) {
                EXPECT_TRUE(s.parser->journal().hasTransaction(s.parser->journalTransaction(ref)));
            }
            MemorySink sink(4 << 20);
            s.parser->readEntry(ref, sink);
            s.parser->formatTimes(ref);
        }
    }
}

// Stop pressed while the journal is read ends that step: nothing of the history is
// used, and the scan still lists what the volume itself shows, the removed files as
// orphans.
TEST(ExtJournal, StopWhileReadingTheJournal) {
    // Keeps the last status text, so the pause hook can tell when the journal step has begun.
    struct StatusSink : ProgressSink {
        std::string last;
        void setStatus(const std::string& text) override { last = text; }
    } status;
    Scan s;
    s.parser->sink = &status;
    // Requests a stop at the first pause after a status mentioning journal.
    s.parser->pauseHook = [&] {
        if (status.last.find("journal") != std::string::npos) s.parser->stopFlag = 1;
    };
    scanFixture(s, "ext3_journal");
    EXPECT_TRUE(s.parser->journal().transactions().empty());
    EXPECT_TRUE(s.parser->journalInodes().empty());
    EXPECT_NE(s.find("keep/kept.txt", false), kNoEntry);
    // Without the journal step, no deleted entry named big_deleted.bin is listed.
    EXPECT_EQ(s.find("big_deleted.bin", true), kNoEntry);
    int orphans = 0;
    for (const auto& [path, ref] : s.byPath) orphans += s.parser->isOrphan(ref);
    EXPECT_GT(orphans, 0);
}

// Older kernels left a removed name in the slack of the record before it and cleared
// only the inode's map: the name is found on the volume, the map in the journal.
TEST(ExtJournal, ANameLeftInSlackGetsItsMapFromTheJournal) {
    const std::string name = "ext3_journal";
    std::string sha;
    for (const Row& row : manifest(name))
        if (row.path == "big_deleted.bin") sha = row.sha;
    auto bytes = imageBytes(name);
    const std::uint64_t size = bytes.size();
    {
        // Put the root's block back as the journal had it before the removal, the name
        // then folded into the slack of the record before it.
        Scan s;
        s.run(std::make_unique<MemoryReadSeek>(bytes), size);
        const auto root = s.parser->readInode(2);
        ASSERT_TRUE(root);
        // The root directory, inode 2, has its first directory block at word 0 of its map.
        const std::uint64_t block = root->blockWord(0);
        const auto& copies = s.parser->journal().copiesOf(block);
        std::vector<std::uint8_t> old(1024);
        bool found = false;
        // Tries the journal's copies of that block from the end of the list backwards, stopping at
        // the first that still holds the name.
        for (auto c = copies.rbegin(); c != copies.rend() && !found; ++c) {
            ASSERT_TRUE(s.parser->journal().readCopy(*c, old.data()));
            std::size_t prev = SIZE_MAX;
            // Walks the records; a record length under 8 ends the loop, so it cannot spin. When
            // big_deleted.bin follows another record, that record's length grows by the found
            // one's, so the name lies in its slack.
            for (std::size_t off = 0; off + 8 <= old.size();) {
                const ByteReader r(old.data(), old.size());
                const std::uint16_t recLen = r.le16(off + 4);
                if (recLen < 8) break;
                const std::string entry(reinterpret_cast<const char*>(old.data()) + off + 8, old[off + 6]);
                if (entry == "big_deleted.bin" && prev != SIZE_MAX) {
                    const std::uint16_t merged = static_cast<std::uint16_t>(r.le16(prev + 4) + recLen);
                    old[prev + 4] = std::uint8_t(merged), old[prev + 5] = std::uint8_t(merged >> 8);
                    found = true;
                    break;
                }
                prev = off;
                off += recLen;
            }
        }
        ASSERT_TRUE(found);
        // Writes the altered copy over that block in the image.
        std::copy(old.begin(), old.end(), bytes.begin() + block * 1024);
    }
    Scan s;
    s.run(std::make_unique<MemoryReadSeek>(std::move(bytes)), size);
    const EntryRef e = s.find("big_deleted.bin", true);
    ASSERT_NE(e, kNoEntry);
    EXPECT_FALSE(s.parser->isOrphan(e));
    EXPECT_EQ(s.parser->dataOrigin(e), DataOrigin::Journal);
    EXPECT_TRUE(s.parser->journal().hasTransaction(s.parser->journalTransaction(e)));
    ScratchDir out;
    const ExtractResult r = s.parser->extractEntry(e, out.path());
    EXPECT_TRUE(r.complete) << r.message;
    EXPECT_EQ(test::sha256OfFile(r.path), sha);
}

// A folder removed with its files, then a new folder and new files that were given the
// same inode numbers: the removed ones come back from the journal's copies of the lives
// before, in their own folder, and the new folder keeps only its own files.
TEST(ExtJournal, AFolderWhoseInodeNumbersWereGivenOut) {
    Scan s;
    scanFixture(s, "ext4_reused");
    const EntryRef before = s.find("old", true), now = s.find("new", false);
    ASSERT_NE(before, kNoEntry);
    ASSERT_NE(now, kNoEntry);
    // old and new share an inode number, yet each must list only its own files.
    EXPECT_EQ(s.parser->entries()[before].inode(), s.parser->entries()[now].inode());
    EXPECT_EQ(s.parser->dataOrigin(before), DataOrigin::Journal);
    std::set<std::string> inNew, inOld;
    for (EntryRef c = s.parser->firstChild(now); c != kNoEntry; c = s.parser->nextSibling(c)) inNew.insert(s.parser->name(c));
    for (EntryRef c = s.parser->firstChild(before); c != kNoEntry; c = s.parser->nextSibling(c)) inOld.insert(s.parser->name(c));
    EXPECT_EQ(inNew,
              (std::set<std::string>{"empty_1.txt", "empty_2.txt", "empty_3.txt", "empty_4.txt", "empty_5.txt", "empty_6.txt"}));
    EXPECT_EQ(inOld, (std::set<std::string>{"file_1.txt", "file_2.txt", "file_3.txt", "file_4.txt", "file_5.txt", "file_6.txt"}));
    ScratchDir out;
    int shared = 0;
    for (const Row& row : manifest("ext4_reused")) {
        if (row.state != "journal" || row.type != "f") continue;
        SCOPED_TRACE(row.path);
        const EntryRef e = s.find(row.path, true);
        ASSERT_NE(e, kNoEntry);
        EXPECT_EQ(s.parser->dataOrigin(e), DataOrigin::Journal);
        const ExtractResult r = s.parser->extractEntry(e, out.path());
        EXPECT_TRUE(r.complete) << r.message;
        EXPECT_EQ(test::sha256OfFile(r.path), row.sha);
        // Counts removed files whose inode number a file in new now holds.
        for (EntryRef c = s.parser->firstChild(now); c != kNoEntry; c = s.parser->nextSibling(c))
            shared += s.parser->entries()[c].inode() == s.parser->entries()[e].inode();
    }
    EXPECT_GT(shared, 0);  // the new files do have the old numbers
}
