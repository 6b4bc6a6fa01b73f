#pragma once
// What every wizard page shares: the application title as caption, the Help menu
// (Help, Software Webpage, About), Close with "Do you want to Close Application ?",
// EXIT, Back to the page that opened it, and Next that opens the following page. The
// chain is one of live pages: a page owns the page it opened; a page left with Back is
// marked destroyed and replaced by the next Next.

#include <memory>

#include "app/CKelvaraApp.h"
#include "ui/Dialog.h"

namespace kelvara {

// Commands of the Help menu and the menu button's id, shared by every page.
constexpr int IDC_HELP_MENU = 1326;
constexpr int ID_HELP_HELP = 32771;
constexpr int ID_HELP_SOFTWARE_WEBPAGE = 32774;
constexpr int ID_HELP_ABOUT_BOX = 32775;

class WizardPage : public ui::CDialog {
public:
    WizardPage(int templateId, CKelvaraApp& app, ui::CDialog* owner);
    ~WizardPage() override;

    CKelvaraApp& app() const { return app_; }

    // Caption and Help menu; pages call it first in their initialisation.
    void initCommonControls();
    void onHelpCommand(int command);
    // Close: the question, then on Yes the web page and EXIT.
    void onCancel() override;
    // EXIT: the page's own clean-up (stopWork), then the process ends with code 0.
    void onExit() override;
    // Back: the page's own clean-up, the owner shown again, this page destroyed.
    void onBack();

    // The page this one opened last (it may have been left with Back since).
    ui::CDialog* nextPage() const { return next_.get(); }

protected:
    // Stops and joins the page's worker; Back and EXIT call it before the page goes.
    virtual void stopWork() {}
    // Takes page as this page's following page, hides this one, shows it (the front end
    // makes its view) and initialises it.
    ui::CDialog& openNext(std::unique_ptr<ui::CDialog> page);

private:
    CKelvaraApp& app_;
    std::unique_ptr<ui::CDialog> next_;
};

}  // namespace kelvara
