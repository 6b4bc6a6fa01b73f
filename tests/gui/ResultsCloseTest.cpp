// Closing the window while the results page's worker scans, searches or saves: the
// close question, then the page stops and joins its worker within a second, and no
// worker waits on the window.

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/CKelvaraApp.h"
#include "device/MemoryReadSeek.h"
#include "gui/GuiTestSupport.h"
#include "gui/MainWindow.h"
#include "results/ResultsPageHarness.h"

using namespace kelvara;
using kelvara::test::FakeVolumeParser;
using kelvara::test::waitUntil;

namespace {

enum class Phase { Scan, Search, Save };

}  // namespace

class ResultsClose : public testing::TestWithParam<Phase> {};

TEST_P(ResultsClose, TheWorkerEndsWithinASecond) {
    const Phase phase = GetParam();
    auto volume = test::sampleVolume();
    const EntryRef docs = 2;
    for (int i = 0; i < 2000; ++i) volume->file("f" + std::to_string(i) + ".txt", docs, "data");
    std::atomic<bool> scanning{false};
    if (phase == Phase::Scan) {
        // A scan that runs until it is told to stop (at most ten seconds).
        volume->duringScan = [&scanning](FakeVolumeParser& p) {
            scanning = true;
            for (int k = 0; k < 10000 && !p.stopRequested(); ++k) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        };
    }
    FakeVolumeParser* fake = volume.get();
    auto owned = std::make_shared<std::unique_ptr<FakeVolumeParser>>(std::move(volume));

    ui::ScriptedMessages messages;
    ui::ScriptedFolderPicker folders;
    ui::UiServices services{&messages, &folders, nullptr, nullptr};
    CKelvaraApp app(services);
    gui::registerPageViews();
    gui::MainWindow window(app);
    MemoryReadSeek reader(std::vector<std::uint8_t>(4096));
    VolumeScanSetup setup;
    setup.volume.FILE_SYSTEM = "ntfs";
    setup.volume.VOLUME = "1";
    setup.reader = &reader;
    VolumeScanDlg page(services, std::move(setup), nullptr,
                       [owned](const std::string&) -> std::unique_ptr<VolumeParser> { return std::move(*owned); });
    window.showPage(page);
    window.show();
    page.onInitDialog();

    test::ScratchDir out;  // where a Save writes; it outlives the page's worker
    if (phase == Phase::Scan) {
        ASSERT_TRUE(waitUntil([&] { return scanning.load(); }));
    } else {
        ASSERT_TRUE(waitUntil([&] { return !page.scanRunning(); }));
        fake->nameDelayUs = 2000;  // a slow volume from here on
        if (phase == Phase::Search) {
            page.setText(IDC_SEARCH_EDIT, "txt");
            page.onSearch();
            ASSERT_TRUE(page.searchRunning());
        } else {
            folders.queueAnswer(out.path());
            fake->onExtract = [](FakeVolumeParser&) { std::this_thread::sleep_for(std::chrono::milliseconds(5)); };
            CXHtmlTree& t = page.tree();
            for (TreeItem c = t.getChildItem(t.getRootItem()); c != kNoItem; c = t.getNextSiblingItem(c))
                if (t.getItemText(c) == "Docs") t.selectItem(c);
            page.onSave();
            ASSERT_TRUE(page.saveRunning());
        }
    }
    messages.queueAnswer(MessageAnswer::Yes);
    QElapsedTimer t;
    t.start();
    window.close();
    QCoreApplication::processEvents();
    EXPECT_LT(t.elapsed(), 1000);
    EXPECT_TRUE(page.exitRequested());
    EXPECT_FALSE(page.scanRunning());
    EXPECT_FALSE(page.searchRunning());
    EXPECT_FALSE(page.saveRunning());
    window.dropAllViews();
}

INSTANTIATE_TEST_SUITE_P(Workers, ResultsClose, testing::Values(Phase::Scan, Phase::Search, Phase::Save),
                         [](const testing::TestParamInfo<Phase>& info) {
                             return std::string(info.param == Phase::Scan ? "Scan" : info.param == Phase::Search ? "Search" : "Save");
                         });
