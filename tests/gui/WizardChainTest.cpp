// The desktop program driven as a person would, offscreen, on the demo disk image: the
// chain from the drive page to the results page by clicks, the advanced path through the
// finders, the boot-sector search, Back from every page and Next again, Close answered
// No, closing the window while a worker runs, and the single-instance rule.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QTimer>
#include <QElapsedTimer>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QTest>

#include <QLineEdit>
#include <QTreeView>

#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "app/CKelvaraApp.h"
#include "device/FileReadSeek.h"
#include "gui/GuiTestSupport.h"
#include "gui/WizardProgram.h"
#include "gui/CheckHeader.h"
#include "gui/MainWindow.h"
#include "pages/DriveParsingModes.h"
#include "pages/ParceModeNtfsDlg.h"
#include "pages/Physical_DriveDialog.h"
#include "pages/PopulateDriveDlg.h"
#include "pages/advanceOptions.h"
#include "results/VolumeScanDlg.h"
#include "support/TestSupport.h"

using namespace kelvara;
using kelvara::test::Program;
using kelvara::test::waitUntil;

namespace {

std::string demoImage() {
    static const std::string path = [] {
        static test::ScratchDir dir;
        const std::string out = dir.file("demo.img");
        const std::string cmd = "zstd -d -q -f '" KELVARA_SOURCE_DIR "/demo/demo.img.zst' -o '" + out + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        return out;
    }();
    return path;
}

// From the drive page to the volume list of the demo image.
void toVolumeList(Program& p, bool search) {
    ASSERT_TRUE(p.first->addDiskImage(demoImage()));
    p.click(Physical_DriveDialog::IDC_NEXT);
    ASSERT_NE(p.pageAs<DriveParsingModes>(), nullptr);
    if (search) p.click(DriveParsingModes::IDC_ADVANCE_SCAN);
    p.click(DriveParsingModes::IDC_NEXT);
    auto* volumes = p.pageAs<PopulateDriveDlg>();
    ASSERT_NE(volumes, nullptr);
    ASSERT_TRUE(waitUntil([&] { return !volumes->searchRunning() && volumes->list().getItemCount() >= 2; }));
}

// The results page: waits for its scan and gives the names under "ROOT".
std::vector<std::string> resultsTopLevel(Program& p) {
    auto* results = p.pageAs<VolumeScanDlg>();
    EXPECT_NE(results, nullptr);
    if (!results) return {};
    EXPECT_TRUE(waitUntil([&] { return !results->scanRunning(); }));
    std::vector<std::string> names;
    CXHtmlTree& t = results->tree();
    for (TreeItem c = t.getChildItem(t.getRootItem()); c != kNoItem; c = t.getNextSiblingItem(c))
        names.push_back(t.getItemText(c));
    return names;
}

}  // namespace

TEST(WizardChain, StandardScanToTheResultsPageAndBackFromEveryPage) {
    Program p;
    toVolumeList(p, false);
    p.clickRow(IDC_VOLUME_LIST, 0);  // the NTFS volume
    p.click(IDC_VOLUME_NEXT);
    ASSERT_NE(p.pageAs<ParceModeNtfsDlg>(), nullptr);
    p.click(IDC_MODE_NEXT);  // Standard
    const auto names = resultsTopLevel(p);
    EXPECT_NE(std::find(names.begin(), names.end(), "Documents"), names.end());
    EXPECT_TRUE(p.messages.wasShown("Scanning processing done.Select save button to save the data."));

    // Back from every page, then Next again: a fresh page that does its work again.
    p.click(IDC_BACK);
    ASSERT_NE(p.pageAs<ParceModeNtfsDlg>(), nullptr);
    p.click(IDC_MODE_NEXT);
    EXPECT_EQ(resultsTopLevel(p), names);
    p.click(IDC_BACK);
    p.click(IDC_MODE_BACK);
    ASSERT_NE(p.pageAs<PopulateDriveDlg>(), nullptr);
    p.click(IDC_VOLUME_BACK);
    ASSERT_NE(p.pageAs<DriveParsingModes>(), nullptr);
    p.click(DriveParsingModes::IDC_NEXT);
    auto* volumes = p.pageAs<PopulateDriveDlg>();
    ASSERT_NE(volumes, nullptr);
    EXPECT_EQ(volumes->list().getItemCount(), 2);
    p.click(IDC_VOLUME_BACK);
    p.click(DriveParsingModes::IDC_BACK);
    EXPECT_NE(p.pageAs<Physical_DriveDialog>(), nullptr);
}

