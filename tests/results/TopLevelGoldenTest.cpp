// The results page as it stands after a scan of every fixture: the tree down to the
// top level's children (text, icons, colour, data, expanded, check), the message boxes
// shown in order, and the last status line, compared with a recorded golden file per
// case. KELVARA_UPDATE_GOLDEN=1 rewrites the golden files instead of comparing.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "common/Text.h"
#include "device/FileReadSeek.h"
#include "fs/ParserFactory.h"
#include "platform/Output.h"
#include "raw/RawTree.h"
#include "raw/SignatureRecord.h"
#include "raw/myJpg.h"
#include "results/VolumeScanDlg.h"
#include "support/TestSupport.h"

using namespace kelvara;

namespace {

struct GoldenCase {
    const char* fixture;
    const char* fileSystem;
    int mode;
};

// Reads the start sector from the first line of the fixture's manifest when that line begins with
// "# start_sector " (15 characters); e.g. "# start_sector 2048" gives 2048. A missing file or any
// other first line gives 0.
std::int64_t startSectorOf(const std::string& fixture) {
    std::ifstream in(test::fixtureFile(fixture + ".manifest"));
    std::string line;
    if (std::getline(in, line) && line.rfind("# start_sector ", 0) == 0) return std::stoll(line.substr(15));
    return 0;
}

// Each line is indented two spaces per level. Recursion stops once depth 2 is printed, so a
// top-level item, its children and their children are dumped.
void dumpItem(const CXHtmlTree& tree, TreeItem item, int depth, std::ostringstream& out) {
    out << std::string(static_cast<std::size_t>(depth) * 2, ' ') << tree.getItemText(item) << " | image "
        << tree.getItemImage(item) << "/" << tree.getItemSelectedImage(item) << " | color " << tree.getItemColor(item)
        << " | data " << tree.getItemData(item) << " | " << (tree.isExpanded(item) ? "open" : "closed") << " | "
        << (tree.getCheck(item) ? "checked" : "unchecked") << "\n";
    if (depth >= 2) return;
    for (TreeItem c = tree.getChildItem(item); c != kNoItem; c = tree.getNextSiblingItem(c)) dumpItem(tree, c, depth + 1, out);
}

// Builds the text compared with the golden file: the advanced candidates (mode 2 only), then the
// message boxes in the order shown, the status line, and the tree.
std::string pageDump(const GoldenCase& c) {
    FileReadSeek reader;
    EXPECT_TRUE(reader.open(test::fixtureImage(c.fixture)));
    VolumeScanSetup setup;
    setup.volume.FILE_SYSTEM = c.fileSystem;
    setup.volume.VOLUME = "1";
    setup.volume.START_SECTOR = startSectorOf(c.fixture);
    // Whole MiB after the start sector, written with two spaces before MB; e.g. a 64 MiB image
    // starting at sector 2048 gives (67108864 − 1048576) >> 20 = 63, so "63  MB".
    setup.volume.VOLUME_SIZE = strprintf(
        "%llu  MB", static_cast<unsigned long long>((reader.byteSize() - std::uint64_t(setup.volume.START_SECTOR) * 512) >> 20));
    setup.scanMode = c.mode;
    setup.reader = &reader;
    ui::ScriptedMessages messages;
    std::ostringstream out;
    // Mode 2 prepares its own parser, lists what findAdvanced finds and applies a default
    // AdvancedChoice, so the page scans with the defaults the choice starts with.
    if (c.mode == 2) {
        std::unique_ptr<VolumeParser> parser = createParser(c.fileSystem);
        parser->view = VolumeView(reader, static_cast<std::uint64_t>(setup.volume.START_SECTOR) * 512);
        parser->volume = setup.volume;
        AdvancedChoice choice;
        for (const std::string& candidate : parser->findAdvanced(choice.maxFileSystems).entries)
            out << "candidate " << candidate << "\n";
        parser->applyAdvanced(choice);
        setup.preparedParser = std::move(parser);
    }
    ui::UiServices services;
    services.messages = &messages;
    VolumeScanDlg page(services, std::move(setup));
    page.onInitDialog();
    page.waitForWorker();
    for (const std::string& text : messages.texts()) out << "box " << text << "\n";
    out << "status " << page.text(IDC_STATUS) << "\n";
    for (TreeItem top = page.tree().getChildItem(TVI_ROOT); top != kNoItem; top = page.tree().getNextSiblingItem(top))
        dumpItem(page.tree(), top, 0, out);
    return out.str();
}

class TopLevelGolden : public testing::TestWithParam<GoldenCase> {};

TEST_P(TopLevelGolden, PageShowsWhatItShowedBefore) {
    const GoldenCase& c = GetParam();
    // The golden file name uses the file system in lower case, e.g. "hfsp_basic_hfs+_mode1".
    const std::string name = strprintf("%s_%s_mode%d", c.fixture, asciiLower(c.fileSystem).c_str(), c.mode);
    const std::string golden = std::string(KELVARA_SOURCE_DIR) + "/tests/fixtures/toplevel/" + name + ".txt";
    const std::string dump = pageDump(c);
    // Only the exact value "1" rewrites the golden file. The test then returns without comparing,
    // so it passes whatever the page showed.
    if (const char* update = std::getenv("KELVARA_UPDATE_GOLDEN"); update && std::string(update) == "1") {
        std::ofstream(golden, std::ios::binary) << dump;
        return;
    }
    const auto bytes = test::readFileBytes(golden);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), dump) << golden;
}

