#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <random>
#include <set>

#include "common/Text.h"
#include "device/FileReadSeek.h"
#include "device/MemoryReadSeek.h"
#include "fs/ParserFactory.h"
#include "fs/ext2/Ext2BlockMap.h"
#include "fs/ext2/ext2Class.h"
#include "fs/ExtFixtureSupport.h"
#include "support/TestSupport.h"

using namespace kelvara;
using kelvara::test::ScratchDir;

namespace {

using namespace kelvara::test::ext;

std::vector<std::uint8_t> imageBytes(const std::string& name) { return test::readFileBytes(test::fixtureImage(name)); }

class Ext2Fixture : public ::testing::TestWithParam<const char*> {};

}  // namespace

// Every file and folder of the fixture is listed where it belongs; every live file and
// every removed one whose blocks were kept comes back byte-identical with its times;
// removed ones whose blocks are gone are listed and come back empty, with the reason.
// Outputs of sparse files are sparse, so the 5 GiB ones cost little.
TEST_P(Ext2Fixture, ListsAndRecoversEverything) {
    const std::string name = GetParam();
    Scan s;
    scanFixture(s, name);
    const auto rows = manifest(name);
    ASSERT_FALSE(rows.empty());
    ScratchDir out;
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(name + ": " + row.state + " " + row.path);
        const bool deleted = row.state != "live";
        if (row.state == "overwritten") continue;  // ExtJournalTest checks what is left of these
        if (row.state == "wiped") {
            // The kernel cleared the entry and its inode: nothing is left to list.
            EXPECT_EQ(s.byPath.count(row.path), 0u);
            continue;
        }
        const EntryRef e = s.find(row.path, deleted);
        ASSERT_NE(e, kNoEntry) << "not listed";
        EXPECT_TRUE(s.parser->isEntry(e));
        EXPECT_EQ(s.parser->isDirectory(e), row.type == "d");
        if (row.type != "f") continue;
        const std::string folder = out.file(std::to_string(n++));
        ASSERT_TRUE(platform::makeDirectories(folder));
        const ExtractResult r = s.parser->extractEntry(e, folder);
        ASSERT_TRUE(r.created) << r.message;
        struct stat st {};
        ASSERT_EQ(::stat(r.path.c_str(), &st), 0);
        if (row.state == "listed") {
            EXPECT_EQ(s.parser->size(e), 0u);
            EXPECT_EQ(st.st_size, 0);
            EXPECT_FALSE(r.complete);
            EXPECT_NE(r.message.find("gone"), std::string::npos) << r.message;
            continue;
        }
        EXPECT_TRUE(r.complete) << r.message;
        EXPECT_EQ(s.parser->size(e), row.size);
        EXPECT_EQ(static_cast<std::uint64_t>(st.st_size), row.size);
        EXPECT_EQ(test::sha256OfFile(r.path), row.sha);
        EXPECT_EQ(st.st_mtime, row.mtime);
        EXPECT_EQ(st.st_atime, row.atime);
        const EntryTimesUtc t = s.parser->times(e);
        ASSERT_TRUE(t.created && t.accessed && t.modified);
        EXPECT_EQ(t.created->seconds, row.ctime);
        ::unlink(r.path.c_str());  // the big sparse ones are not kept around
    }
    // Nothing listed that the manifest does not know, apart from names of other kinds.
    std::set<std::string> known;
    for (const Row& row : rows) known.insert(row.path);
    for (const auto& [path, ref] : s.byPath) EXPECT_TRUE(known.count(path)) << name << ": unexpected " << path;
}

INSTANTIATE_TEST_SUITE_P(Ext2, Ext2Fixture,
                         ::testing::Values("ext2_1k", "ext3_4k", "ext4_4k", "ext4_kernel", "ext3_journal", "ext4_journal",
                                           "ext4_reused"));

