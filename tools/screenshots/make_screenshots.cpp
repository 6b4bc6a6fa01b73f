// Renders every page of the desktop program to PNG, walking the wizard on a disk image
// as a person would: make_screenshots IMAGE FOLDER. Runs offscreen; message boxes are
// answered by script and listed on stdout.

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>
#include <QVBoxLayout>

#include <cstdio>
#include <functional>

#include "app/CKelvaraApp.h"
#include "gui/MainWindow.h"
#include "pages/PageFactory.h"
#include "pages/DriveParsingModes.h"
#include "pages/ParceModeNtfsDlg.h"
#include "pages/Physical_DriveDialog.h"
#include "pages/PopulateDriveDlg.h"
#include "pages/RawRecoveryDialog.h"
#include "pages/RawSettingDlg.h"
#include "pages/advanceOptions.h"
#include "results/VolumeScanDlg.h"
#include "ui/UiServices.h"

using namespace kelvara;

namespace {

// Pumps the event loop in slices of at most 20 ms with a 5 ms pause until done() returns true or
// ms milliseconds pass, so it always runs at least once. The default predicate stops after one
// pass. Running out of time is not reported: the caller grabs whatever is on screen. The ten extra
// processEvents calls flush work posted by the last pass, such as repaints, before a grab.
void settle(
    const std::function<bool()>& done = [] { return true; }, int ms = 20000) {
    QElapsedTimer t;
    t.start();
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    } while (!done() && t.elapsed() < ms);
    for (int k = 0; k < 10; ++k) QCoreApplication::processEvents();
}

}  // namespace