TEST(WizardChain, AdvancedScanRunsTheFindersThenScansWithTheChosenCandidate) {
    Program p;
    toVolumeList(p, false);
    p.clickRow(IDC_VOLUME_LIST, 0);
    p.click(IDC_VOLUME_NEXT);
    p.click(IDC_MODE_ADVANCED);
    EXPECT_EQ(p.pageAs<ParceModeNtfsDlg>()->mode(), 2);
    p.click(IDC_MODE_NEXT);
    auto* finder = p.pageAs<advanceOptions>();
    ASSERT_NE(finder, nullptr) << ::testing::PrintToString(p.messages.texts()) << p.page().templateId();
    ASSERT_TRUE(waitUntil([&] { return finder->finderDone(); }));
    EXPECT_EQ(finder->items(advanceOptions::IDC_TFS_LIST).front(), "MFT_ENTRY:0");
    p.click(advanceOptions::IDC_NEXT);
    const auto names = resultsTopLevel(p);
    EXPECT_NE(std::find(names.begin(), names.end(), "Documents"), names.end());
    // Back to the finder's lists as they were, Next again: the same parser scans again.
    p.click(IDC_BACK);
    ASSERT_EQ(p.pageAs<advanceOptions>(), finder);
    p.click(advanceOptions::IDC_NEXT);
    EXPECT_EQ(resultsTopLevel(p), names);
}

TEST(WizardChain, AdvanceScanSearchesTheDiskWithProgress) {
    Program p;
    toVolumeList(p, true);
    auto* volumes = p.pageAs<PopulateDriveDlg>();
    EXPECT_EQ(volumes->list().getItemText(0, 1), "NTFS");
    EXPECT_EQ(volumes->list().getItemText(1, 1), "FAT32");
    EXPECT_FALSE(volumes->isVisible(IDC_SEARCH_STOP));  // the worker's controls go at its end
    EXPECT_TRUE(volumes->isEnabled(IDC_VOLUME_BACK));
}

TEST(WizardChain, CloseAnsweredNoLeavesThePageAndYesEndsTheProgram) {
    Program p;
    p.messages.queueAnswer(MessageAnswer::No);
    p.window->close();
    QCoreApplication::processEvents();
    EXPECT_TRUE(p.window->isVisible());
    EXPECT_FALSE(p.first->exitRequested());
    EXPECT_EQ(p.messages.texts().back(), "Do you want to Close Application ?");
    p.messages.queueAnswer(MessageAnswer::Yes);
    p.window->close();
    QCoreApplication::processEvents();
    EXPECT_TRUE(p.first->exitRequested());
    EXPECT_FALSE(p.window->isVisible());
}

// Closing the window while the boot-sector search or the finder runs ends within a
// second: the page stops and joins its worker; nothing waits on the window.
TEST(WizardChain, ClosingWhileAWorkerRunsEndsWithinASecond) {
    test::ScratchDir dir;
    const std::string big = dir.file("big.img");
    {
        // A sparse 64 GiB disk with the demo's tables in front: the search takes long.
        const auto demo = test::readFileBytes(demoImage());
        test::writeFileBytes(big, demo);
        ASSERT_EQ(::truncate(big.c_str(), 64ll << 30), 0);
    }
    Program p;
    ASSERT_TRUE(p.first->addDiskImage(big));
    p.click(Physical_DriveDialog::IDC_NEXT);
    p.click(DriveParsingModes::IDC_ADVANCE_SCAN);
    p.click(DriveParsingModes::IDC_NEXT);
    auto* volumes = p.pageAs<PopulateDriveDlg>();
    ASSERT_NE(volumes, nullptr);
    ASSERT_TRUE(volumes->searchRunning());
    p.messages.queueAnswer(MessageAnswer::Yes);
    QElapsedTimer t;
    t.start();
    p.window->close();
    QCoreApplication::processEvents();
    EXPECT_LT(t.elapsed(), 1000);
    EXPECT_TRUE(volumes->exitRequested()) << ::testing::PrintToString(p.messages.texts()) << p.page().templateId();
    EXPECT_FALSE(volumes->searchRunning());
}

