/*
 * Tests the VolumeScanDlg results page through PageHarness, which joins a FakeVolumeParser,
 * usually built from sampleVolume, to scripted message boxes, a folder picker and a shell. Each
 * test builds or edits a parser, hands it to the harness with a file-system kind, a scan mode and
 * whether a reader is supplied, then runs the scan. It then drives the tree and list as a user
 * would, with label clicks, expansion, check boxes, double clicks, Save and Search. The checks
 * cover control texts, colours, list rows, message texts and files written to a scratch directory.
 * Tests that must catch a worker mid-run call onInitDialog themselves and poll, instead of using
 * h.scan().
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "results/ResultsPageHarness.h"

using namespace kelvara;
using kelvara::test::FakeVolumeParser;
namespace fs = std::filesystem;

namespace {

using kelvara::test::kDone;
using kelvara::test::namesIn;
using kelvara::test::PageHarness;
using kelvara::test::readText;
using kelvara::test::sampleVolume;

}  // namespace

// Checks the fixed texts, the hidden controls and the six list columns, then the state after a
// completed scan: the worker has ended, Back is enabled and the progress and worker buttons are
// hidden again.
TEST(VolumeScanDlg, InitialisesControlsAndEndsTheScanWithTheCommonEnd) {
    PageHarness h(sampleVolume(), "NTFS");  // the kind is compared ignoring case
    h.scan();
    VolumeScanDlg& p = *h.page;
    EXPECT_EQ(p.windowTitle(), kApplicationTitle);
    EXPECT_EQ(p.text(IDC_SEARCH), "Search");
    EXPECT_EQ(p.text(IDC_SAVE), "Save");
    EXPECT_EQ(p.text(IDC_PAUSE), "Pause");
    EXPECT_EQ(p.text(IDC_RESUME), "Resume");
    EXPECT_EQ(p.text(IDC_STOP), "Stop");
    EXPECT_EQ(p.text(IDC_BACK), "Back");
    EXPECT_EQ(p.text(ui::IDOK), "EXIT");
    EXPECT_FALSE(p.isVisible(ui::IDOK));
    for (int id : {1062, 1063, 1068, 1069, 1070, 1076, 1077, 1107}) EXPECT_FALSE(p.isVisible(id)) << id;
    EXPECT_EQ(p.text(IDC_VOLUME_DATA), "1");
    const auto cols = p.list().columns();
    ASSERT_EQ(cols.size(), 6u);
    // Each pair is a column's header text and its width; the loop below compares both, column by
    // column, in this order.
    const std::vector<std::pair<std::string, int>> want = {{"File(s) List", 80},      {"Creation Time", 90}, {"Access Time", 90},
                                                           {"Modification Time", 90}, {"Size", 80},          {"Attribute", 70}};
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(cols[i].text, want[i].first);
        EXPECT_EQ(cols[i].width, want[i].second);
    }
    EXPECT_EQ(p.list().extendedStyle(), 0x425u);
    EXPECT_EQ(p.list().headerImage(), 1);

    // The harness passes no mode here, and the parser saw mode 1, so 1 is what reaches the worker
    // when none is given.
    EXPECT_TRUE(p.workerStarted());
    EXPECT_EQ(h.fake->scannedMode, 1);
    EXPECT_FALSE(p.scanRunning());
    EXPECT_TRUE(p.isEnabled(IDC_BACK));
    // The completion text must appear exactly once as a box and also stay in the status field.
    EXPECT_EQ(h.messages.count(kDone), 1u);
    EXPECT_EQ(p.text(IDC_STATUS), kDone);
    for (int id : {IDC_PROGRESS, IDC_PAUSE, IDC_RESUME, IDC_STOP}) EXPECT_FALSE(p.isVisible(id)) << id;
    // The parser's view reads through the harness's own reader, and the top-level entry it returns
    // has been built.
    EXPECT_EQ(h.fake->view.source(), &h.reader);
    EXPECT_TRUE(h.fake->topLevel().built);
}

TEST(VolumeScanDlg, TipsSayWhatTheListingCannotVouchFor) {
    auto parser = sampleVolume();
    parser->entries[4].origin = DataOrigin::Guessed;  // b.txt, deleted
    PageHarness h(std::move(parser));
    h.scan();
    const TreeItem docs = h.child(h.root(), "Docs");
    h.tree().clickLabel(docs);
    // A deleted entry whose origin is Guessed gets both words, joined by a comma; a plain entry
    // and ROOT get an empty note.
    EXPECT_EQ(h.page->itemNote(h.child(docs, "b.txt")), "deleted, guess");
    EXPECT_EQ(h.page->itemNote(h.child(docs, "a.txt")), "");
    EXPECT_EQ(h.page->itemNote(h.root()), "");
    // rowNote reads list rows after the label click on Docs: row 1 is b.txt because rows follow a,
    // b, c. Row 99 does not exist and still gives an empty note.
    EXPECT_EQ(h.page->rowNote(1), "deleted, guess");
    EXPECT_EQ(h.page->rowNote(0), "");
    EXPECT_EQ(h.page->rowNote(99), "");
}

TEST(VolumeScanDlg, DispatchFollowsTheKindAndModeTable) {
    // One row of the dispatch table: the kind given to the page, the mode, whether a reader is
    // supplied, whether a worker should start, the one expected box (empty means none), the
    // expected status (empty means it is not checked) and Back's state.
    struct Case {
        std::string fs;
        int mode;
        bool reader;
        bool worker;
        std::string message;
        std::string status;
        bool backEnabled;
    };
    const std::vector<Case> cases = {
        {"ntfs", 3, true, true, kDone, kDone, true},
        {"fat32", 3, true, false, "", "", true},  // no deep mode for FAT32: the page stays, Back leads out
        {"fat16", 2, true, true, kDone, kDone, true},
        {"extX", 2, true, false, "", "", true},
        {"exFat", 1, true, true, kDone, kDone, true},
        {"HFS+", 3, true, true, "", "Work Done.", true},
        {"xfs", 1, true, false, "not a valid drive.", "Not a valid Drive .Go back", true},
        {"ntfs", 1, false, false, "Please Restart the program to re begin necessary initialization...", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fs + " mode " + std::to_string(c.mode));
        // Only the "exFat" case gets a parser built as "fat64", and the test compares it in lower
        // case. Every other case builds the parser with the kind exactly as the page gets it.
        auto parser = std::make_unique<FakeVolumeParser>(asciiLower(c.fs) == "exfat" ? "fat64" : c.fs);
        // The harness arguments are the parser, the kind, the mode and whether the page receives a
        // reader.
        PageHarness h(std::move(parser), c.fs, c.mode, c.reader);
        h.scan();
        // Ntfs, fat16 and exFat with these modes, and HFS+, start a worker. Fat32 in mode 3, extX
        // in mode 2, xfs, and ntfs with no reader do not.
        EXPECT_EQ(h.page->workerStarted(), c.worker);
        EXPECT_EQ(h.page->scanRunning(), !c.worker);  // only a worker clears it
        if (c.message.empty()) {
            // When no message is expected, not even the done box may appear; the HFS+ row shows
            // this, since it ends with "Work Done." in the status and no box.
            EXPECT_TRUE(h.messages.shown().empty());
        } else {
            EXPECT_EQ(h.messages.texts(), std::vector<std::string>{c.message});
        }
        if (!c.status.empty()) {
            EXPECT_EQ(h.page->text(IDC_STATUS), c.status);
        }
        EXPECT_EQ(h.page->isEnabled(IDC_BACK), c.backEnabled);
        if (c.worker) {
            EXPECT_EQ(h.fake->scannedMode, c.mode);
        }
    }
    // A scan with its own end (HFS+) keeps its texts and still gets placeholders.
    auto hfs = sampleVolume();
    auto own = std::make_unique<FakeVolumeParser>("HFS+");
    own->entries = hfs->entries;
    own->root = hfs->root;
    // A false scan result sends the HFS+ path to its aborted status instead of "Work Done.", while
    // the folders are still given placeholders below.
    own->scanResult = false;
    PageHarness h(std::move(own), "HFS+");
    h.scan();
    EXPECT_EQ(h.page->text(IDC_STATUS), "Work Aborted....");
    EXPECT_TRUE(h.messages.shown().empty());
    EXPECT_EQ(h.childTexts(h.child(h.root(), "Docs")), std::vector<std::string>{kPlaceholderText});
    EXPECT_FALSE(h.page->isVisible(IDC_PROGRESS));
    EXPECT_TRUE(h.page->isEnabled(IDC_BACK));
}

TEST(VolumeScanDlg, PlaceholdersAreAddedOnceAndReplacedOnce) {
    PageHarness h(sampleVolume());
    h.scan();
    const TreeItem docs = h.child(h.root(), "Docs");
    // Before any opening, a folder with children holds only the placeholder, with image 1; an
    // empty folder and a file get none.
    EXPECT_EQ(h.childTexts(docs), std::vector<std::string>{kPlaceholderText});
    EXPECT_EQ(h.tree().getItemImage(h.tree().getChildItem(docs)), 1);
    EXPECT_TRUE(h.childTexts(h.child(h.root(), "Empty")).empty());  // no children, no placeholder
    EXPECT_TRUE(h.childTexts(h.child(h.root(), "top.txt")).empty());

    // Opening fills it; a label click, a collapse and a second opening add nothing.
    h.tree().expand(docs, ExpandCode::Expand);
    // Opening lists files in the parser's order, then the sub-folder. Sub gets its own
    // placeholder, so one expansion fills only one level.
    const std::vector<std::string> filled = {"a.txt", "b.txt", "c.txt", "Sub"};
    EXPECT_EQ(h.childTexts(docs), filled);
    EXPECT_EQ(h.childTexts(h.child(docs, "Sub")), std::vector<std::string>{kPlaceholderText});
    // A label click, a collapse and a second expand would each add duplicate children if filling
    // were repeated; the child list must stay the same four names.
    h.tree().clickLabel(docs);
    h.tree().expand(docs, ExpandCode::Collapse);
    h.tree().expand(docs, ExpandCode::Expand);
    EXPECT_EQ(h.childTexts(docs), filled);
    // Deleted entries are red however their folder was opened.
    EXPECT_EQ(h.tree().getItemColor(h.child(docs, "b.txt")), kRed);
}

TEST(VolumeScanDlg, LabelClickFillsTheListWithSixColumns) {
    PageHarness h(sampleVolume());
    h.scan();
    const TreeItem docs = h.child(h.root(), "Docs");
    h.tree().clickLabel(docs);
    // Only files become rows, so Sub is left out of the list.
    EXPECT_EQ(h.column(0), (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));  // no sub-folders
    const auto row = h.page->list().rows().at(1);
    // The fake's times carry a prefix letter and the name, which shows that the three time columns
    // each come from their own field. The size reads "5 Bytes" and the deleted b.txt has the
    // attribute "-D".
    EXPECT_EQ(row.cells, (std::vector<std::string>{"b.txt", "c:b.txt", "a:b.txt", "m:b.txt", "5 Bytes", "-D"}));
    // The row's data is the tree item itself, which is what lets list check boxes reach the tree
    // later.
    EXPECT_EQ(row.data, h.child(docs, "b.txt"));
    EXPECT_EQ(h.tree().getItemColor(h.child(docs, "b.txt")), kRed);  // deleted, filled by a label click
    EXPECT_EQ(h.tree().getItemColor(h.child(docs, "a.txt")), kDefaultColor);

    // A file shows itself; "ROOT" (whose data word is 0, entry 0 of the parser) is ignored.
    h.tree().clickLabel(h.child(h.root(), "top.txt"));
    // A file's label click lists just that file. Clicking ROOT leaves the list as it was, so
    // top.txt is still the only row.
    EXPECT_EQ(h.column(0), std::vector<std::string>{"top.txt"});
    h.tree().clickLabel(h.root());
    EXPECT_EQ(h.column(0), std::vector<std::string>{"top.txt"});

    // A folder of only folders empties the list.
    h.tree().clickLabel(h.child(h.root(), "Pics"));
    // Pics holds only the folders One and Two, so its label click empties the list; the same click
    // also fills Pics' tree children.
    EXPECT_EQ(h.page->list().getItemCount(), 0);
    EXPECT_EQ(h.childTexts(h.child(h.root(), "Pics")), (std::vector<std::string>{"One", "Two"}));
}

TEST(VolumeScanDlg, CheckedFolderGivesCheckedChildrenAndListClicksMirrorOntoTheTree) {
    PageHarness h(sampleVolume());
    h.scan();
    const TreeItem docs = h.child(h.root(), "Docs");
    h.tree().setCheck(docs, true);  // before it was ever opened
    h.tree().clickLabel(docs);
    // Checking Docs before it was ever filled still checks every child created by the later fill,
    // including the folder Sub.
    for (const auto& name : {"a.txt", "b.txt", "c.txt", "Sub"}) EXPECT_TRUE(h.tree().getCheck(h.child(docs, name))) << name;
    EXPECT_TRUE(h.tree().getCheck(docs));

    // Unchecking row a.txt in the list unchecks it in the tree; the folder turns mixed.
    ASSERT_EQ(h.page->list().getItemCount(), 3);
    // setCheck first makes row 0 checked, so the click toggles it off; the tree's a.txt follows.
    h.page->list().setCheck(0, true);
    h.page->list().clickCheckBox(0);
    EXPECT_FALSE(h.page->list().getCheck(0));
    EXPECT_FALSE(h.tree().getCheck(h.child(docs, "a.txt")));
    EXPECT_EQ(h.tree().stateImage(docs), 3);
    // A second click checks the row again, and the tree item follows once more.
    h.page->list().clickCheckBox(0);
    EXPECT_TRUE(h.tree().getCheck(h.child(docs, "a.txt")));

    // Search rows carry records, not tree items: their check boxes leave the tree alone.
    h.tree().setCheck(docs, false);
    h.search("txt");
    ASSERT_GT(h.page->list().getItemCount(), 0);
    for (int r = 0; r < h.page->list().getItemCount(); ++r) h.page->list().clickCheckBox(r);
    EXPECT_EQ(h.tree().getCheckedCount(), 0);
}

TEST(VolumeScanDlg, SaveAsksAboutEveryFileBelowAndRecreatesSubFolders) {
    auto v = sampleVolume();
    // In sampleVolume, entry 2 is Docs, so both new entries are placed in Docs' chain.
    const EntryRef docs = 2;
    v->file("$BadClus", docs, "bad");
    v->dir(".", docs);  // a self link is neither created nor walked
    PageHarness h(std::move(v));
    h.scan();
    kelvara::test::ScratchDir out;
    h.save(h.child(h.root(), "Docs"), out.path());
    // a, b, c, $BadClus and the two in Sub: 6 counted, $BadClus never written.
    EXPECT_TRUE(
        h.messages.wasShown("number of files found inside this folder = 6 .do u want to continue dumping these files..?"));
    // The folder picker was asked exactly once, with this title.
    EXPECT_EQ(h.folders.titles(), std::vector<std::string>{"Please choose a folder."});
    EXPECT_EQ(namesIn(out.path()), (std::vector<std::string>{"Sub", "a.txt", "b.txt", "c.txt"}));
    EXPECT_EQ(namesIn(out.file("Sub")), (std::vector<std::string>{"d.txt", "e.txt"}));
    EXPECT_EQ(readText(out.file("Sub/e.txt")), "echo");
    // A written file gets a non-zero modification time instead of being left with a zero stamp.
    EXPECT_EQ(fs::last_write_time(out.file("a.txt")).time_since_epoch().count() != 0, true);
    const SaveOutcome& s = h.page->lastSave();
    // The counts balance: 6 found equals 5 written, 1 skipped ($BadClus) and 0 failed, and the
    // progress bar ends at the found count.
    EXPECT_EQ(s.found, 6u);
    EXPECT_EQ(s.written, 5u);
    EXPECT_EQ(s.failed, 0u);
    EXPECT_EQ(s.skipped, 1u);
    EXPECT_TRUE(h.messages.wasShown("work done"));
    EXPECT_EQ(h.page->text(IDC_STATUS), "work done. 5 files written, 0 failed");
    EXPECT_EQ(h.page->control(IDC_PROGRESS).position, 6);

    // A second Save of the same folder never overwrites: the taken names get variants.
    h.save(h.child(h.root(), "Docs"), out.path());
    // a.txt and Sub already exist from the first Save, so the second Save writes to "a (2).txt"
    // and "Sub (2)". The first a.txt keeps "alpha".
    EXPECT_TRUE(fs::exists(out.file("a (2).txt")));
    EXPECT_TRUE(fs::exists(out.file("Sub (2)/d.txt")));
    EXPECT_EQ(readText(out.file("a.txt")), "alpha");
}

TEST(VolumeScanDlg, SaveRefusalsAndFailures) {
    auto v = sampleVolume();
    v->unreadable.insert("c.txt");
    PageHarness h(std::move(v));
    h.scan();
    kelvara::test::ScratchDir out;
    const TreeItem docs = h.child(h.root(), "Docs");

    // nullopt stands for a cancelled folder browser; the page shows a box and writes nothing.
    h.save(docs, std::nullopt);  // the folder browser cancelled
    EXPECT_EQ(h.messages.texts().back(), "select output folder");

    // The queued No answers the count question, so nothing is written and lastSave records that no
    // Save ran.
    h.messages.queueAnswer(MessageAnswer::No);
    h.save(docs, out.path());
    EXPECT_TRUE(namesIn(out.path()).empty());
    EXPECT_FALSE(h.page->lastSave().ran);

    const auto shownBefore = h.messages.shown().size();
    // Saving a file item shows no box at all: the count of shown messages is unchanged.
    h.save(h.child(h.root(), "top.txt"), out.path());  // not a folder: nothing happens
    EXPECT_EQ(h.messages.shown().size(), shownBefore);

    // Docs holds five files. c.txt cannot be read fully, so 4 are written and 1 fails, and the
    // status repeats both numbers.
    h.save(docs, out.path());
    EXPECT_EQ(h.page->lastSave().written, 4u);
    EXPECT_EQ(h.page->lastSave().failed, 1u);  // read incompletely
    EXPECT_EQ(h.page->text(IDC_STATUS), "work done. 4 files written, 1 failed");
}

TEST(VolumeScanDlg, SaveOnRootSavesTheWholeVolume) {
    auto v = sampleVolume();
    const EntryRef orphans = v->dir("ORPHAN_ENTRY", v->root);
    v->file("lost.bin", orphans, "lost");
    PageHarness h(std::move(v));
    h.scan();
    kelvara::test::ScratchDir out;
    h.save(h.root(), out.path());
    // ORPHAN_ENTRY is written like any other folder, and the empty folder "Empty" is still
    // created.
    EXPECT_EQ(namesIn(out.path()), (std::vector<std::string>{"Docs", "Empty", "ORPHAN_ENTRY", "Pics", "gone.txt", "top.txt"}));
    EXPECT_EQ(readText(out.file("ORPHAN_ENTRY/lost.bin")), "lost");
    EXPECT_EQ(readText(out.file("Pics/Two/x.jpg")), "xray");
    // The 9 files are Docs' five, top.txt, gone.txt, Pics/Two/x.jpg and lost.bin.
    EXPECT_EQ(h.page->lastSave().written, 9u);
}

TEST(VolumeScanDlg, StopDuringTheScanThenSaveStillWrites) {
    auto v = sampleVolume();
    std::atomic<bool> inLoop{false};
    // The hook keeps the worker inside the scan until Stop is requested, so the page can be
    // checked while scanRunning is true.
    v->duringScan = [&](FakeVolumeParser& p) {
        inLoop = true;
        while (!p.stopRequested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    PageHarness h(std::move(v));
    h.page->onInitDialog();
    while (!inLoop) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(h.page->scanRunning());
    // Back is disabled while the scan runs, so EXIT is the only way out of the page.
    EXPECT_FALSE(h.page->isEnabled(IDC_BACK));
    h.page->onSearch();  // refused while the scan runs
    EXPECT_EQ(h.messages.texts(), std::vector<std::string>{"Please wait for other process to complete"});
    // Stop only sets the request and a status text; waitForWorker then lets the hook's loop end
    // and the scan finish with the usual done box.
    h.page->onStop();
    EXPECT_EQ(h.page->text(IDC_STATUS), "stop button pressed.Please wait for the process to be stopped.");
    h.page->waitForWorker();
    EXPECT_TRUE(h.messages.wasShown(kDone));
    // The stop request is still set after the scan, and the next Save clears it before writing;
    // otherwise that Save would stop at once.
    EXPECT_TRUE(h.page->stopRequested());

    kelvara::test::ScratchDir out;
    h.save(h.child(h.root(), "Docs"), out.path());
    EXPECT_EQ(h.page->lastSave().written, 5u);
    EXPECT_FALSE(h.page->stopRequested());
}

TEST(VolumeScanDlg, PauseHoldsTheWorkerAtItsStopChecks) {
    auto v = sampleVolume();
    std::atomic<int> checks{0};
    // The hook counts its stop checks. A paused worker is held at these checks, so the count
    // freezes while paused.
    v->duringScan = [&](FakeVolumeParser& p) {
        while (!p.stopRequested()) {
            ++checks;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    PageHarness h(std::move(v));
    h.page->onInitDialog();
    h.page->onResume();  // without a pause: the worker runs on
    while (checks < 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(h.page->text(IDC_STATUS), "Resume button pressed");
    h.page->onPause();
    EXPECT_EQ(h.page->text(IDC_STATUS), "Pause button pressed");
    // The first sleep lets a check already under way finish; after that the count must not move
    // for 60 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const int held = checks;
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(checks, held);
    h.page->onResume();
    while (checks <= held) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // EXIT stops and joins even a paused worker.
    h.page->onPause();
    h.page->onExit();
    EXPECT_TRUE(h.page->exitRequested());
    EXPECT_EQ(h.page->exitCode(), 0);
    EXPECT_TRUE(h.page->isDestroyed());
    EXPECT_FALSE(h.page->scanRunning());
}

TEST(VolumeScanDlg, HostileChainsNeitherOverflowNorHang) {
    auto v = std::make_unique<FakeVolumeParser>();
    // 100,000 nested nameless folders (they add no folder and no path) with a file at the bottom.
    EntryRef d = v->dir("deep", v->root);
    const EntryRef top = d;
    // Each nameless level is a folder inside the previous one, so bottom.txt sits 100,000 levels
    // under "deep".
    for (int i = 0; i < 100000; ++i) d = v->dir("", d);
    v->file("bottom.txt", d, "b");
    // A folder whose child chain loops, and a folder that contains its own parent.
    const EntryRef loop = v->dir("loop", v->root);
    const EntryRef f1 = v->file("f1", loop);
    const EntryRef f2 = v->file("f2", loop);
    // Pointing f2's next link back at f1 turns loop's child chain into a cycle; counting, saving
    // and listing must each visit f1 and f2 only once.
    v->entries[static_cast<std::size_t>(f2)].next = f1;
    const EntryRef cyc = v->dir("cycle", v->root);
    const EntryRef inner = v->dir("inner", cyc);
    // link places cyc inside inner, which is inside cyc, so walking "cycle" would never end
    // without a guard.
    v->link(inner, cyc);
    PageHarness h(std::move(v));
    h.scan();
    EXPECT_EQ(h.fake->countFiles(top), 1u);
    EXPECT_EQ(h.fake->countFiles(loop), 2u);

    kelvara::test::ScratchDir out;
    h.save(h.child(h.root(), "loop"), out.path());
    EXPECT_EQ(namesIn(out.path()), (std::vector<std::string>{"f1", "f2"}));
    EXPECT_EQ(h.page->lastSave().written, 2u);
    h.save(h.child(h.root(), "cycle"), out.path());
    // "cycle" holds no files, so the Save returns with 0 written.
    EXPECT_EQ(h.page->lastSave().written, 0u);
    h.save(h.child(h.root(), "deep"), out.path());
    // The nameless levels add no path, so bottom.txt is written straight into the output folder.
    EXPECT_EQ(h.page->lastSave().found, 1u);
    EXPECT_EQ(readText(out.file("bottom.txt")), "b");
    h.search("bottom");
    ASSERT_EQ(h.page->list().getItemCount(), 1);
    // The search path skips the nameless levels as well and reads ROOT, deep, bottom.txt.
    EXPECT_EQ(h.page->list().getItemText(0, 0), "ROOT\\deep\\bottom.txt");
    h.tree().clickLabel(h.child(h.root(), "loop"));
    EXPECT_EQ(h.column(0), (std::vector<std::string>{"f1", "f2"}));
}

// A folder whose parent link names itself stands in its own chain; what follows it there
// is still its own, so Save writes it, as many files as it announced.
TEST(VolumeScanDlg, SaveGoesOnPastAFolderListedAmongItsOwnEntries) {
    auto v = std::make_unique<FakeVolumeParser>();
    const EntryRef self = v->dir("self", v->root);
    v->file("a", self);
    // Linking self to itself places it in its own chain between a and b.
    v->link(self, self);
    v->file("b", self);  // the chain: a, self, b
    PageHarness h(std::move(v));
    h.scan();
    kelvara::test::ScratchDir out;
    h.save(h.child(h.root(), "self"), out.path());
    // Found is 2: self is not counted as a file, and b, which follows it in the chain, is still
    // reached and written.
    EXPECT_EQ(h.page->lastSave().found, 2u);
    EXPECT_EQ(h.page->lastSave().written, 2u);
    EXPECT_EQ(namesIn(out.path()), (std::vector<std::string>{"a", "b"}));
}

namespace {

// Builds an index file of fixed size 544: the 64-bit value 1 at offset 0, 1234 at offset 8, and
// each path byte widened to a 16-bit unit from offset 24, with zeros after.
std::string indexFileV1(const std::string& path) {
    std::vector<std::uint8_t> b(544, 0);
    kelvara::test::put64(b, 0, 1);
    kelvara::test::put64(b, 8, 1234);
    for (std::size_t i = 0; i < path.size(); ++i) kelvara::test::put16(b, 24 + 2 * i, static_cast<std::uint8_t>(path[i]));
    return std::string(b.begin(), b.end());
}

// Variable size: a 28-byte head, then the path as 16-bit units plus one zero unit. For
// "D:\pics\holiday.png", 19 characters, that is 28 + 2 × 20 = 68 bytes, with 19 also written as
// the 32-bit count at offset 24.
std::string indexFileV2(const std::string& path, std::uint32_t count) {
    std::vector<std::uint8_t> b(28 + 2 * (path.size() + 1), 0);
    kelvara::test::put64(b, 0, 2);
    kelvara::test::put32(b, 24, count);
    for (std::size_t i = 0; i < path.size(); ++i) kelvara::test::put16(b, 28 + 2 * i, static_cast<std::uint8_t>(path[i]));
    return std::string(b.begin(), b.end());
}

}  // namespace

TEST(VolumeScanDlg, RecycledFilesGetTheirNamesBack) {
    for (std::string kind : {"ntfs", "fat32", "fat64", "fat16"}) {
        SCOPED_TRACE(kind);
        auto v = std::make_unique<FakeVolumeParser>(kind);
        const EntryRef bin = v->dir("$RECYCLE.BIN", v->root);
        const EntryRef user = v->dir("S-1-5-21-1000", bin);
        v->file("$I123456.txt", user, indexFileV1("C:\\Users\\me\\report.txt"));
        const EntryRef r1 = v->file("$R123456.txt", user, "report");
        v->file("$IABCDEF.png", user, indexFileV2("D:\\pics\\holiday.png", 19));
        const EntryRef r2 = v->file("$RABCDEF.png", user, "png");
        // Only names that begin with $I are index files; a count past the data is bounded.
        v->file("A$I1", user, indexFileV1("C:\\x\\wrong.txt"));
        const EntryRef r3 = v->file("A$R1", user);
        // The count 100000 runs far past the data, yet the name is still read as name.txt.
        v->file("$IXYZ", user, indexFileV2("C:\\long\\name.txt", 100000));
        const EntryRef r4 = v->file("$RXYZ", user);
        // Eight zero bytes are too few to hold a path, so $REMPTY keeps its own name.
        v->file("$IEMPTY", user, std::string(8, '\0'));
        const EntryRef r5 = v->file("$REMPTY", user);
        PageHarness h(std::move(v), kind);
        h.scan();
        // Ntfs, fat32 and fat64 restore names; fat16 leaves every $R name as it is.
        const bool restores = kind != "fat16";
        EXPECT_EQ(h.fake->name(r1), restores ? "report.txt" : "$R123456.txt");
        EXPECT_EQ(h.fake->name(r2), restores ? "holiday.png" : "$RABCDEF.png");
        EXPECT_EQ(h.fake->name(r3), "A$R1");
        EXPECT_EQ(h.fake->name(r4), restores ? "name.txt" : "$RXYZ");
        EXPECT_EQ(h.fake->name(r5), "$REMPTY");
    }
}

TEST(VolumeScanDlg, SearchListsMatchingFilesWithTheirPaths) {
    auto v = sampleVolume();
    // In sampleVolume, entry 9 is Pics, which the next line confirms before files are added to it.
    const EntryRef pics = 9;
    ASSERT_EQ(v->name(pics), "Pics");
    v->file("photo.JPG", pics);
    v->file("jpgtool.exe", pics);
    v->file("notes.doc", pics);
    v->file("ÉLAN.png", v->root);
    PageHarness h(std::move(v));
    h.scan();

    // The pattern is matched anywhere in the name, ignoring case, so photo.JPG and jpgtool.exe
    // match and notes.doc does not. Rows come in the order the walk meets the entries, with each
    // path built from ROOT.
    h.search("jpg|png");
    EXPECT_EQ(h.column(0), (std::vector<std::string>{"ROOT\\Pics\\Two\\x.jpg", "ROOT\\Pics\\photo.JPG", "ROOT\\Pics\\jpgtool.exe",
                                                     "ROOT\\ÉLAN.png"}));
    EXPECT_TRUE(h.page->showsSearchResults());
    EXPECT_EQ(h.messages.count("Searching Finished"), 1u);
    EXPECT_EQ(h.page->text(IDC_STATUS), "Searching Finished");
    EXPECT_FALSE(h.page->isVisible(IDC_PROGRESS));
    EXPECT_TRUE(h.page->isEnabled(IDC_SEARCH));
    EXPECT_TRUE(h.page->isEnabled(IDC_TREE));
    const auto row = h.page->list().rows().at(1);
    EXPECT_EQ(row.cells.at(1), "c:photo.JPG");
    EXPECT_EQ(h.fake->name(row.data), "photo.JPG");  // search rows carry the record

    h.search("élan");  // Unicode letters match ignoring case
    EXPECT_EQ(h.column(0), std::vector<std::string>{"ROOT\\ÉLAN.png"});

    // An empty pattern still ends with the finished box; it is the third after "jpg|png" and
    // "élan".
    h.search("");  // an empty pattern empties the list
    EXPECT_EQ(h.page->list().getItemCount(), 0);
    EXPECT_EQ(h.messages.count("Searching Finished"), 3u);

    h.search("top");
    EXPECT_EQ(h.column(0), std::vector<std::string>{"ROOT\\top.txt"});
    // A later label click ends the search-results state.
    h.tree().clickLabel(h.child(h.root(), "Docs"));
    EXPECT_FALSE(h.page->showsSearchResults());
}

TEST(VolumeScanDlg, InvalidSearchPatternShowsTheMessageAndEndsAtOnce) {
    PageHarness h(sampleVolume());
    h.scan();
    h.search("*.txt");
    // The rejected pattern gives only its own box, with no "Searching Finished". The list stays
    // empty and every control returns at once.
    EXPECT_EQ(h.messages.texts().back(), "such characters are not allowed for search.Try again with different pattern.");
    EXPECT_EQ(h.messages.count("Searching Finished"), 0u);
    EXPECT_EQ(h.page->list().getItemCount(), 0);
    for (int id : {IDC_PROGRESS, IDC_PAUSE, IDC_RESUME, IDC_STOP}) EXPECT_FALSE(h.page->isVisible(id)) << id;
    EXPECT_TRUE(h.page->isEnabled(IDC_TREE));
    EXPECT_TRUE(h.page->isEnabled(IDC_SAVE));
    EXPECT_TRUE(h.page->isEnabled(IDC_SEARCH));
    // The escaped dot matches a literal dot, and only Docs' a.txt fits.
    h.search("a\\.txt");
    EXPECT_EQ(h.column(0), std::vector<std::string>{"ROOT\\Docs\\a.txt"});
}

TEST(VolumeScanDlg, StopDuringASearchEndsItAndBackJoins) {
    auto v = sampleVolume();
    const EntryRef docs = 2;
    // 3000 extra files make the search long enough for Stop to arrive while it is still running.
    for (int i = 0; i < 3000; ++i) v->file("f" + std::to_string(i) + ".txt", docs);
    PageHarness h(std::move(v));
    h.scan();
    h.page->setText(IDC_SEARCH_EDIT, "txt");
    h.page->onPause();  // no worker runs: nothing happens
    h.page->onSearch();
    // The Search button is disabled for as long as a search runs.
    EXPECT_FALSE(h.page->isEnabled(IDC_SEARCH));
    h.page->onStop();
    h.page->waitForWorker();
    EXPECT_TRUE(h.messages.wasShown("Searching Finished"));
    // Both the page's stop flag and the parser's are reset when the search ends, so the next
    // search is not stopped at once.
    EXPECT_FALSE(h.page->stopRequested());
    EXPECT_EQ(h.fake->stopFlag.load(), 0);
    // The next search starts over with an empty list.
    h.search("f1.txt");
    EXPECT_EQ(h.column(0), std::vector<std::string>{"ROOT\\Docs\\f1.txt"});

    h.page->setText(IDC_SEARCH_EDIT, "txt");
    h.page->onSearch();
    h.page->onBack();  // stops and joins before the page goes
    EXPECT_TRUE(h.page->isDestroyed());
    EXPECT_FALSE(h.page->searchRunning());
}

TEST(VolumeScanDlg, DoubleClickDumpsAFileOrListsAFoldersFiles) {
    for (std::string kind : {"ntfs", "fat64"}) {
        SCOPED_TRACE(kind);
        auto v = sampleVolume();
        auto fake = std::make_unique<FakeVolumeParser>(kind);
        fake->entries = v->entries;
        fake->root = v->root;
        PageHarness h(std::move(fake), kind);
        h.scan();
        const TreeItem top = h.child(h.root(), "top.txt");
        h.tree().selectItem(top);
        // Without an output folder, a double click on a file shows a box and never calls
        // extraction.
        h.page->onTreeDoubleClick();
        EXPECT_EQ(h.messages.texts().back(), "select output folder");
        EXPECT_EQ(h.fake->extractCalls, 0);

        kelvara::test::ScratchDir out;
        h.page->setOutputFolder(out.path());
        h.page->onTreeDoubleClick();
        EXPECT_EQ(readText(out.file("top.txt")), "top");
        const std::string dumped = strprintf("file is dumped in path  :  %s   ", out.file("top.txt").c_str());
        // Only the fat64 page reports the dumped path in a box; the ntfs page writes the file
        // without one.
        EXPECT_EQ(h.messages.wasShown(dumped), kind == "fat64");

        h.tree().selectItem(h.child(h.root(), "Docs"));
        h.page->onTreeDoubleClick();
        // A folder's double click lists its files with names only, leaving the time cells empty.
        EXPECT_EQ(h.column(0), (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
        EXPECT_EQ(h.page->list().rows().at(0).cells.at(1), "");  // names only
    }
}

TEST(VolumeScanDlg, CloseAsksAndOpensTheWebPageOnYes) {
    PageHarness h(sampleVolume());
    h.scan();
    // The queued No keeps the page open after the close question.
    h.messages.queueAnswer(MessageAnswer::No);
    h.page->onCancel();
    EXPECT_FALSE(h.page->isDestroyed());
    EXPECT_EQ(h.messages.shown().back().text, "Do you want to Close Application ?");
    EXPECT_EQ(h.messages.shown().back().buttons, MessageButtons::YesNo);
    // With no answer queued this time, the close goes ahead: the page is destroyed, exit is
    // requested and the product page opens once.
    h.page->onCancel();
    EXPECT_TRUE(h.page->isDestroyed());
    EXPECT_TRUE(h.page->exitRequested());
    EXPECT_EQ(h.shell.urls(), std::vector<std::string>{kProductWebPage});
    EXPECT_EQ(h.page->text(IDC_STATUS), "All thread Stopped");
    // The static key filter returns true for 13 and 27, and false for 32.
    EXPECT_TRUE(ui::CDialog::preTranslateKey(13));
    EXPECT_TRUE(ui::CDialog::preTranslateKey(27));
    EXPECT_FALSE(ui::CDialog::preTranslateKey(32));
}

// The worker hands the end of the scan to the UI thread: nothing of the tree exists
// until the UI thread runs what was posted, and the parser's reports come first, in
// order, before the closing box.
TEST(VolumeScanDlg, TheScanWorkerLeavesTreeAndBoxesToTheUiThread) {
    auto v = sampleVolume();
    std::atomic<bool> scanned{false};
    // The hook reports from the worker thread, and those reports must reach the UI thread in
    // order, before the closing box.
    v->duringScan = [&](FakeVolumeParser& p) {
        p.diagnostics.message("first report");
        p.diagnostics.message("second report");
        scanned = true;
    };
    PageHarness h(std::move(v));
    std::atomic<int> postedNotices{0};
    // Each post bumps the counter, so the loop below knows the worker has handed its end to the UI
    // thread.
    h.page->setPostListener([&] { ++postedNotices; });
    h.page->onInitDialog();
    while (!scanned || postedNotices == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // At that moment nothing posted has run yet: no root item, no box, and the scan still counts
    // as running.
    EXPECT_EQ(h.root(), kNoItem);
    EXPECT_TRUE(h.messages.shown().empty());
    EXPECT_TRUE(h.page->scanRunning());
    h.page->waitForWorker();  // joins, then runs what was posted
    EXPECT_NE(h.root(), kNoItem);
    // The two reports come first, in order, then the done box.
    EXPECT_EQ(h.messages.texts(), (std::vector<std::string>{"first report", "second report", kDone}));
    EXPECT_FALSE(h.page->scanRunning());
}

// What extraction reports is shown by the page once the file is written.
TEST(VolumeScanDlg, ExtractionReportsAreShownAfterTheDump) {
    auto v = sampleVolume();
    v->unreadable.insert("top.txt");
    PageHarness h(std::move(v));
    h.scan();
    // The extraction hook adds a report after top.txt, which cannot be read fully, has been
    // written.
    h.fake->onExtract = [](FakeVolumeParser& p) { p.diagnostics.message("not a valid entry..."); };
    kelvara::test::ScratchDir out;
    h.page->setOutputFolder(out.path());
    h.tree().selectItem(h.child(h.root(), "top.txt"));
    h.page->onTreeDoubleClick();
    EXPECT_EQ(h.messages.texts().back(), "not a valid entry...");
    // The page takes the report out of the parser's diagnostics when it shows it, leaving them
    // empty.
    EXPECT_TRUE(h.fake->diagnostics.empty());
}
