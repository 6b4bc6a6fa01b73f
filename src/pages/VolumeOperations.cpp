/*
 * Shows the volume the drive page chose and sends it on: onInitDialog copies
 * ScanSettings.selectedVolume into volume_ and fills the labels from it, and onNext writes volume_
 * back into the settings, with isVolume and devicePath, before opening the recovery-mode page.
 */
#include "pages/VolumeOperations.h"

#include "pages/PageFactory.h"

namespace kelvara {

VolumeOperations::VolumeOperations(CKelvaraApp& app, ui::CDialog* owner) : WizardPage(kVolumeInformationPageId, app, owner) {}

void VolumeOperations::onInitDialog() {
    initCommonControls();
    addControl(IDC_GROUP, "Volume Information:");
    addControl(IDC_NAME_LABEL, "Volume Name:");
    addControl(IDC_FILE_SYSTEM_LABEL, "Volume File System:");
    addControl(IDC_SIZE_LABEL, "Volume Size:");
    addControl(IDC_SELECTED_ITEM);
    show(IDC_SELECTED_ITEM, false);
    addControl(IDC_NEXT, "Next");
    setToolTip(IDC_NEXT, "Next");
    addControl(IDC_BACK, "Back");
    setToolTip(IDC_BACK, "Back");

    // Only a page opened from the drive page takes the chosen volume; otherwise volume_ keeps its
    // default value and the three fields show that.
    if (owner() && owner()->templateId() == kDrivePageId) {
        volume_ = app().settings.selectedVolume;
        // The drive page's volume items are labelled with the volume's display name.
        setText(IDC_SELECTED_ITEM, volume_.displayName);
    }
    addControl(IDC_NAME, volume_.displayName);
    addControl(IDC_FILE_SYSTEM, volume_.FILE_SYSTEM);
    addControl(IDC_SIZE, volume_.VOLUME_SIZE);
    // Next is enabled whatever volume_ holds.
    enable(IDC_NEXT, true);
}

void VolumeOperations::onNext() {
    app().settings.selectedVolume = volume_;
    app().settings.isVolume = true;
    // The volume's VOLUME text becomes the device path that later pages open.
    app().settings.devicePath = volume_.VOLUME;
    // makePage may return null, and then Next opens nothing.
    if (auto page = makePage(kRecoveryModePageId, app(), this)) openNext(std::move(page));
}

}  // namespace kelvara