TEST(WizardChain, ASecondInstanceIsRefused) {
    test::ScratchDir dir;
    ui::ScriptedMessages messages;
    ui::UiServices services{&messages, nullptr, nullptr, nullptr};
    auto firstLock = claimSingleInstance(services, dir.path());
    ASSERT_TRUE(firstLock.has_value());
    EXPECT_FALSE(claimSingleInstance(services, dir.path()).has_value());
    EXPECT_EQ(messages.texts(), std::vector<std::string>{"Another instance of application is already running"});
}

namespace {

// The demo manifest's NTFS files: path below ROOT -> sha256.
std::map<std::string, std::string> demoNtfsFiles(const std::string& kind) {
    std::map<std::string, std::string> out;
    std::ifstream in(KELVARA_SOURCE_DIR "/demo/demo.manifest");
    std::string state, fs, path, size, sha;
    while (in >> state >> fs >> path >> size >> sha)
        if (fs == "ntfs" && state == kind) out[path] = sha;
    return out;
}

VolumeScanDlg* toResults(Program& p) {
    toVolumeList(p, false);
    p.clickRow(IDC_VOLUME_LIST, 0);
    p.click(IDC_VOLUME_NEXT);
    p.click(IDC_MODE_NEXT);
    auto* results = p.pageAs<VolumeScanDlg>();
    if (results) {
        EXPECT_TRUE(waitUntil([&] { return !results->scanRunning(); }));
    }
    return results;
}

}  // namespace

// A folder opened and chosen by clicks, its files checked in the list, Save into a
// folder: every file arrives with its bytes; a search lists the pictures; a bad pattern
// says so.
TEST(ResultsView, OpenCheckSaveAndSearchByClicks) {
    Program p;
    VolumeScanDlg* results = toResults(p);
    ASSERT_NE(results, nullptr);
    gui::PageView* view = p.window->currentView();
    auto* tree = view->widget<QTreeView>(IDC_TREE);
    ASSERT_NE(tree, nullptr);
    QModelIndex root = tree->model()->index(0, 0);
    QModelIndex pictures;
    for (int r = 0; r < tree->model()->rowCount(root); ++r)
        if (tree->model()->index(r, 0, root).data().toString() == "Pictures") pictures = tree->model()->index(r, 0, root);
    ASSERT_TRUE(pictures.isValid());
    tree->expand(pictures);  // as a click on the arrow does
    QCoreApplication::processEvents();
    tree->scrollTo(pictures);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(pictures).center());
    auto* table = view->widget<QTableView>(IDC_LIST);
    ASSERT_NE(table, nullptr);
    ASSERT_TRUE(waitUntil([&] { return table->model()->rowCount() == 3; }));
    // The deleted picture is drawn red in the tree however its folder was opened, and its
    // tip says it is deleted, in the tree and in the list.
    bool redSeen = false;
    for (int r = 0; r < tree->model()->rowCount(pictures); ++r) {
        const QModelIndex i = tree->model()->index(r, 0, pictures);
        if (i.data().toString() != "discarded.png") continue;
        redSeen = i.data(Qt::ForegroundRole).isValid();
        EXPECT_TRUE(i.data(Qt::ToolTipRole).toString().contains("(deleted")) << i.data(Qt::ToolTipRole).toString().toStdString();
    }
    EXPECT_TRUE(redSeen);
    bool tipSeen = false;
    for (int r = 0; r < table->model()->rowCount(); ++r) {
        const QModelIndex i = table->model()->index(r, 0);
        const QString tip = i.data(Qt::ToolTipRole).toString();
        EXPECT_EQ(tip.contains("(deleted"), i.data().toString() == "discarded.png") << tip.toStdString();
        tipSeen = tipSeen || tip.contains("(deleted");
    }
    EXPECT_TRUE(tipSeen);

    // The box in the list's header checks every file of the list, and again none.
    auto* header = qobject_cast<gui::CheckHeader*>(table->horizontalHeader());
    ASSERT_NE(header, nullptr);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, header->boxRect().center());
    for (int r = 0; r < table->model()->rowCount(); ++r)
        EXPECT_EQ(table->model()->index(r, 0).data(Qt::CheckStateRole).toInt(), Qt::Checked) << r;
    EXPECT_EQ(header->checkState(), Qt::Checked);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, header->boxRect().center());
    EXPECT_EQ(header->checkState(), Qt::Unchecked);
    tree->model()->setData(pictures, Qt::Unchecked, Qt::CheckStateRole);

    // Checking the folder checks what lies in it; a file checked in the list is checked in
    // the tree; Save writes everything below the chosen folder.
    tree->model()->setData(pictures, Qt::Checked, Qt::CheckStateRole);
    EXPECT_EQ(tree->model()->index(0, 0, pictures).data(Qt::CheckStateRole).toInt(), Qt::Checked);
    tree->model()->setData(pictures, Qt::Unchecked, Qt::CheckStateRole);
    table->model()->setData(table->model()->index(0, 0), Qt::Checked, Qt::CheckStateRole);
    EXPECT_EQ(pictures.data(Qt::CheckStateRole).toInt(), Qt::PartiallyChecked);
    test::ScratchDir out;
    p.folders.queueAnswer(out.path());
    p.click(IDC_SAVE);
    ASSERT_TRUE(waitUntil([&] { return !results->saveRunning() && p.messages.wasShown("work done"); }));
    const auto live = demoNtfsFiles("live");
    for (const auto& [path, sha] : live) {
        if (path.rfind("Pictures/", 0) != 0) continue;
        EXPECT_EQ(test::sha256OfFile(out.path() + "/" + path.substr(9)), sha) << path;
    }
    const auto deleted = demoNtfsFiles("deleted");
    EXPECT_EQ(test::sha256OfFile(out.file("discarded.png")), deleted.at("Pictures/discarded.png"));

    // Search: every picture of the volume, with its path.
    auto* pattern = view->widget<QLineEdit>(IDC_SEARCH_EDIT);
    pattern->clear();
    QTest::keyClicks(pattern, "jpg|png");
    p.click(IDC_SEARCH);
    ASSERT_TRUE(waitUntil([&] { return !results->searchRunning(); }));
    std::set<std::string> found;
    for (int r = 0; r < table->model()->rowCount(); ++r)
        found.insert(table->model()->index(r, 0).data().toString().toStdString());
    EXPECT_TRUE(found.count("ROOT\\Pictures\\sunset.png"));
    EXPECT_TRUE(found.count("ROOT\\Pictures\\holiday\\beach.jpg"));
    for (const auto& f : found) EXPECT_TRUE(f.find(".jpg") != std::string::npos || f.find(".png") != std::string::npos) << f;

    // A bad pattern says so.
    pattern->clear();
    QTest::keyClicks(pattern, "([");
    p.click(IDC_SEARCH);
    ASSERT_TRUE(waitUntil([&] { return !results->searchRunning(); }));
    EXPECT_TRUE(p.messages.wasShown("such characters are not allowed for search.Try again with different pattern."));
}

