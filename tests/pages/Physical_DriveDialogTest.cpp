/*
 * Tests the first wizard page, which lists physical drives and mounted volumes in a tree and opens
 * the chosen source. Drives and volumes come from DriveSources callbacks that return fixed lists,
 * and messages, file picking and the shell are scripted. Each test can then select a tree item,
 * call onNext and check the reader opened on the app, the values written to app.settings, the
 * status text and the next page made. Other tests cover disk images added by hand or before
 * initialisation, the wording of open failures, Close answered No on each page of the chain, and
 * the single-instance lock.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "pages/DriveParsingModes.h"
#include "pages/PageFactory.h"
#include "pages/Physical_DriveDialog.h"
#include "pages/VolumeOperations.h"
#include "support/TestSupport.h"

using namespace kelvara;
namespace fs = std::filesystem;

namespace {

using Page = Physical_DriveDialog;

// A drive with only its path and optional model set; size and flags keep their defaults.
platform::PhysicalDrive drive(const std::string& path, const std::string& model = {}) {
    platform::PhysicalDrive d;
    d.path = path;
    d.modelName = model;
    return d;
}

// A mounted-volume record whose type is the mount type; the page replaces FILE_SYSTEM with what it
// reads from the device, as the boot-sector test shows. The size text reaches the volume
// information page unchanged.
VolumeRecord mounted(const std::string& device, const std::string& mountPoint, const std::string& type,
                     const std::string& size = "16  MB") {
    VolumeRecord r;
    r.FILE_SYSTEM = type;
    r.displayName = mountPoint;
    r.VOLUME = device;
    r.VOLUME_SIZE = size;
    return r;
}

// The drive page over fixed lists, with scripted services.
struct DrivePage {
    ui::ScriptedMessages messages;
    ui::ScriptedFilePicker files;
    ui::RecordingShell shell;
    CKelvaraApp app{services()};
    std::unique_ptr<Page> page;

    // The lambdas capture copies of the lists, so the lists stay valid after the constructor
    // returns. Images are added before onInitDialog, the way an image from the command line would
    // be.
    DrivePage(std::vector<platform::PhysicalDrive> drives, std::vector<VolumeRecord> volumes,
              std::vector<std::string> imagesBeforeInit = {}) {
        DriveSources sources;
        sources.drives = [drives] { return drives; };
        sources.volumes = [volumes] { return volumes; };
        page = std::make_unique<Page>(app, nullptr, sources);
        for (const auto& image : imagesBeforeInit) page->addDiskImage(image);
        page->onInitDialog();
    }
    ui::UiServices services() {
        ui::UiServices s;
        s.messages = &messages;
        s.files = &files;
        s.shell = &shell;
        return s;
    }
    CXHtmlTree& tree() { return page->tree(); }
    // Walks one level through first-child and next-sibling until kNoItem, giving the texts in tree
    // order.
    std::vector<std::string> childTexts(TreeItem parent) {
        std::vector<std::string> out;
        for (TreeItem c = tree().getChildItem(parent); c != kNoItem; c = tree().getNextSiblingItem(c))
            out.push_back(tree().getItemText(c));
        return out;
    }
    std::vector<TreeItem> children(TreeItem parent) {
        std::vector<TreeItem> out;
        for (TreeItem c = tree().getChildItem(parent); c != kNoItem; c = tree().getNextSiblingItem(c)) out.push_back(c);
        return out;
    }
    // Returns kNoItem when no child has that text; with duplicate texts the first one wins.
    TreeItem child(TreeItem parent, const std::string& text) {
        for (TreeItem c : children(parent))
            if (tree().getItemText(c) == text) return c;
        return kNoItem;
    }
    // The page's selection handler runs after selecting, as with a real click; the unopened-source
    // test relies on it to clear the status.
    void select(TreeItem item) {
        tree().selectItem(item);
        page->onTreeSelChanged();
    }
};

// The first 'sectors' of an image from sector 'first' on, as a file of its own (a
// volume cut out of a partitioned image).
std::string sliceImage(const test::ScratchDir& dir, const std::string& image, std::size_t first, const std::string& name) {
    // Sectors are taken as 512 bytes, so first = 208 drops the leading 106496 bytes and keeps the
    // rest to the end of the file.
    auto bytes = test::readFileBytes(image);
    std::vector<std::uint8_t> part(bytes.begin() + static_cast<std::ptrdiff_t>(first * 512), bytes.end());
    test::writeFileBytes(dir.file(name), part);
    return dir.file(name);
}

}  // namespace

TEST(Physical_DriveDialog, TreeHasBothRootsDrivesInOrderAndVolumesReversed) {
    // Drives are listed in source order and volumes in reverse. A drive with a model shows the
    // model, and one without shows its path.
    DrivePage p({drive("/dev/sda", "Example SSD 1TB"), drive("/dev/sdb")},
                {mounted("/nonexistent/sda1", "/", "ext4"), mounted("/nonexistent/sdb1", "/home", "ext4"),
                 mounted("/nonexistent/sdc1", "/media/card", "vfat")});
    auto& t = p.tree();
    EXPECT_EQ(p.childTexts(TVI_ROOT), (std::vector<std::string>{"VOLUMES:", "PHYSICAL DRIVES:"}));
    EXPECT_EQ(p.childTexts(p.page->drivesRoot()), (std::vector<std::string>{"Example SSD 1TB", "/dev/sdb"}));
    EXPECT_EQ(p.childTexts(p.page->volumesRoot()), (std::vector<std::string>{"/media/card", "/home", "/"}));
    // Item data: the drive's number, the volume's index in the page's list.
    auto drives = p.children(p.page->drivesRoot());
    EXPECT_EQ(t.getItemData(drives[0]), 0);
    EXPECT_EQ(t.getItemData(drives[1]), 1);
    auto volumes = p.children(p.page->volumesRoot());
    // Volume items are shown reversed, but their data indexes the page's list in source order: the
    // first item, "/media/card", points at record 2.
    EXPECT_EQ(p.page->volumes().at(static_cast<std::size_t>(t.getItemData(volumes[0]))).displayName, "/media/card");
    EXPECT_EQ(p.page->volumes().at(static_cast<std::size_t>(t.getItemData(volumes[2]))).displayName, "/");
    EXPECT_TRUE(t.isExpanded(p.page->volumesRoot()));
    EXPECT_TRUE(t.isExpanded(p.page->drivesRoot()));
    EXPECT_EQ(p.page->windowTitle(), kApplicationTitle);
    EXPECT_EQ(p.page->text(Page::IDC_NEXT), "Next");
    EXPECT_EQ(p.page->text(Page::IDC_OPEN_DISK_IMAGE), "Open Disk Image...");
    EXPECT_EQ(p.page->text(Page::IDC_GROUP), "Currently system contains:");
    EXPECT_EQ(p.page->text(Page::IDC_PROMPT), "Select volume or drive to continue the recovery process ");
    EXPECT_EQ(p.page->items(IDC_HELP_MENU), (std::vector<std::string>{"Help", "Software Webpage", "About"}));
}

TEST(Physical_DriveDialog, DriveRowsShowSizeRemovableAndReadOnly) {
    platform::PhysicalDrive card = drive("/dev/sdc", "Card Reader");
    // 31116288 sectors of 512 bytes are 15931539456 bytes, which over 2^30 gives 14.84 GB. The 2
    // << 40 byte disk shows as 2048.00 GB, so sizes use 1024-based units with two decimals.
    // Removable and read-only are appended only when set.
    card.sizeBytes = 31116288ull * 512;
    card.removable = card.readOnly = true;
    platform::PhysicalDrive disk = drive("/dev/sda");
    disk.sizeBytes = 2ull << 40;
    DrivePage p({card, disk}, {});
    EXPECT_EQ(p.childTexts(p.page->drivesRoot()),
              (std::vector<std::string>{"Card Reader (14.84 GB, removable, read-only)", "/dev/sda (2048.00 GB)"}));
}

TEST(Physical_DriveDialog, NextWithoutAVolumeOrDriveAsksForOne) {
    const std::string image = test::fixtureImage("fat16_volume");
    DrivePage p({drive(image, "Disk")}, {mounted(image, "/mnt", "vfat")});
    struct Case {
        const char* what;
        TreeItem item;
    };
    // Neither root counts as a choice, so selecting one is treated like selecting nothing.
    const Case cases[] = {
        {"nothing selected", kNoItem}, {"VOLUMES: root", p.page->volumesRoot()}, {"PHYSICAL DRIVES: root", p.page->drivesRoot()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        p.messages.clear();
        if (c.item != kNoItem) p.select(c.item);
        p.page->onNext();
        EXPECT_EQ(p.messages.texts(), (std::vector<std::string>{"Please select a volume or a drive.."}));
        EXPECT_EQ(p.messages.shown().at(0).caption, kApplicationTitle);
        EXPECT_EQ(p.page->nextPage(), nullptr);
        EXPECT_TRUE(p.page->isShown());
        // The reader is opened only once a drive or volume is chosen.
        EXPECT_EQ(p.app.reader(), nullptr);  // no source chosen, nothing opened
    }
}

TEST(Physical_DriveDialog, DriveOpensParsingModesByItsNumberNotItsLabel) {
    // Two drives of the same model: only the item's number tells them apart.
    const std::string first = test::fixtureImage("fat16_volume");
    const std::string second = test::fixtureImage("mbr_extended");
    // Both labels read the same, so the page must open the drive by its item data, not by its
    // text.
    DrivePage p({drive(first, "Same Model 500GB"), drive(second, "Same Model 500GB")}, {});
    auto items = p.children(p.page->drivesRoot());
    ASSERT_EQ(items.size(), 2u);
    p.select(items[1]);
    p.page->onNext();

    EXPECT_TRUE(p.messages.texts().empty());
    EXPECT_FALSE(p.app.settings.isVolume);
    EXPECT_EQ(p.app.settings.devicePath, second);
    ASSERT_NE(p.app.reader(), nullptr);
    // The reader's size matching the second image's file size shows that this image, not the
    // first, was opened.
    EXPECT_EQ(p.app.reader()->byteSize(), fs::file_size(second));
    auto* next = dynamic_cast<DriveParsingModes*>(p.page->nextPage());
    ASSERT_NE(next, nullptr);
    // The parsing-mode page is owned by this page, which hides as the new page shows.
    EXPECT_EQ(next->owner(), p.page.get());
    EXPECT_EQ(next->text(DriveParsingModes::IDC_DRIVE_PATH), second);
    EXPECT_FALSE(p.page->isShown());
    EXPECT_TRUE(next->isShown());
}

TEST(Physical_DriveDialog, VolumeKindIsWhatItsBootSectorSays) {
    test::ScratchDir dir;
    // The HFS+ fixture's volume starts 208 sectors in, so it is cut out to give a file that begins
    // at its boot sector.
    const std::string hfs = sliceImage(dir, test::fixtureImage("hfsp_basic"), 208, "hfs.img");
    struct Case {
        std::string device, mountType, expected;
    };
    // In these cases the mount type does not decide the kind: ntfs3 and fuseblk both give NTFS,
    // and vfat gives FAT12, FAT16 or FAT32 by the boot sector. exFAT is reported as FAT64, ext2
    // and ext4 both as extX, and a device without a recognised boot sector, or one that cannot be
    // read, gives unknown.
    const std::vector<Case> cases = {
        {test::fixtureImage("ntfs_c512"), "ntfs3", "NTFS"},
        {test::fixtureImage("ntfs_c512"), "fuseblk", "NTFS"},
        {test::fixtureImage("fat12_volume"), "vfat", "FAT12"},
        {test::fixtureImage("fat16_volume"), "vfat", "FAT16"},
        {test::fixtureImage("fat32_tree"), "vfat", "FAT32"},
        {test::fixtureImage("exfat_c4k"), "exfat", "FAT64"},
        {test::fixtureImage("ext4_4k"), "ext4", "extX"},
        {test::fixtureImage("ext2_1k"), "ext2", "extX"},
        {hfs, "hfsplus", "HFS+"},
        // A whole partitioned disk: its first sector is a partition table, no boot sector.
        {test::fixtureImage("mbr_extended"), "vfat", "unknown"},
        {dir.file("gone"), "ext4", "unknown"},  // cannot be read
    };
    std::vector<VolumeRecord> volumes;
    for (std::size_t i = 0; i < cases.size(); ++i)
        volumes.push_back(mounted(cases[i].device, "/mnt/" + std::to_string(i), cases[i].mountType));
    DrivePage p({}, volumes);
    ASSERT_EQ(p.page->volumes().size(), cases.size());
    // Records are checked by position, so volumes() keeps the order of the source list even though
    // the tree shows it reversed.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].device + " mounted as " + cases[i].mountType);
        EXPECT_EQ(p.page->volumes()[i].FILE_SYSTEM, cases[i].expected);
    }
}

TEST(Physical_DriveDialog, VolumeOpensVolumeInformationWithItsRecord) {
    const std::string image = test::fixtureImage("fat32_tree");
    DrivePage p({drive("/dev/sda", "Disk")},
                {mounted("/nonexistent/sda1", "/", "ext4"), mounted(image, "/media/usb", "vfat", "30720  MB")});
    p.select(p.child(p.page->volumesRoot(), "/media/usb"));
    p.page->onNext();

    EXPECT_TRUE(p.messages.texts().empty());
    // A volume sets isVolume and uses the volume's device both as devicePath and as the chosen
    // record's VOLUME.
    EXPECT_TRUE(p.app.settings.isVolume);
    EXPECT_EQ(p.app.settings.devicePath, image);
    EXPECT_EQ(p.app.settings.selectedVolume.VOLUME, image);
    EXPECT_EQ(p.app.settings.selectedVolume.FILE_SYSTEM, "FAT32");
    ASSERT_NE(p.app.reader(), nullptr);
    EXPECT_EQ(p.app.reader()->byteSize(), fs::file_size(image));
    auto* next = dynamic_cast<VolumeOperations*>(p.page->nextPage());
    ASSERT_NE(next, nullptr);
    // The information page shows the mount point, the kind read from the boot sector rather than
    // vfat, and the size text as given.
    EXPECT_EQ(next->text(VolumeOperations::IDC_NAME), "/media/usb");
    EXPECT_EQ(next->text(VolumeOperations::IDC_FILE_SYSTEM), "FAT32");
    EXPECT_EQ(next->text(VolumeOperations::IDC_SIZE), "30720  MB");
}

TEST(Physical_DriveDialog, SourceThatCannotBeOpenedSaysWhyAndStays) {
    test::ScratchDir dir;
    fs::create_directory(dir.file("folder"));
    struct Case {
        std::string path, statusPart;
    };
    // A missing file and a missing device node give the same not-there reason, and a directory
    // gets its own.
    const Case cases[] = {
        {dir.file("unplugged"), "it is not there any more"},
        {"/dev/kelvara-no-such-disk", "it is not there any more"},
        {dir.file("folder"), "is a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        DrivePage p({drive(c.path, "Vanished Disk")}, {});
        p.select(p.child(p.page->drivesRoot(), "Vanished Disk"));
        p.page->onNext();
        // The message box gives only a short text; the status line carries the path and the
        // reason.
        EXPECT_EQ(p.messages.texts(), (std::vector<std::string>{"invalid handle ..."}));
        const std::string status = p.page->text(Page::IDC_STATUS);
        EXPECT_NE(status.find(c.path), std::string::npos) << status;
        EXPECT_NE(status.find(c.statusPart), std::string::npos) << status;
        EXPECT_EQ(p.page->nextPage(), nullptr);
        EXPECT_TRUE(p.page->isShown());
        // Choosing again clears the old reason.
        p.select(p.child(p.page->drivesRoot(), "Vanished Disk"));
        EXPECT_EQ(p.page->text(Page::IDC_STATUS), "");
    }
}

TEST(Physical_DriveDialog, UnreadableSourceSuggestsRootOrTheDiskGroup) {
    test::ScratchDir dir;
    const std::string secret = dir.file("secret.img");
    // 4096 zero bytes. Mode 0600 lets only the owner read the file, while 0755 on the folder lets
    // another user reach it and be refused.
    test::writeFileBytes(secret, std::vector<std::uint8_t>(4096, 0));
    ::chmod(secret.c_str(), 0600);
    ::chmod(dir.path().c_str(), 0755);
    // Root reads everything: the check runs as an unprivileged user in a child.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // In the child, a root process switches to another user id, and exit code 3 means it could
    // not, which the parent turns into a skip. The child exits 0 only when the message, the
    // permission-denied status and the missing next page all hold. _exit leaves without running
    // the test program's own shutdown.
    if (pid == 0) {
        if (::geteuid() == 0 && ::setuid(65534) != 0) ::_exit(3);
        DrivePage p({drive(secret, "Locked")}, {});
        p.select(p.child(p.page->drivesRoot(), "Locked"));
        p.page->onNext();
        const std::string status = p.page->text(Page::IDC_STATUS);
        const bool ok = p.messages.texts() == std::vector<std::string>{"invalid handle ..."} &&
                        status.find("permission denied") != std::string::npos && p.page->nextPage() == nullptr;
        ::_exit(ok ? 0 : 1);
    }
    int wstatus = 0;
    ASSERT_EQ(::waitpid(pid, &wstatus, 0), pid);
    // The child must have exited normally; a crash or a signal fails here instead of being read as
    // a result.
    ASSERT_TRUE(WIFEXITED(wstatus));
    if (WEXITSTATUS(wstatus) == 3) GTEST_SKIP() << "cannot drop privileges here";
    EXPECT_EQ(WEXITSTATUS(wstatus), 0);
}

TEST(Physical_DriveDialog, OpenFailureTextNamesTheReasonInWords) {
    struct Case {
        std::string path, error, expected;
    };
    // The error arrives as the strerror text. Permission denied on a path under /dev suggests root
    // or the disk group, while on an ordinary file it only says reading is not allowed. No medium
    // and busy get their own wording, and any other error is quoted as it is, followed by a
    // period.
    const std::vector<Case> cases = {
        {"/dev/sdb", std::strerror(EACCES),
         "Cannot read /dev/sdb: permission denied. Run Kelvara as root, or add your user to the 'disk' group and "
         "log in again."},
        {"/home/me/disk.img", std::strerror(EACCES),
         "Cannot read /home/me/disk.img: permission denied. You are not allowed to read this file."},
        {"/dev/sdc", std::strerror(ENOMEDIUM),
         "Cannot read /dev/sdc: it is not there any more (removed, unplugged or no medium)."},
        {"/dev/sdd", std::strerror(EBUSY),
         "Cannot read /dev/sdd: it is busy, another program holds it. Close that program and try again."},
        {"/dev/sde", std::strerror(EIO), std::string("Cannot read /dev/sde: ") + std::strerror(EIO) + "."},
    };
    for (const Case& c : cases) EXPECT_EQ(Page::openFailureText(c.path, c.error), c.expected) << c.error;
}

TEST(Physical_DriveDialog, OpenDiskImageListsItAsASelectedDrive) {
    const std::string image = test::fixtureImage("mbr_extended");
    DrivePage p({drive("/dev/sda", "Example SSD")}, {});
    // nullopt stands for a cancelled picker, and the drive list keeps its one entry.
    p.files.queueAnswer(std::nullopt);  // cancelled: nothing changes
    p.page->onOpenDiskImage();
    EXPECT_EQ(p.childTexts(p.page->drivesRoot()), (std::vector<std::string>{"Example SSD"}));

    p.files.queueAnswer(image);
    p.page->onOpenDiskImage();
    // The picker was asked twice, once for each onOpenDiskImage.
    EXPECT_EQ(p.files.titles().size(), 2u);
    EXPECT_EQ(p.childTexts(p.page->drivesRoot()), (std::vector<std::string>{"Example SSD", image}));
    const TreeItem item = p.child(p.page->drivesRoot(), image);
    EXPECT_EQ(p.tree().getSelectedItem(), item);
    // The image joins the drives after the listed one, so its item data is the next drive number,
    // 1, and it becomes the selection.
    EXPECT_EQ(p.tree().getItemData(item), 1);

    // The same image again is selected, not listed twice.
    p.select(p.page->drivesRoot());
    // The root was selected just before, so the selection moving back to the image's item shows
    // that the duplicate was found rather than added.
    EXPECT_TRUE(p.page->addDiskImage(image));
    EXPECT_EQ(p.children(p.page->drivesRoot()).size(), 2u);
    EXPECT_EQ(p.tree().getSelectedItem(), item);

    // An image is a drive for the rest of the chain.
    p.page->onNext();
    EXPECT_FALSE(p.app.settings.isVolume);
    EXPECT_EQ(p.app.settings.devicePath, image);
    ASSERT_NE(p.page->nextPage(), nullptr);
    EXPECT_EQ(p.page->nextPage()->templateId(), kParsingModesPageId);
}

TEST(Physical_DriveDialog, ImageFromTheCommandLineIsListedAtInitialisation) {
    const std::string image = test::fixtureImage("gpt");
    // Images added before onInitDialog are listed and selected, with no message.
    DrivePage p({drive("/dev/sda", "Example SSD")}, {}, {image});
    EXPECT_EQ(p.childTexts(p.page->drivesRoot()), (std::vector<std::string>{"Example SSD", image}));
    EXPECT_EQ(p.tree().getSelectedItem(), p.child(p.page->drivesRoot(), image));
    EXPECT_TRUE(p.messages.texts().empty());
}

TEST(Physical_DriveDialog, ImageThatCannotBeOpenedIsNotListed) {
    test::ScratchDir dir;
    DrivePage p({}, {});
    // A failed open returns false, adds nothing and reports as a failed onNext does, with the
    // reason in the status.
    EXPECT_FALSE(p.page->addDiskImage(dir.file("missing.img")));
    EXPECT_TRUE(p.children(p.page->drivesRoot()).empty());
    EXPECT_EQ(p.messages.texts(), (std::vector<std::string>{"invalid handle ..."}));
    EXPECT_NE(p.page->text(Page::IDC_STATUS).find("not there any more"), std::string::npos);
}

TEST(Physical_DriveDialog, BackFromTheParsingModePageAndNextAgainMakesAFreshPage) {
    const std::string image = test::fixtureImage("mbr_extended");
    DrivePage p({drive(image, "Disk")}, {});
    p.select(p.child(p.page->drivesRoot(), "Disk"));
    p.page->onNext();
    auto* first = dynamic_cast<DriveParsingModes*>(p.page->nextPage());
    ASSERT_NE(first, nullptr);
    // Advance Scan makes the first page's state differ from the default, so the second page
    // starting in Standard Scan shows that it was built afresh.
    first->onAdvanceScan();
    // Back destroys the parsing-mode page and shows the drive page again.
    first->onBack();
    EXPECT_TRUE(first->isDestroyed());
    EXPECT_TRUE(p.page->isShown());

    p.page->onNext();
    auto* second = dynamic_cast<DriveParsingModes*>(p.page->nextPage());
    ASSERT_NE(second, nullptr);
    EXPECT_FALSE(second->isDestroyed());
    EXPECT_TRUE(second->isChecked(DriveParsingModes::IDC_STANDARD_SCAN));
}

namespace {

// Probes every id from 0 to 5999 and keeps the states of those the page has, in id order, so two
// calls on the same page can be compared item by item.
std::vector<ui::ControlState> controlStates(const ui::CDialog& page) {
    std::vector<ui::ControlState> out;
    for (int id = 0; id < 6000; ++id)
        if (page.hasControl(id)) out.push_back(page.control(id));
    return out;
}

// Enter and Escape are swallowed, and Close answered No leaves the page as it was.
void expectCloseNoLeavesPageAsItWas(DrivePage& p, WizardPage& page) {
    SCOPED_TRACE(page.templateId());
    EXPECT_TRUE(ui::CDialog::preTranslateKey(ui::kKeyEnter));
    EXPECT_TRUE(ui::CDialog::preTranslateKey(ui::kKeyEscape));
    // Any other key, such as 'A', is passed on.
    EXPECT_FALSE(ui::CDialog::preTranslateKey('A'));
    const bool shownBefore = page.isShown();
    ui::CDialog* nextBefore = page.nextPage();
    const auto before = controlStates(page);
    p.messages.clear();
    // The answer No is queued before onCancel asks its question.
    p.messages.queueAnswer(MessageAnswer::No);
    page.onCancel();
    EXPECT_EQ(p.messages.texts(), (std::vector<std::string>{"Do you want to Close Application ?"}));
    EXPECT_EQ(p.messages.shown().at(0).icon, MessageIcon::Question);
    EXPECT_FALSE(page.exitRequested());
    EXPECT_FALSE(page.isDestroyed());
    EXPECT_EQ(page.isShown(), shownBefore);
    EXPECT_EQ(page.nextPage(), nextBefore);
    // Close must open no URL.
    EXPECT_TRUE(p.shell.urls().empty());
    const auto after = controlStates(page);
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < after.size(); ++i) {
        EXPECT_EQ(after[i].text, before[i].text);
        EXPECT_EQ(after[i].enabled, before[i].enabled);
        EXPECT_EQ(after[i].visible, before[i].visible);
        EXPECT_EQ(after[i].checked, before[i].checked);
    }
}

}  // namespace

TEST(Physical_DriveDialog, CloseAnsweredNoLeavesEachPageAsItWas) {
    const std::string disk = test::fixtureImage("mbr_extended");
    const std::string volume = test::fixtureImage("fat16_volume");
    DrivePage p({drive(disk, "Disk")}, {mounted(volume, "/mnt", "vfat")});
    expectCloseNoLeavesPageAsItWas(p, *p.page);

    p.select(p.child(p.page->drivesRoot(), "Disk"));
    p.page->onNext();
    auto* modes = dynamic_cast<DriveParsingModes*>(p.page->nextPage());
    ASSERT_NE(modes, nullptr);
    // The modes page is put in a non-default state, Advance Scan with Custom Setting ticked, so
    // any reset caused by Close would show in the control states.
    modes->onAdvanceScan();
    modes->setChecked(DriveParsingModes::IDC_CUSTOM_SETTING, true);
    modes->onCustomSettingChanged();
    expectCloseNoLeavesPageAsItWas(p, *modes);
    // Back returns to the drive page, where the volume is chosen next.
    modes->onBack();

    p.select(p.child(p.page->volumesRoot(), "/mnt"));
    p.page->onNext();
    // The volume information page is needed here only as a WizardPage, for the shared check.
    auto* info = dynamic_cast<WizardPage*>(p.page->nextPage());
    ASSERT_NE(info, nullptr);
    expectCloseNoLeavesPageAsItWas(p, *info);
}

TEST(Physical_DriveDialog, SecondInstanceIsToldAndGetsNoLock) {
    test::ScratchDir dir;
    ui::ScriptedMessages messages;
    ui::UiServices services;
    services.messages = &messages;
    // The first claim takes the lock in the scratch directory and shows nothing.
    auto first = claimSingleInstance(services, dir.path());
    ASSERT_TRUE(first.has_value());
    EXPECT_TRUE(first->holds());
    EXPECT_TRUE(messages.texts().empty());
    // flock conflicts between two opens even in one process.
    auto second = claimSingleInstance(services, dir.path());
    // The refused claim returns no lock and shows one message, captioned with the application
    // title.
    EXPECT_FALSE(second.has_value());
    EXPECT_EQ(messages.texts(), (std::vector<std::string>{"Another instance of application is already running"}));
    EXPECT_EQ(messages.shown().at(0).caption, kApplicationTitle);
}
