#pragma once
// The parsing-mode page (template 152), after the drive page for a physical drive (or a
// disk image): read the partitions from the partition tables ("Standard Scan") or search
// the drive for boot sectors ("Advance Scan", optionally between two sectors), then on
// to the volume page.

#include <cstdint>
#include <string>

#include "app/WizardPage.h"

namespace kelvara {

class DriveParsingModes : public WizardPage {
public:
    enum Control : int {
        IDC_DRIVE_CAPTION = 5000,  // label "Currently Selected Drive :"
        IDC_DRIVE_PATH = 1263,
        IDC_STANDARD_SCAN = 1323,
        IDC_ADVANCE_SCAN = 1324,
        IDC_GPT_FORMAT = 1253,
        IDC_DONT_SKIP_VOLUME_SIZE = 1144,
        IDC_CUSTOM_SETTING = 1153,
        IDC_START_LABEL = 1155,
        IDC_END_LABEL = 1156,
        IDC_START_SECTOR = 1157,
        IDC_END_SECTOR = 1158,
        IDC_NEXT = 1229,
        IDC_BACK = 1051,
    };

    DriveParsingModes(CKelvaraApp& app, ui::CDialog* owner = nullptr);

    // Shows the drive the drive page chose (ScanSettings.devicePath, opened there as the
    // current reader) and starts in "Standard Scan".
    void onInitDialog() override;
    void onStandardScan();
    void onAdvanceScan();
    // The front end sets the check box's state first, then calls this.
    void onCustomSettingChanged();
    // ScanSettings from the controls, then the volume page.
    void onNext();

    // A sector edit's text as a signed 64-bit decimal number; anything else reads as 0.
    static std::int64_t sectorNumber(const std::string& text);
};

}  // namespace kelvara
