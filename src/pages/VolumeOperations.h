#pragma once
// The volume information page (template 135), after the drive page for a mounted
// volume: its name, file system and size, then on to the recovery-mode page.

#include "app/WizardPage.h"
#include "partition/VolumeRecord.h"

namespace kelvara {

class VolumeOperations : public WizardPage {
public:
    enum Control : int {
        IDC_NAME_LABEL = 1043,
        IDC_NAME = 1039,
        IDC_FILE_SYSTEM_LABEL = 1044,
        IDC_FILE_SYSTEM = 1041,
        IDC_SIZE_LABEL = 1045,
        IDC_SIZE = 1042,
        IDC_GROUP = 5000,          // group box "Volume Information:"
        IDC_SELECTED_ITEM = 1097,  // hidden: the drive page's chosen item text
        IDC_NEXT = 1046,
        IDC_BACK = 1037,
    };

    VolumeOperations(CKelvaraApp& app, ui::CDialog* owner = nullptr);

    // Takes the volume the drive page chose (ScanSettings.selectedVolume) and shows it.
    void onInitDialog() override;
    // The volume becomes ScanSettings.selectedVolume again (Back and Next on an earlier
    // page may have changed it), then the recovery-mode page.
    void onNext();

    const VolumeRecord& volume() const { return volume_; }

private:
    VolumeRecord volume_;
};

}  // namespace kelvara
