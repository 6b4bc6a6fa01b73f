/*
 * Exercises the page that picks how a whole drive is scanned, built over a fixture image with
 * scripted messages. Tests tick its radio buttons and check boxes directly, then check which
 * controls are enabled and what onNext writes into app.settings: the scan mode, the GPT flag, the
 * volume-size flag and the custom sector range. A separate table pins how sector texts are read as
 * signed 64-bit numbers, and the last test checks that Back shows the owning page again.
 */
#include <gtest/gtest.h>

#include "pages/DriveParsingModes.h"
#include "pages/PageFactory.h"
#include "support/TestSupport.h"

using namespace kelvara;

namespace {

using Page = DriveParsingModes;

struct ModesPage {
    ui::ScriptedMessages messages;
    // Declared after messages, so the services handed to the app point at a member that is already
    // built.
    CKelvaraApp app{services()};
    std::unique_ptr<Page> page;

    // The device path is stored and a reader opened on it before the page is made, since
    // onInitDialog shows settings.devicePath in IDC_DRIVE_PATH, as "/dev/sdb" in the first test.
    explicit ModesPage(const std::string& devicePath = test::fixtureImage("mbr_extended")) {
        app.settings.devicePath = devicePath;
        app.replaceReader().open(devicePath);
        page = std::make_unique<Page>(app, nullptr);
        page->onInitDialog();
    }
    ui::UiServices services() {
        ui::UiServices s;
        s.messages = &messages;
        return s;
    }
    // For Custom Setting the helper also calls onCustomSettingChanged, as a click would, because
    // that handler decides whether the sector controls are enabled.
    void check(int id, bool on) {
        page->setChecked(id, on);
        if (id == Page::IDC_CUSTOM_SETTING) page->onCustomSettingChanged();
    }
};

// The two sector labels and two sector edits, which are enabled only while Custom Setting is
// ticked in Advance Scan.
const int kSectorControls[] = {Page::IDC_START_LABEL, Page::IDC_END_LABEL, Page::IDC_START_SECTOR, Page::IDC_END_SECTOR};

}  // namespace

TEST(DriveParsingModes, StartsInStandardScanWithTheDrivePathShown) {
    ModesPage p("/dev/sdb");
    const Page& page = *p.page;
    EXPECT_EQ(page.templateId(), kParsingModesPageId);
    EXPECT_EQ(page.windowTitle(), kApplicationTitle);
    EXPECT_EQ(page.text(Page::IDC_DRIVE_CAPTION), "Currently Selected Drive :");
    EXPECT_EQ(page.text(Page::IDC_DRIVE_PATH), "/dev/sdb");
    EXPECT_EQ(page.text(Page::IDC_STANDARD_SCAN), "Standard Scan");
    EXPECT_EQ(page.text(Page::IDC_ADVANCE_SCAN), "Advance Scan");
    EXPECT_EQ(page.text(Page::IDC_GPT_FORMAT), "GPT format");
    EXPECT_EQ(page.toolTip(Page::IDC_GPT_FORMAT), "* Check If Partition type is GPT");
    EXPECT_EQ(page.text(Page::IDC_DONT_SKIP_VOLUME_SIZE), "Do not Skip Volume Size While Parsing in Advance  Scan ");
    EXPECT_EQ(page.text(Page::IDC_CUSTOM_SETTING), "Custom Setting:");
    EXPECT_EQ(page.text(Page::IDC_START_LABEL), "Starting Sector:");
    EXPECT_EQ(page.text(Page::IDC_END_LABEL), "Ending Sector:");
    EXPECT_EQ(page.text(Page::IDC_START_SECTOR), "0");
    EXPECT_EQ(page.text(Page::IDC_END_SECTOR), "0");
    EXPECT_EQ(page.text(Page::IDC_NEXT), "Next");
    EXPECT_EQ(page.text(Page::IDC_BACK), "Back");
    EXPECT_TRUE(page.isChecked(Page::IDC_STANDARD_SCAN));
    EXPECT_FALSE(page.isChecked(Page::IDC_ADVANCE_SCAN));
    EXPECT_TRUE(page.isEnabled(Page::IDC_GPT_FORMAT));
    EXPECT_FALSE(page.isChecked(Page::IDC_GPT_FORMAT));
    EXPECT_FALSE(page.isEnabled(Page::IDC_DONT_SKIP_VOLUME_SIZE));
    EXPECT_FALSE(page.isEnabled(Page::IDC_CUSTOM_SETTING));
    for (int id : kSectorControls) EXPECT_FALSE(page.isEnabled(id)) << id;
    EXPECT_TRUE(p.messages.texts().empty());
}

