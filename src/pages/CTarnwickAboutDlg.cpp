/*
 * Sets up the about box's controls, turns a link click into a target for the shell and closes the
 * box on OK with IDOK as its result. A click goes from onLinkClicked to linkTarget, which maps the
 * control id to what is opened.
 */
#include "pages/CTarnwickAboutDlg.h"

#include "pages/PageFactory.h"

namespace kelvara {

CTarnwickAboutDlg::CTarnwickAboutDlg(CKelvaraApp& app, ui::CDialog* owner) : ui::CDialog(kAboutPageId, app.services(), owner) {}

void CTarnwickAboutDlg::onInitDialog() {
    setWindowTitle(kApplicationTitle);
    addControl(IDC_BANNER);
    addControl(IDC_TITLE, kApplicationTitle);
    addControl(IDC_WEB_SITE, kAboutWebSite);
    setToolTip(IDC_WEB_SITE, "Company website");
    addControl(IDC_SUPPORT_MAIL, kAboutSupportMail);
    setToolTip(IDC_SUPPORT_MAIL, "Support email address");
    addControl(IDC_SALES_MAIL, kAboutSalesMail);
    setToolTip(IDC_SALES_MAIL, "Sales email address");
    addControl(IDC_RIGHTS, kAboutRights);
    addControl(IDC_RULE, std::string(60, '_'));
    addControl(IDC_OK, "OK");
}

std::string CTarnwickAboutDlg::linkTarget(int id) const {
    switch (id) {
    case IDC_WEB_SITE: return kAboutWebSite;
    // The e-mail controls get a mailto: prefix so the shell hands them to a mail client; the web
    // site is passed as it is.
    case IDC_SUPPORT_MAIL: return std::string("mailto:") + kAboutSupportMail;
    case IDC_SALES_MAIL: return std::string("mailto:") + kAboutSalesMail;
    default: return {};
    }
}

void CTarnwickAboutDlg::onLinkClicked(int id) {
    const std::string target = linkTarget(id);
    // Any other id gives an empty target and is ignored, and nothing is opened when no shell
    // service is present.
    if (!target.empty() && services().shell) services().shell->openUrl(target);
}

void CTarnwickAboutDlg::onOK() {
    // The result is set before destroyWindow, so it already reads IDOK once isDestroyed() reports
    // true.
    result_ = ui::IDOK;
    destroyWindow();
}

}  // namespace kelvara
