/*
 * Fills a tree with the mounted volumes and the physical drives, lets the user add disk images,
 * and on Next opens the selected source as the application's reader before moving on. Every leaf
 * stores an index into volumes_ or drives_ as its item data, and its parent's text tells which
 * list the index belongs to. Images added before onInitDialog are queued in pendingImages_ and
 * added once the tree exists. A volume leads to the volume information page, a drive or image to
 * the parsing-mode page.
 */
#include "pages/Physical_DriveDialog.h"

#include <filesystem>

#include "device/DriveList.h"
#include "pages/PageFactory.h"
#include "platform/OpenFailure.h"

namespace kelvara {

namespace {

constexpr int kImage = 0;  // every item shows the first image of the page's list

// Only paths under /dev/ count as devices, which changes the permission advice in openFailureText.
bool isDevicePath(const std::string& path) { return path.rfind("/dev/", 0) == 0; }

}  // namespace

Physical_DriveDialog::Physical_DriveDialog(CKelvaraApp& app, ui::CDialog* owner, DriveSources sources)
    : WizardPage(kDrivePageId, app, owner), sources_(std::move(sources)) {
    // A source left empty falls back to the system list, so a caller can pass its own lists
    // instead.
    if (!sources_.drives) sources_.drives = [] { return listPhysicalDrives(); };
    if (!sources_.volumes) sources_.volumes = [] { return listMountedVolumes(); };
    tree_.initialize(/*checkBoxes=*/false, /*toolTips=*/true);
}

void Physical_DriveDialog::onInitDialog() {
    initCommonControls();
    addControl(IDC_TREE);
    addControl(IDC_GROUP, "Currently system contains:");
    addControl(IDC_PROMPT, "Select volume or drive to continue the recovery process ");
    addControl(IDC_NEXT, "Next");
    setToolTip(IDC_NEXT, "Next");
    addControl(IDC_OPEN_DISK_IMAGE, "Open Disk Image...");
    setToolTip(IDC_OPEN_DISK_IMAGE, "Open Disk Image...");
    addControl(IDC_STATUS);

    // Clearing first lets a repeated init rebuild the tree without duplicate items.
    tree_.deleteAllItems();
    volumesRoot_ = tree_.insertItem(kVolumesRootText, kImage, kImage);
    drivesRoot_ = tree_.insertItem(kDrivesRootText, kImage, kImage);

    drives_.clear();
    for (const auto& d : sources_.drives()) appendDrive(d);

    volumes_ = sources_.volumes();
    // The mount's type names the driver, not the file system; later pages choose their
    // parser by the kind the volume's own boot sector gives.
    for (auto& v : volumes_) v.FILE_SYSTEM = volumeKindOf(v.VOLUME);
    // Last record first, each appended: the list shows the volumes in reverse order.
    for (std::size_t i = volumes_.size(); i-- > 0;) {
        TreeItem item = tree_.insertItem(volumes_[i].displayName, kImage, kImage, volumesRoot_);
        // The item data is the volume's index in volumes_, not its position in the tree.
        tree_.setItemData(item, static_cast<std::int64_t>(i));
    }
    tree_.expand(volumesRoot_, ExpandCode::Expand);
    tree_.expand(drivesRoot_, ExpandCode::Expand);

    // initialised_ is set before the queued images are replayed, so addDiskImage adds them to the
    // tree instead of queueing them again; the swap empties the queue first.
    initialised_ = true;
    std::vector<std::string> pending;
    pending.swap(pendingImages_);
    for (const auto& path : pending) addDiskImage(path);
}

TreeItem Physical_DriveDialog::appendDrive(const platform::PhysicalDrive& drive) {
    TreeItem item = tree_.insertItem(drive.listText(), kImage, kImage, drivesRoot_);
    // The drive's index is taken before push_back, so item data and drives_ stay in step.
    tree_.setItemData(item, static_cast<std::int64_t>(drives_.size()));
    drives_.push_back(drive);
    return item;
}

void Physical_DriveDialog::onTreeSelChanged() { setText(IDC_STATUS, {}); }

bool Physical_DriveDialog::addDiskImage(const std::string& given) {
    std::error_code ec;
    // A relative name becomes an absolute normalized path, so "./a/../disk.img" in /home/u becomes
    // /home/u/disk.img and matches the same image given another way.
    std::string path = std::filesystem::absolute(given, ec).lexically_normal().string();
    if (ec || given.empty()) path = given;
    // Before the tree exists the image is queued without an open check and reported as added.
    if (!initialised_) {
        pendingImages_.push_back(path);
        return true;
    }
    // An image already listed is only selected again, so adding the same path twice leaves one
    // entry.
    for (TreeItem c = tree_.getChildItem(drivesRoot_); c != kNoItem; c = tree_.getNextSiblingItem(c)) {
        const auto n = static_cast<std::size_t>(tree_.getItemData(c));
        if (n < drives_.size() && drives_[n].path == path) {
            tree_.selectItem(c);
            onTreeSelChanged();
            return true;
        }
    }
    // The probe uses its own reader, so a failing image leaves the application's current reader
    // untouched.
    if (!canOpen(path)) return false;
    platform::PhysicalDrive image;
    image.path = path;
    TreeItem item = appendDrive(image);
    tree_.expand(drivesRoot_, ExpandCode::Expand);
    tree_.selectItem(item);
    onTreeSelChanged();
    return true;
}

void Physical_DriveDialog::onOpenDiskImage() {
    ui::FilePicker* files = services().files;
    if (!files) return;
    const auto chosen = files->openFile("Open Disk Image", "Disk images (*.img *.dd *.raw *.bin *.iso);;All files (*)");
    // A cancelled or empty choice adds nothing.
    if (chosen && !chosen->empty()) addDiskImage(*chosen);
}

void Physical_DriveDialog::onNext() {
    const TreeItem selected = tree_.getSelectedItem();
    const TreeItem parent = selected == kNoItem ? kNoItem : tree_.getParentItem(selected);
    const std::string parentText = parent == kNoItem ? std::string() : tree_.getItemText(parent);
    const auto index = static_cast<std::size_t>(tree_.getItemData(selected));

    int nextPage = 0;
    // For a root item or an empty selection the parent text matches neither root, so both fall
    // through to the message.
    if (parentText == kVolumesRootText && index < volumes_.size()) {
        const VolumeRecord& volume = volumes_[index];
        // On a failed open the page stays, with the reason in the status line and a message box.
        if (!openSource(volume.VOLUME)) return;
        app().settings.isVolume = true;
        app().settings.selectedVolume = volume;
        app().settings.devicePath = volume.VOLUME;
        nextPage = kVolumeInformationPageId;
    } else if (parentText == kDrivesRootText && index < drives_.size()) {
        const platform::PhysicalDrive& drive = drives_[index];
        if (!openSource(drive.path)) return;
        app().settings.isVolume = false;
        app().settings.devicePath = drive.path;
        nextPage = kParsingModesPageId;
    } else {
        messageBox(kSelectSourceText);
        return;
    }
    // A successful open clears any earlier failure text.
    setText(IDC_STATUS, {});
    if (auto page = makePage(nextPage, app(), this)) openNext(std::move(page));
}

bool Physical_DriveDialog::openSource(const std::string& path) {
    FileReadSeek& reader = app().replaceReader();
    if (reader.open(path)) return true;
    reportOpenFailure(path, reader.openError());
    return false;
}

bool Physical_DriveDialog::canOpen(const std::string& path) {
    FileReadSeek probe;
    if (probe.open(path)) return true;
    reportOpenFailure(path, probe.openError());
    return false;
}

void Physical_DriveDialog::reportOpenFailure(const std::string& path, const std::string& errorText) {
    setText(IDC_STATUS, openFailureText(path, errorText));
    messageBox(kInvalidHandleText);
}

std::string Physical_DriveDialog::openFailureText(const std::string& path, const std::string& errorText) {
    // Example: a permission error on /dev/sdb advises running as root or joining the 'disk' group,
    // while the same error on an image file only says reading is not allowed; an unclassified
    // error appends the raw error text, or just a full stop when that text is empty.
    switch (platform::classifyOpenError(errorText)) {
    case platform::OpenFailure::Permission:
        if (isDevicePath(path))
            return "Cannot read " + path +
                   ": permission denied. Run Kelvara as root, or add your user to the 'disk' group "
                   "and log in again.";
        return "Cannot read " + path + ": permission denied. You are not allowed to read this file.";
    case platform::OpenFailure::Missing:
        return "Cannot read " + path + ": it is not there any more (removed, unplugged or no medium).";
    case platform::OpenFailure::Busy:
        return "Cannot read " + path + ": it is busy, another program holds it. Close that program and try again.";
    case platform::OpenFailure::Other: break;
    }
    return "Cannot read " + path + (errorText.empty() ? std::string(".") : ": " + errorText + ".");
}

std::optional<platform::InstanceLock> claimSingleInstance(const ui::UiServices& services, const std::string& lockFolder) {
    auto lock = platform::tryLockSingleInstance(lockFolder);
    // On failure the user is told another instance is running, and the empty optional is still
    // returned so the caller can stop.
    if (!lock)
        services.messageBoxes().show(kAnotherInstanceText, kApplicationTitle, MessageIcon::Information, MessageButtons::Ok);
    return lock;
}

}  // namespace kelvara