TEST(DriveParsingModes, RadioButtonsAndCustomSettingEnableTheirControls) {
    ModesPage p;
    Page& page = *p.page;
    // Advance Scan enables Custom Setting and the volume-size box, but the sector controls wait
    // for Custom Setting itself.
    page.onAdvanceScan();
    EXPECT_FALSE(page.isChecked(Page::IDC_STANDARD_SCAN));
    EXPECT_TRUE(page.isChecked(Page::IDC_ADVANCE_SCAN));
    EXPECT_TRUE(page.isEnabled(Page::IDC_DONT_SKIP_VOLUME_SIZE));
    EXPECT_TRUE(page.isEnabled(Page::IDC_CUSTOM_SETTING));
    for (int id : kSectorControls) EXPECT_FALSE(page.isEnabled(id)) << id;

    p.check(Page::IDC_CUSTOM_SETTING, true);
    for (int id : kSectorControls) EXPECT_TRUE(page.isEnabled(id)) << id;
    p.check(Page::IDC_CUSTOM_SETTING, false);
    for (int id : kSectorControls) EXPECT_FALSE(page.isEnabled(id)) << id;

    // Back to Standard Scan unticks Custom Setting and disables the edits again, and the
    // sectors handed on are 0.
    p.check(Page::IDC_CUSTOM_SETTING, true);
    page.setText(Page::IDC_START_SECTOR, "2048");
    page.setText(Page::IDC_END_SECTOR, "4095");
    page.onStandardScan();
    EXPECT_TRUE(page.isChecked(Page::IDC_STANDARD_SCAN));
    EXPECT_FALSE(page.isChecked(Page::IDC_ADVANCE_SCAN));
    EXPECT_FALSE(page.isChecked(Page::IDC_CUSTOM_SETTING));
    EXPECT_FALSE(page.isEnabled(Page::IDC_CUSTOM_SETTING));
    EXPECT_FALSE(page.isEnabled(Page::IDC_DONT_SKIP_VOLUME_SIZE));
    for (int id : kSectorControls) EXPECT_FALSE(page.isEnabled(id)) << id;
    // Non-zero values here show that onNext writes the zeros itself rather than leaving what was
    // there.
    p.app.settings.customStartSector = p.app.settings.customEndSector = 77;
    page.onNext();
    // partitionScanMode is 1 for Standard Scan and 2 for Advance Scan, as the table in the next
    // test also shows.
    EXPECT_EQ(p.app.settings.partitionScanMode, 1);
    EXPECT_EQ(p.app.settings.customStartSector, 0);
    EXPECT_EQ(p.app.settings.customEndSector, 0);
}