const GoldenCase kCases[] = {
    {"ntfs_main", "ntfs", 1},
    {"ntfs_main", "ntfs", 2},
    {"ntfs_main", "ntfs", 3},
    {"ntfs_c512", "ntfs", 1},
    {"ntfs_c64k", "ntfs", 1},
    {"ntfs_noboot", "ntfs", 1},
    {"ntfs_noboot", "ntfs", 2},
    {"fat12_volume", "fat16", 1},
    {"fat12_tree", "fat16", 1},
    {"fat16_volume", "fat16", 1},
    {"fat16_volume", "fat16", 2},
    {"fat16_tree", "fat16", 1},
    {"fat16_reformatted", "fat16", 1},
    {"fat16_reformatted", "fat16", 2},
    {"fat32_tree", "fat32", 1},
    {"fat32_tree", "fat32", 2},
    {"fat32_rootmoved", "fat32", 1},
    {"fat32_rootmoved", "fat32", 2},
    {"exfat_c4k", "fat64", 1},
    {"exfat_c4k", "fat64", 2},
    {"exfat_c512", "fat64", 1},
    {"exfat_c32k", "fat64", 1},
    {"exfat_wiped", "fat64", 1},
    {"exfat_wiped", "fat64", 2},
    {"ext2_1k", "extX", 1},
    {"ext3_4k", "extX", 1},
    {"ext4_4k", "extX", 1},
    {"ext4_kernel", "extX", 1},
    {"hfsp_basic", "HFS+", 1},
    {"hfsp_basic", "HFS+", 3},
    {"hfsp_fragmented", "HFS+", 1},
    {"hfsp_wiped", "HFS+", 1},
    {"hfsp_wiped", "HFS+", 3},
};

// Test names may hold only letters, digits and underscores, so any other character becomes '_';
// e.g. "HFS+" turns into "HFS_".
INSTANTIATE_TEST_SUITE_P(Fixtures, TopLevelGolden, testing::ValuesIn(kCases), [](const testing::TestParamInfo<GoldenCase>& info) {
    std::string n = strprintf("%s_%s_%d", info.param.fixture, info.param.fileSystem, info.param.mode);
    for (char& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
});

// The carver's finds tree over the carving fixture with the default list.
TEST(TopLevelGoldenCarver, RawTreeShowsWhatItShowedBefore) {
    FileReadSeek reader;
    ASSERT_TRUE(reader.open(test::fixtureImage("carve_mixed")));
    myJpg engine;
    // The signature list is loaded from the folder of the running test binary. Problems loading it
    // are collected in engine.diagnostics and dumped as boxes below.
    ASSERT_TRUE(loadSignatureFile(platform::joinPath(platform::executableDirectory(), "FileSetting.txt"), engine, true,
                                  engine.diagnostics));
    engine.view = VolumeView(reader, 0);
    engine.scanVolume();
    CXHtmlTree tree;
    tree.initialize(true, true);
    RawTree finds;
    finds.fill(tree, engine);
    std::ostringstream out;
    for (const std::string& text : engine.diagnostics.texts()) out << "box " << text << "\n";
    for (TreeItem top = tree.getChildItem(TVI_ROOT); top != kNoItem; top = tree.getNextSiblingItem(top))
        dumpItem(tree, top, 0, out);
    const std::string golden = std::string(KELVARA_SOURCE_DIR) + "/tests/fixtures/toplevel/carve_mixed_raw.txt";
    if (const char* update = std::getenv("KELVARA_UPDATE_GOLDEN"); update && std::string(update) == "1") {
        std::ofstream(golden, std::ios::binary) << out.str();
        return;
    }
    const auto bytes = test::readFileBytes(golden);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), out.str()) << golden;
}

}  // namespace