TEST(Ext2Parser, TopLevel) {
    Scan s;
    scanFixture(s, "ext2_1k");
    const TopLevel top = s.parser->topLevel();
    ASSERT_TRUE(top.built);
    EXPECT_EQ(top.rootData, s.parser->volumeRoot());
    std::map<std::string, TopLevelEntry> items;
    for (const TopLevelEntry& i : top.entries) {
        items[i.name] = i;
        ASSERT_TRUE(s.parser->isEntry(i.ref));
        EXPECT_EQ(s.parser->name(i.ref), i.name);
        EXPECT_EQ(i.deleted, s.parser->isDeleted(i.ref));
        EXPECT_EQ(i.directory, s.parser->isDirectory(i.ref));
        EXPECT_FALSE(i.expanded);
    }
    // Folders and files of the root, the removed folder in red; the symbolic link gets no item.
    for (const char* n : {"docs", "indirect", "many", "names", "lost+found", "hello.txt", "olddir"})
        EXPECT_TRUE(items.count(n)) << n;
    EXPECT_FALSE(items.count("link_to_hello"));
    EXPECT_TRUE(items["olddir"].deleted);
    EXPECT_FALSE(items["docs"].deleted);
    // Folders are in name order among themselves.
    std::vector<std::string> folders;
    for (const TopLevelEntry& i : top.entries)
        if (i.directory) folders.push_back(asciiLower(i.name));
    EXPECT_TRUE(std::is_sorted(folders.begin(), folders.end()));

    // The link is an entry, but Save leaves it out.
    const EntryRef link = s.find("link_to_hello", false);
    ASSERT_NE(link, kNoEntry);
    EXPECT_TRUE(s.parser->skipOnSave(link));
    EXPECT_FALSE(s.parser->extractEntry(link, "/nonexistent").created);
}

TEST(Ext2Parser, ChildrenInDescendingInodeOrder) {
    Scan s;
    scanFixture(s, "ext2_1k");
    const EntryRef many = s.find("many", false);
    ASSERT_NE(many, kNoEntry);
    std::vector<std::uint32_t> inodes;
    int deleted = 0;
    for (EntryRef c = s.parser->firstChild(many); c != kNoEntry; c = s.parser->nextSibling(c)) {
        inodes.push_back(s.parser->entries()[c].inode());
        deleted += s.parser->isDeleted(c);
    }
    EXPECT_EQ(inodes.size(), 40u);
    EXPECT_EQ(deleted, 1);
    EXPECT_TRUE(std::is_sorted(inodes.rbegin(), inodes.rend()));
    EXPECT_EQ(s.parser->countFiles(many), 40u);
    EXPECT_TRUE(s.parser->hasChildren(many));
    EXPECT_FALSE(s.parser->hasChildren(s.find("many/file_000.txt", false)));
}

TEST(Ext2Parser, NamesAndTexts) {
    Scan s;
    scanFixture(s, "ext2_1k");
    // A name that is not UTF-8 shows its bad byte as U+FFFD.
    EXPECT_NE(s.find("names/bad\xEF\xBF\xBD.txt", false), kNoEntry);
    EXPECT_NE(s.find("names/caf\xC3\xA9.txt", false), kNoEntry);
    const EntryRef hello = s.find("hello.txt", false);
    ASSERT_NE(hello, kNoEntry);
    const EntryTimeTexts t = s.parser->formatTimes(hello);
    // mtime 1578486600 = 2020-01-08 12:30:00 UTC; atime 1610067600 = 2021-01-08 01:00 UTC.
    EXPECT_EQ(t.modified, "01/08/2020  12:30 PM");
    EXPECT_EQ(t.accessed, "01/08/2021  01:00 AM");
    EXPECT_EQ(t.attributes, "-OR-GR-UW-UR");
    EXPECT_EQ(s.parser->formatSize(hello), "120 Bytes");
    EXPECT_EQ(s.parser->formatSize(s.find("indirect/double.bin", false)), "400.00 KB");
    EXPECT_EQ(s.parser->formatSize(s.find("indirect/triple_sparse.bin", false)), "70.00 MB");
    s.parser->setName(hello, "renamed.txt");
    EXPECT_EQ(s.parser->name(hello), "renamed.txt");
}

TEST(Ext2Parser, VolumeSizeTextAndShortVolumes) {
    const auto bytes = imageBytes("ext3_4k");
    struct Case {
        std::string sizeText;
        std::size_t keep;  // bytes of the image the reader holds
        bool parsed;
    };
    const Case cases[] = {
        {"16  MB", bytes.size(), true}, {"  +16MB", bytes.size(), true},
        {"0  MB", bytes.size(), false}, {"-16", bytes.size(), false},
        {"MB 16", bytes.size(), false}, {"16  MB", 1536, false},  // the superblock is cut off: the search finds nothing
    };
    for (const auto& c : cases) {
        ext2Class p;
        MemoryReadSeek r(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + c.keep));
        p.view = VolumeView(r, 0);
        p.volume.VOLUME_SIZE = c.sizeText;
        ASSERT_TRUE(p.runScan(ScanMode::Standard));
        EXPECT_EQ(p.topLevel().built, c.parsed) << c.sizeText << " " << c.keep;
        EXPECT_EQ(p.entries().size() > 2, c.parsed) << c.sizeText << " " << c.keep;
    }
    ext2Class p;
    EXPECT_FALSE(p.runScan(ScanMode::Advanced));
    EXPECT_FALSE(p.runScan(ScanMode::Deep));
}