int main(int argc, char** argv) {
    // The platform plugin is chosen when QApplication is constructed, so this has to be set first;
    // qputenv overrides any value already in the environment.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qapp(argc, argv);
    // QApplication removes the Qt options it recognizes from argc and argv, so only IMAGE and
    // FOLDER are counted here.
    if (argc < 3) {
        std::fprintf(stderr, "usage: make_screenshots IMAGE FOLDER\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[2]);
    // Creates the folder and any missing parents, and does nothing if it already exists.
    QDir().mkpath(folder);
    // These services answer message boxes and pickers without a person; messages keeps the box
    // texts that are printed at the end.
    ui::ScriptedMessages messages;
    ui::ScriptedFolderPicker folders;
    ui::ScriptedFilePicker files;
    ui::RecordingShell shell;
    setMessageService(&messages);
    ui::UiServices services{&messages, &folders, &files, &shell};
    CKelvaraApp app(services);
    gui::registerPageViews();
    gui::MainWindow window(app);
    window.resize(860, 600);
    window.show();

    int shot = 0;
    auto grab = [&](const char* name) {
        settle();
        // The shot number is zero-padded to two digits, so the first grab into folder out gives
        // out/01-drive-page.png.
        const QString path = QString("%1/%2-%3.png").arg(folder).arg(++shot, 2, 10, QChar('0')).arg(name);
        window.grab().save(path);
        std::printf("%s\n", qPrintable(path));
    };
    // Re-read after every onNext or onBack. When the wizard lands on another page than expected,
    // the dynamic_casts below give null and that stage is skipped.
    auto current = [&]() -> ui::CDialog& { return window.currentView()->page(); };

    // first owns the drive page and is reset only at the end, after dropAllViews.
    auto first = makePage(kDrivePageId, app, nullptr);
    window.showPage(*first);
    first->onInitDialog();
    // Assumes kDrivePageId builds a Physical_DriveDialog, since there is no check.
    auto& drives = static_cast<Physical_DriveDialog&>(*first);
    drives.addDiskImage(argv[1]);
    // Refreshes the view so the added image appears before the grab.
    window.currentView()->refreshAll();
    grab("drive-page");
    window.resize(560, 400);
    grab("drive-page-small");
    // Restores the large size so every later shot has the same dimensions.
    window.resize(860, 600);

    drives.onNext();
    grab("parsing-modes");

    // Standard Scan: the volume list from the partition tables.
    auto* modes = dynamic_cast<DriveParsingModes*>(&current());
    if (modes) modes->onNext();
    auto* volumes = dynamic_cast<PopulateDriveDlg*>(&current());
    if (volumes) {
        // Waits up to the 20 s default for the volume search to finish.
        settle([&] { return !volumes->searchRunning(); });
        grab("volume-list");
        // Row 0, the first volume, is selected and then clicked, in the same order as a mouse
        // click.
        volumes->onListSelectionChanged(0);
        volumes->onListClick(0);
        grab("volume-list-chosen");
        volumes->onNext();
    }
    auto* recovery = dynamic_cast<ParceModeNtfsDlg*>(&current());
    if (recovery) {
        grab("recovery-mode");
        // Unchecks Standard before checking Advanced, then calls onAdvanced so the page reacts as
        // it would to a click.
        recovery->setChecked(IDC_MODE_STANDARD, false);
        recovery->setChecked(IDC_MODE_ADVANCED, true);
        recovery->onAdvanced();
        grab("recovery-mode-advanced");
        recovery->onNext();
    }
    auto* advanced = dynamic_cast<advanceOptions*>(&current());
    if (advanced) {
        settle([&] { return advanced->finderDone(); });
        grab("advance-options");
        advanced->onNext();
    }
    if (auto* results = dynamic_cast<VolumeScanDlg*>(&current())) {
        settle([&] { return !results->scanRunning(); });
        grab("results");
        // Pictures: its label shows its files, the first picture in the preview.
        CXHtmlTree& t = results->tree();
        // Only the top-level items are searched. The first one labelled Pictures is expanded and
        // shown; if there is none, nothing is selected.
        for (TreeItem c = t.getChildItem(t.getRootItem()); c != kNoItem; c = t.getNextSiblingItem(c)) {
            if (t.getItemText(c) != "Pictures") continue;
            t.expand(c, ExpandCode::Expand);
            t.clickLabel(c);
            t.selectItem(c);
            break;
        }
        // Looks for sunset.png in column 0 and waits for its preview, so the grab shows it.
        for (int r = 0; r < results->list().getItemCount(); ++r) {
            if (results->list().getItemText(r, 0) != "sunset.png") continue;
            results->requestPreview(r);
            results->waitForPreview();
            break;
        }
        grab("results-picture");
        results->setText(IDC_SEARCH_EDIT, "jpg|png");
        results->onSearch();
        settle([&] { return !results->searchRunning(); });
        grab("results-search");
        window.currentView()->run([results] { results->onBack(); });  // as the button does
    }

    // Back to the volume list: the first volume treated as RAW, carved with the default
    // signature list; a category's finds listed, the first previewed.
    if (auto* advancedAgain = dynamic_cast<advanceOptions*>(&current()))
        window.currentView()->run([advancedAgain] { advancedAgain->onBack(); });
    // Each step back depends on the page that is current, so the chain unwinds from wherever the
    // wizard stopped: advanced options, then recovery mode, then the volume list.
    if (auto* recoveryAgain = dynamic_cast<ParceModeNtfsDlg*>(&current()))
        window.currentView()->run([recoveryAgain] { recoveryAgain->onBack(); });
    if (auto* volumesAgain = dynamic_cast<PopulateDriveDlg*>(&current())) {
        volumesAgain->onListSelectionChanged(0);
        volumesAgain->onListClick(0);
        volumesAgain->setChecked(IDC_CUSTOM_SETTINGS, true);
        volumesAgain->onCustomSettingsChanged();
        // The loop has no break, so the last item equal to RAW wins; if there is none, the
        // selection stays as it was.
        const auto kinds = volumesAgain->items(IDC_TREAT_AS);
        for (std::size_t k = 0; k < kinds.size(); ++k)
            if (kinds[k] == "RAW") volumesAgain->setSelection(IDC_TREAT_AS, static_cast<int>(k));
        volumesAgain->onNext();
    }
    if (auto* raw = dynamic_cast<RawRecoveryDialog*>(&current())) {
        grab("raw-recovery-ready");
        raw->onParse();
        settle([&] { return !raw->carving(); });
        CXHtmlTree& t = raw->tree();
        // Picks the first top-level category that has children, checks it and lists its finds.
        for (TreeItem c = t.getChildItem(t.getRootItem()); c != kNoItem; c = t.getNextSiblingItem(c)) {
            if (t.getChildItem(c) == kNoItem) continue;
            t.setCheck(c, true);
            t.clickLabel(c);
            t.selectItem(c);
            break;
        }
        // Only requests a preview when the category listed at least one file.
        if (raw->list().getItemCount() > 0) {
            raw->requestPreview(0);
            raw->waitForPreview();
        }
        grab("raw-recovery");

        // The signature setting page, as Setting shows it, with a signature filled in.
        if (auto setting = makePage(kRawSettingPageId, app, raw)) {
            // The setting page is built with raw as its parent and shown in a separate view with
            // its own size. That view is grabbed and then deleted.
            gui::PageView* view = window.buildView(*setting);
            setting->onInitDialog();
            setting->setText(IDC_SET_EXTENSION, "png");
            setting->setText(IDC_SET_START, "0x89,0x50,0x4E,0x47");
            setting->setText(IDC_SET_END, "0x49,0x45,0x4E,0x44,0xAE,0x42,0x60,0x82");
            setting->setText(IDC_SET_CATEGORY, "Images");
            view->refreshAll();
            view->resize(620, 560);
            view->show();
            settle();
            // Continues the same numbering as grab.
            const QString path = QString("%1/%2-signature-setting.png").arg(folder).arg(++shot, 2, 10, QChar('0'));
            view->grab().save(path);
            std::printf("%s\n", qPrintable(path));
            delete view;
        }
    }

    // The about box, as the Help menu shows it.
    if (auto about = makePage(kAboutPageId, app, nullptr)) {
        gui::PageView* view = window.buildView(*about);
        about->onInitDialog();
        view->refreshAll();
        view->resize(440, 320);
        view->show();
        settle();
        const QString path = QString("%1/%2-about.png").arg(folder).arg(++shot, 2, 10, QChar('0'));
        view->grab().save(path);
        std::printf("%s\n", qPrintable(path));
        delete view;
    }

    // The box texts are printed after all the PNG paths, each prefixed with box:.
    for (const auto& m : messages.texts()) std::printf("box: %s\n", m.c_str());
    // The views are dropped before the drive page they show is released.
    window.dropAllViews();
    first.reset();
    return 0;
}
