#pragma once
// The about box (template 100), shown modally by the Help menu's "About": the
// application title, the web site and two e-mail contacts as links, the rights line and
// OK. Enter and Escape neither close it nor press a button (preTranslateKey), and it can
// be dragged from any point.

#include <string>

#include "app/CKelvaraApp.h"
#include "ui/Dialog.h"

namespace kelvara {

inline constexpr const char* kAboutWebSite = "https://www.kelvara.example/";
inline constexpr const char* kAboutSupportMail = "support@kelvara.example";
inline constexpr const char* kAboutSalesMail = "sales@kelvara.example";
inline constexpr const char* kAboutRights = "Copyright (C) The Kelvara developers. All rights reserved.";

// The title label's font: Arial, height 15, weight 600.
struct AboutTitleFont {
    static constexpr const char* face = "Arial";
    static constexpr int height = 15;
    static constexpr int weight = 600;
};

class CTarnwickAboutDlg : public ui::CDialog {
public:
    enum Control : int {
        IDC_BANNER = 5000,  // picture: the banner across the top
        IDC_RULE = 5001,    // label: a horizontal rule of underscores
        IDC_TITLE = 1027,
        IDC_WEB_SITE = 1229,      // link
        IDC_SUPPORT_MAIL = 1003,  // link
        IDC_SALES_MAIL = 1010,    // link
        IDC_RIGHTS = 1026,
        IDC_OK = ui::IDOK,
    };

    CTarnwickAboutDlg(CKelvaraApp& app, ui::CDialog* owner = nullptr);

    void onInitDialog() override;
    // A click on one of the three links: opens its target through the shell.
    void onLinkClicked(int id);
    // OK closes the box (isDestroyed() is then true and result() IDOK).
    void onOK();

    // What a link opens ("https://...", "mailto:..."); empty for other ids.
    std::string linkTarget(int id) const;
    int result() const { return result_; }

private:
    int result_ = 0;
};

}  // namespace kelvara
