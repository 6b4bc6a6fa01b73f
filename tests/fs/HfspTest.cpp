// HFS+ parser behaviour on catalogs built node by node: which records become entries,
// how they are linked in each mode, what extraction writes, and how damaged B-trees end.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>

#include "device/MemoryReadSeek.h"
#include "fs/ParserFactory.h"
#include "fs/hfsp/HFSP.h"
#include "fs/hfsp/HfsStructures.h"
#include "fs/HfspTestImage.h"
#include "support/TestSupport.h"

using namespace kelvara;
using namespace kelvara::test;

namespace {

// Builds a parser over an in-memory test image and runs one scan at construction. withReader false
// leaves the parser without a view. volumeSize is the parser's volume size text; with "0  MB" the
// advanced mode aborts (see EndTexts).
struct Scan {
    MemoryReadSeek reader;
    RecordingSink sink;
    std::unique_ptr<HFSP> hfs = std::make_unique<HFSP>();
    bool ran = false;

    Scan(const HfsTestImage& img, int mode, std::string volumeSize = "1  MB", bool withReader = true) {
        reader.setData(img.bytes);
        hfs->sink = &sink;
        if (withReader) hfs->view = VolumeView(reader, 0);
        hfs->volume.FILE_SYSTEM = "HFS+";
        hfs->volume.VOLUME_SIZE = std::move(volumeSize);
        ran = hfs->runScan(static_cast<ScanMode>(mode));
    }

    std::vector<std::string> rootItems() const {
        std::vector<std::string> out;
        for (const TopLevelEntry& e : hfs->topLevel().entries) out.push_back(e.name);
        return out;
    }
    std::vector<EntryRef> children(EntryRef dir) const {
        std::vector<EntryRef> out;
        // Stops at 100 children so a looping sibling chain cannot hang a test.
        for (EntryRef c = hfs->firstChild(dir); c != kNoEntry && out.size() < 100; c = hfs->nextSibling(c)) out.push_back(c);
        return out;
    }
    // The page's end text for what runScan returned.
    std::string last() const { return ran ? "Work Done." : "Work Aborted...."; }
};

// A catalog folder record, type 1 in HFS+, with the given CNID, parent CNID and name.
TestRecord folder(std::uint32_t cnid, std::uint32_t parent, std::u16string name) {
    TestRecord r;
    r.type = 1;
    r.cnid = cnid;
    r.parent = parent;
    r.name = std::move(name);
    r.mode = 0x41ED;
    return r;
}

// A file record. totalBlocks starts as the sum of the extents' block counts, so {{20, 3}} gives 3;
// tests that need overflow extents raise it afterwards.
TestRecord file(std::uint32_t cnid, std::uint32_t parent, std::u16string name, std::uint64_t size = 0,
                std::vector<TestExtent> ext = {}) {
    TestRecord r;
    r.cnid = cnid;
    r.parent = parent;
    r.name = std::move(name);
    r.size = size;
    r.extents = std::move(ext);
    for (auto& e : r.extents) r.totalBlocks += e.count;
    return r;
}

// The root folder with its thread record, as every catalog has them.
std::vector<TestRecord> rootRecords() {
    // A thread record, type 3, whose parent field is 2, the root folder's CNID; the root folder
    // record itself names parent 1.
    TestRecord thread;
    thread.type = 3;
    thread.parent = 2;
    return {folder(2, 1, u"Volume"), thread};
}

// n UTF-16 code units of the letter n.
std::u16string units(std::size_t n) { return std::u16string(n, u'n'); }

// The n bytes starting at block b, that is at byte b * kBlock; by default, one whole block.
std::vector<std::uint8_t> blockBytes(const HfsTestImage& img, std::uint32_t b, std::size_t n = HfsTestImage::kBlock) {
    return {img.bytes.begin() + std::ptrdiff_t(b) * HfsTestImage::kBlock,
            img.bytes.begin() + std::ptrdiff_t(b) * HfsTestImage::kBlock + std::ptrdiff_t(n)};
}

}  // namespace

// Names of up to 255 UTF-16 units are listed; at 256 or more the record is dropped and nothing
// reaches the top level.
TEST(HfspRecords, NameLengthLimits) {
    struct Case {
        std::size_t units;
        bool listed;
    } cases[] = {{1, true}, {255, true}, {256, false}, {300, false}};
    for (const auto& c : cases) {
        HfsTestImage img;
        auto root = rootRecords();
        root.push_back(file(20, 2, units(c.units)));
        img.setCatalog({root});
        Scan s(img, 1);
        EXPECT_EQ(s.hfs->isEntry(20), c.listed) << c.units << " units";
        EXPECT_EQ(s.rootItems().size(), c.listed ? 1u : 0u) << c.units << " units";
    }
}