TEST(Ext2Parser, FoundThroughTheFactoryAtAStartSector) {
    // The volume behind 1 MiB of something else: the view starts at the start sector.
    auto bytes = imageBytes("ext3_4k");
    std::vector<std::uint8_t> disk((1 << 20) + bytes.size(), 0xAB);
    std::copy(bytes.begin(), bytes.end(), disk.data() + (1 << 20));
    auto parser = createParser("EXTX");
    ASSERT_NE(parser, nullptr);
    EXPECT_EQ(fsKindText(parser->kind()), "extX");
    MemoryReadSeek r(std::move(disk));
    parser->volume.START_SECTOR = 2048;
    parser->volume.VOLUME_SIZE = "16  MB";
    parser->view = VolumeView(r, static_cast<std::uint64_t>(parser->volume.START_SECTOR) * 512);
    ASSERT_TRUE(parser->runScan(ScanMode::Standard));
    EXPECT_EQ(parser->view.firstByte(), 1u << 20);
    EXPECT_TRUE(parser->hasChildren(parser->volumeRoot()));
}

TEST(Ext2Parser, BackupSuperblockWhenThePrimaryIsGone) {
    auto bytes = imageBytes("ext2_1k");
    std::fill(bytes.begin() + 1024, bytes.begin() + 2048, 0);
    Scan s;
    s.run(std::make_unique<MemoryReadSeek>(std::move(bytes)), 24 << 20);
    // The copy at the start of group 1, with its own copy of the descriptors after it.
    EXPECT_EQ(s.parser->superblockOffset(), 8193u * 1024);
    EXPECT_NE(s.find("docs/deep/a/b/notes.txt", false), kNoEntry);
}

TEST(Ext2Parser, UnreadableBlocksAreZerosInTheirPlace) {
    const auto bytes = imageBytes("ext3_4k");
    const Row five = [] {
        for (const Row& r : manifest("ext3_4k"))
            if (r.path == "five_k.bin") return r;
        return Row{};
    }();
    ASSERT_EQ(five.size, 5000u);
    Scan s;
    auto mem = std::make_unique<MemoryReadSeek>(bytes);
    MemoryReadSeek* reader = mem.get();
    s.run(std::move(mem), bytes.size());
    const EntryRef e = s.find("five_k.bin", false);
    ASSERT_NE(e, kNoEntry);

    ScratchDir out;
    ExtractResult whole = s.parser->extractEntry(e, out.path());
    ASSERT_TRUE(whole.complete) << whole.message;
    EXPECT_EQ(test::sha256OfFile(whole.path), five.sha);  // one full block and 904 bytes
    const auto original = test::readFileBytes(whole.path);

    // Mark its first block unreadable: the second still lands at 4096.
    const auto inode = s.parser->readInode(s.parser->entries()[e].inode());
    ASSERT_TRUE(inode);
    std::uint64_t first = 0;
    ext2::BlockMap map([&](std::uint64_t, std::uint8_t*) { return false; }, 4096, s.parser->superblock()->blocksCount);
    map.walk(*inode, 2, [&](const ext2::BlockRun& r) {
        if (r.logical == 0) first = r.physical;
        return true;
    });
    ASSERT_NE(first, 0u);
    reader->markUnreadable(first * 4096, 4096);
    const ExtractResult damaged = s.parser->extractEntry(e, out.path());
    EXPECT_TRUE(damaged.created);
    EXPECT_FALSE(damaged.complete);
    EXPECT_FALSE(damaged.message.empty());
    EXPECT_NE(damaged.path, whole.path);  // a numbered variant, never an overwrite
    const auto got = test::readFileBytes(damaged.path);
    ASSERT_EQ(got.size(), 5000u);
    EXPECT_TRUE(std::all_of(got.begin(), got.begin() + 4096, [](std::uint8_t b) { return b == 0; }));
    EXPECT_TRUE(std::equal(got.begin() + 4096, got.end(), original.begin() + 4096));
}