// The results page's Help menu: "Help" opens the manual the program was given, "About"
// shows the about box over the window, "Software Webpage" the web page.
TEST(ResultsView, HelpMenuOpensTheManualTheAboutBoxAndTheWebPage) {
    Program p;
    ASSERT_NE(toResults(p), nullptr);
    auto* help = p.window->currentView()->widget<QPushButton>(IDC_HELP);
    ASSERT_TRUE(help && help->menu());
    const QList<QAction*> items = help->menu()->actions();
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[0]->text(), "Help");
    EXPECT_EQ(items[1]->text(), "About");
    EXPECT_EQ(items[2]->text(), "Software Webpage");

    items[0]->trigger();
    ASSERT_FALSE(p.shell.urls().empty());
    EXPECT_EQ(p.shell.urls().back(), p.app.manualUrl());

    QString aboutTitle;
    test::whenModal([&aboutTitle](QDialog& box) {
        aboutTitle = box.windowTitle();
        box.accept();
    });
    items[1]->trigger();  // returns when the box is closed
    EXPECT_FALSE(aboutTitle.isEmpty());

    items[2]->trigger();
    EXPECT_NE(p.shell.urls().back(), p.app.manualUrl());
}

namespace {

struct SaveCase {
    const char* fixture;
    const char* fileSystem;
    const char* folder;  // the folder chosen for Save, below ROOT; "" for ROOT itself
};

// A manifest's live files below prefix: path -> {sha256, mtime}. Two layouts: FAT's
// "f live path size sha mtime" and ext's "live f path size sha atime mtime ctime".
std::map<std::string, std::pair<std::string, std::int64_t>> liveFiles(const std::string& fixture, const std::string& prefix) {
    std::map<std::string, std::pair<std::string, std::int64_t>> out;
    std::ifstream in(test::fixtureFile(fixture + ".manifest"));
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> f;
        std::stringstream s(line);
        for (std::string part; std::getline(s, part, '\t');) f.push_back(part);
        if (f.size() < 6) continue;
        const bool fat = f[0] == "f" || f[0] == "d";
        const std::string state = fat ? f[1] : f[0], type = fat ? f[0] : f[1];
        if (state != "live" || type != "f" || f[2].rfind(prefix, 0) != 0) continue;
        // Recycled files come back under the names they had (tested with the page).
        if (f[2].rfind("$RECYCLE.BIN/", 0) == 0) continue;
        out[f[2].substr(prefix.size())] = {f[4], std::stoll(fat ? f[5] : f[6])};
    }
    return out;
}

}  // namespace

