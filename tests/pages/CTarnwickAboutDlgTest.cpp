/*
 * Checks the about box that the page factory builds: its texts, its three links with their tool
 * tips and the targets they hand to the recording shell, and that only OK closes it.
 */
#include <gtest/gtest.h>

#include "pages/CTarnwickAboutDlg.h"
#include "pages/PageFactory.h"

using namespace kelvara;

namespace {

using Box = CTarnwickAboutDlg;

// Members are built in declaration order, so the scripted services exist before the app takes
// them, and the page is made from the app before it is cast.
struct AboutBox {
    ui::ScriptedMessages messages;
    ui::RecordingShell shell;
    CKelvaraApp app{services()};
    std::unique_ptr<ui::CDialog> made = makePage(kAboutPageId, app, nullptr);
    // Null if the factory builds some other class for the about id; the constructor then skips
    // onInitDialog, and each test stops at its ASSERT_NE.
    Box* box = dynamic_cast<Box*>(made.get());

    AboutBox() {
        if (box) box->onInitDialog();
    }
    ui::UiServices services() {
        ui::UiServices s;
        s.messages = &messages;
        s.shell = &shell;
        return s;
    }
};

}  // namespace

TEST(CTarnwickAboutDlg, ShowsTitleLinksAndRights) {
    AboutBox a;
    ASSERT_NE(a.box, nullptr);
    EXPECT_EQ(a.box->windowTitle(), kApplicationTitle);
    EXPECT_EQ(a.box->text(Box::IDC_TITLE), kApplicationTitle);
    EXPECT_EQ(a.box->text(Box::IDC_OK), "OK");
    EXPECT_FALSE(a.box->text(Box::IDC_RIGHTS).empty());
    struct Link {
        int id;
        const char *text, *tip, *target;
    };
    const Link links[] = {
        {Box::IDC_WEB_SITE, "https://www.kelvara.example/", "Company website", "https://www.kelvara.example/"},
        {Box::IDC_SUPPORT_MAIL, "support@kelvara.example", "Support email address", "mailto:support@kelvara.example"},
        {Box::IDC_SALES_MAIL, "sales@kelvara.example", "Sales email address", "mailto:sales@kelvara.example"},
    };
    for (const Link& l : links) {
        SCOPED_TRACE(l.id);
        EXPECT_EQ(a.box->text(l.id), l.text);
        EXPECT_EQ(a.box->toolTip(l.id), l.tip);
        a.box->onLinkClicked(l.id);
        ASSERT_FALSE(a.shell.urls().empty());
        EXPECT_EQ(a.shell.urls().back(), l.target);
    }
    a.box->onLinkClicked(Box::IDC_RIGHTS);  // not a link
    // One URL per link clicked in the loop, so the click on the rights text added none.
    EXPECT_EQ(a.shell.urls().size(), 3u);
}

TEST(CTarnwickAboutDlg, OkClosesAndKeysDoNot) {
    AboutBox a;
    ASSERT_NE(a.box, nullptr);
    // Enter and Escape are swallowed, so the box closes only through onOK, which ends it with IDOK
    // and shows no message.
    EXPECT_TRUE(ui::CDialog::preTranslateKey(ui::kKeyEnter));
    EXPECT_TRUE(ui::CDialog::preTranslateKey(ui::kKeyEscape));
    EXPECT_FALSE(a.box->isDestroyed());
    a.box->onOK();
    EXPECT_TRUE(a.box->isDestroyed());
    EXPECT_EQ(a.box->result(), ui::IDOK);
    EXPECT_TRUE(a.messages.texts().empty());
}