// Damaged metadata yields less, never a crash, a hang or a huge allocation.
TEST(Ext2Parser, SurvivesDamagedMetadata) {
    const auto pristine = imageBytes("ext4_kernel");
    std::mt19937 rng(7);
    for (int round = 0; round < 24; ++round) {
        auto bytes = pristine;
        // Flip bytes in the first 2 MiB, where the superblock, descriptors, inode tables
        // and most directory blocks live.
        const int flips = 200 + round * 100;
        for (int i = 0; i < flips; ++i) {
            const std::size_t at = 1024 + rng() % ((2u << 20) - 1024);
            if (round % 3 == 0 && at < 4096) continue;  // keep the superblock in a third of the rounds
            bytes[at] = static_cast<std::uint8_t>(rng());
        }
        Scan s;
        s.run(std::make_unique<MemoryReadSeek>(std::move(bytes)), pristine.size());
        ScratchDir out;
        int extracted = 0;
        for (const auto& [path, ref] : s.byPath) {
            if (s.parser->isDirectory(ref) || s.parser->size(ref) > (4u << 20) || extracted >= 40) continue;
            s.parser->formatTimes(ref);
            s.parser->extractEntry(ref, out.path());
            ++extracted;
        }
    }
}

// readEntry streams the same bytes extraction writes; a sink that takes no more ends the
// read, and the read is then incomplete.
TEST(Ext2Parser, ReadEntryIntoASink) {
    Scan s;
    scanFixture(s, "ext3_4k");
    const EntryRef e = s.find("five_k.bin", false);
    ASSERT_NE(e, kNoEntry);
    ScratchDir out;
    const ExtractResult written = s.parser->extractEntry(e, out.path());
    ASSERT_TRUE(written.complete) << written.message;
    const auto want = test::readFileBytes(written.path);

    MemorySink all(1 << 20);
    const ReadEntryResult r = s.parser->readEntry(e, all);
    EXPECT_TRUE(r.found && r.complete && !r.sinkFailed) << r.message;
    EXPECT_EQ(r.bytes, want.size());
    EXPECT_EQ(all.bytes(), want);

    MemorySink small(100);
    const ReadEntryResult cut = s.parser->readEntry(e, small);
    EXPECT_TRUE(cut.found);
    EXPECT_TRUE(cut.sinkFailed);
    EXPECT_FALSE(cut.complete);
    EXPECT_TRUE(small.overflowed());
    EXPECT_TRUE(std::equal(small.bytes().begin(), small.bytes().end(), want.begin()));

    MemorySink none(16);
    EXPECT_FALSE(s.parser->readEntry(s.find("docs", false), none).found);
    EXPECT_FALSE(s.parser->readEntry(kNoEntry, none).found);
}

// A file whose map is broken or points outside the volume is marked corrupt, and its
// read says it is incomplete; the others are not.
TEST(Ext2Parser, CorruptBlockMapsAreMarked) {
    enum Damage { None, DirectWordOutside, ExtentMagic, ExtentStartOutside };
    struct Case {
        const char* fixture;
        const char* path;
        Damage damage;
    } cases[] = {
        {"ext2_1k", "hello.txt", None},
        {"ext2_1k", "hello.txt", DirectWordOutside},
        {"ext2_1k", "indirect/double.bin", None},
        {"ext4_4k", "docs/readme.txt", None},
        {"ext4_4k", "docs/readme.txt", ExtentMagic},
        {"ext4_4k", "docs/readme.txt", ExtentStartOutside},
        {"ext4_4k", "docs", ExtentStartOutside},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fixture) + " " + c.path + " damage " + std::to_string(c.damage));
        Scan s;
        auto mem = std::make_unique<MemoryReadSeek>(imageBytes(c.fixture));
        MemoryReadSeek* reader = mem.get();
        const std::uint64_t bytes = reader->byteSize();
        s.run(std::move(mem), bytes);
        const EntryRef e = s.find(c.path, false);
        ASSERT_NE(e, kNoEntry);
        EXPECT_FALSE(s.parser->isCorrupt(e));
        const Ext2Entry& entry = s.parser->entries()[e];
        const ext2::Superblock& sb = *s.parser->superblock();
        const std::size_t blockWords =
            entry.tableBlock * sb.blockSize + std::size_t(entry.indexInGroup) * sb.inodeSize + ext2::ino::block;
        std::vector<std::uint8_t>& img = reader->data();
        auto put32 = [&](std::size_t at, std::uint32_t v) {
            for (int i = 0; i < 4; ++i) img.at(at + i) = std::uint8_t(v >> (8 * i));
        };
        switch (c.damage) {
        case None: break;
        case DirectWordOutside: put32(blockWords, 0xFFFFFF00u); break;
        case ExtentMagic: img.at(blockWords) = 0; break;
        case ExtentStartOutside: put32(blockWords + 12 + 8, 0xFFFFFF00u); break;
        }
        EXPECT_EQ(s.parser->isCorrupt(e), c.damage != None);
        if (!s.parser->isDirectory(e)) {
            MemorySink sink(1 << 20);
            EXPECT_EQ(s.parser->readEntry(e, sink).complete, c.damage == None);
        }
    }
}