TEST(HfspRecords, RootFolderIsNotListedButItsChildrenAreAndThreadsAreSkipped) {
    HfsTestImage img;
    auto recs = rootRecords();
    recs.push_back(folder(16, 2, u"Docs"));
    recs.push_back(file(17, 16, u"inner.txt"));
    recs.push_back(file(18, 2, u"top.txt"));
    img.setCatalog({recs});
    Scan s(img, 1);
    EXPECT_EQ(s.rootItems(), (std::vector<std::string>{"Docs", "top.txt"}));
    // Four entries: the root folder, Docs, inner.txt and top.txt.
    EXPECT_EQ(s.hfs->entries().size(), 4u);  // the thread record is no entry
    EXPECT_EQ(s.hfs->volumeRoot(), 2);
    EXPECT_EQ(s.children(2), (std::vector<EntryRef>{18, 16}));  // descending CNIDs
    EXPECT_EQ(s.children(16), (std::vector<EntryRef>{17}));
    EXPECT_TRUE(s.hfs->hasChildren(16));
    EXPECT_FALSE(s.hfs->hasChildren(17));
    // countFiles counts files at every depth: inner.txt and top.txt.
    EXPECT_EQ(s.hfs->countFiles(2), 2u);
    EXPECT_EQ(s.last(), "Work Done.");
    // The top-level entry carries the CNID.
    const TopLevelEntry docs = s.hfs->topLevel().entries.at(0);
    EXPECT_EQ(docs.ref, 16);
    EXPECT_TRUE(docs.directory);
}

// CNID 20 appears in two leaf nodes. In both the standard and the deep mode, the record met first
// keeps its name, while the second leaf still adds CNID 21.
TEST(HfspRecords, FirstRecordOfACnidStays) {
    HfsTestImage img;
    auto first = rootRecords();
    first.push_back(file(20, 2, u"first.txt"));
    img.setCatalog({first, {file(20, 2, u"second.txt"), file(21, 2, u"other.txt")}});
    for (int mode : {1, 3}) {
        Scan s(img, mode);
        EXPECT_EQ(s.hfs->name(20), "first.txt") << "mode " << mode;
        EXPECT_TRUE(s.hfs->isEntry(21));
    }
}

TEST(HfspRecords, NonAsciiNamesAndTimesAndAttributes) {
    HfsTestImage img;
    auto recs = rootRecords();
    TestRecord f = file(20, 2, u"Gr\u00FC\u00DFe \u540D\u524D.txt");
    f.created = 1600000000u + 2082844800u;  // 2020-09-13 12:26:40 UTC
    f.modified = 1600000000u + 2082844800u + 3600;
    f.accessed = 1600000000u + 2082844800u + 13 * 3600;
    f.mode = 0x81ED;
    recs.push_back(f);
    img.setCatalog({recs});
    Scan s(img, 1);
    EXPECT_EQ(s.hfs->name(20), "Gr\u00FC\u00DFe \u540D\u524D.txt");
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // formatTimes follows the local zone, so TZ is set to UTC first. 1600000000 + 3600 gives 01:26
    // PM, and + 13 * 3600 passes midnight to 01:26 AM on the next day.
    const EntryTimeTexts t = s.hfs->formatTimes(20);
    EXPECT_EQ(t.created, "09/13/2020  12:26 PM");
    EXPECT_EQ(t.modified, "09/13/2020  01:26 PM");
    EXPECT_EQ(t.accessed, "09/14/2020  01:26 AM");
    // The type bits of 0x81ED add nothing, so the text equals that of 0x1ED in AttributeTexts.
    EXPECT_EQ(t.attributes, "-Owner:X-Owner:W-Owner:R-OX-OR-GX-GR");
    const EntryTimesUtc u = s.hfs->times(20);
    // times() gives Unix seconds: the stored HFS+ values minus 2082844800.
    EXPECT_EQ(u.created->seconds, 1600000000);
    EXPECT_EQ(u.modified->seconds, 1600003600);
    EXPECT_EQ(u.accessed->seconds, 1600046800);
}

TEST(HfspRecords, AttributeTexts) {
    struct Case {
        std::uint16_t mode;
        const char* text;
    } cases[] = {{0x1ED, "-Owner:X-Owner:W-Owner:R-OX-OR-GX-GR"},
                 {0x1A4, "-Owner:W-Owner:R-OR-GR"},
                 {0x1FF, "-Owner:X-Owner:W-Owner:R-OX-OW-OR-GX-GW-GR"},
                 {0x8000, ""}};
    // Each permission bit adds one part. For example, 0x1FF adds OW and GW over 0x1ED, and 0x8000
    // alone gives an empty text.
    for (const auto& c : cases) EXPECT_EQ(hfsp::attributeText(c.mode), c.text) << std::hex << c.mode;
}

// The search modes ignore the parent fields when linking. Folders hang under ORPHAN_ENTRY, and
// each file goes to the folder with the nearest lower CNID.
TEST(HfspLinking, DeepModeGroupsByCnidOrder) {
    HfsTestImage img;
    auto recs = rootRecords();
    recs.push_back(file(15, 2, u"early.txt"));
    recs.push_back(folder(16, 2, u"A"));
    recs.push_back(file(17, 2, u"rootfile.txt"));
    recs.push_back(folder(18, 16, u"B"));
    recs.push_back(file(19, 16, u"inA.txt"));
    img.setCatalog({recs});
    for (int mode : {2, 3}) {
        Scan s(img, mode);
        const EntryRef orphan = s.hfs->orphanFolderId();
        // Here 20, one above the largest CNID in the catalog, 19.
        ASSERT_EQ(orphan, 20) << "mode " << mode;
        EXPECT_EQ(s.hfs->name(orphan), "ORPHAN_ENTRY");
        EXPECT_EQ(s.hfs->volumeRoot(), orphan);
        // All folders, the root folder 2 included, in descending CNID order.
        EXPECT_EQ(s.children(orphan), (std::vector<EntryRef>{18, 16, 2}));
        // early.txt (15) comes after folder 2 and before folder 16, so it stays under the root
        // folder.
        EXPECT_EQ(s.children(2), (std::vector<EntryRef>{15}));
        EXPECT_EQ(s.children(16), (std::vector<EntryRef>{17}));  // follows its folder in CNID order
        // inA.txt (19) follows folder 18 and lands there, not under its recorded parent 16.
        EXPECT_EQ(s.children(18), (std::vector<EntryRef>{19}));
        // Files whose parent is the root folder show under ROOT too.
        EXPECT_EQ(s.rootItems(), (std::vector<std::string>{"early.txt", "rootfile.txt", "ORPHAN_ENTRY"}));
        // The three files 15, 17 and 19.
        EXPECT_EQ(s.hfs->countFiles(orphan), 3u);
        EXPECT_EQ(s.last(), "Work Done.");
    }
}

