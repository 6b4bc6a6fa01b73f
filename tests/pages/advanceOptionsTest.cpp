// The advance options page: the finders run on its worker, their finds fill the lists,
// Next hands the same parser with the choice to the results page, and Stop, Back and
// EXIT end the finder before anything goes on.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "app/CKelvaraApp.h"
#include "pages/PageFactory.h"
#include "pages/advanceOptions.h"
#include "results/FakeVolumeParser.h"
#include "results/VolumeScanDlg.h"
#include "support/TestSupport.h"

using namespace kelvara;
using namespace std::chrono_literals;
using Page = kelvara::advanceOptions;

namespace {

// printf-style text with one count; the tests fill it through strprintf and compare it with the
// last message shown.
const char* const kNtfsMessage =
    "Number of MFT-ENTRY found = %d . Please select the choice from combo box and click Next button to proceed.";

// A finder that can be slow: it runs phases that each last until the stop check says so
// (at most a few seconds); like the exFAT heap finder, every phase after the first
// clears the stop flag before it starts.
class FinderFake : public test::FakeVolumeParser {
public:
    using FakeVolumeParser::FakeVolumeParser;

    // Runs on the page's finder worker. It records the number it was asked for and raises started
    // for waitUntil, then waits through each phase; with phases at 0 it returns at once.
    AdvancedCandidates findAdvanced(int maxFileSystems) override {
        askedFor = maxFileSystems;
        started = true;
        for (int phase = 0; phase < phases; ++phase) {
            // A stop from an earlier phase is cleared here, so one request ends only the current
            // phase. The Stop, Back and EXIT tests still need every phase to end within a second.
            if (phase > 0) stopFlag = 0;
            const auto until = std::chrono::steady_clock::now() + 5s;
            while (!stopRequested() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(2ms);
            // Reset after each wait, so the flag is clear when the next phase or the caller looks
            // at it.
            stopFlag = 0;
        }
        // Reports go out through diagnostics after the phases, so the page shows them before its
        // own count message.
        for (const std::string& text : reports) diagnostics.message(text);
        return result;
    }
    // Stores the choice that Next hands over, for the test of what reaches the scan.
    void applyAdvanced(const AdvancedChoice& choice) override { applied = choice; }

    int phases = 0;
    std::vector<std::string> reports;
    // Default finds: two NTFS entries, six cluster sizes and no heap offsets, which gives the
    // count 2 in the NTFS message.
    AdvancedCandidates result{{"MFT_ENTRY:0", "MFT_ENTRY:1"}, {"8", "4", "2", "16", "32", "64"}, {}};
    // Atomic because the test thread reads these while the worker writes them.
    std::atomic<int> askedFor{-1};
    std::atomic<bool> started{false};
    // Not atomic, so it is read only after the results page's worker has been waited for.
    std::optional<AdvancedChoice> applied;
};

// Records an NTFS volume at once, so every page opened has a kind. messages and shell are declared
// before app, so their addresses are ready when app is built from services().
struct Harness {
    Harness() : app(services()) { recordVolume("NTFS"); }

    ui::UiServices services() {
        ui::UiServices s;
        s.messages = &messages;
        s.shell = &shell;
        return s;
    }
    void recordVolume(const std::string& fileSystem, const std::string& size = "64  MB") {
        // A recoveryMode of 2 is what the results page later reports as its scan mode.
        app.settings.selectedVolume = VolumeRecord{fileSystem, "", "1", size, 0};
        app.settings.recoveryMode = 2;
    }
    void openImage(const std::string& path, const std::string& fileSystem) {
        ASSERT_TRUE(app.replaceReader().open(path));
        // The size in whole MiB, with a floor of 1: a 1 MiB image gives "1  MB", and a 512 KiB one
        // gives 0, which is raised to 1.
        recordVolume(fileSystem, std::to_string(std::max<std::uint64_t>(1, app.reader()->byteSize() >> 20)) + "  MB");
    }
    // With an empty maker the page picks its parser itself, as the fixture tests rely on; a new
    // page replaces any earlier one in the harness.
    Page& open(Page::ParserMaker maker = {}) {
        page = std::make_unique<Page>(app, &opener, std::move(maker));
        page->onInitDialog();
        return *page;
    }
    // A page over a FinderFake (set up by setup before the finder starts); the page
    // shares it. The reader is only there to be wired.
    Page& openFake(FinderFake*& fake, const std::string& kind = "ntfs", std::function<void(FinderFake&)> setup = {}) {
        // A reader is opened only when there is none yet, so the page does not stop at the missing
        // reader message.
        if (!app.reader()) {
            EXPECT_TRUE(app.replaceReader().open(test::fixtureImage("fat16_volume")));
        }
        // The maker ignores its string. It builds a FinderFake of the given kind, runs setup on it
        // and stores its address in fake, which the caller's pointer must outlive; the page owns
        // the fake after that.
        return open([&fake, kind, setup](const std::string&) {
            auto p = std::make_unique<FinderFake>(kind);
            if (setup) setup(*p);
            fake = p.get();
            return p;
        });
    }
    // Null while Next has made no page, or when it made one of another type.
    VolumeScanDlg* results() const { return dynamic_cast<VolumeScanDlg*>(page->nextPage()); }

