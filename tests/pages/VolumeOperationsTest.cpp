/*
 * Checks the volume information page as the drive page opens it. A drive page fed one volume and
 * no drives selects that volume and presses Next, and the test examines the page that Next makes.
 * The first test reads the labels and values the page shows. The second clears the volume from the
 * app settings and checks that the page's own Next writes it back, with its file system and device
 * path, and then either hands on or stays shown. Back then ends the page and shows the drive page
 * again.
 */
#include <gtest/gtest.h>

#include "pages/PageFactory.h"
#include "pages/Physical_DriveDialog.h"
#include "pages/VolumeOperations.h"
#include "support/TestSupport.h"

using namespace kelvara;

namespace {

using Page = VolumeOperations;

// Members are initialised in declaration order, so messages exists before services() gives its
// address to app; the volume page is reached only through the drive page's nextPage().
struct Chain {
    ui::ScriptedMessages messages;
    CKelvaraApp app{services()};
    std::unique_ptr<Physical_DriveDialog> drivePage;

    explicit Chain(VolumeRecord volume) {
        DriveSources sources;
        sources.drives = [] { return std::vector<platform::PhysicalDrive>{}; };
        sources.volumes = [volume] { return std::vector<VolumeRecord>{volume}; };
        drivePage = std::make_unique<Physical_DriveDialog>(app, nullptr, sources);
        drivePage->onInitDialog();
        // The only child under the volumes root is the one volume the sources give.
        drivePage->tree().selectItem(drivePage->tree().getChildItem(drivePage->volumesRoot()));
        drivePage->onNext();
    }
    ui::UiServices services() {
        ui::UiServices s;
        s.messages = &messages;
        return s;
    }
    // Null when Next made no page, or made one of another type.
    Page* page() { return dynamic_cast<Page*>(drivePage->nextPage()); }
};

}  // namespace

TEST(VolumeOperations, ShowsTheChosenVolumeFromTheDrivePage) {
    // A FAT32 volume of 30 GiB.
    VolumeRecord v;
    v.FILE_SYSTEM = "vfat";
    v.displayName = "/media/camera";
    v.VOLUME = test::fixtureImage("fat32_tree");
    v.VOLUME_SIZE = "30720  MB";
    Chain c(v);
    Page* page = c.page();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->windowTitle(), kApplicationTitle);
    const std::pair<int, const char*> texts[] = {
        {Page::IDC_NAME_LABEL, "Volume Name:"},
        {Page::IDC_NAME, "/media/camera"},
        {Page::IDC_FILE_SYSTEM_LABEL, "Volume File System:"},
        {Page::IDC_FILE_SYSTEM, "FAT32"},
        {Page::IDC_SIZE_LABEL, "Volume Size:"},
        {Page::IDC_SIZE, "30720  MB"},
        {Page::IDC_GROUP, "Volume Information:"},
        {Page::IDC_SELECTED_ITEM, "/media/camera"},
        {Page::IDC_NEXT, "Next"},
        {Page::IDC_BACK, "Back"},
    };
    for (const auto& [id, text] : texts) EXPECT_EQ(page->text(id), text) << id;
    // The selected item field holds the name but stays hidden.
    EXPECT_FALSE(page->isVisible(Page::IDC_SELECTED_ITEM));
    EXPECT_TRUE(page->isEnabled(Page::IDC_NEXT));
    EXPECT_TRUE(c.messages.texts().empty());
}

TEST(VolumeOperations, NextHandsTheVolumeOnEvenAfterAnotherChoice) {
    VolumeRecord v;
    v.displayName = "/mnt/usb";
    v.VOLUME = test::fixtureImage("fat16_volume");
    v.VOLUME_SIZE = "16  MB";
    Chain c(v);
    Page* page = c.page();
    ASSERT_NE(page, nullptr);
    c.app.settings.selectedVolume = VolumeRecord{};  // another page changed it meanwhile
    c.app.settings.isVolume = false;
    page->onNext();
    EXPECT_TRUE(c.app.settings.isVolume);
    // The record had no file system, yet FAT16 is recorded, matching the fat16_volume image.
    EXPECT_EQ(c.app.settings.selectedVolume.FILE_SYSTEM, "FAT16");
    EXPECT_EQ(c.app.settings.selectedVolume.VOLUME, v.VOLUME);
    EXPECT_EQ(c.app.settings.selectedVolume.VOLUME_SIZE, "16  MB");
    EXPECT_EQ(c.app.settings.selectedVolume.START_SECTOR, 0);
    EXPECT_EQ(c.app.settings.devicePath, v.VOLUME);
    // Next may or may not make the recovery mode page; when it does not, the page stays shown.
    if (page->nextPage())
        EXPECT_EQ(page->nextPage()->templateId(), kRecoveryModePageId);
    else
        EXPECT_TRUE(page->isShown());

    page->onBack();
    EXPECT_TRUE(page->isDestroyed());
    EXPECT_TRUE(c.drivePage->isShown());
}