// Folders 20 and 21 name each other as parent. Neither is linked under the other, so walks end,
// while file 22 still hangs under 20.
TEST(HfspLinking, FoldersThatAreEachOthersParentsEndUnlinked) {
    HfsTestImage img;
    auto recs = rootRecords();
    recs.push_back(folder(20, 21, u"A"));
    recs.push_back(folder(21, 20, u"B"));
    recs.push_back(file(22, 20, u"f"));
    img.setCatalog({recs});
    Scan s(img, 1);
    EXPECT_EQ(s.children(20), (std::vector<EntryRef>{22}));
    EXPECT_EQ(s.children(21), (std::vector<EntryRef>{}));
    EXPECT_EQ(s.hfs->countFiles(20), 1u);
}

// 10000 bytes span three 4096-byte blocks, the last holding 10000 - 8192 = 1808 bytes. Block 23 is
// filled too but lies outside the extent.
TEST(HfspExtract, TenThousandBytesOverFourKiBBlocks) {
    HfsTestImage img;
    auto recs = rootRecords();
    recs.push_back(file(20, 2, u"ten.bin", 10000, {{20, 3}}));
    img.setCatalog({recs});
    for (std::uint32_t b = 20; b < 24; ++b) img.fillBlock(b);
    Scan s(img, 1);
    ScratchDir out;
    const ExtractResult r = s.hfs->extractEntry(20, out.path());
    ASSERT_TRUE(r.created) << r.message;
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(r.bytesWritten, 10000u);
    struct stat st {};
    ASSERT_EQ(::stat(r.path.c_str(), &st), 0);
    // The written file gets the record's modified and accessed times, converted from HFS+ to Unix
    // seconds.
    EXPECT_EQ(st.st_mtime, std::int64_t(3684100000u) - hfsp::kHfsEpochToUnix);
    EXPECT_EQ(st.st_atime, std::int64_t(3684200000u) - hfsp::kHfsEpochToUnix);
    EXPECT_EQ(readFileBytes(r.path), blockBytes(img, 20, 10000));
}

// Only what cannot be read becomes zeros: a whole block, or one sector of a block whose
// other sectors still come back.
TEST(HfspExtract, UnreadableSectorsBecomeZerosAndTheOutputKeepsItsSize) {
    // badAt and badBytes mark a byte range on the volume; zeroFrom and zeroTo mark the file bytes
    // expected as zeros.
    struct Case {
        std::uint64_t badAt, badBytes;  // on the volume
        std::size_t zeroFrom, zeroTo;   // in the file
    } cases[] = {
        {21 * HfsTestImage::kBlock, HfsTestImage::kBlock, 4096, 8192},
        {21 * HfsTestImage::kBlock + 512, 512, 4608, 5120},
    };
    for (const Case& c : cases) {
        HfsTestImage img;
        auto recs = rootRecords();
        recs.push_back(file(20, 2, u"ten.bin", 10000, {{20, 3}}));
        img.setCatalog({recs});
        for (std::uint32_t b = 20; b < 23; ++b) img.fillBlock(b);
        Scan s(img, 1);
        // Marked after the scan, so only extraction meets the bad range. Block 21 is the file's
        // second block: losing all of it zeroes file bytes 4096-8192, and losing its sector at
        // +512 zeroes 4608-5120.
        s.reader.markUnreadable(c.badAt, c.badBytes);
        ScratchDir out;
        const ExtractResult r = s.hfs->extractEntry(20, out.path());
        ASSERT_TRUE(r.created);
        EXPECT_FALSE(r.complete);
        EXPECT_FALSE(r.message.empty());
        auto want = blockBytes(img, 20, 10000);
        std::fill(want.begin() + std::ptrdiff_t(c.zeroFrom), want.begin() + std::ptrdiff_t(c.zeroTo), 0);
        EXPECT_EQ(readFileBytes(r.path), want) << c.badAt;
    }
}

