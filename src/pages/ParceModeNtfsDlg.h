#pragma once
// The recovery-mode page (template 136): how the chosen volume is scanned, Standard,
// Advanced or Deep, as far as its kind allows; for Advanced, how many file systems the
// entry finders look for and, on FAT, whether the drive was formatted. Next hands the
// choice on to the advance options page (Advanced) or to the results page.

#include <cstdint>
#include <map>
#include <string>

#include "app/WizardPage.h"
#include "partition/VolumeRecord.h"

namespace kelvara {

enum ParceModeControl : int {
    IDC_MODE_STANDARD = 1047,    // radio "Standard"
    IDC_MODE_ADVANCED = 1048,    // radio "Advanced"
    IDC_MODE_DEEP = 1049,        // radio "Deep"
    IDC_MAX_FS_LABEL = 1128,     // "Please Enter Max File Systems to Find :"
    IDC_MAX_FS = 1129,           // number edit, "3"
    IDC_MAX_FS_DEFAULT = 1130,   // "( By  Default  it's  = 3 )"
    IDC_DRIVE_FORMATTED = 1255,  // check "Is Drive Formated..?"
    IDC_ADVANCED_GROUP = 1283,   // group box around 1128 to 1255
    IDC_MODE_NEXT = 1053,        // "Next"
    IDC_MODE_BACK = 1051,        // "Back"
};

class ParceModeNtfsDlg : public WizardPage {
public:
    ParceModeNtfsDlg(CKelvaraApp& app, ui::CDialog* owner);

    // Controls; the chosen volume from the volume page or the volume information page,
    // and the modes its kind offers.
    void onInitDialog() override;

    // The radios set their own checks.
    void onStandard();
    void onAdvanced();
    void onDeep();
    // The front end has set the check state of 1255 already.
    void onDriveFormattedChanged();
    void onNext();

    int mode() const { return mode_; }
    bool driveFormatted() const { return driveFormatted_; }
    // The first three characters of the volume's kind, leading blanks removed.
    const std::string& prefix() const { return prefix_; }
    const VolumeRecord& volume() const { return volume_; }
    std::string toolTip(int id) const;

private:
    // The common part of the three radios: one checked, the Advanced group shown or not,
    // "Is Drive Formated..?" unchecked.
    void chooseMode(int mode, int radio, bool advancedShown);

    VolumeRecord volume_;
    std::string prefix_;
    int mode_ = 0;
    bool driveFormatted_ = false;
    std::map<int, std::string> toolTips_;
};

}  // namespace kelvara