TEST(DriveParsingModes, NextWritesTheScanSettings) {
    struct Case {
        const char* what;
        bool advance, gpt, dontSkip, custom;
        const char *start, *end;
        int mode;
        bool gptFormat, skipVolumeSize;
        std::int64_t customStart, customEnd;
    };
    // Each row gives the inputs (advance, GPT, don't-skip, custom, start text, end text) and the
    // settings expected after onNext. skipVolumeSize is the opposite of the don't-skip box. A
    // negative end zeroes both sectors (10 and -5 give 0 and 0), while a start after the end is
    // kept as typed. An unreadable text alone becomes 0, so 12abc beside 100 gives 0 and 100.
    const Case cases[] = {
        {"standard", false, false, false, false, "0", "0", 1, false, true, 0, 0},
        {"standard with GPT", false, true, false, false, "0", "0", 1, true, true, 0, 0},
        {"advance", true, false, false, false, "0", "0", 2, false, true, 0, 0},
        {"advance, volume size not skipped", true, false, true, false, "0", "0", 2, false, false, 0, 0},
        {"custom range", true, false, false, true, "2048", "4095", 2, false, true, 2048, 4095},
        // The end is not negative: both go on, and the search ends before its first sector.
        {"start after end", true, false, false, true, "5000", "1000", 2, false, true, 5000, 1000},
        {"custom texts left out when unticked", true, false, false, false, "2048", "4095", 2, false, true, 0, 0},
        {"negative end", true, false, false, true, "10", "-5", 2, false, true, 0, 0},
        {"invalid start reads as 0", true, false, false, true, "12abc", "100", 2, false, true, 0, 100},
        {"beyond 64 bits reads as 0", true, false, false, true, "7", "99999999999999999999", 2, false, true, 7, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ModesPage p;
        Page& page = *p.page;
        if (c.advance) page.onAdvanceScan();
        p.check(Page::IDC_GPT_FORMAT, c.gpt);
        p.check(Page::IDC_DONT_SKIP_VOLUME_SIZE, c.dontSkip);
        p.check(Page::IDC_CUSTOM_SETTING, c.custom);
        page.setText(Page::IDC_START_SECTOR, c.start);
        page.setText(Page::IDC_END_SECTOR, c.end);
        // Both sectors are set to -1 first, so every expected 0 is shown to come from onNext.
        p.app.settings.customStartSector = p.app.settings.customEndSector = -1;
        page.onNext();
        const ScanSettings& s = p.app.settings;
        EXPECT_EQ(s.partitionScanMode, c.mode);
        EXPECT_EQ(s.gptFormat, c.gptFormat);
        EXPECT_EQ(s.skipVolumeSize, c.skipVolumeSize);
        EXPECT_EQ(s.customStartSector, c.customStart);
        EXPECT_EQ(s.customEndSector, c.customEnd);
        // The volume page, or while there is none, this page as it was.
        if (page.nextPage()) {
            // When the following page exists it is the volume list, and this page hides behind it.
            EXPECT_EQ(page.nextPage()->templateId(), kVolumeListPageId);
            EXPECT_FALSE(page.isShown());
        } else {
            EXPECT_TRUE(page.isShown());
            EXPECT_TRUE(p.messages.texts().empty());
        }
    }
}

TEST(DriveParsingModes, SectorTextsReadAsSigned64BitNumbers) {
    // Blanks around the number and a leading plus are accepted, but trailing letters, an empty
    // text and anything past INT64_MAX all read as 0: 9223372036854775807 is kept, while one more
    // gives 0.
    const std::pair<const char*, std::int64_t> cases[] = {
        {"0", 0},
        {"2048", 2048},
        {" 4095 ", 4095},
        {"+12", 12},
        {"-5", -5},
        {"", 0},
        {"abc", 0},
        {"12abc", 0},
        {"9223372036854775807", INT64_MAX},
        {"9223372036854775808", 0},
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(Page::sectorNumber(text), value) << text;
}

TEST(DriveParsingModes, BackShowsTheDrivePageAgain) {
    ui::ScriptedMessages messages;
    ui::UiServices services;
    services.messages = &messages;
    CKelvaraApp app(services);
    ui::CDialog owner(kDrivePageId, services);
    // Hidden first, so isShown after onBack shows that Back showed it again.
    owner.showWindow(false);
    Page page(app, &owner);
    page.onInitDialog();
    // Back destroys this page as well as showing the owner.
    page.onBack();
    EXPECT_TRUE(owner.isShown());
    EXPECT_TRUE(page.isDestroyed());
    EXPECT_FALSE(page.isShown());
}