// Overflow records are keyed by fork type, file CNID and the count of blocks already mapped. After
// the eight record blocks the key start is 8; after {50, 2} it is 10, which brings the total to
// 12.
TEST(HfspExtract, OverflowExtentsFoundByCnidAndBlocksSoFar) {
    HfsTestImage img(96);
    auto recs = rootRecords();
    // Eight one-block extents in the record, scattered backwards; four more blocks in
    // the overflow file, split over two records.
    std::vector<TestExtent> first;
    // Blocks 40, 38, ... 26, descending, so that extent order differs from block order.
    for (std::uint32_t i = 0; i < 8; ++i) first.push_back({40 - 2 * i, 1});
    TestRecord big = file(20, 2, u"big.bin", 11 * 4096 + 123, first);
    big.totalBlocks = 12;
    recs.push_back(big);
    recs.push_back(file(21, 2, u"other.bin", 100, {{70, 1}}));
    img.setCatalog({recs});
    // Fork type 0 is the data fork and 0xFF the resource fork.
    img.setOverflow({
        {0, 20, 7, {{80, 5}}},  // wrong start block: never asked for
        {0, 20, 8, {{50, 2}}},
        {0, 20, 10, {{60, 1}, {62, 1}}},
        {0xFF, 20, 8, {{90, 4}}},  // the resource fork's: must not replace the data fork's
        {0, 21, 1, {{91, 1}}},
    });
    std::vector<std::uint32_t> order;
    for (const auto& e : first) order.push_back(e.start);
    // Expected read order: the record's eight extents, then 50, 51, 60 and 62 from the overflow
    // records.
    for (std::uint32_t b : {50u, 51u, 60u, 62u}) order.push_back(b);
    for (std::uint32_t b : order) img.fillBlock(b);
    // The blocks that the records not to be used point at hold data as well.
    for (std::uint32_t b : {80u, 81u, 82u, 83u, 84u, 90u, 91u, 92u, 93u}) img.fillBlock(b);
    Scan s(img, 1);
    ScratchDir out;
    const ExtractResult r = s.hfs->extractEntry(20, out.path());
    ASSERT_TRUE(r.created) << r.message;
    EXPECT_TRUE(r.complete) << r.message;
    std::vector<std::uint8_t> want;
    for (std::uint32_t b : order) {
        auto blk = blockBytes(img, b);
        want.insert(want.end(), blk.begin(), blk.end());
    }
    // Twelve whole blocks, cut to the file size of 11 * 4096 + 123 bytes.
    want.resize(11 * 4096 + 123);
    EXPECT_EQ(readFileBytes(r.path), want);
}

TEST(HfspExtract, EmptyFileIsCreatedEmptyAndFoldersAreNotExtracted) {
    HfsTestImage img;
    auto recs = rootRecords();
    recs.push_back(file(20, 2, u"empty.txt"));
    recs.push_back(folder(21, 2, u"dir"));
    recs.push_back(file(22, 2, u"lost.bin", 5000));  // a size but no extents
    img.setCatalog({recs});
    Scan s(img, 1);
    ScratchDir out;
    // A file with neither size nor extents shows as 0 Bytes and extracts to an empty file.
    EXPECT_EQ(s.hfs->formatSize(20), "0 Bytes");
    const ExtractResult r = s.hfs->extractEntry(20, out.path());
    ASSERT_TRUE(r.created);
    EXPECT_TRUE(r.complete);
    EXPECT_TRUE(readFileBytes(r.path).empty());
    // A folder gives no file.
    EXPECT_FALSE(s.hfs->extractEntry(21, out.path()).created);
    const ExtractResult lost = s.hfs->extractEntry(22, out.path());
    // A size with nothing to read it from creates no file and says why.
    EXPECT_FALSE(lost.created);
    EXPECT_FALSE(lost.message.empty());
}

TEST(HfspExtract, NamesCannotLeaveTheOutputFolder) {
    HfsTestImage img;
    auto recs = rootRecords();
    recs.push_back(file(20, 2, u"../escape", 10, {{20, 1}}));
    img.setCatalog({recs});
    Scan s(img, 1);
    ScratchDir out;
    // The output folder does not exist here; extraction must neither make it nor write elsewhere.
    const ExtractResult r = s.hfs->extractEntry(20, out.path() + "/sub");
    // The folder does not exist: nothing is written anywhere else.
    EXPECT_FALSE(r.created);
    const ExtractResult r2 = s.hfs->extractEntry(20, out.path());
    ASSERT_TRUE(r2.created);
    // The name's ".." is not followed: the file lands directly in the output folder.
    EXPECT_EQ(std::filesystem::path(r2.path).parent_path(), std::filesystem::path(out.path()));
}

