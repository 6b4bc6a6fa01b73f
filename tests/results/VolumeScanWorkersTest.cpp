// The results page's workers: Save on the worker with Pause, Resume and Stop, the
// closing box, leaving the page while a worker runs, Stop while paused, red deleted
// entries however a folder was opened, the preview of a list row and the sorted list.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "common/Text.h"
#include "device/FileReadSeek.h"
#include "fs/FatTestSupport.h"
#include "results/ResultsPageHarness.h"
#include "support/BoundedRun.h"

using namespace kelvara;
using namespace kelvara::test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Waits until f() holds, at most bound; false when it never did.
template <typename F>
bool eventually(F f, std::chrono::milliseconds bound = 10s) {
    const auto end = Clock::now() + bound;
    while (!f()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

template <typename F>
std::chrono::milliseconds timeOf(F f) {
    const auto start = Clock::now();
    f();
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

// Leaving the page, or a Stop, must end any worker within this.
std::chrono::milliseconds endBound() { return 1000ms * buildSlowdown(); }

// The sample volume with a folder "Many" of n one-byte files.
std::unique_ptr<FakeVolumeParser> withMany(int n) {
    auto v = sampleVolume();
    const EntryRef many = v->dir("Many", v->root);
    for (int i = 0; i < n; ++i) v->file(strprintf("f%04d.txt", i), many, "x");
    return v;
}

void expectWorkerControls(VolumeScanDlg& page, bool shown) {
    for (int id : {IDC_PROGRESS, IDC_PAUSE, IDC_RESUME, IDC_STOP}) EXPECT_EQ(page.isVisible(id), shown) << id;
}

void expectTreeUsable(VolumeScanDlg& page, bool usable) {
    EXPECT_EQ(page.isEnabled(IDC_TREE), usable);
    EXPECT_EQ(page.isEnabled(IDC_SEARCH), usable);
    EXPECT_EQ(page.isEnabled(IDC_SAVE), usable);
    EXPECT_EQ(page.control(IDC_TREE).textColor == ui::kNoColor, usable);
}

}  // namespace

// --- Save on the worker ----------------------------------------------------------------

TEST(VolumeScanWorkers, SaveWritesOnTheWorkerAndPauseResumeStopHoldIt) {
    PageHarness h(withMany(200));
    h.scan();
    h.fake->onExtract = [](FakeVolumeParser&) { std::this_thread::sleep_for(3ms); };
    ScratchDir out;
    h.startSave(h.child(h.root(), "Many"), out.path());

    // onSave has returned with the walk under way.
    EXPECT_TRUE(h.page->saveRunning());
    EXPECT_EQ(h.page->lastSave().found, 200u);
    EXPECT_TRUE(h.page->lastSave().ran);
    expectWorkerControls(*h.page, true);
    expectTreeUsable(*h.page, false);
    EXPECT_EQ(h.page->control(IDC_PROGRESS).rangeHigh, 200);
    ASSERT_TRUE(eventually([&] { return h.fake->extractCalls >= 3; }));

    h.page->onPause();
    EXPECT_EQ(h.page->text(IDC_STATUS), "Pause button pressed");
    std::this_thread::sleep_for(20ms);  // the file being written is finished
    const int held = h.fake->extractCalls;
    std::this_thread::sleep_for(80ms);
    EXPECT_EQ(h.fake->extractCalls, held);
    h.page->onResume();
    ASSERT_TRUE(eventually([&] { return h.fake->extractCalls > held; }));

    h.page->onStop();
    h.page->waitForWorker();
    const int written = h.fake->extractCalls;
    EXPECT_LT(written, 200);
    const SaveOutcome& s = h.page->lastSave();
    EXPECT_TRUE(s.stopped);
    EXPECT_EQ(s.written, static_cast<std::uint64_t>(written));
    const std::string stopped = strprintf("work stopped. %d files written, 0 failed", written);
    EXPECT_EQ(h.messages.texts().back(), stopped);
    EXPECT_EQ(h.page->text(IDC_STATUS), stopped);
    EXPECT_EQ(namesIn(out.path()).size(), static_cast<std::size_t>(written));
    EXPECT_FALSE(h.page->saveRunning());
    EXPECT_FALSE(h.page->stopRequested());
    expectWorkerControls(*h.page, false);
    expectTreeUsable(*h.page, true);

    // The next Save runs to its end.
    h.fake->onExtract = nullptr;
    ScratchDir again;
    h.save(h.child(h.root(), "Many"), again.path());
    EXPECT_EQ(h.page->lastSave().written, 200u);
    EXPECT_FALSE(h.page->lastSave().stopped);
    EXPECT_EQ(h.messages.texts().back(), "work done");
    EXPECT_EQ(h.page->control(IDC_PROGRESS).position, 200);
}

TEST(VolumeScanWorkers, TheClosingBoxSaysWorkDoneOnlyWhenEveryFileWasWritten) {
    struct Case {
        const char* what;
        std::set<std::string> unreadable;
        bool badClus;
        std::string box;
        std::string status;
    };
    const Case cases[] = {
        {"every file", {}, false, "work done", "work done. 5 files written, 0 failed"},
        {"$BadClus is skipped, not failed", {}, true, "work done", "work done. 5 files written, 0 failed"},
        {"one failure", {"c.txt"}, false, "work done. 4 files written, 1 failed", "work done. 4 files written, 1 failed"},
        {"two failures",
         {"a.txt", "e.txt"},
         false,
         "work done. 3 files written, 2 failed",
         "work done. 3 files written, 2 failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto v = sampleVolume();
        v->unreadable = c.unreadable;
        if (c.badClus) v->file("$BadClus", 2, "bad");
        PageHarness h(std::move(v));
        h.scan();
        ScratchDir out;
        h.save(h.child(h.root(), "Docs"), out.path());
        EXPECT_EQ(h.messages.texts().back(), c.box);
        EXPECT_EQ(h.page->text(IDC_STATUS), c.status);
        EXPECT_EQ(h.page->lastSave().failures.size(), c.unreadable.size());
    }
}

// Extraction reports reach the UI thread in order, before the closing box; the worker
// itself shows nothing (the harness fails any box shown off the UI thread).
TEST(VolumeScanWorkers, SaveReportsAreShownByTheUiThreadInOrder) {
    PageHarness h(sampleVolume());
    h.scan();
    h.fake->onExtract = [](FakeVolumeParser& p) { p.diagnostics.message("report " + std::to_string(p.extractCalls)); };
    std::atomic<int> posted{0};
    h.page->setPostListener([&] { ++posted; });
    ScratchDir out;
    const std::size_t before = h.messages.shown().size();
    h.startSave(h.child(h.root(), "Docs"), out.path());
    ASSERT_TRUE(eventually([&] { return posted >= 6; }));  // five reports and the end
    EXPECT_EQ(h.messages.shown().size(), before + 1);      // only the question so far
    h.page->waitForWorker();
    const auto texts = h.messages.texts();
    const std::vector<std::string> tail(texts.end() - 6, texts.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"report 1", "report 2", "report 3", "report 4", "report 5", "work done"}));
}

// --- Leaving the page and stopping a paused worker ---------------------------------------

namespace {

enum class Phase { Scan, Search, Save };

const char* phaseName(Phase p) { return p == Phase::Scan ? "scan" : p == Phase::Search ? "search" : "save"; }

// A page whose worker is busy in the given phase and would stay busy for many seconds.
std::unique_ptr<PageHarness> busyPage(Phase phase, ScratchDir& out) {
    auto v = withMany(3000);
    if (phase == Phase::Scan) {
        v->duringScan = [](FakeVolumeParser& p) {
            while (!p.stopRequested()) std::this_thread::sleep_for(1ms);
        };
    }
    auto h = std::make_unique<PageHarness>(std::move(v));
    if (phase == Phase::Scan) {
        h->page->onInitDialog();
        EXPECT_TRUE(eventually([&] { return h->page->scanRunning(); }));
        return h;
    }
    h->scan();
    if (phase == Phase::Search) {
        h->fake->nameDelayUs = 2000;  // the walk reads every name; the count before it does not
        h->page->setText(IDC_SEARCH_EDIT, "f0");
        h->page->onSearch();
        EXPECT_TRUE(eventually([&] { return h->page->text(IDC_STATUS).rfind("searched file", 0) == 0; }));
    } else {
        h->fake->onExtract = [](FakeVolumeParser&) { std::this_thread::sleep_for(2ms); };
        h->startSave(h->child(h->root(), "Many"), out.path());
        EXPECT_TRUE(eventually([&] { return h->fake->extractCalls >= 2; }));
    }
    return h;
}

}  // namespace

TEST(VolumeScanWorkers, LeavingThePageDuringAnyWorkerEndsItAtOnce) {
    enum class Close { Exit, Back, Destroy };
    for (Phase phase : {Phase::Scan, Phase::Search, Phase::Save}) {
        for (Close close : {Close::Exit, Close::Back, Close::Destroy}) {
            for (bool paused : {false, true}) {
                SCOPED_TRACE(std::string(phaseName(phase)) + " close " + std::to_string(static_cast<int>(close)) +
                             (paused ? " paused" : ""));
                ScratchDir out;
                auto h = busyPage(phase, out);
                if (paused) {
                    h->page->onPause();
                    std::this_thread::sleep_for(10ms);
                }
                if (close == Close::Back && phase == Phase::Scan) {
                    EXPECT_FALSE(h->page->isEnabled(IDC_BACK));  // a scan is left by EXIT only
                    h->page->onExit();
                    continue;
                }
                const auto took = timeOf([&] {
                    if (close == Close::Exit)
                        h->page->onExit();
                    else if (close == Close::Back)
                        h->page->onBack();
                    else
                        h->page.reset();
                });
                EXPECT_LT(took, endBound());
                if (close != Close::Destroy) {
                    EXPECT_TRUE(h->page->isDestroyed());
                    EXPECT_EQ(h->page->exitRequested(), close == Close::Exit);
                    EXPECT_FALSE(h->page->saveRunning());
                    EXPECT_FALSE(h->page->searchRunning());
                }
            }
        }
    }
}

// Stop on a paused worker lets it run on to notice the Stop: it ends without Resume (the
// test runs what the worker posts, never joining it, since joining resumes).
TEST(VolumeScanWorkers, StopWhilePausedEndsTheWorkerWithoutResume) {
    for (Phase phase : {Phase::Scan, Phase::Search, Phase::Save}) {
        SCOPED_TRACE(phaseName(phase));
        ScratchDir out;
        auto h = busyPage(phase, out);
        h->page->onPause();
        std::this_thread::sleep_for(20ms);
        EXPECT_TRUE(h->page->workerPaused());
        h->page->onStop();
        EXPECT_FALSE(h->page->workerPaused());
        auto running = [&] {
            return phase == Phase::Scan     ? h->page->scanRunning()
                   : phase == Phase::Search ? h->page->searchRunning()
                                            : h->page->saveRunning();
        };
        const auto took = timeOf([&] {
            eventually(
                [&] {
                    h->page->runPosted();
                    return !running();
                },
                endBound());
        });
        EXPECT_FALSE(running());
        EXPECT_LT(took, endBound());
        const auto texts = h->messages.texts();
        ASSERT_FALSE(texts.empty());
        const std::string last = texts.back();
        if (phase == Phase::Scan) {
            EXPECT_EQ(last, kDone);
        } else if (phase == Phase::Search) {
            EXPECT_EQ(last, "Searching Finished");
        } else {
            EXPECT_EQ(last.rfind("work stopped. ", 0), 0u) << last;
        }
        h->page->waitForWorker();
    }
}

// --- The tree ------------------------------------------------------------------------

TEST(VolumeScanWorkers, DeletedEntriesAreRedHoweverTheirFolderWasOpened) {
    for (const char* how : {"expand", "label click", "double click"}) {
        SCOPED_TRACE(how);
        PageHarness h(sampleVolume());
        h.scan();
        const TreeItem docs = h.child(h.root(), "Docs");
        if (std::string(how) == "expand") {
            h.tree().expand(docs, ExpandCode::Expand);
        } else if (std::string(how) == "label click") {
            h.tree().clickLabel(docs);
        } else {
            h.tree().selectItem(docs);
            h.page->onTreeDoubleClick();
        }
        EXPECT_EQ(h.tree().getItemColor(h.child(docs, "b.txt")), kRed);
        EXPECT_EQ(h.tree().getItemColor(h.child(docs, "a.txt")), kDefaultColor);
        EXPECT_EQ(h.tree().getItemColor(h.child(h.root(), "gone.txt")), kRed);
    }
}

TEST(VolumeScanWorkers, APageWithNothingToRunCanBeLeft) {
    PageHarness h(std::make_unique<FakeVolumeParser>("fat32"), "fat32", 3);
    h.scan();
    EXPECT_FALSE(h.page->workerStarted());
    ASSERT_TRUE(h.page->isEnabled(IDC_BACK));
    h.page->onBack();
    EXPECT_TRUE(h.page->isDestroyed());
}

// --- Preview --------------------------------------------------------------------------

namespace {

std::string pngBytes(std::size_t size) {
    std::string b = "\x89PNG\r\n\x1A\n";
    b.resize(size, '\x7F');
    return b;
}

// Records every text IDC_PREVIEW is given.
struct PreviewLog {
    explicit PreviewLog(VolumeScanDlg& page) : page_(page) {
        page.setChangeListener([this](int id) {
            if (id != IDC_PREVIEW) return;
            std::lock_guard<std::mutex> lock(mutex);
            texts.push_back(page_.text(IDC_PREVIEW));
        });
    }
    std::vector<std::string> taken() {
        std::lock_guard<std::mutex> lock(mutex);
        return std::exchange(texts, {});
    }
    VolumeScanDlg& page_;
    std::mutex mutex;
    std::vector<std::string> texts;
};

}  // namespace

TEST(VolumeScanWorkers, PreviewShowsPicturesTextOrHexAsTheBytesSay) {
    auto v = sampleVolume();
    const EntryRef shelf = v->dir("Shelf", v->root);
    const std::string utf16 = std::string(
        "\xFF\xFE"
        "h\0i\0",
        6);
    const std::string binary(
        "\x00\x01\x02\x03"
        "abc",
        7);
    const std::string longText(100000, 'z');
    struct Case {
        const char* name;
        std::string content;
        bool deleted;
        Preview::Kind kind;
        std::size_t keptBytes;
        bool truncated;
        std::string text;  // for text and hex: the start of Preview::text
    };
    const std::vector<Case> cases = {
        {"small.png", pngBytes(300), false, Preview::Kind::Image, 300, false, ""},
        {"large.png", pngBytes(200000), false, Preview::Kind::Image, 200000, false, ""},  // whole, past 64 KiB
        {"notes.txt", "caf\xC3\xA9 notes", false, Preview::Kind::Text, 11, false, "caf\xC3\xA9 notes"},
        {"wide.txt", utf16, false, Preview::Kind::Text, 6, false, "hi"},
        {"long.txt", longText, false, Preview::Kind::Text, kPreviewTextLimit, true, "zzz"},
        {"blob.bin", binary, false, Preview::Kind::Hex, 7, false, "00000000  00 01 02 03 61 62 63"},
        {"lost.txt", "what Save writes", true, Preview::Kind::Text, 16, false, "what Save writes"},
    };
    for (const Case& c : cases) v->file(c.name, shelf, c.content, c.deleted);
    PageHarness h(std::move(v));
    h.scan();
    PreviewLog log(*h.page);
    h.tree().clickLabel(h.child(h.root(), "Shelf"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        h.page->requestPreview(h.row(c.name));
        h.page->waitForPreview();
        const Preview& p = h.page->preview();
        EXPECT_EQ(p.name, c.name);
        EXPECT_EQ(p.row, h.row(c.name));
        EXPECT_EQ(h.fake->name(p.entry), c.name);
        EXPECT_EQ(p.kind, c.kind);
        EXPECT_EQ(p.size, c.content.size());
        EXPECT_EQ(p.bytes.size(), c.keptBytes);
        EXPECT_EQ(p.truncated, c.truncated);
        EXPECT_EQ(std::string(p.bytes.begin(), p.bytes.end()), c.content.substr(0, c.keptBytes));
        EXPECT_EQ(p.text.substr(0, c.text.size()), c.text);
        EXPECT_EQ(log.taken(), std::vector<std::string>{c.name});
    }
    EXPECT_EQ(h.page->preview().format, "");  // the last was text

    // Search rows carry records rather than tree items: the preview finds the file.
    h.search("wide");
    h.page->requestPreview(0);
    h.page->waitForPreview();
    EXPECT_EQ(h.page->preview().name, "wide.txt");
    EXPECT_EQ(h.page->preview().text, "hi");

    // No row clears it, and so does a new fill of the list.
    h.page->requestPreview(-1);
    EXPECT_EQ(h.page->preview().kind, Preview::Kind::None);
    EXPECT_EQ(h.page->text(IDC_PREVIEW), "");
    h.page->requestPreview(0);
    h.page->waitForPreview();
    ASSERT_EQ(h.page->preview().kind, Preview::Kind::Text);
    h.tree().clickLabel(h.child(h.root(), "Docs"));
    EXPECT_EQ(h.page->preview().kind, Preview::Kind::None);
    EXPECT_EQ(h.page->text(IDC_PREVIEW), "");
}

TEST(VolumeScanWorkers, ANewerPreviewRequestDropsTheOlder) {
    auto v = sampleVolume();
    std::atomic<bool> started{false}, release{false};
    v->onRead = [&](FakeVolumeParser& p, EntryRef ref) {
        if (p.name(ref) != "a.txt") return;
        started = true;
        eventually([&] { return release.load(); });
    };
    PageHarness h(std::move(v));
    h.scan();
    h.tree().clickLabel(h.child(h.root(), "Docs"));
    PreviewLog log(*h.page);

    // The older read is under way when the newer request comes: its bytes are dropped.
    h.page->requestPreview(h.row("a.txt"));
    ASSERT_TRUE(eventually([&] { return started.load(); }));
    h.page->requestPreview(h.row("c.txt"));
    release = true;
    h.page->waitForPreview();
    EXPECT_EQ(h.page->preview().name, "c.txt");
    EXPECT_EQ(log.taken(), std::vector<std::string>{"c.txt"});

    // The older result is ready but not shown yet when the newer request comes.
    h.fake->onRead = nullptr;
    std::atomic<int> posted{0};
    h.page->setPostListener([&] { ++posted; });
    h.page->requestPreview(h.row("a.txt"));
    ASSERT_TRUE(eventually([&] { return posted == 1; }));
    h.page->requestPreview(h.row("b.txt"));
    h.page->waitForPreview();
    EXPECT_EQ(h.page->preview().name, "b.txt");
    EXPECT_EQ(h.page->preview().text, "bravo");
    EXPECT_EQ(log.taken(), std::vector<std::string>{"b.txt"});
}

// A long preview read never holds up the UI thread: it gives the parser up to a UI
// handler and reads again afterwards.
TEST(VolumeScanWorkers, APreviewReadGivesWayToTheUiThread) {
    auto v = sampleVolume();
    const EntryRef docs = 2;
    v->file("slow.txt", docs, std::string(kPreviewTextLimit, 's'));
    PageHarness h(std::move(v));
    h.scan();
    h.tree().clickLabel(h.child(h.root(), "Docs"));
    h.fake->readPiece = 1024;
    h.fake->readPieceDelayMs = 20;  // 64 pieces: more than a second
    h.page->requestPreview(h.row("slow.txt"));
    ASSERT_TRUE(eventually([&] { return h.fake->readCalls >= 1; }));
    std::this_thread::sleep_for(50ms);
    const auto took = timeOf([&] { h.tree().expand(h.child(h.root(), "Pics"), ExpandCode::Expand); });
    EXPECT_LT(took, 300ms);
    EXPECT_EQ(h.childTexts(h.child(h.root(), "Pics")), (std::vector<std::string>{"One", "Two"}));
    h.page->waitForPreview();
    EXPECT_GE(h.fake->readCalls, 2);
    EXPECT_EQ(h.page->preview().name, "slow.txt");
    EXPECT_EQ(h.page->preview().bytes.size(), kPreviewTextLimit);
    EXPECT_FALSE(h.page->preview().truncated);
}

// --- Sorting --------------------------------------------------------------------------

TEST(VolumeScanWorkers, SortListOrdersByNameTimeOrSizeAndRowsKeepTheirData) {
    auto v = sampleVolume();
    const EntryRef shelf = v->dir("Shelf", v->root);
    struct File {
        const char* name;
        std::size_t size;
        std::optional<std::int64_t> created;
        std::int64_t modified;
    };
    // Texts would sort sizes 10 < 100 < 9 and the times by name; the keys do not.
    for (const File& f : {File{"a.txt", 10, std::nullopt, 3000}, File{"B.txt", 100, 200, 1000}, File{"c.txt", 9, 100, 2000}}) {
        const EntryRef e = v->file(f.name, shelf, std::string(f.size, 'x'));
        v->entries[static_cast<std::size_t>(e)].createdAt = f.created;
        v->entries[static_cast<std::size_t>(e)].modifiedAt = f.modified;
    }
    PageHarness h(std::move(v));
    h.scan();
    using Names = std::vector<std::string>;
    struct Case {
        int column;
        bool ascending;
        Names expected;
    };
    const Case cases[] = {
        {0, true, {"a.txt", "B.txt", "c.txt"}}, {0, false, {"c.txt", "B.txt", "a.txt"}},
        {1, true, {"a.txt", "c.txt", "B.txt"}}, {1, false, {"B.txt", "c.txt", "a.txt"}},  // a has none
        {2, true, {"a.txt", "B.txt", "c.txt"}}, {2, false, {"a.txt", "B.txt", "c.txt"}},  // all alike
        {3, true, {"B.txt", "c.txt", "a.txt"}}, {3, false, {"a.txt", "c.txt", "B.txt"}},
        {4, true, {"c.txt", "a.txt", "B.txt"}}, {4, false, {"B.txt", "a.txt", "c.txt"}},
        {5, true, {"a.txt", "B.txt", "c.txt"}}, {7, true, {"a.txt", "B.txt", "c.txt"}},  // no such column
    };
    const TreeItem shelfItem = h.child(h.root(), "Shelf");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.column) + (c.ascending ? " up" : " down"));
        h.tree().clickLabel(shelfItem);  // a fresh fill, in the parser's order
        h.page->list().setCheck(h.row("B.txt"), true);
        h.page->sortList(c.column, c.ascending);
        EXPECT_EQ(h.column(0), c.expected);
        for (int r = 0; r < 3; ++r) {
            const std::string name = h.page->list().getItemText(r, 0);
            EXPECT_EQ(h.page->list().getItemData(r), h.child(shelfItem, name)) << name;
            EXPECT_EQ(h.page->list().getCheck(r), name == "B.txt") << name;
        }
    }
    // A row's check box still reaches its own tree item after a sort.
    h.tree().clickLabel(shelfItem);
    h.page->sortList(4, true);
    h.page->list().clickCheckBox(h.row("a.txt"));
    EXPECT_TRUE(h.tree().getCheck(h.child(shelfItem, "a.txt")));
    EXPECT_FALSE(h.tree().getCheck(h.child(shelfItem, "c.txt")));

    // Search rows sort by the same keys; Docs' a.txt and b.txt are alike in size.
    h.search("^[abc]\\.txt$");
    h.page->sortList(4, false);
    EXPECT_EQ(h.column(0), (Names{"ROOT\\Shelf\\B.txt", "ROOT\\Shelf\\a.txt", "ROOT\\Shelf\\c.txt", "ROOT\\Docs\\c.txt",
                                  "ROOT\\Docs\\a.txt", "ROOT\\Docs\\b.txt"}));
}

