#include <gtest/gtest.h>

#include <algorithm>

#include "fs/fat/FatVolumeCommon.h"
#include "fs/FatTestSupport.h"

using namespace kelvara;
using namespace kelvara::test;

namespace {

// Folders nested below the root keep the advanced walk's budget of further clusters, so
// only the start of a folder larger than that is expected (skipPrefix).
void expectRecovered(FatVolume& v, const std::vector<ManifestLine>& lines, const std::string& status,
                     const std::string& skipPrefix = "\n") {
    const auto paths = v.paths();
    ScratchDir out;
    int checked = 0;
    for (const ManifestLine& m : lines) {
        if (m.status != status || m.path.rfind(skipPrefix, 0) == 0) continue;
        SCOPED_TRACE(m.path);
        auto it = paths.find(m.path);
        ASSERT_NE(it, paths.end()) << "not listed";
        EXPECT_EQ(v.parser->isDirectory(it->second), m.kind == "d");
        if (m.kind != "f") continue;
        const ExtractResult r = v.parser->extractEntry(it->second, out.path());
        ASSERT_TRUE(r.created) << r.message;
        EXPECT_EQ(sha256OfFile(r.path), m.sha256);
        ++checked;
    }
    EXPECT_GT(checked, 0);
}

// A volume whose boot sector is wiped: the finder finds the FATs, the data area is
// placed by the directories' "." entries, and the whole tree comes back.
TEST(FatAdvanced, RebuildsTheTreeOfAVolumeWithAWipedBootSector) {
    struct Case {
        const char* fixture;
        const char* kind;
        std::vector<std::size_t> wipe;
        const char* firstEntry;
    } cases[] = {{"fat16_tree", "fat16", {0}, "FAT_ENTRY:0"}, {"fat32_tree", "fat32", {0, 6}, "FAT32_ENTRY:0"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        auto bytes = readFileBytes(fixtureImage(c.fixture));
        for (std::size_t s : c.wipe) std::fill(bytes.begin() + s * 512, bytes.begin() + s * 512 + 512, 0);
        FatVolume v(c.fixture, c.kind, &bytes);
        AdvancedChoice choice;
        choice.sectorsPerCluster = 1;
        const auto found = v.parser->findAdvanced(choice.maxFileSystems).entries;
        v.parser->applyAdvanced(choice);
        ASSERT_GE(found.size(), 2u);  // both FAT copies
        EXPECT_EQ(found[0], c.firstEntry);
        auto& fat = dynamic_cast<FatVolumeCommon&>(*v.parser);
        EXPECT_FALSE(fat.bootPassed());
        ASSERT_TRUE(v.parser->runScan(ScanMode::Advanced));
        expectRecovered(v, readManifest(c.fixture), "live", "Big/");
        EXPECT_TRUE(v.paths().count("Big/long file name number 001.txt"));
        // The synthetic folder for what has no parent is a top-level folder.
        const auto top = v.top();
        EXPECT_TRUE(top.count("ORPHAN ENTRY"));
        EXPECT_TRUE(v.parser->topLevel().built);
    }
}

// A volume formatted again over an older one: with driveFormatted the old folders'
// files are found under "ORPHAN ENTRY" and read contiguously; the new file is at the root.
TEST(FatAdvanced, FindsTheOlderVolumeUnderOrphanEntryWhenFormatted) {
    FatVolume v("fat16_reformatted", "fat16");
    AdvancedChoice choice;
    choice.driveFormatted = true;
    ASSERT_FALSE(v.parser->findAdvanced(choice.maxFileSystems).entries.empty());
    v.parser->applyAdvanced(choice);
    auto& fat = dynamic_cast<FatVolumeCommon&>(*v.parser);
    EXPECT_TRUE(fat.bootPassed());
    EXPECT_EQ(fat.clusterSizeChoices(), (std::vector<std::string>{"4", "4", "8", "16", "2", "32", "64", "128"}));
    ASSERT_TRUE(v.parser->runScan(ScanMode::Advanced));
    const auto lines = readManifest("fat16_reformatted");
    expectRecovered(v, lines, "old");
    expectRecovered(v, lines, "live");
    // What hangs below "ORPHAN ENTRY" is an orphan, and so a guess; the node itself
    // and the new volume's file are not.
    const auto rebuilt = v.paths();
    for (const ManifestLine& m : lines) {
        SCOPED_TRACE(m.path);
        const EntryRef ref = rebuilt.at(m.path);
        EXPECT_EQ(v.parser->isOrphan(ref), m.status == "old");
        EXPECT_EQ(v.parser->isGuess(ref), m.status == "old");
    }
    EXPECT_TRUE(v.parser->isOrphan(rebuilt.at("ORPHAN ENTRY/Sub")));
    EXPECT_FALSE(v.parser->isOrphan(rebuilt.at("ORPHAN ENTRY")));
    // The standard scan reads the new volume, and finds the older one's folders in its
    // free clusters: below "ORPHAN ENTRY", deleted, orphans.
    FatVolume s("fat16_reformatted", "fat16");
    ASSERT_TRUE(s.parser->runScan(ScanMode::Standard));
    expectRecovered(s, lines, "old");
    expectRecovered(s, lines, "live");
    const auto paths = s.paths();
    EXPECT_FALSE(s.parser->isDeleted(paths.at("fresh.txt")));
    for (const char* old : {"ORPHAN ENTRY/plan.txt", "ORPHAN ENTRY/Sub", "ORPHAN ENTRY/Sub/deep old.txt"}) {
        SCOPED_TRACE(old);
        EXPECT_TRUE(s.parser->isOrphan(paths.at(old)));
        EXPECT_TRUE(s.parser->isDeleted(paths.at(old)));
    }
}

// The finder stops after maxCount matches (0 means 3) and accepts both FAT32 forms of
// entry 1.
TEST(FatAdvanced, FinderStopsAfterMaxCount) {
    std::vector<std::uint8_t> img(4 << 20, 0);
    for (std::size_t k = 0; k < 4; ++k) {
        put32(img, 4096 + k * 65536, 0x0FFFFFF8);
        put32(img, 4096 + k * 65536 + 4, k % 2 ? 0xFFFFFFFF : 0x0FFFFFFF);
    }
    struct Case {
        int maxCount;
        std::size_t found;
    } cases[] = {{0, 3}, {3, 3}, {2, 2}, {10, 4}};
    for (const Case& c : cases) {
        FatVolume v("", "fat32", &img);
        auto& fat = dynamic_cast<FatVolumeCommon&>(*v.parser);
        const auto texts = v.parser->findAdvanced(c.maxCount).entries;
        EXPECT_EQ(texts.size(), c.found) << c.maxCount;
        ASSERT_FALSE(fat.fatPositions().empty());
        EXPECT_EQ(fat.fatPositions()[0], 4096u);
    }
    // FAT16: F8 FF FF FF at a sector start; a FAT whose second word is not FFFF is not one.
    std::vector<std::uint8_t> f16(40 << 20, 0);
    put32(f16, 2048, 0xFFFFFFF8);
    put32(f16, 8192, 0x0000FFF8);
    FatVolume v("", "fat16", &f16);
    auto& fat = dynamic_cast<FatVolumeCommon&>(*v.parser);
    v.parser->findAdvanced(0);
    EXPECT_EQ(fat.fatPositions(), (std::vector<std::uint64_t>{2048}));
}

// The cluster-size choices offered: the boot sector's sectors per cluster first when the
// boot sector passed and the value is even, then the kind's fixed list.
TEST(FatAdvanced, OffersTheBootClusterSizeThenTheFixedList) {
    struct Case {
        const char* fixture;
        const char* kind;
        bool wipeBoot;
        std::vector<std::string> choices;
    } cases[] = {
        {"fat16_reformatted", "fat16", false, {"4", "4", "8", "16", "2", "32", "64", "128"}},
        {"fat16_tree", "fat16", false, {"4", "8", "16", "2", "32", "64", "128"}},  // 1 is odd
        {"fat16_reformatted", "fat16", true, {"4", "8", "16", "2", "32", "64", "128"}},
        {"fat32_tree", "fat32", false, {"2", "4", "16", "32", "64", "8"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fixture) + (c.wipeBoot ? " wiped" : ""));
        auto bytes = readFileBytes(fixtureImage(c.fixture));
        if (c.wipeBoot) std::fill(bytes.begin(), bytes.begin() + 512, 0);
        FatVolume v(c.fixture, c.kind, &bytes);
        EXPECT_EQ(v.parser->findAdvanced(0).sectorsPerCluster, c.choices);
    }
}

// The choice made after the finders ran is the one the scan uses: the FAT copy (here
// copy 0 ends fragmented.bin after its first cluster, copy 1 is intact) and the
// cluster size.
TEST(FatAdvanced, TheChoiceMadeAfterTheFindersIsTheOneScanned) {
    auto bytes = readFileBytes(fixtureImage("fat16_tree"));
    std::uint32_t first = 0;
    {
        FatVolume probe("fat16_tree", "fat16", &bytes);
        ASSERT_TRUE(probe.parser->runScan(ScanMode::Standard));
        first = dynamic_cast<FatVolumeCommon&>(*probe.parser).records.at(probe.paths().at("fragmented.bin")).firstCluster();
    }
    const std::uint64_t fat0 = (bytes[14] | (bytes[15] << 8)) * 512ull;
    put16(bytes, fat0 + 2 * first, 0xFFFF);
    struct Case {
        int entry;
        bool complete;
        std::size_t chainBytes;  // what the chain gives; the rest is zeros in its place
    } cases[] = {{0, false, 512}, {1, true, 4196}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        FatVolume v("fat16_tree", "fat16", &bytes);
        ASSERT_GE(v.parser->findAdvanced(0).entries.size(), 2u);
        AdvancedChoice choice;
        choice.entry = c.entry;
        v.parser->applyAdvanced(choice);
        ASSERT_TRUE(v.parser->runScan(ScanMode::Advanced));
        const EntryRef ref = v.paths().at("fragmented.bin");
        ScratchDir out;
        const ExtractResult r = v.parser->extractEntry(ref, out.path());
        EXPECT_EQ(r.complete, c.complete) << r.message;
        const auto got = readFileBytes(r.path);
        ASSERT_EQ(got.size(), 4196u);
        EXPECT_TRUE(std::all_of(got.begin() + std::ptrdiff_t(c.chainBytes), got.end(), [](std::uint8_t b) { return b == 0; }));
        EXPECT_EQ(v.parser->isCorrupt(ref), !c.complete);
    }
    // Sectors per cluster: the choice, else the boot sector's.
    for (const std::optional<std::int64_t> spc : {std::optional<std::int64_t>{4}, std::optional<std::int64_t>{}}) {
        FatVolume v("fat16_tree", "fat16");
        v.parser->findAdvanced(0);
        AdvancedChoice choice;
        choice.sectorsPerCluster = spc;
        v.parser->applyAdvanced(choice);
        ASSERT_TRUE(v.parser->runScan(ScanMode::Advanced));
        EXPECT_EQ(dynamic_cast<FatVolumeCommon&>(*v.parser).clusterSize(), 512u * spc.value_or(1));
    }
}

}  // namespace