// The end texts of each mode, and what the scan still lists when a step fails.
TEST(HfspModes, EndTexts) {
    enum Damage { None, NoReader, BlockSizeZero, HeaderWiped, ExtentsKindBad, SizeTextZero, HfsxSignature };
    struct Case {
        Damage damage;
        int mode;
        const char* end;
        bool blockSizeText;
        bool listsFile;
    } cases[] = {
        {None, 1, "Work Done.", false, true},
        {None, 2, "Work Done.", false, true},
        {None, 3, "Work Done.", false, true},
        {HfsxSignature, 1, "Work Done.", false, true},
        {NoReader, 1, "Work Aborted....", false, false},
        {NoReader, 3, "Work Aborted....", false, false},
        {BlockSizeZero, 1, "Work Aborted....", false, false},
        {BlockSizeZero, 3, "Work Aborted....", true, false},
        {SizeTextZero, 2, "Work Aborted....", true, false},
        {SizeTextZero, 1, "Work Done.", false, true},
        {HeaderWiped, 1, "Work Aborted....", false, false},
        {HeaderWiped, 2, "Work Done.", false, true},
        {HeaderWiped, 3, "Work Done.", false, true},
        {ExtentsKindBad, 1, "Work Aborted....", false, true},
    };
    for (const auto& c : cases) {
        HfsTestImage img;
        auto recs = rootRecords();
        recs.push_back(file(20, 2, u"a.txt", 5, {{30, 1}}));
        img.setCatalog({recs});
        img.setOverflow({});
        // Block size field of the volume header, at 1024 + 0x28.
        if (c.damage == BlockSizeZero) be32(img.bytes, 1024 + 0x28, 0);
        // Node 0 of the catalog is its header node; zeroing it takes away what the standard walk
        // starts from.
        if (c.damage == HeaderWiped) std::fill_n(img.bytes.begin() + std::ptrdiff_t(img.nodeAt(0)), 4096, 0);
        // Byte 8 of a node descriptor is the node kind; 7 is none of the kinds. It is set here in
        // block 1.
        if (c.damage == ExtentsKindBad) img.bytes[4096 + 8] = 7;
        // The signature's second byte becomes 'X', so the header reads as HFSX, which is accepted.
        if (c.damage == HfsxSignature) img.bytes[1025] = 'X';
        // SizeTextZero changes only the volume size text; NoReader leaves the parser without a
        // view.
        Scan s(img, c.mode, c.damage == SizeTextZero ? "0  MB" : "1  MB", c.damage != NoReader);
        const std::string what = "damage " + std::to_string(c.damage) + " mode " + std::to_string(c.mode);
        EXPECT_EQ(s.last(), c.end) << what;
        // scanSucceeded must report the same outcome as runScan.
        EXPECT_EQ(s.hfs->scanSucceeded(), std::string(c.end) == "Work Done.") << what;
        // Going by the cases, only the deep mode with a zero block size and the advanced mode with
        // a zero size text send the block size message.
        EXPECT_EQ(s.sink.saw("BlockSize not valid .Aborting.."), c.blockSizeText) << what;
        EXPECT_EQ(s.hfs->isEntry(20), c.listsFile) << what;
        // The parser sends its own end text, as hasOwnEndOfScan says below, and never the generic
        // save prompt.
        EXPECT_FALSE(s.sink.saw("Scanning processing done.Select save button to save the data.")) << what;
    }
    HfsTestImage img;
    Scan s(img, 1);
    // 4 is no scan mode, so runScan fails.
    EXPECT_FALSE(s.hfs->runScan(static_cast<ScanMode>(4)));
    EXPECT_TRUE(s.hfs->hasOwnEndOfScan());
    EXPECT_TRUE(s.hfs->hasWorker(ScanMode::Standard) && s.hfs->hasWorker(ScanMode::Advanced) && s.hfs->hasWorker(ScanMode::Deep));
    EXPECT_EQ(s.hfs->findAdvanced(3).entries, (std::vector<std::string>{"HFS+ catalog leaf node search"}));
}

// The standard walk's status texts: the linking step's heading and its per-record progress, and
// the node where each folder and file was found.
TEST(HfspModes, StatusTextsOfTheSteps) {
    HfsTestImage img;
    auto recs = rootRecords();
    recs.push_back(folder(16, 2, u"Docs"));
    recs.push_back(file(17, 2, u"a.txt"));
    img.setCatalog({recs});
    Scan s(img, 1);
    EXPECT_TRUE(s.sink.saw("Maintaining Parent Child...."));
    EXPECT_TRUE(s.sink.saw("Maintaining Parent Child for record 0 of 3...."));
    EXPECT_TRUE(s.sink.saw("found folder at Node 1"));
    EXPECT_TRUE(s.sink.saw("found file at Node 2"));
    const TopLevel top = s.hfs->topLevel();
    EXPECT_TRUE(top.built);
    EXPECT_EQ(top.rootData, 0);  // "ROOT"'s data word is never set
    EXPECT_EQ(top.entries.size(), 2u);
}

TEST(HfspModes, FactoryMakesTheParserForTheKindText) {
    auto p = createParser("HFS+");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(fsKindText(p->kind()), "HFS+");
    // The kind text is matched regardless of case.
    EXPECT_NE(createParser("hfs+"), nullptr);
}

