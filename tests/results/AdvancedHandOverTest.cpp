// The advanced scan handed from the advance options page to the results page: the
// finders run once on a parser that both pages share; the choice made on the lists
// afterwards is the one the scan uses; Back from the results page and Next again scan
// once more with the same parser.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>

#include "device/FileReadSeek.h"
#include "fs/FileSystems.h"
#include "fs/ParserFactory.h"
#include "results/VolumeScanDlg.h"
#include "support/TestSupport.h"

using namespace kelvara;

namespace {

struct HandOverCase {
    const char* fixture;
    const char* fileSystem;
    const char* rightCluster;  // the volume's own cluster size as the list offers it
    const char* wrongCluster;
};

class AdvancedHandOver : public testing::TestWithParam<HandOverCase> {
protected:
    void SetUp() override {
        ASSERT_TRUE(reader.open(test::fixtureImage(GetParam().fixture)));
        volume.FILE_SYSTEM = GetParam().fileSystem;
        volume.VOLUME = "1";
        volume.VOLUME_SIZE = std::to_string(reader.byteSize() >> 20) + "  MB";
    }

    // What the page shows under "ROOT" after a scan; the page is left with Back.
    std::vector<std::string> scan(int mode, const std::shared_ptr<VolumeParser>& prepared, const AdvancedCandidates& found,
                                  const std::string& cluster) {
        VolumeScanSetup setup;
        setup.volume = volume;
        setup.scanMode = mode;
        setup.reader = &reader;
        if (prepared) {
            setup.preparedParser = prepared;
            setup.candidates = found.entries;
            setup.candidateSelection = 0;
            setup.sectorsPerCluster = found.sectorsPerCluster;
            const auto at = std::find(found.sectorsPerCluster.begin(), found.sectorsPerCluster.end(), cluster);
            EXPECT_NE(at, found.sectorsPerCluster.end()) << cluster;
            setup.sectorsSelection = static_cast<int>(at - found.sectorsPerCluster.begin());
            setup.heapOffsets = found.heapOffsets;
            setup.heapSelection = found.heapOffsets.empty() ? -1 : 0;
        }
        ui::ScriptedMessages messages;
        ui::UiServices services;
        services.messages = &messages;
        VolumeScanDlg page(services, std::move(setup));
        page.onInitDialog();
        page.waitForWorker();
        if (prepared) {
            EXPECT_EQ(page.currentParser(), prepared.get());
        }
        // Every entry below the top level with its size: a wrong cluster size shows in the
        // folders and files it reads, not always in the names of the top level.
        std::vector<std::string> names;
        const VolumeParser& p = *page.currentParser();
        const TreeItem root = page.tree().getRootItem();
        std::vector<std::pair<EntryRef, std::string>> stack;
        for (TreeItem c = page.tree().getChildItem(root); c != kNoItem; c = page.tree().getNextSiblingItem(c)) {
            names.push_back(page.tree().getItemText(c));
            stack.push_back({page.tree().getItemData(c), page.tree().getItemText(c)});
        }
        std::set<EntryRef> seen;
        while (!stack.empty() && names.size() < 100000) {
            auto [dir, path] = stack.back();
            stack.pop_back();
            if (!p.isEntry(dir) || !p.isDirectory(dir) || !seen.insert(dir).second) continue;
            for (EntryRef c = p.firstChild(dir); c != kNoEntry && names.size() < 100000; c = p.nextSibling(c)) {
                names.push_back(path + "/" + p.name(c) + " " + std::to_string(p.size(c)));
                if (p.isDirectory(c)) stack.push_back({c, path + "/" + p.name(c)});
            }
        }
        page.onBack();
        EXPECT_TRUE(page.isDestroyed());
        return names;
    }

    FileReadSeek reader;
    VolumeRecord volume;
};

TEST_P(AdvancedHandOver, TheListsChoiceReachesTheScanAndNextAgainRescansWithTheSameParser) {
    const HandOverCase& c = GetParam();
    // The advance options page: one parser, the finders, the lists.
    std::shared_ptr<VolumeParser> parser = createParser(c.fileSystem);
    ASSERT_TRUE(parser);
    parser->view = VolumeView(reader, 0);
    parser->volume = volume;
    const AdvancedCandidates found = parser->findAdvanced(3);
    ASSERT_FALSE(found.entries.empty());

    const std::vector<std::string> right = scan(2, parser, found, c.rightCluster);
    ASSERT_FALSE(right.empty());

    // Back, another cluster size chosen, Next: the same parser scans with it.
    const std::vector<std::string> wrong = scan(2, parser, found, c.wrongCluster);
    EXPECT_NE(wrong, right);

    // Back, the first choice again, Next: the same parser gives the same tree again.
    EXPECT_EQ(scan(2, parser, found, c.rightCluster), right);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, AdvancedHandOver,
                         testing::Values(HandOverCase{"ntfs_main", "ntfs", "8", "64"},
                                         HandOverCase{"fat16_volume", "fat16", "4", "64"},
                                         HandOverCase{"exfat_c4k", "fat64", "3", "11"}),
                         [](const testing::TestParamInfo<HandOverCase>& info) { return std::string(info.param.fixture); });

}  // namespace