    ui::ScriptedMessages messages;
    ui::RecordingShell shell;
    CKelvaraApp app;
    ui::CDialog opener{kRecoveryModePageId, services()};
    std::unique_ptr<Page> page;
};

// Wall time of f in whole milliseconds, on the steady clock.
template <typename F>
std::chrono::milliseconds timed(F&& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

// Polls for at most about two seconds in 1 ms steps, then fails if the flag is still down.
void waitUntil(const std::atomic<bool>& flag) {
    for (int i = 0; i < 2000 && !flag; ++i) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(flag);
}

// ---------------------------------------------------------------- the lists per kind

struct KindCase {
    const char* fixture;
    const char* fileSystem;  // as the volume lists spell it
    const char* label;       // 1062
    const char* entryPrefix;
    // The expected cluster list, in its order; entries are entryPrefix followed by their index
    // from 0.
    std::vector<std::string> sectorsPerCluster;
    // Set for exFAT only: the heap list and its label replace the sector label.
    bool heap;
    const char* message;  // with the count(s) of the entries (and heap offsets)
    const char* status;
};

class AdvanceOptionsKinds : public testing::TestWithParam<KindCase> {};

TEST_P(AdvanceOptionsKinds, TheFindsFillTheListsWithTheFirstSelectedAndTheMessageCountsThem) {
    const KindCase& c = GetParam();
    Harness h;
    h.openImage(test::fixtureImage(c.fixture), c.fileSystem);
    Page& page = h.open();
    // While the finder runs, neither Next nor Back can be pressed.
    EXPECT_FALSE(page.isEnabled(Page::IDC_NEXT));
    EXPECT_FALSE(page.isEnabled(Page::IDC_BACK));
    page.waitForFinder();
    ASSERT_TRUE(page.finderDone());

    EXPECT_EQ(page.text(Page::IDC_TFS_LABEL), c.label);
    const std::vector<std::string> entries = page.items(Page::IDC_TFS_LIST);
    ASSERT_FALSE(entries.empty());
    for (std::size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(entries[i], c.entryPrefix + std::to_string(i));
    EXPECT_EQ(page.selection(Page::IDC_TFS_LIST), 0);
    EXPECT_EQ(page.items(Page::IDC_SPC_LIST), c.sectorsPerCluster);
    EXPECT_EQ(page.selection(Page::IDC_SPC_LIST), 0);
    EXPECT_TRUE(page.isVisible(Page::IDC_SPC_LIST));
    // The sector list stays visible for every kind; only the label above it swaps with the heap
    // label.
    EXPECT_EQ(page.isVisible(Page::IDC_SPC_LABEL), !c.heap);
    EXPECT_EQ(page.isVisible(Page::IDC_HEAP_LIST), c.heap);
    EXPECT_EQ(page.isVisible(Page::IDC_HEAP_LABEL), c.heap);
    const std::vector<std::string> heap = page.items(Page::IDC_HEAP_LIST);
    if (c.heap) {
        ASSERT_FALSE(heap.empty());
        for (std::size_t i = 0; i < heap.size(); ++i) EXPECT_EQ(heap[i], "HEAP_OFFSET_ENTRY:" + std::to_string(i));
        EXPECT_EQ(page.selection(Page::IDC_HEAP_LIST), 0);
    } else {
        EXPECT_TRUE(heap.empty());
    }

    const std::vector<std::string> shown = h.messages.texts();
    ASSERT_FALSE(shown.empty());
    // Messages with one %d take the entry count and leave the heap count unused; the exFAT message
    // takes both.
    EXPECT_EQ(shown.back(), strprintf(c.message, int(entries.size()), int(heap.size())));
    EXPECT_EQ(page.text(Page::IDC_STATUS), c.status);
    EXPECT_TRUE(page.isEnabled(Page::IDC_NEXT));
    EXPECT_TRUE(page.isEnabled(Page::IDC_BACK));
    // Once the finder is done, its progress bar and its Pause, Resume and Stop buttons are hidden.
    for (int id : {Page::IDC_PROGRESS, Page::IDC_PAUSE, Page::IDC_RESUME, Page::IDC_STOP}) EXPECT_FALSE(page.isVisible(id)) << id;
}

const char* const kFatMessage =
    "Number of FAT-ENTRY found = %d . Please select the choice from combo box and click Next button to proceed.";
const char* const kFat32Message =
    "Number of FAT32-ENTRY found = %d . Please select the choice from combo box and click Next button to proceed.";
const char* const kExFatMessage =
    "Number of FAT64-ENTRY found = %d and Number of HeapOffset-ENTRY found =  %d  . Please select the choice from "
    "( Entry and Heap ) Combobox and click Next button to proceed.";

// Each row pairs a fixture image with the file system name the volume lists use for it; the test
// names are the fixture names.
INSTANTIATE_TEST_SUITE_P(Fixtures, AdvanceOptionsKinds,
                         testing::Values(KindCase{"ntfs_main",
                                                  "NTFS",
                                                  "TFS :",
                                                  "MFT_ENTRY:",
                                                  {"8", "4", "2", "16", "32", "64"},
                                                  false,
                                                  kNtfsMessage,
                                                  "Parsing done.Click next to continue."},
                                         // The boot sector's 4 sectors per cluster comes first.
                                         KindCase{"fat16_volume",
                                                  "FAT16",
                                                  "Total fat16 Entries Found:",
                                                  "FAT_ENTRY:",
                                                  {"4", "4", "8", "16", "2", "32", "64", "128"},
                                                  false,
                                                  kFatMessage,
                                                  "Parsing done.Click Next to continue."},
                                         // One sector per cluster (odd) is not offered first.
                                         KindCase{"fat32_tree",
                                                  "FAT32",
                                                  "TFS :",
                                                  "FAT32_ENTRY:",
                                                  {"2", "4", "16", "32", "64", "8"},
                                                  false,
                                                  kFat32Message,
                                                  "Parsing done.Click Next to continue."},
                                         // exFAT offers cluster shifts, the boot sector's (3 for 4 KiB) first; its heap
                                         // offsets go to their own list only.
                                         KindCase{"exfat_c4k",
                                                  "FAT64",
                                                  "Total fat64 Entries Found:",
                                                  "FAT64_ENTRY:",
                                                  {"3", "8", "9", "10", "11"},
                                                  true,
                                                  kExFatMessage,
                                                  "Parsing done.Click Next to continue."}),
                         [](const testing::TestParamInfo<KindCase>& info) { return std::string(info.param.fixture); });

// ---------------------------------------------------------------- what the finders are asked

TEST(AdvanceOptions, MaxFileSystemsBelowOneAsksTheFindersForThree) {
    // Zero and negative counts ask the finder for 3, while 1 and 7 are passed on as given.
    for (const auto& [given, asked] : std::vector<std::pair<int, int>>{{0, 3}, {-4, 3}, {1, 1}, {7, 7}}) {
        Harness h;
        h.app.settings.maxFileSystems = given;
        FinderFake* fake = nullptr;
        Page& page = h.openFake(fake);
        page.waitForFinder();
        ASSERT_NE(fake, nullptr);
        EXPECT_EQ(fake->askedFor, asked) << given;
    }
}

TEST(AdvanceOptions, WhatTheFinderReportedIsShownBeforeThePagesMessage) {
    Harness h;
    FinderFake* fake = nullptr;
    Page& page = h.openFake(fake, "ntfs", [](FinderFake& f) { f.reports = {"cant read file", "second report"}; });
    page.waitForFinder();
    // The finder's two reports come first, then the count message with the fake's two entries.
    EXPECT_EQ(h.messages.texts(), (std::vector<std::string>{"cant read file", "second report", strprintf(kNtfsMessage, 2)}));
}

// ---------------------------------------------------------------- nothing to hand on

TEST(AdvanceOptions, WithoutAReaderOrAFinderNothingStartsAndOnlyBackLeads) {
    struct Case {
        const char* name;
        const char* fileSystem;
        bool reader;
        std::vector<std::string> messages;
    };
    // Without a reader the page asks for a restart; for extX and an unknown kind it says nothing.
    // In all three cases no parser is made, Next hands nothing on, and Back ends the page and
    // shows the opener again.
    for (const Case& c :
         {Case{"no reader", "NTFS", false, {"Please Restart the program to re begin necessary initialization..."}},
          Case{"ext has no finders", "extX", true, {}}, Case{"unknown kind", "unknown", true, {}}}) {
        Harness h;
        if (c.reader) {
            ASSERT_TRUE(h.app.replaceReader().open(test::fixtureImage("fat16_volume")));
        }
        h.recordVolume(c.fileSystem);
        Page& page = h.open();
        EXPECT_EQ(page.currentParser(), nullptr) << c.name;
        EXPECT_FALSE(page.finderRunning()) << c.name;
        EXPECT_EQ(h.messages.texts(), c.messages) << c.name;
        EXPECT_TRUE(page.isEnabled(Page::IDC_BACK)) << c.name;
        page.onNext();
        EXPECT_EQ(page.nextPage(), nullptr) << c.name;
        page.onBack();
        EXPECT_TRUE(page.isDestroyed()) << c.name;
        EXPECT_TRUE(h.opener.isShown()) << c.name;
    }
}

TEST(AdvanceOptions, WithoutACandidateNextDoesNothingAndFat32SaysSo) {
    Harness h;
    h.recordVolume("FAT32");
    FinderFake* fake = nullptr;
    // No entries are found, only two cluster sizes.
    Page& page = h.openFake(fake, "fat32", [](FinderFake& f) { f.result = {{}, {"2", "4"}, {}}; });
    page.waitForFinder();
    EXPECT_TRUE(page.items(Page::IDC_TFS_LIST).empty());
    // An empty list has no selection, so selection() reports -1.
    EXPECT_EQ(page.selection(Page::IDC_TFS_LIST), -1);
    // The FAT32 page shows this text in place of its count message.
    EXPECT_EQ(h.messages.texts(), std::vector<std::string>{"NO FAT  FAT32-ENTRY found .."});
    page.onNext();
    EXPECT_EQ(page.nextPage(), nullptr);
    EXPECT_TRUE(page.isShown());
}

// An exFAT volume with a FAT but neither a boot sector nor a fully allocated bitmap
// start: the heap finder finds nothing.
TEST(AdvanceOptions, ExFatWithoutAHeapOffsetRefusesNextAndSaysWhy) {
    test::ScratchDir dir;
    // One MiB of zeros with two 32-bit values written at 4096 and 4100; the finder makes one FAT64
    // entry from it and no heap offset.
    std::vector<std::uint8_t> image(1 << 20, 0);
    test::put32(image, 4096, 0xFFFFFFF8u);
    test::put32(image, 4100, 0xFFFFFFFFu);
    const std::string path = dir.file("noheap.img");
    test::writeFileBytes(path, image);

    Harness h;
    h.openImage(path, "FAT64");
    Page& page = h.open();
    page.waitForFinder();
    EXPECT_EQ(page.items(Page::IDC_TFS_LIST), std::vector<std::string>{"FAT64_ENTRY:0"});
    EXPECT_TRUE(page.items(Page::IDC_HEAP_LIST).empty());
    // The count message still shows, with 1 entry and 0 heap offsets.
    EXPECT_EQ(h.messages.texts().back(), strprintf(kExFatMessage, 1, 0));
    h.messages.clear();

    // Next is refused with a reason, and the page stays shown.
    page.onNext();
    EXPECT_EQ(page.nextPage(), nullptr);
    EXPECT_TRUE(page.isShown());
    EXPECT_EQ(h.messages.texts(),
              std::vector<std::string>{"No heap offset was found: the exFAT scan cannot run. Go back and try Standard Scan."});
}

TEST(AdvanceOptions, AMountedVolumeIsReopenedOnItsPathAndAFailedOpenSearchesNothing) {
    Harness h;
    ASSERT_TRUE(h.app.replaceReader().open(test::fixtureImage("fat16_volume")));
    // With isVolume set, the page opens the VOLUME path itself, so the NTFS image is searched
    // although the reader holds a FAT16 one.
    h.app.settings.isVolume = true;
    h.recordVolume("NTFS");
    h.app.settings.selectedVolume.VOLUME = test::fixtureImage("ntfs_main");
    Page& page = h.open();
    page.waitForFinder();
    EXPECT_FALSE(page.items(Page::IDC_TFS_LIST).empty());

    Harness g;
    ASSERT_TRUE(g.app.replaceReader().open(test::fixtureImage("ntfs_main")));
    g.app.settings.isVolume = true;
    g.recordVolume("NTFS");
    // A path that cannot be opened leaves no parser and no finder, and only Back is enabled.
    g.app.settings.selectedVolume.VOLUME = "/nonexistent/kelvara-volume";
    Page& failed = g.open();
    EXPECT_EQ(failed.currentParser(), nullptr);
    EXPECT_FALSE(failed.finderRunning());
    EXPECT_EQ(g.messages.texts(), std::vector<std::string>{"invalid handle ..."});
    EXPECT_TRUE(failed.isEnabled(Page::IDC_BACK));
    EXPECT_FALSE(failed.isEnabled(Page::IDC_NEXT));
}

// ---------------------------------------------------------------- Next, Back and Next again

// What the results page shows below "ROOT" once its scan has ended.
std::vector<std::string> topLevelAfterScan(VolumeScanDlg& results) {
    // Waits for the scan to end first, then walks the root's children until kNoItem.
    results.waitForWorker();
    std::vector<std::string> names;
    CXHtmlTree& tree = results.tree();
    for (TreeItem c = tree.getChildItem(tree.getRootItem()); c != kNoItem; c = tree.getNextSiblingItem(c))
        names.push_back(tree.getItemText(c));
    return names;
}

struct HandOverCase {
    const char* fixture;
    const char* fileSystem;
    const char* expectedTop;  // a top-level name the advanced scan finds
};

class AdvanceOptionsHandOver : public testing::TestWithParam<HandOverCase> {};

TEST_P(AdvanceOptionsHandOver, NextScansWithTheSameParserAndBackThenNextScansAgain) {
    const HandOverCase& c = GetParam();
    Harness h;
    h.openImage(test::fixtureImage(c.fixture), c.fileSystem);
    Page& page = h.open();
    page.waitForFinder();
    const std::vector<std::string> entries = page.items(Page::IDC_TFS_LIST);
    const std::vector<std::string> clusters = page.items(Page::IDC_SPC_LIST);
    const std::vector<std::string> heap = page.items(Page::IDC_HEAP_LIST);

    // Next hides the page and makes a results page owned by it, with scan mode 2 and the page's
    // own parser rather than a new one.
    page.onNext();
    VolumeScanDlg* first = h.results();
    ASSERT_NE(first, nullptr);
    EXPECT_FALSE(page.isShown());
    EXPECT_EQ(first->owner(), &page);
    EXPECT_EQ(first->scanMode(), 2);
    EXPECT_EQ(first->currentParser(), page.currentParser());
    EXPECT_EQ(first->items(IDC_TFS_LIST), entries);
    EXPECT_EQ(first->items(IDC_SPC_LIST), clusters);
    const std::vector<std::string> top = topLevelAfterScan(*first);
    EXPECT_NE(std::find(top.begin(), top.end(), c.expectedTop), top.end()) << testing::PrintToString(top);

    // Back on the results page shows this page again, with its lists and first selection as they
    // were.
    first->onBack();
    EXPECT_TRUE(page.isShown());
    EXPECT_EQ(page.items(Page::IDC_TFS_LIST), entries);
    EXPECT_EQ(page.items(Page::IDC_SPC_LIST), clusters);
    EXPECT_EQ(page.items(Page::IDC_HEAP_LIST), heap);
    EXPECT_EQ(page.selection(Page::IDC_TFS_LIST), 0);

    // A second Next makes a new results page over the same parser, and its scan finds the same
    // top-level names.
    page.onNext();
    VolumeScanDlg* second = h.results();
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_EQ(second->currentParser(), page.currentParser());
    EXPECT_EQ(topLevelAfterScan(*second), top);
}

// One NTFS, one FAT16 and one exFAT image, each with a folder its scan must find.
INSTANTIATE_TEST_SUITE_P(Fixtures, AdvanceOptionsHandOver,
                         testing::Values(HandOverCase{"ntfs_main", "NTFS", "Docs"}, HandOverCase{"fat16_volume", "FAT16", "Docs"},
                                         HandOverCase{"exfat_c4k", "FAT64", "BigDir"}),
                         [](const testing::TestParamInfo<HandOverCase>& info) { return std::string(info.param.fixture); });

TEST(AdvanceOptions, TheChosenEntriesAndSettingsReachTheScan) {
    Harness h;
    h.recordVolume("FAT16");
    h.app.settings.driveFormatted = true;
    h.app.settings.maxFileSystems = 5;
    FinderFake* fake = nullptr;
    Page& page = h.openFake(fake, "fat16", [](FinderFake& f) {
        f.result = {{"FAT_ENTRY:0", "FAT_ENTRY:1", "FAT_ENTRY:2"}, {"4", "4", "8", "16"}, {}};
    });
    page.waitForFinder();
    ASSERT_NE(fake, nullptr);
    // Index 2 picks the third entry, and index 3 of {"4","4","8","16"} picks 16.
    page.onCandidateChanged(2);
    page.onSectorsPerClusterChanged(3);
    page.onNext();
    VolumeScanDlg* results = h.results();
    ASSERT_NE(results, nullptr);
    // applied is written on the results page's worker, so it is read only after that worker ends.
    results->waitForWorker();
    ASSERT_TRUE(fake->applied.has_value());
    EXPECT_EQ(fake->applied->entry, 2);
    EXPECT_EQ(fake->applied->sectorsPerCluster, std::optional<std::int64_t>(16));
    EXPECT_TRUE(fake->applied->driveFormatted);
    EXPECT_EQ(fake->applied->maxFileSystems, 5);
    // A scannedMode of 2 is the recoveryMode that recordVolume set.
    EXPECT_EQ(fake->scannedMode, 2);
}

// ---------------------------------------------------------------- Stop, Pause, Back, EXIT

TEST(AdvanceOptions, StopEndsTheFinderAndNextWaitsForItsEnd) {
    // Runs once stopping straight away and once pausing first.
    for (const bool pausedFirst : {false, true}) {
        Harness h;
        FinderFake* fake = nullptr;
        // Two phases, and the fake clears the flag before the second, so the finder ending within
        // a second shows that Stop reaches that phase too.
        Page& page = h.openFake(fake, "ntfs", [](FinderFake& f) { f.phases = 2; });
        ASSERT_NE(fake, nullptr);
        waitUntil(fake->started);
        if (pausedFirst) {
            page.onPause();
            EXPECT_EQ(page.text(Page::IDC_STATUS), "Pause button pressed");
        }
        page.onStop();
        EXPECT_EQ(page.text(Page::IDC_STATUS), "stop button pressed");
        EXPECT_TRUE(page.isEnabled(Page::IDC_BACK));
        // Until the finder's end has been shown, Next neither is enabled nor hands anything on.
        EXPECT_FALSE(page.isEnabled(Page::IDC_NEXT));
        page.onNext();
        EXPECT_EQ(page.nextPage(), nullptr);

        // Once waitForFinder has shown the finder's end, Next is enabled and the lists hold the
        // fake's entries.
        EXPECT_LT(timed([&] { page.waitForFinder(); }), 1000ms) << pausedFirst;
        EXPECT_TRUE(page.isEnabled(Page::IDC_NEXT));
        EXPECT_EQ(page.items(Page::IDC_TFS_LIST), fake->result.entries);
        page.onNext();
        EXPECT_NE(h.results(), nullptr);
    }
}

TEST(AdvanceOptions, BackAndExitDuringTheFinderJoinItWithinASecondAndShowNothing) {
    // Runs once with Back and once with EXIT.
    for (const bool exit : {false, true}) {
        Harness h;
        FinderFake* fake = nullptr;
        h.recordVolume("FAT64");
        // Three phases, each clearing the stop flag, so ending within a second shows the page
        // stops all of them.
        Page& page = h.openFake(fake, "fat64", [](FinderFake& f) { f.phases = 3; });
        ASSERT_NE(fake, nullptr);
        waitUntil(fake->started);
        // The opener is hidden first, so Back showing it again can be seen.
        h.opener.showWindow(false);
        const auto took = timed([&] {
            if (exit)
                page.onExit();
            else
                page.onBack();
        });
        EXPECT_LT(took, 1000ms) << exit;
        EXPECT_FALSE(page.finderRunning());
        EXPECT_TRUE(page.isDestroyed());
        // runPosted() reports 0 and no message appears after the finder is ended.
        EXPECT_EQ(page.runPosted(), 0u);
        EXPECT_TRUE(h.messages.texts().empty());
        if (exit) {
            EXPECT_TRUE(page.exitRequested());
            // EXIT also asks the program to close, which Back does not.
            EXPECT_EQ(page.text(Page::IDC_STATUS), "All thread Stopped");
        } else {
            EXPECT_TRUE(h.opener.isShown());
        }
    }
}

TEST(AdvanceOptions, PauseHoldsTheFinderUntilResume) {
    Harness h;
    FinderFake* fake = nullptr;
    Page& page = h.openFake(fake, "ntfs", [](FinderFake& f) { f.phases = 1; });
    waitUntil(fake->started);
    page.onPause();
    std::this_thread::sleep_for(50ms);
    fake->stopFlag = 1;  // seen only once the finder may go on
    std::this_thread::sleep_for(50ms);
    // 50 ms after the flag was raised the finder still runs, so Pause is holding it.
    EXPECT_TRUE(page.finderRunning());
    page.onResume();
    EXPECT_EQ(page.text(Page::IDC_STATUS), "Resume button pressed");
    // After Resume the finder sees the flag, its one phase ends, and the page reports it done.
    page.waitForFinder();
    EXPECT_TRUE(page.finderDone());
}

// ---------------------------------------------------------------- the page itself

TEST(AdvanceOptions, ControlsAndKeys) {
    Harness h;
    FinderFake* fake = nullptr;
    Page& page = h.openFake(fake);
    EXPECT_EQ(page.templateId(), kAdvanceOptionsPageId);
    EXPECT_EQ(page.windowTitle(), kApplicationTitle);
    for (const auto& [id, text] : std::vector<std::pair<int, std::string>>{{Page::IDC_TFS_LABEL, "TFS :"},
                                                                           {Page::IDC_SPC_LABEL, "Sector Per Cluster :"},
                                                                           {Page::IDC_HEAP_LABEL, "Heap Offset :"},
                                                                           {Page::IDC_ADVANCED_GROUP, "Advanced Input:"},
                                                                           {Page::IDC_PAUSE, "Pause"},
                                                                           {Page::IDC_RESUME, "Resume"},
                                                                           {Page::IDC_STOP, "Stop"},
                                                                           {Page::IDC_BACK, "Back"},
                                                                           {Page::IDC_NEXT, "Next"},
                                                                           {Page::IDC_HELP, "Help"}})
        EXPECT_EQ(page.text(id), text) << id;
    EXPECT_EQ(page.toolTip(Page::IDC_NEXT), "Next");
    // Status text shown for the ntfs kind while the finder has not yet ended.
    EXPECT_EQ(page.text(Page::IDC_STATUS), "ntfs partition selected....");
    // Enter and Escape never close or advance the page.
    EXPECT_TRUE(Page::preTranslateKey(ui::kKeyEnter));
    EXPECT_TRUE(Page::preTranslateKey(ui::kKeyEscape));
    EXPECT_FALSE(Page::preTranslateKey('A'));
    // Joins the finder before the harness and the page are torn down.
    page.waitForFinder();
}

TEST(AdvanceOptions, ThePageFactoryMakesIt) {
    Harness h;
    std::unique_ptr<ui::CDialog> made = makePage(kAdvanceOptionsPageId, h.app, &h.opener);
    ASSERT_NE(dynamic_cast<Page*>(made.get()), nullptr);
    // A page made by the factory gets the opener as its owner.
    EXPECT_EQ(made->owner(), &h.opener);
}

}  // namespace