// Damaged B-trees end their walk; nothing hangs, crashes or allocates by a claimed size.
TEST(HfspBounds, DamagedNodesEndTheWalk) {
    // Each damage goes into an image whose catalog has two leaves, with a.txt and b.txt in node 1
    // and c.txt in node 2. Each image is then scanned in standard and deep mode.
    enum Damage { HugeNodeCount, LoopingLinks, OffsetOutsideNode, HugeRecordCount, NodeSizeOdd, CatalogPastVolume };
    for (Damage d : {HugeNodeCount, LoopingLinks, OffsetOutsideNode, HugeRecordCount, NodeSizeOdd, CatalogPastVolume}) {
        HfsTestImage img;
        auto recs = rootRecords();
        recs.push_back(file(20, 2, u"a.txt"));
        recs.push_back(file(21, 2, u"b.txt"));
        img.setCatalog({recs, {file(22, 2, u"c.txt")}});
        const std::size_t leaf = img.nodeAt(1), leaf2 = img.nodeAt(2);
        switch (d) {
        // The header record follows the 14-byte node descriptor; offset 22 in it is the total node
        // count, here set to the largest 32-bit value.
        case HugeNodeCount: be32(img.bytes, img.nodeAt(0) + 14 + 22, 0xFFFFFFFF); break;
        case LoopingLinks:
            // Node 1's forward link points to node 2, and node 2's forward link points back to
            // node 1 while its back link points to itself, so the chain loops.
            be32(img.bytes, leaf, 2);
            be32(img.bytes, leaf2, 1);
            be32(img.bytes, leaf2 + 4, 2);
            break;
        // Record offsets sit at the node's end, two bytes each, running backward from record 0.
        // End minus 6 is the third record's offset, a.txt's here, and 0xFFF0 points past the node.
        case OffsetOutsideNode: be16(img.bytes, leaf + 4096 - 6, 0xFFF0); break;
        // Byte 10 of the descriptor is the record count.
        case HugeRecordCount: be16(img.bytes, leaf + 10, 0xFFFF); break;
        // Offset 18 of the header record is the node size; 1000 is no power of two, and the
        // standard mode aborts on it.
        case NodeSizeOdd: be16(img.bytes, img.nodeAt(0) + 14 + 18, 1000); break;
        case CatalogPastVolume:
            // Rewrites the catalog fork at 0x110 in the volume header: a logical size of
            // 0xFFFFFFFF blocks, and a second extent starting near the top of the 32-bit block
            // range, far past the image.
            img.setFork(0x110, 0xFFFFFFFFull * 4096, {{3, 3}, {0xFFFFFFF0u, 0x0FFFFFFFu}});
            be32(img.bytes, img.nodeAt(0) + 14 + 22, 0xFFFFFFFF);
            break;
        }
        for (int mode : {1, 3}) {
            Scan s(img, mode);
            const std::string what = "damage " + std::to_string(d) + " mode " + std::to_string(mode);
            // Every scan must end with an end text, whatever the damage.
            EXPECT_FALSE(s.last().empty()) << what;
            if (d == OffsetOutsideNode) {
                EXPECT_FALSE(s.hfs->isEntry(20)) << what;  // its offset was the one damaged
                EXPECT_TRUE(s.hfs->isEntry(21)) << what;
            }
            if (d == HugeNodeCount || d == LoopingLinks || d == CatalogPastVolume) {
                EXPECT_TRUE(s.hfs->isEntry(22)) << what;
                // At most the header node and the two leaves are read, so the claimed counts and
                // links add no nodes.
                EXPECT_LE(s.hfs->catalogNodes().size(), 3u) << what;
            }
            if (d == NodeSizeOdd && mode == 1) {
                EXPECT_EQ(s.last(), "Work Aborted....") << what;
            }
        }
    }
}

// A deep search in three-block windows must find leaf nodes anywhere on the volume, read each
// window once, and count each leaf once.
TEST(HfspBounds, DeepSearchAcrossWindowsFindsEveryLeafOnce) {
    HfsTestImage img(200);
    auto recs = rootRecords();
    recs.push_back(file(20, 2, u"a.txt"));
    img.setCatalog({recs});
    // Copies of a leaf node elsewhere on the volume, one straddling a window boundary.
    std::vector<TestRecord> more = {file(30, 2, u"far.txt")};
    HfsTestImage other;
    other.setCatalog({more});
    for (std::uint32_t b : {100u, 155u}) {
        // Node 1 of the other image's catalog is its leaf holding far.txt.
        auto node = blockBytes(other, other.catalogStart + 1);
        std::copy(node.begin(), node.end(), img.bytes.begin() + std::ptrdiff_t(b) * 4096);
    }
    // Within the copy at block 155: 14 descriptor bytes; then the key length, parent and name
    // length (8 bytes); the 7 name units (14 bytes); then record type, flags and reserved (8
    // bytes) lead to the file CNID, set to 31.
    be32(img.bytes, 155 * 4096 + 14 + 8 + 2 * 7 + 8, 31);  // the second copy holds CNID 31
    Scan s(img, 3, "1  MB");
    // Set after the first scan, so only the runScan below uses three-block windows, and reads are
    // counted from there.
    s.hfs->searchWindowBytes = 3 * 4096;
    const std::uint64_t before = s.reader.readCount();
    ASSERT_TRUE(s.hfs->runScan(ScanMode::Deep));
    // One read per window, plus the few reads of the header and the B-tree heads.
    const std::uint64_t windows = (200 + 2) / 3;
    EXPECT_LE(s.reader.readCount() - before, windows + 8);
    EXPECT_TRUE(s.hfs->isEntry(20));
    EXPECT_TRUE(s.hfs->isEntry(30));
    EXPECT_TRUE(s.hfs->isEntry(31));
    // The original leaf and both copies.
    EXPECT_EQ(s.hfs->catalogNodes().size(), 3u);
}

