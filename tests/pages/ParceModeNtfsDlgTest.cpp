/*
 * Tests the recovery-mode page that follows a volume choice: which of Standard, Advanced and Deep
 * it offers for each file-system name, when it asks whether the drive was formatted, and what
 * onNext writes into app.settings and which page it opens. Each case builds the page over a
 * selected volume whose file system is set by hand, and an opener page whose id decides whether
 * that volume counts. The last test runs the real chain from the partition list through this page
 * to a finished results scan and back.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "pages/PageFactory.h"
#include "pages/ParceModeNtfsDlg.h"
#include "pages/PopulateDriveDlg.h"
#include "pages/PopulateDriveDlgHarness.h"
#include "results/VolumeScanDlg.h"

using namespace kelvara;

namespace {

// A recovery-mode page opened by a page of the given number for a volume of this kind.
struct ModePage : test::WizardHarness {
    // The opener is built from the harness services with the given template id. The volume fields
    // are filled before the page is made, because onInitDialog reads them to choose the modes
    // shown.
    explicit ModePage(const std::string& fileSystem, int openerId = kVolumeListPageId) : opener(openerId, services()) {
        app.settings.selectedVolume.FILE_SYSTEM = fileSystem;
        app.settings.selectedVolume.VOLUME = "0";
        app.settings.selectedVolume.START_SECTOR = 2048;
        page = std::make_unique<ParceModeNtfsDlg>(app, &opener);
        page->onInitDialog();
    }
    // Letters of the visible mode buttons in a fixed order, so NTFS from the volume list gives
    // "SAD" and FAT32 gives "SA".
    std::string offered() const {
        std::string out;
        if (page->isVisible(IDC_MODE_STANDARD)) out += "S";
        if (page->isVisible(IDC_MODE_ADVANCED)) out += "A";
        if (page->isVisible(IDC_MODE_DEEP)) out += "D";
        return out;
    }
    // Mimics a click: the check state is set and then the page's own handler runs, which is what
    // driveFormatted() reports.
    void checkFormatted() {
        page->setChecked(IDC_DRIVE_FORMATTED, true);
        page->onDriveFormattedChanged();
    }

    ui::CDialog opener;
    std::unique_ptr<ParceModeNtfsDlg> page;
};

}  // namespace

TEST(ParceModeNtfsDlg, InitialisesItsControlsWithTheirTexts) {
    ModePage h("NTFS");
    ParceModeNtfsDlg& p = *h.page;
    EXPECT_EQ(p.templateId(), 136);
    EXPECT_EQ(p.windowTitle(), kApplicationTitle);
    const std::vector<std::pair<int, std::string>> texts = {
        {IDC_MODE_STANDARD, "Standard"},
        {IDC_MODE_ADVANCED, "Advanced"},
        {IDC_MODE_DEEP, "Deep"},
        {IDC_MAX_FS_LABEL, "Please Enter Max File Systems to Find :"},
        {IDC_MAX_FS, "3"},
        {IDC_MAX_FS_DEFAULT, "( By  Default  it's  = 3 )"},
        {IDC_DRIVE_FORMATTED, "Is Drive Formated..?"},
        {IDC_MODE_NEXT, "Next"},
        {IDC_MODE_BACK, "Back"},
        {IDC_HELP_MENU, "Help"},
        {ui::IDOK, "EXIT"},
    };
    for (const auto& [id, text] : texts) {
        EXPECT_TRUE(p.hasControl(id)) << id;
        EXPECT_EQ(p.text(id), text) << id;
    }
    EXPECT_TRUE(p.hasControl(IDC_ADVANCED_GROUP));
    // The maximum-count controls, the formatted box, their group and the EXIT button all start
    // hidden; the next tests show the count controls and group appearing in Advanced mode.
    for (int id : {int(IDC_MAX_FS_LABEL), int(IDC_MAX_FS), int(IDC_MAX_FS_DEFAULT), int(IDC_DRIVE_FORMATTED),
                   int(IDC_ADVANCED_GROUP), ui::IDOK})
        EXPECT_FALSE(p.isVisible(id)) << id;
    EXPECT_TRUE(p.isChecked(IDC_MODE_STANDARD));
    EXPECT_FALSE(p.isChecked(IDC_MODE_ADVANCED));
    EXPECT_FALSE(p.isChecked(IDC_MODE_DEEP));
    // Mode numbers are 1 Standard, 2 Advanced and 3 Deep, and the same numbers reach
    // settings.recoveryMode.
    EXPECT_EQ(p.mode(), 1);
    EXPECT_EQ(p.toolTip(IDC_MODE_NEXT), "Next");
    EXPECT_EQ(p.toolTip(IDC_MODE_BACK), "Back");
    EXPECT_TRUE(ParceModeNtfsDlg::preTranslateKey(ui::kKeyEnter));
    EXPECT_TRUE(ParceModeNtfsDlg::preTranslateKey(ui::kKeyEscape));
}

TEST(ParceModeNtfsDlg, OffersTheModesTheVolumesKindAllows) {
    struct Case {
        std::string fileSystem;
        int opener;
        std::string offered;  // S Standard, A Advanced, D Deep
    };
    // Names match without regard to case, and leading blanks are skipped, so "  FAT32" still
    // offers Standard and Advanced. exFAT and FAT64 count as FAT, extX and ext4 give Standard
    // only, and HFS+ drops Advanced. RAW offers all three, as does FAT32 when the opener is the
    // drive page.
    const std::vector<Case> cases = {
        {"NTFS", kVolumeListPageId, "SAD"},   {"ntfs", kVolumeListPageId, "SAD"},
        {"FAT32", kVolumeListPageId, "SA"},   {"fat16", kVolumeListPageId, "SA"},
        {"FAT64", kVolumeListPageId, "SA"},   {"exFAT", kVolumeInformationPageId, "SA"},
        {"  FAT32", kVolumeListPageId, "SA"},  // leading blanks do not count
        {"extX", kVolumeListPageId, "S"},     {"ext4", kVolumeInformationPageId, "S"},
        {"HFS+", kVolumeListPageId, "SD"},    {"hfsplus", kVolumeInformationPageId, "SD"},
        {"RAW", kVolumeListPageId, "SAD"},    {"FAT32", kDrivePageId, "SAD"},  // from no volume page: no chosen volume
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fileSystem + " from " + std::to_string(c.opener));
        ModePage h(c.fileSystem, c.opener);
        EXPECT_EQ(h.offered(), c.offered);
    }
}

TEST(ParceModeNtfsDlg, DriveFormattedIsAskedForFatInAdvancedAndResetByEveryModeChange) {
    struct Case {
        std::string fileSystem;
        bool asked;
    };
    const std::vector<Case> cases = {{"FAT32", true}, {"fat16", true}, {"FAT64", true}, {"exFAT", false}, {"NTFS", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fileSystem);
        ModePage h(c.fileSystem);
        ParceModeNtfsDlg& p = *h.page;
        EXPECT_FALSE(p.isVisible(IDC_DRIVE_FORMATTED));
        p.onAdvanced();
        EXPECT_EQ(p.mode(), 2);
        EXPECT_TRUE(p.isChecked(IDC_MODE_ADVANCED));
        EXPECT_FALSE(p.isChecked(IDC_MODE_STANDARD));
        for (int id : {IDC_MAX_FS_LABEL, IDC_MAX_FS, IDC_MAX_FS_DEFAULT, IDC_ADVANCED_GROUP}) EXPECT_TRUE(p.isVisible(id)) << id;
        // In Advanced mode the formatted question shows for FAT32, fat16 and FAT64 but not for
        // exFAT or NTFS, even though exFAT is offered Advanced too.
        EXPECT_EQ(p.isVisible(IDC_DRIVE_FORMATTED), c.asked);
    }

    // Every change of mode, even to the same one, unticks it.
    using Handler = void (ParceModeNtfsDlg::*)();
    const std::vector<std::pair<std::string, Handler>> changes = {
        {"Standard", &ParceModeNtfsDlg::onStandard},
        {"Advanced", &ParceModeNtfsDlg::onAdvanced},
        {"Deep", &ParceModeNtfsDlg::onDeep},
    };
    for (const auto& [name, handler] : changes) {
        SCOPED_TRACE(name);
        ModePage h("FAT32");
        ParceModeNtfsDlg& p = *h.page;
        // Advanced mode on FAT32 is a state where the formatted box can be ticked, so each handler
        // below starts from it ticked.
        p.onAdvanced();
        h.checkFormatted();
        EXPECT_TRUE(p.driveFormatted());
        (p.*handler)();
        EXPECT_FALSE(p.driveFormatted());
        EXPECT_FALSE(p.isChecked(IDC_DRIVE_FORMATTED));
        // onNext copies the cleared flag into the settings, so a tick lost to a mode change is not
        // handed on.
        p.onNext();
        EXPECT_FALSE(h.app.settings.driveFormatted);
    }
}

TEST(ParceModeNtfsDlg, NextHandsOnTheModeAndOpensTheFollowingPage) {
    struct Case {
        std::string fileSystem;
        void (ParceModeNtfsDlg::*mode)();
        std::string maxText;
        bool formatted;
        int recoveryMode;
        std::int32_t maxFileSystems;
        int page;
    };
    // Standard and Deep go straight to the results page and Advanced to the advance options page.
    // The maximum text is read as a 32-bit count: an empty text gives 0, 0 stays 0 rather than the
    // default 3, and 99999999999 is capped at 2147483647.
    const std::vector<Case> cases = {
        {"NTFS", &ParceModeNtfsDlg::onStandard, "3", false, 1, 3, kResultsPageNumber},
        {"NTFS", &ParceModeNtfsDlg::onDeep, "3", false, 3, 3, kResultsPageNumber},
        {"NTFS", &ParceModeNtfsDlg::onAdvanced, "5", false, 2, 5, kAdvanceOptionsPageId},
        {"FAT32", &ParceModeNtfsDlg::onAdvanced, "0", true, 2, 0, kAdvanceOptionsPageId},  // 0 stays 0
        {"FAT32", &ParceModeNtfsDlg::onAdvanced, "", false, 2, 0, kAdvanceOptionsPageId},
        {"FAT32", &ParceModeNtfsDlg::onAdvanced, "99999999999", false, 2, 2147483647, kAdvanceOptionsPageId},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fileSystem + " " + c.maxText);
        ModePage h(c.fileSystem);
        ParceModeNtfsDlg& p = *h.page;
        (p.*c.mode)();
        p.setText(IDC_MAX_FS, c.maxText);
        if (c.formatted) h.checkFormatted();
        p.onNext();
        EXPECT_EQ(h.app.settings.recoveryMode, c.recoveryMode);
        EXPECT_EQ(h.app.settings.maxFileSystems, c.maxFileSystems);
        EXPECT_EQ(h.app.settings.driveFormatted, c.formatted);
        // The advance options page may not be part of this build: then the page stays.
        if (c.page == kResultsPageNumber) {
            // For Standard and Deep the results page must be made, unlike the advance options
            // page.
            ASSERT_NE(p.nextPage(), nullptr);
        }
        if (p.nextPage()) {
            EXPECT_EQ(p.nextPage()->templateId(), c.page);
            EXPECT_FALSE(p.isShown());
        } else {
            EXPECT_TRUE(p.isShown());
        }
    }
}

TEST(ParceModeNtfsDlg, AnUnknownVolumeGoesNoFurther) {
    ModePage h("Unknown", kVolumeInformationPageId);
    // Set beforehand, so the unchanged 1 after onNext shows that the refused Deep choice (3) was
    // never written.
    h.app.settings.recoveryMode = 1;
    h.page->onDeep();
    h.page->onNext();
    EXPECT_EQ(h.messages.texts(), std::vector<std::string>{"can not parse unknown volume"});
    EXPECT_EQ(h.page->nextPage(), nullptr);
    EXPECT_EQ(h.app.settings.recoveryMode, 1);
}

TEST(ParceModeNtfsDlg, AChosenNtfsPartitionIsScannedThroughTheWizard) {
    test::WizardHarness h;
    ui::CDialog opener(kParsingModesPageId, h.services());
    h.app.settings.devicePath = test::fixtureImage("mbr_extended");
    // Standard partition scan over the fixture, so the list's row 0 is the partition starting at
    // sector 2048 that the checks below expect.
    h.app.settings.partitionScanMode = 1;
    PopulateDriveDlg volumes(h.app, &opener);
    volumes.onInitDialog();
    volumes.onListSelectionChanged(0);
    volumes.onNext();
    auto* modes = dynamic_cast<ParceModeNtfsDlg*>(volumes.nextPage());
    ASSERT_NE(modes, nullptr);
    EXPECT_EQ(modes->volume().START_SECTOR, 2048);
    EXPECT_EQ(modes->prefix(), "NTF");
    modes->onNext();
    auto* results = dynamic_cast<VolumeScanDlg*>(modes->nextPage());
    ASSERT_NE(results, nullptr);
    // The scan runs on a worker; waiting for it and then running the posted callbacks on this
    // thread delivers its final message and fills the tree.
    results->waitForWorker();
    results->runPosted();
    EXPECT_EQ(h.messages.texts(), std::vector<std::string>{"Scanning processing done.Select save button to save the data."});
    EXPECT_NE(results->tree().getRootItem(), kNoItem);
    // Back to the modes page and on again: a fresh results page scans once more.
    results->onBack();
    // Back from the results page shows this same modes page again, and onNext then makes a new
    // results page.
    EXPECT_TRUE(modes->isShown());
    modes->onNext();
    auto* again = dynamic_cast<VolumeScanDlg*>(modes->nextPage());
    ASSERT_NE(again, nullptr);
    // The second scan is waited for, so the test ends only after its worker has finished.
    again->waitForWorker();
}
