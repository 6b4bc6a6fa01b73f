// kelvara: the desktop program. Starts the wizard on the drive page; `kelvara IMAGE`
// starts with that disk image chosen.

#include <QApplication>
#include <QFileInfo>
#include <QUrl>

#include "app/CKelvaraApp.h"
#include "gui/MainWindow.h"
#include "gui/QtServices.h"
#include "pages/PageFactory.h"
#include "pages/Physical_DriveDialog.h"

namespace {

// The manual beside the program (a build tree), or where `cmake --install` puts it.
std::string manualUrl() {
    const QString dir = QCoreApplication::applicationDirPath();
    for (const QString& candidate : {dir + "/manual.html", dir + "/../share/doc/kelvara/manual.html"}) {
        if (QFileInfo::exists(candidate))
            return QUrl::fromLocalFile(QFileInfo(candidate).canonicalFilePath()).toString().toStdString();
    }
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    QApplication qapp(argc, argv);
    QApplication::setApplicationName("kelvara");
    kelvara::gui::QtMessages messages;
    kelvara::gui::QtFolderPicker folders;
    kelvara::gui::QtFilePicker files;
    kelvara::gui::QtShell shell;
    kelvara::setMessageService(&messages);
    kelvara::ui::UiServices services{&messages, &folders, &files, &shell};

    // One instance per user: a second one says so and ends without a page.
    const auto instance = kelvara::claimSingleInstance(services);
    if (!instance) return 0;

    kelvara::CKelvaraApp app(services, manualUrl());
    kelvara::gui::registerPageViews();
    kelvara::gui::MainWindow window(app);
    messages.setParent(&window);
    auto first = kelvara::makePage(kelvara::kDrivePageId, app, nullptr);
    if (!first) return 1;
    window.showPage(*first);
    first->onInitDialog();
    // `kelvara IMAGE`: the image is listed with the drives and chosen.
    const QStringList args = QApplication::arguments();
    if (args.size() > 1) static_cast<kelvara::Physical_DriveDialog&>(*first).addDiskImage(args.at(1).toStdString());
    window.currentView()->refreshAll();
    window.show();
    const int code = QApplication::exec();
    // The views go first, then the pages (which end their workers).
    window.dropAllViews();
    first.reset();
    return code;
}
