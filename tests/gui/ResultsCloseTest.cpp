// The results page's worker while it scans, searches or saves, driven by clicks:
// Pause holds it, Resume lets it go on, Stop ends it (also while paused), and closing
// the window asks, then stops and joins the worker within a second; no worker waits on
// the window.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QTest>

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

// The results page in the window, on a slow fake volume, with its worker busy in phase.
struct BusyPage {
    explicit BusyPage(Phase phase) : services{&messages, &folders, nullptr, nullptr}, app(services), window(app) {
        auto volume = test::sampleVolume();
        const EntryRef docs = 2;
        for (int i = 0; i < 2000; ++i) volume->file("f" + std::to_string(i) + ".txt", docs, "data");
        if (phase == Phase::Scan) {
            // A scan that runs until it is told to stop (at most ten seconds).
            volume->duringScan = [](FakeVolumeParser& p) {
                for (int k = 0; k < 10000 && !p.stopRequested(); ++k) {
                    p.name(p.root);
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            };
        }
        fake = volume.get();
        auto owned = std::make_shared<std::unique_ptr<FakeVolumeParser>>(std::move(volume));
        gui::registerPageViews();
        VolumeScanSetup setup;
        setup.volume.FILE_SYSTEM = "ntfs";
        setup.volume.VOLUME = "1";
        setup.reader = &reader;
        page = std::make_unique<VolumeScanDlg>(
            services, std::move(setup), nullptr,
            [owned](const std::string&) -> std::unique_ptr<VolumeParser> { return std::move(*owned); });
        window.showPage(*page);
        window.show();
        page->onInitDialog();

        if (phase == Phase::Scan) {
            EXPECT_TRUE(waitUntil([&] { return fake->nameCalls > 0; }));
            return;
        }
        EXPECT_TRUE(waitUntil([&] { return !page->scanRunning(); }));
        fake->nameDelayUs = 2000;  // a slow volume from here on
        if (phase == Phase::Search) {
            page->setText(IDC_SEARCH_EDIT, "txt");
            page->onSearch();
            EXPECT_TRUE(page->searchRunning());
        } else {
            folders.queueAnswer(out.path());
            fake->onExtract = [](FakeVolumeParser&) { std::this_thread::sleep_for(std::chrono::milliseconds(5)); };
            CXHtmlTree& t = page->tree();
            for (TreeItem c = t.getChildItem(t.getRootItem()); c != kNoItem; c = t.getNextSiblingItem(c))
                if (t.getItemText(c) == "Docs") t.selectItem(c);
            page->onSave();
            EXPECT_TRUE(page->saveRunning());
        }
    }
    ~BusyPage() {
        window.dropAllViews();
        page.reset();
    }
    bool busy() const { return page->scanRunning() || page->searchRunning() || page->saveRunning(); }
    void click(int id) {
        QCoreApplication::processEvents();
        auto* b = window.currentView()->widget<QAbstractButton>(id);
        ASSERT_NE(b, nullptr) << id;
        ASSERT_TRUE(b->isVisible() && b->isEnabled()) << id;
        QTest::mouseClick(b, Qt::LeftButton);
        QCoreApplication::processEvents();
    }
    bool shown(int id) {
        QCoreApplication::processEvents();
        auto* w = window.currentView()->widgetFor(id);
        return w && w->isVisible();
    }

    ui::ScriptedMessages messages;
    ui::ScriptedFolderPicker folders;
    ui::UiServices services;
    CKelvaraApp app;
    gui::MainWindow window;
    MemoryReadSeek reader{std::vector<std::uint8_t>(4096)};
    test::ScratchDir out;  // where a Save writes; it outlives the page's worker
    FakeVolumeParser* fake = nullptr;
    std::unique_ptr<VolumeScanDlg> page;
};

std::string phaseName(const testing::TestParamInfo<Phase>& info) {
    return info.param == Phase::Scan ? "Scan" : info.param == Phase::Search ? "Search" : "Save";
}

}  // namespace

class ResultsClose : public testing::TestWithParam<Phase> {};

TEST_P(ResultsClose, TheWorkerEndsWithinASecond) {
    BusyPage b(GetParam());
    b.messages.queueAnswer(MessageAnswer::Yes);
    QElapsedTimer t;
    t.start();
    b.window.close();
    QCoreApplication::processEvents();
    EXPECT_LT(t.elapsed(), 1000);
    EXPECT_TRUE(b.page->exitRequested());
    EXPECT_FALSE(b.busy());
}

INSTANTIATE_TEST_SUITE_P(Workers, ResultsClose, testing::Values(Phase::Scan, Phase::Search, Phase::Save), phaseName);

class ResultsPauseResumeStop : public testing::TestWithParam<Phase> {};

TEST_P(ResultsPauseResumeStop, ByClicks) {
    BusyPage b(GetParam());
    ASSERT_TRUE(
        waitUntil([&] { return b.shown(IDC_PROGRESS) && b.shown(IDC_PAUSE) && b.shown(IDC_RESUME) && b.shown(IDC_STOP); }));

    // Paused, the walk stands still; resumed, it goes on.
    // (The status texts are the controller's; a worker between two files may write its
    // own once more before it holds.)
    b.click(IDC_PAUSE);
    // It holds at its next check: a running walk reads a name at least every few ms.
    long held = -1;
    for (int tries = 0; tries < 30 && held != b.fake->nameCalls; ++tries) {
        held = b.fake->nameCalls;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(b.fake->nameCalls, held);
    EXPECT_TRUE(b.busy());
    b.click(IDC_RESUME);
    EXPECT_TRUE(waitUntil([&] { return b.fake->nameCalls > held; }));

    // Stop while paused ends the worker without a Resume, and the page is usable again.
    b.click(IDC_PAUSE);
    b.click(IDC_STOP);
    ASSERT_TRUE(waitUntil([&] {
        QCoreApplication::processEvents();
        return !b.busy();
    }));
    EXPECT_TRUE(waitUntil([&] { return !b.shown(IDC_PROGRESS) && !b.shown(IDC_PAUSE) && !b.shown(IDC_STOP); }));
    auto* back = b.window.currentView()->widgetFor(IDC_BACK);
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(back->isEnabled());
}

INSTANTIATE_TEST_SUITE_P(Workers, ResultsPauseResumeStop, testing::Values(Phase::Scan, Phase::Search, Phase::Save), phaseName);