// Stopping ends only the current step: the later steps still run, and the scan reports success.
TEST(HfspBounds, StopEndsTheStepAndTheLaterStepsStillRun) {
    HfsTestImage img;
    auto recs = rootRecords();
    recs.push_back(file(20, 2, u"a.txt"));
    img.setCatalog({recs, {file(21, 2, u"b.txt")}});
    MemoryReadSeek reader(img.bytes);
    RecordingSink sink;
    HFSP hfs;
    hfs.view = VolumeView(reader, 0);
    hfs.sink = &sink;
    hfs.volume.VOLUME_SIZE = "1  MB";
    int checks = 0;
    // pauseHook runs at each check point, and the third check falls in the catalog walk after node
    // 1.
    hfs.pauseHook = [&] {
        if (++checks == 3) hfs.stopFlag = 1;  // in the catalog walk, after node 1
    };
    EXPECT_TRUE(hfs.runScan(ScanMode::Standard));  // a stopped step still counts as done
    // The stop request is cleared once the scan ends.
    EXPECT_EQ(hfs.stopFlag.load(), 0);
    EXPECT_TRUE(hfs.isEntry(20));
    // b.txt lives in node 2, which the stopped walk never reaches.
    EXPECT_FALSE(hfs.isEntry(21));
}

// Random damage anywhere in the metadata: every mode ends, every extraction ends, and
// nothing is written beyond the volume's size.
TEST(HfspBounds, RandomlyDamagedMetadataNeverBreaksTheScan) {
    // 48 blocks holding a folder, files in one and in several extents, an overflow record for
    // c.bin, and a second leaf node.
    HfsTestImage base(48);
    auto recs = rootRecords();
    recs.push_back(folder(16, 2, u"Docs"));
    recs.push_back(file(17, 16, u"a.txt", 5000, {{40, 2}}));
    recs.push_back(file(18, 2, u"b.txt", 9000, {{42, 1}, {44, 2}}));
    TestRecord big = file(19, 2, u"c.bin", 40000, {{30, 1}});
    big.totalBlocks = 10;
    recs.push_back(big);
    base.setCatalog({recs, {file(20, 16, u"d.txt", 10, {{46, 1}})}});
    // c.bin needs 10 blocks: one from its record and nine from the overflow record at key start 1.
    base.setOverflow({{0, 19, 1, {{31, 9}}}});
    std::uint32_t seed = 12345;
    // A fixed seed with the common linear congruential constants damages the same bytes on every
    // run; unsigned arithmetic wraps modulo 2^32.
    auto next = [&] { return seed = seed * 1103515245u + 12345u; };
    for (int round = 0; round < 150; ++round) {
        HfsTestImage img = base;
        // Between 1 and 24 changed bytes per round.
        const int flips = 1 + int(next() % 24);
        for (int i = 0; i < flips; ++i) {
            // The volume header, the extents-overflow file and the catalog (blocks 0-5).
            const std::size_t at = round % 3 == 0 ? 1024 + next() % 512 : next() % (6 * 4096);
            // Bits 16 to 23 of the next value become the new byte.
            img.bytes[at] = std::uint8_t(next() >> 16);
        }
        for (int mode : {1, 3}) {
            Scan s(img, mode);
            ScratchDir out;
            for (const auto& [id, e] : s.hfs->entries()) {
                (void)s.hfs->formatTimes(id);
                // Type 2 is a file record; other entries are only formatted.
                if (e.type != 2) continue;
                const ExtractResult r = s.hfs->extractEntry(id, out.path());
                // Extraction must never write more than the whole image holds.
                EXPECT_LE(r.bytesWritten, img.bytes.size()) << "round " << round;
            }
            (void)s.hfs->countFiles(s.hfs->volumeRoot());
        }
    }
}

// "ROOT" is made once the scan could start, whatever the steps then find.
TEST(HfspModes, TopLevelOnlyWhenTheScanCouldStart) {
    // Setup alters the parser's input before one scan; built tells whether ROOT was made.
    enum Setup { Plain, NoView, NegativeStartSector, HeaderWiped };
    using Names = std::vector<std::string>;
    struct Case {
        Setup setup;
        int mode;
        bool built;
        Names entries;
    } cases[] = {
        // The search modes hang the folders below "ORPHAN_ENTRY", which the root holds.
        {Plain, 1, true, {"Docs", "a.txt"}},
        {Plain, 3, true, {"a.txt", "ORPHAN_ENTRY"}},
        {NoView, 1, false, {}},
        {NoView, 3, false, {}},
        {NegativeStartSector, 1, false, {}},
        {HeaderWiped, 1, true, {}},
        {HeaderWiped, 3, true, {"a.txt", "ORPHAN_ENTRY"}},
    };
    for (const Case& c : cases) {
        HfsTestImage img;
        auto recs = rootRecords();
        recs.push_back(folder(16, 2, u"Docs"));
        recs.push_back(file(17, 2, u"a.txt"));
        img.setCatalog({recs});
        if (c.setup == HeaderWiped) std::fill_n(img.bytes.begin() + std::ptrdiff_t(img.nodeAt(0)), 4096, 0);
        MemoryReadSeek reader(img.bytes);
        HFSP hfs;
        if (c.setup != NoView) hfs.view = VolumeView(reader, 0);
        // A negative start sector keeps the scan from starting, so no ROOT is made.
        if (c.setup == NegativeStartSector) hfs.volume.START_SECTOR = -1;
        hfs.volume.VOLUME_SIZE = "1  MB";
        hfs.runScan(static_cast<ScanMode>(c.mode));
        const TopLevel top = hfs.topLevel();
        const std::string what = "setup " + std::to_string(c.setup) + " mode " + std::to_string(c.mode);
        EXPECT_EQ(top.built, c.built) << what;
        if (top.built) {
            EXPECT_EQ(top.rootData, 0) << what;  // never set
        }
        Names names;
        for (const TopLevelEntry& e : top.entries) {
            names.push_back(e.name);
            // Each top-level entry must agree with what the parser reports for its CNID.
            EXPECT_EQ(e.name, hfs.name(e.ref)) << what;
            EXPECT_EQ(e.directory, hfs.isDirectory(e.ref)) << what;
            EXPECT_FALSE(e.deleted || e.expanded) << what;
        }
        EXPECT_EQ(names, c.entries) << what;
    }
}

