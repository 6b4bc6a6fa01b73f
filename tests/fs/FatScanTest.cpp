#include <gtest/gtest.h>

#include "fs/fat/FatVolumeCommon.h"
#include "fs/FatTestSupport.h"

using namespace kelvara;
using namespace kelvara::test;

namespace {

struct FixtureCase {
    const char* fixture;
    const char* kind;
};

class FatFixtureScan : public ::testing::TestWithParam<FixtureCase> {};

// Every live file is listed and recovered byte-identical with its time; deleted files
// whose clusters are intact come back whole; deleted ones are marked deleted.
TEST_P(FatFixtureScan, ListsAndRecoversTheManifest) {
    const FixtureCase c = GetParam();
    FatVolume v(c.fixture, c.kind);
    ASSERT_TRUE(v.parser->runScan(ScanMode::Standard));
    const auto paths = v.paths();
    ScratchDir out;
    for (const ManifestLine& m : readManifest(c.fixture)) {
        SCOPED_TRACE(m.path);
        if (m.status == "gone") continue;  // deleted and overwritten: nothing to expect
        auto it = paths.find(m.path);
        ASSERT_NE(it, paths.end()) << "not listed";
        const EntryRef ref = it->second;
        EXPECT_EQ(v.parser->isDirectory(ref), m.kind == "d");
        EXPECT_EQ(v.parser->isDeleted(ref), m.status != "live");
        if (m.kind != "f") continue;
        EXPECT_EQ(v.parser->size(ref), m.size);
        const ExtractResult r = v.parser->extractEntry(ref, out.path());
        ASSERT_TRUE(r.created) << r.message;
        EXPECT_TRUE(r.complete) << r.message;
        EXPECT_EQ(sha256OfFile(r.path), m.sha256);
        const std::int64_t t = fileMtime(r.path);
        EXPECT_TRUE(t == m.mtime || t == m.mtime - 1) << t << " vs " << m.mtime;  // 2-second stamps
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FatFixtureScan,
                         ::testing::Values(FixtureCase{"fat12_tree", "fat16"}, FixtureCase{"fat16_tree", "fat"},
                                           FixtureCase{"fat32_tree", "fat32"}, FixtureCase{"fat32_rootmoved", "fat32"}),
                         [](const auto& info) { return std::string(info.param.fixture); });

// The top level shows every folder and file of the root, whatever their attribute
// bits; deleted ones in red; ROOT carries no entry.
TEST(FatTopLevel, ShowsAllRootEntriesWithFolderIconsAndRedDeleted) {
    FatVolume v("fat32_tree", "fat32");
    ASSERT_TRUE(v.parser->runScan(ScanMode::Standard));
    const TopLevel whole = v.parser->topLevel();
    ASSERT_TRUE(whole.built);
    EXPECT_FALSE(v.parser->isEntry(whole.rootData));
    const auto top = v.top();
    for (const char* name : {"hidden.txt", "plain.txt", "readonly.txt", "system.txt", "HiddenDir", "ReadOnlyDir", "SystemDir",
                             "$RECYCLE.BIN", "hello.txt", "Docs"})
        EXPECT_TRUE(top.count(name)) << name;
    EXPECT_FALSE(top.count("DUMMY ENTRY"));
    EXPECT_TRUE(top.at("HiddenDir").directory);
    EXPECT_TRUE(top.at("$RECYCLE.BIN").directory);
    EXPECT_TRUE(top.at("deleted long name file.txt").deleted);
    EXPECT_TRUE(top.at("Removed Folder").deleted);
    EXPECT_FALSE(top.at("hello.txt").deleted);
    // Folders open as they are shown; files do not.
    EXPECT_TRUE(top.at("Docs").expanded);
    EXPECT_FALSE(top.at("hello.txt").expanded);
    const EntryRef hello = top.at("hello.txt").ref;
    EXPECT_EQ(v.parser->formatTimes(hello).modified, "03/05/2024  10:20 AM");
    EXPECT_EQ(v.parser->formatTimes(top.at("readonly.txt").ref).attributes, "-R-A");
    EXPECT_EQ(v.parser->formatSize(hello), "48 Bytes");
    // The standard scan makes no orphans.
    for (const auto& [name, e] : top) EXPECT_FALSE(v.parser->isOrphan(e.ref)) << name;
}

TEST(FatBootTest, WrongKindIsRefusedWithTheClassMessage) {
    struct Case {
        const char* fixture;
        const char* kind;
        const char* message;
    } cases[] = {{"fat32_tree", "fat16", "Selected Drive is not in Fat16 Format"},
                 {"fat16_tree", "fat32", "Selected Drive is not in Fat32 Format"},
                 {"fat12_tree", "fat32", "Selected Drive is not in Fat32 Format"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        FatVolume v(c.fixture, c.kind);
        EXPECT_TRUE(v.parser->runScan(ScanMode::Standard));
        EXPECT_EQ(v.parser->volumeRoot(), kNoEntry);
        const TopLevel top = v.parser->topLevel();
        EXPECT_TRUE(top.built);  // only ROOT
        EXPECT_TRUE(top.entries.empty());
        EXPECT_EQ(v.parser->diagnostics.texts(), std::vector<std::string>{c.message});
    }
    FatVolume v("fat16_tree", "fat16");
    EXPECT_FALSE(v.parser->runScan(ScanMode::Deep));
    EXPECT_FALSE(v.parser->topLevel().built);
    // Without a view there is nothing to scan.
    v.parser->view = VolumeView();
    EXPECT_FALSE(v.parser->runScan(ScanMode::Standard));
}

// The OEM name is not part of the boot test.
TEST(FatBootTest, OemNameIsIgnored) {
    auto bytes = readFileBytes(fixtureImage("fat16_tree"));
    putText(bytes, 3, "ANYTHING");
    FatVolume v("fat16_tree", "fat16", &bytes);
    ASSERT_TRUE(v.parser->runScan(ScanMode::Standard));
    EXPECT_TRUE(v.paths().count("Docs/notes.txt"));
}

// With driveFormatted every directory is read from its first cluster only.
TEST(FatStandard, DriveFormattedReadsFirstDirectoryClusterOnly) {
    FatVolume v("fat16_tree", "fat16");
    auto& fat = dynamic_cast<FatVolumeCommon&>(*v.parser);
    fat.driveFormatted = true;
    ASSERT_TRUE(v.parser->runScan(ScanMode::Standard));
    const auto paths = v.paths();
    EXPECT_TRUE(paths.count("Big/long file name number 001.txt"));
    EXPECT_FALSE(paths.count("Big/long file name number 120.txt"));
}

}  // namespace