// --- Through a real FAT32 volume ------------------------------------------------------

namespace {

// The manifest's "# recycled PATH -> NAME" lines: what the page renames recycled files to.
std::map<std::string, std::string> recycledNames(const std::string& fixture) {
    std::ifstream in(fixtureFile(fixture + ".manifest"));
    std::map<std::string, std::string> out;
    std::string line;
    const std::string tag = "# recycled ";
    while (std::getline(in, line)) {
        if (line.rfind(tag, 0) != 0) continue;
        const std::size_t arrow = line.find(" -> ");
        out[line.substr(tag.size(), arrow - tag.size())] = line.substr(arrow + 4);
    }
    return out;
}

std::string renamed(const std::string& path, const std::map<std::string, std::string>& recycled) {
    auto it = recycled.find(path);
    if (it == recycled.end()) return path;
    return path.substr(0, path.rfind('/') + 1) + it->second;
}

}  // namespace

// Save of ROOT on the worker writes every file of the manifest that can still be had,
// byte for byte and with its time; a deleted file's preview is what Save wrote.
TEST(VolumeScanWorkers, SaveOfAFat32FixtureWritesItsManifest) {
    FileReadSeek reader;
    ASSERT_TRUE(reader.open(fixtureImage("fat32_tree")));
    VolumeScanSetup setup;
    setup.volume.FILE_SYSTEM = "fat32";
    setup.volume.VOLUME = "1";
    setup.volume.START_SECTOR = 0;
    setup.scanMode = 1;
    setup.reader = &reader;
    UiThreadOnly uiThreadOnly;
    ui::ScriptedMessages messages(&uiThreadOnly);
    ui::ScriptedFolderPicker folders;
    ui::UiServices services;
    services.messages = &messages;
    services.folders = &folders;
    VolumeScanDlg page(services, std::move(setup));
    page.onInitDialog();
    page.waitForWorker();
    ASSERT_NE(page.tree().getRootItem(), kNoItem);

    ScratchDir out;
    folders.queueAnswer(out.path());
    page.tree().selectItem(page.tree().getRootItem());
    page.onSave();
    page.waitForWorker();
    const SaveOutcome& s = page.lastSave();
    ASSERT_TRUE(s.ran);
    EXPECT_EQ(s.failed, 0u);
    EXPECT_EQ(s.written, s.found);
    EXPECT_EQ(messages.texts().back(), "work done");

    const auto recycled = recycledNames("fat32_tree");
    ASSERT_EQ(recycled.size(), 2u);
    std::size_t compared = 0;
    for (const ManifestLine& m : readManifest("fat32_tree")) {
        if (m.kind != "f" || m.status == "gone") continue;
        SCOPED_TRACE(m.path);
        const std::string path = out.file(renamed(m.path, recycled));
        EXPECT_EQ(sha256OfFile(path), m.sha256);
        const std::int64_t t = fileMtime(path);
        EXPECT_TRUE(t == m.mtime || t == m.mtime - 1) << t << " vs " << m.mtime;  // 2-second stamps
        ++compared;
    }
    EXPECT_GT(compared, 130u);

    // Deleted files, at the top and inside a deleted folder: the preview shows what was written.
    struct Deleted {
        const char* folder;  // nullptr: the file itself is at the top level
        const char* name;
    };
    for (const Deleted& d : {Deleted{nullptr, "deleted long name file.txt"}, Deleted{"Removed Folder", "inner file.txt"}}) {
        SCOPED_TRACE(d.name);
        TreeItem item = kNoItem;
        for (TreeItem c = page.tree().getChildItem(page.tree().getRootItem()); c != kNoItem;
             c = page.tree().getNextSiblingItem(c))
            if (page.tree().getItemText(c) == (d.folder ? d.folder : d.name)) item = c;
        ASSERT_NE(item, kNoItem);
        page.tree().clickLabel(item);
        int row = -1;
        for (int r = 0; r < page.list().getItemCount(); ++r)
            if (page.list().getItemText(r, 0) == d.name) row = r;
        ASSERT_GE(row, 0);
        page.requestPreview(row);
        page.waitForPreview();
        const Preview& p = page.preview();
        EXPECT_EQ(p.kind, Preview::Kind::Text);
        const std::string written = out.file(d.folder ? std::string(d.folder) + "/" + d.name : std::string(d.name));
        EXPECT_EQ(p.bytes, readFileBytes(written));
        EXPECT_EQ(page.tree().getItemColor(item), kRed);
    }
}
