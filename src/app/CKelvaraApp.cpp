/*
 * Holds the services, the current reader and the manual address, and forwards page, about-box and
 * modal requests to hooks set by the front end. Each forwarder does nothing while its hook is
 * unset, so pages also run without a front end.
 */
#include "app/CKelvaraApp.h"

#include "ui/Dialog.h"

namespace kelvara {

CKelvaraApp::CKelvaraApp(ui::UiServices services, std::string manualUrl)
    : services_(services), manualUrl_(manualUrl.empty() ? std::string(kProductWebPageUrl) + "manual.html" : manualUrl) {}

CKelvaraApp::~CKelvaraApp() = default;

FileReadSeek& CKelvaraApp::replaceReader() {
    // The new reader is built before the assignment destroys the old one. Any reference to the old
    // reader dangles afterwards.
    reader_ = std::make_unique<FileReadSeek>();
    return *reader_;
}

void CKelvaraApp::destroyReader() { reader_.reset(); }

void CKelvaraApp::showPage(ui::CDialog& page) const {
    if (onShowPage) onShowPage(page);
}

void CKelvaraApp::pageDeleting(ui::CDialog& page) const {
    if (onPageDeleting) onPageDeleting(page);
}

void CKelvaraApp::showAbout() const {
    if (onShowAbout) onShowAbout();
}

void CKelvaraApp::runModal(ui::CDialog& page) const {
    if (onRunModal) onRunModal(page);
}

}  // namespace kelvara
