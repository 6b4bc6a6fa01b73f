/*
 * Gives every wizard page its caption, Help menu, Close, EXIT, Back and Next. openNext passes
 * control down the chain, and a page owns the page it opened through next_. Before an owned page
 * is replaced or destroyed, the app hears of it through pageDeleting, so the front end can drop
 * that page's view first.
 */
#include "app/WizardPage.h"

namespace kelvara {

WizardPage::WizardPage(int templateId, CKelvaraApp& app, ui::CDialog* owner)
    : ui::CDialog(templateId, app.services(), owner), app_(app) {}

WizardPage::~WizardPage() {
    // The app is told while the owned page still exists, just before the unique_ptr destroys it.
    if (next_) app_.pageDeleting(*next_);
}

void WizardPage::initCommonControls() {
    setWindowTitle(kApplicationTitle);
    addControl(IDC_HELP_MENU, "Help");
    setItems(IDC_HELP_MENU, {"Help", "Software Webpage", "About"});
}

void WizardPage::onHelpCommand(int command) {
    ui::ShellService* shell = services().shell;
    if (command == ID_HELP_HELP && shell)
        shell->openUrl(app_.manualUrl());
    else if (command == ID_HELP_SOFTWARE_WEBPAGE && shell)
        shell->openUrl(app_.webPageUrl());
    else if (command == ID_HELP_ABOUT_BOX)
        app_.showAbout();
}

void WizardPage::onCancel() {
    // Any answer other than Yes keeps the application open.
    if (messageBox("Do you want to Close Application ?", MessageIcon::Question, MessageButtons::YesNo) != MessageAnswer::Yes)
        return;
    if (services().shell) services().shell->openUrl(app_.webPageUrl());
    onExit();
}

void WizardPage::onExit() {
    stopWork();
    destroyWindow();
    requestExit(0);
}

void WizardPage::onBack() {
    stopWork();
    goBack();  // the front end shows the owner once it sees this page went
}

ui::CDialog& WizardPage::openNext(std::unique_ptr<ui::CDialog> page) {
    // The steps run in a fixed order: the old next page is announced and replaced, this page is
    // hidden, and the new one is shown. The app is then told, so the front end makes its view, and
    // only then is the page initialised, so onInitDialog finds that view.
    if (next_) app_.pageDeleting(*next_);
    next_ = std::move(page);
    showWindow(false);
    next_->showWindow(true);
    app_.showPage(*next_);
    next_->onInitDialog();
    return *next_;
}

}  // namespace kelvara