class ResultsSave : public testing::TestWithParam<SaveCase> {};

// Through the results view on a volume fixture: the folder chosen by a click, Save with a
// folder picked, every live file written with its bytes and its modification time; then a
// double click on a file writes that one file.
TEST_P(ResultsSave, WritesEveryFileWithItsBytesAndTimes) {
    const SaveCase& c = GetParam();
    ui::ScriptedMessages messages;
    ui::ScriptedFolderPicker folders;
    ui::UiServices services{&messages, &folders, nullptr, nullptr};
    CKelvaraApp app(services);
    gui::registerPageViews();
    gui::MainWindow window(app);
    FileReadSeek reader;
    ASSERT_TRUE(reader.open(test::fixtureImage(c.fixture)));
    VolumeScanSetup setup;
    setup.volume.FILE_SYSTEM = c.fileSystem;
    setup.volume.VOLUME = "0";
    setup.volume.VOLUME_SIZE = std::to_string(reader.byteSize() >> 20) + "  MB";
    setup.reader = &reader;
    VolumeScanDlg page(services, std::move(setup));
    window.showPage(page);
    window.show();
    page.onInitDialog();
    ASSERT_TRUE(waitUntil([&] { return !page.scanRunning(); }));

    auto* tree = window.currentView()->widget<QTreeView>(IDC_TREE);
    QModelIndex chosen = tree->model()->index(0, 0);  // ROOT
    if (*c.folder) {
        for (int r = 0; r < tree->model()->rowCount(chosen); ++r) {
            const QModelIndex i = tree->model()->index(r, 0, chosen);
            if (i.data().toString() == c.folder) {
                chosen = i;
                break;
            }
        }
    }
    ASSERT_EQ(chosen.data().toString(), *c.folder ? QString(c.folder) : QString("ROOT"));
    tree->scrollTo(chosen);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(chosen).center());
    QCoreApplication::processEvents();

    test::ScratchDir out;
    folders.queueAnswer(out.path());
    auto* save = window.currentView()->widget<QPushButton>(IDC_SAVE);
    QTest::mouseClick(save, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] {
        return !page.saveRunning() && page.lastSave().ran && !messages.texts().empty() &&
               messages.texts().back().rfind("work done", 0) == 0;
    }));
    const auto files = liveFiles(c.fixture, *c.folder ? std::string(c.folder) + "/" : "");
    ASSERT_FALSE(files.empty());
    for (const auto& [path, expected] : files) {
        const std::string written = out.path() + "/" + path;
        EXPECT_EQ(test::sha256OfFile(written), expected.first) << path;
        struct stat st {};
        ASSERT_EQ(::stat(written.c_str(), &st), 0) << path;
        // FAT keeps modification times in steps of two seconds.
        const std::int64_t step = std::string(c.fileSystem).rfind("fat", 0) == 0 ? 1 : 0;
        EXPECT_LE(std::llabs(static_cast<long long>(st.st_mtime) - expected.second), step) << path;
    }

    // A double click on a file of the chosen folder writes it once more, beside the rest.
    tree->expand(chosen);
    QCoreApplication::processEvents();
    QModelIndex file;
    for (int r = 0; r < tree->model()->rowCount(chosen) && !file.isValid(); ++r) {
        const QModelIndex i = tree->model()->index(r, 0, chosen);
        if (files.count(i.data().toString().toStdString())) file = i;
    }
    ASSERT_TRUE(file.isValid());
    tree->scrollTo(file);
    const QPoint at = tree->visualRect(file).center();
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, at);
    EXPECT_TRUE(page.lastDump().created);
    EXPECT_EQ(test::sha256OfFile(page.lastDump().path), files.at(file.data().toString().toStdString()).first);
    window.dropAllViews();
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ResultsSave,
                         testing::Values(SaveCase{"fat32_tree", "fat32", ""}, SaveCase{"ext4_4k", "extX", "docs"}),
                         [](const testing::TestParamInfo<SaveCase>& info) { return std::string(info.param.fixture); });