// The search modes hang everything below "ORPHAN_ENTRY": those entries are orphans; the
// catalog walk places each under its own parent.
TEST(HfspLinking, OrphansOnlyInTheSearchModes) {
    HfsTestImage img;
    auto recs = rootRecords();
    recs.push_back(folder(16, 2, u"A"));
    recs.push_back(file(17, 16, u"inA.txt"));
    recs.push_back(file(18, 2, u"top.txt"));
    img.setCatalog({recs});
    for (int mode : {1, 2, 3}) {
        Scan s(img, mode);
        const EntryRef orphan = s.hfs->orphanFolderId();
        for (EntryRef e : {2, 16, 17, 18}) {
            // In mode 1 no entry is an orphan or a guess; in modes 2 and 3 every catalog entry is
            // both.
            EXPECT_EQ(s.hfs->isOrphan(e), mode != 1) << "mode " << mode << " entry " << e;
            EXPECT_EQ(s.hfs->isGuess(e), mode != 1) << "mode " << mode << " entry " << e;
        }
        if (mode != 1) {
            EXPECT_FALSE(s.hfs->isOrphan(orphan));
        }
        // An unknown CNID is never an orphan.
        EXPECT_FALSE(s.hfs->isOrphan(99));
    }
}

// A file record whose extents lie outside the volume or do not cover its size is corrupt,
// and reading it is incomplete; sound records, folders and empty files are not.
TEST(HfspExtract, CorruptRecordsAreMarked) {
    // corrupt says whether the record must be marked, with its read incomplete and carrying a
    // message.
    struct Case {
        const char* what;
        std::uint64_t size;
        std::vector<TestExtent> extents;
        bool corrupt;
    } cases[] = {
        {"sound", 10000, {{20, 3}}, false},
        {"empty", 0, {}, false},
        {"extent past the volume", 10000, {{62, 3}}, true},
        {"extent far outside", 100, {{0xFFFFFFF0u, 2}}, true},
        {"size beyond the extents", 10000, {{20, 1}}, true},
        {"size but no extents", 5000, {}, true},
        {"size beyond the volume", 1ull << 30, {{20, 3}}, true},
    };
    for (const Case& c : cases) {
        HfsTestImage img;
        auto recs = rootRecords();
        recs.push_back(file(20, 2, u"f.bin", c.size, c.extents));
        recs.push_back(folder(21, 2, u"dir"));
        img.setCatalog({recs});
        Scan s(img, 1);
        ASSERT_TRUE(s.hfs->isEntry(20)) << c.what;
        EXPECT_EQ(s.hfs->isCorrupt(20), c.corrupt) << c.what;
        EXPECT_FALSE(s.hfs->isCorrupt(21)) << c.what;
        // A 1 MiB sink takes the sound case's 10000 bytes whole, so a short read here comes from
        // the record, not the sink.
        MemorySink sink(1 << 20);
        const ReadEntryResult r = s.hfs->readEntry(20, sink);
        // A corrupt record still reads, but incomplete and with a message; a sound one reads
        // complete with none.
        EXPECT_EQ(r.complete, !c.corrupt) << c.what << ": " << r.message;
        EXPECT_EQ(r.message.empty(), !c.corrupt) << c.what;
    }
}

// readEntry streams what extraction writes; a sink that takes no more ends the read.
TEST(HfspExtract, ReadEntryIntoASink) {
    HfsTestImage img;
    auto recs = rootRecords();
    recs.push_back(file(20, 2, u"ten.bin", 10000, {{20, 3}}));
    recs.push_back(folder(21, 2, u"dir"));
    img.setCatalog({recs});
    for (std::uint32_t b = 20; b < 23; ++b) img.fillBlock(b);
    Scan s(img, 1);
    MemorySink all(1 << 20);
    const ReadEntryResult r = s.hfs->readEntry(20, all);
    EXPECT_TRUE(r.found && r.complete && !r.sinkFailed) << r.message;
    EXPECT_EQ(r.bytes, 10000u);
    EXPECT_EQ(all.bytes(), blockBytes(img, 20, 10000));

    // A 100-byte sink takes the first 100 bytes, then refuses more. The read ends, reports the
    // sink's failure, and is not complete.
    MemorySink small(100);
    const ReadEntryResult cut = s.hfs->readEntry(20, small);
    EXPECT_TRUE(cut.found && cut.sinkFailed);
    EXPECT_FALSE(cut.complete);
    EXPECT_EQ(small.bytes(), blockBytes(img, 20, 100));

    // Folders and unknown CNIDs are not found.
    EXPECT_FALSE(s.hfs->readEntry(21, all).found);
    EXPECT_FALSE(s.hfs->readEntry(99, all).found);
}
