// Times the desktop program's results page on a disk image, driven as a person would,
// offscreen: gui_results_bench IMAGE [FOLDER]
//   scan: from the click on Next of the recovery-mode page (Standard, first volume) to a
//         finished scan with the top level drawn;
//   open: with FOLDER (a folder right under ROOT), from the click that expands it to its
//         label's file list filled and drawn.
// Prints "scan_seconds=S", "open_seconds=S" and "rows=N" on stdout.

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QThread>
#include <QTreeView>

#include <cstdio>
#include <functional>

#include "app/CKelvaraApp.h"
#include "gui/MainWindow.h"
#include "gui/PageView.h"
#include "pages/DriveParsingModes.h"
#include "pages/PageFactory.h"
#include "pages/ParceModeNtfsDlg.h"
#include "pages/Physical_DriveDialog.h"
#include "pages/PopulateDriveDlg.h"
#include "results/VolumeScanDlg.h"
#include "ui/UiServices.h"

using namespace kelvara;

namespace {

// Turns the event loop until done() holds; false when it never did within ms.
bool settle(const std::function<bool()>& done, int ms = 600000) {
    // The loop tests done() before each turn, so a condition that already holds returns after one
    // flush. Without a condition, the default limit of 600000 ms is ten minutes. The 200 µs sleep
    // between short event passes keeps the poll from spinning on an idle queue.
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(200);
    }
    // This last unbounded pass handles events posted while done() became true, so the caller reads
    // a settled state.
    QCoreApplication::processEvents();
    return true;
}

// A failed step exits with code 1, kept apart from code 2 for wrong usage.
int fail(const char* what) {
    std::fprintf(stderr, "gui_results_bench: %s\n", what);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    // The platform must be set before QApplication is built, because the platform plugin is chosen
    // in its constructor. With offscreen, no display is needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qapp(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: gui_results_bench IMAGE [FOLDER]\n");
        return 2;
    }
    // The message service is installed globally and, with the pickers and shell, handed to the
    // app. Locals are destroyed in reverse order, so these outlive app and window.
    ui::ScriptedMessages messages;
    ui::ScriptedFolderPicker folders;
    ui::ScriptedFilePicker files;
    ui::RecordingShell shell;
    setMessageService(&messages);
    CKelvaraApp app(ui::UiServices{&messages, &folders, &files, &shell});
    gui::registerPageViews();
    gui::MainWindow window(app);
    window.resize(1000, 700);
    window.show();
    // current() looks up the view on screen at each call, since every Next puts a new page there.
    // It assumes a view is shown.
    auto current = [&]() -> ui::CDialog& { return window.currentView()->page(); };

    // Later pages are owned through the chain that each Next extends, so resetting first at the
    // end frees them all.
    auto first = makePage(kDrivePageId, app, nullptr);
    window.showPage(*first);
    // This is the same order openNext uses: the view is made by showPage, then the page is
    // initialised.
    first->onInitDialog();
    auto& drives = static_cast<Physical_DriveDialog&>(*first);
    drives.addDiskImage(argv[1]);
    drives.onNext();
    // Each dynamic_cast checks that Next landed on the expected page. A null result ends the run
    // with a message.
    auto* modes = dynamic_cast<DriveParsingModes*>(&current());
    if (!modes) return fail("no parsing-mode page");
    modes->onNext();
    auto* volumes = dynamic_cast<PopulateDriveDlg*>(&current());
    if (!volumes) return fail("no volume page");
    // The volume page searches the image while events are turned. Row 0 is picked only once that
    // search has ended.
    settle([&] { return !volumes->searchRunning(); });
    volumes->onListSelectionChanged(0);
    volumes->onListClick(0);
    volumes->onNext();
    if (!dynamic_cast<ParceModeNtfsDlg*>(&current())) return fail("no recovery-mode page");
    // An always-true condition just flushes pending events, so the recovery-mode page is laid out
    // before its Next button is looked up.
    settle([] { return true; });

    auto* next = window.currentView()->widget<QPushButton>(IDC_MODE_NEXT);
    if (!next) return fail("no Next button");
    // The clock starts just before the click, so building the results page and the whole scan are
    // both timed.
    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(next, Qt::LeftButton);
    VolumeScanDlg* results = nullptr;
    QTreeView* tree = nullptr;
    // The scan counts as done once the results page is current, its scan has ended, and the tree's
    // first row is valid, expanded and has at least one child.
    const bool scanned = settle([&] {
        results = dynamic_cast<VolumeScanDlg*>(&current());
        if (!results || results->scanRunning()) return false;
        tree = window.currentView()->widget<QTreeView>(IDC_TREE);
        if (!tree) return false;
        const QModelIndex root = tree->model()->index(0, 0);
        return root.isValid() && tree->model()->rowCount(root) > 0 && tree->isExpanded(root);
    });
    if (!scanned) return fail("the scan did not end with a top level");
    std::printf("scan_seconds=%.3f\n", clock.nsecsElapsed() / 1e9);

    if (argc > 2) {
        QAbstractItemModel* model = tree->model();
        const QModelIndex root = model->index(0, 0);
        QModelIndex folder;
        // Children are compared as text with argv[2] read as local 8-bit. If several match, the
        // last one wins.
        for (int r = 0; r < model->rowCount(root); ++r) {
            const QModelIndex i = model->index(r, 0, root);
            if (i.data().toString() == QString::fromLocal8Bit(argv[2])) folder = i;
        }
        if (!folder.isValid()) return fail("no such folder under ROOT");
        auto* table = window.currentView()->widget<QTableView>(IDC_LIST);
        if (!table) return fail("no file list");
        // Scrolling and settling happen before the clock restarts, so scrolling is not timed and
        // visualRect gives an on-screen point.
        tree->scrollTo(folder);
        settle([] { return true; });
        clock.restart();
        tree->expand(folder);
        const QRect label = tree->visualRect(folder);
        // The click on the label's centre selects the folder, and selection is what fills the file
        // list.
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, label.center());
        // The list counts as filled when it has items and the table shows exactly as many rows. An
        // empty folder never meets this and fails after the time limit.
        const bool filled = settle(
            [&] { return results->list().getItemCount() > 0 && table->model()->rowCount() == results->list().getItemCount(); });
        if (!filled) return fail("the folder's list never filled");
        // A synchronous repaint puts drawing time inside the measurement.
        table->viewport()->repaint();
        std::printf("open_seconds=%.3f\n", clock.nsecsElapsed() / 1e9);
        std::printf("rows=%d\n", table->model()->rowCount());
    }
    // The views go before the pages they show. Then first.reset() frees the drive page and every
    // page it opened.
    window.dropAllViews();
    first.reset();
    return 0;
}
