/*
 * Builds the recovery-mode page, hides the modes the chosen volume's kind does not offer, and on
 * Next writes the mode, the file-system limit and the formatted flag into ScanSettings. Each radio
 * handler goes through chooseMode, which checks one radio, shows or hides the Advanced group and
 * clears the formatted answer. Mode 2 leads to the advance options page, modes 1 and 3 to the
 * results page.
 */
#include "pages/ParceModeNtfsDlg.h"

#include <cerrno>
#include <cstdlib>
#include <initializer_list>
#include <limits>

#include "common/Text.h"
#include "pages/PageFactory.h"

namespace kelvara {

namespace {

// The edit's number; an unreadable text is 0, one beyond the field's range is clamped.
std::int32_t maxFileSystemsFrom(const std::string& text) {
    // strtoll reads a leading number and ignores what follows, so "7x" gives 7 and "abc" gives 0;
    // 5000000000 is clamped to the int32 maximum.
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (value > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    if (value < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

}  // namespace

ParceModeNtfsDlg::ParceModeNtfsDlg(CKelvaraApp& app, ui::CDialog* owner) : WizardPage(kRecoveryModePageId, app, owner) {}

std::string ParceModeNtfsDlg::toolTip(int id) const {
    auto it = toolTips_.find(id);
    return it == toolTips_.end() ? std::string() : it->second;
}

void ParceModeNtfsDlg::onInitDialog() {
    initCommonControls();
    addControl(IDC_MODE_STANDARD, "Standard");
    addControl(IDC_MODE_ADVANCED, "Advanced");
    addControl(IDC_MODE_DEEP, "Deep");
    addControl(IDC_MAX_FS_LABEL, "Please Enter Max File Systems to Find :");
    addControl(IDC_MAX_FS, "3");
    addControl(IDC_MAX_FS_DEFAULT, "( By  Default  it's  = 3 )");
    addControl(IDC_DRIVE_FORMATTED, "Is Drive Formated..?");
    addControl(IDC_ADVANCED_GROUP);
    addControl(IDC_MODE_NEXT, "Next");
    addControl(IDC_MODE_BACK, "Back");
    addControl(ui::IDOK, "EXIT");
    show(ui::IDOK, false);
    // Stores each control's current text as its tool tip, which toolTip() returns later.
    for (int id : std::initializer_list<int>{IDC_MODE_NEXT, IDC_MODE_BACK, IDC_HELP_MENU}) toolTips_[id] = text(id);
    for (int id : {IDC_MAX_FS_LABEL, IDC_MAX_FS, IDC_MAX_FS_DEFAULT, IDC_DRIVE_FORMATTED}) show(id, false);
    onStandard();

    // The volume and its prefix are taken only when the owner is the volume list or volume
    // information page; from any other owner the prefix stays empty and all three modes remain
    // shown.
    if (owner() && (owner()->templateId() == kVolumeListPageId || owner()->templateId() == kVolumeInformationPageId)) {
        volume_ = app().settings.selectedVolume;
        const std::string& kind = volume_.FILE_SYSTEM;
        const auto first = kind.find_first_not_of(' ');
        // Leading blanks are skipped before the three characters are taken, so " NTFS" gives
        // "NTF"; an all-blank kind gives an empty prefix.
        prefix_ = first == std::string::npos ? std::string() : kind.substr(first, 3);
    }
    // Examples: "FAT32" and "exFAT" lose Deep, "ext4" loses Deep and Advanced, "HFS+" loses
    // Advanced.
    if (equalsIgnoreCase(prefix_, "fat") || equalsIgnoreCase(prefix_, "exF")) {
        show(IDC_MODE_DEEP, false);
    } else if (equalsIgnoreCase(prefix_, "ext")) {
        show(IDC_MODE_DEEP, false);
        show(IDC_MODE_ADVANCED, false);
    } else if (equalsIgnoreCase(prefix_, "HFS")) {
        show(IDC_MODE_ADVANCED, false);
    }
}

void ParceModeNtfsDlg::chooseMode(int mode, int radio, bool advancedShown) {
    // Changing mode discards any earlier formatted answer, both the stored flag and the check box.
    driveFormatted_ = false;
    setChecked(IDC_DRIVE_FORMATTED, false);
    for (int id : {IDC_MAX_FS_LABEL, IDC_MAX_FS, IDC_MAX_FS_DEFAULT, IDC_ADVANCED_GROUP}) show(id, advancedShown);
    // The question only means something to the FAT entry finders.
    show(IDC_DRIVE_FORMATTED, advancedShown && equalsIgnoreCase(prefix_, "fat"));
    for (int id : {IDC_MODE_STANDARD, IDC_MODE_ADVANCED, IDC_MODE_DEEP}) setChecked(id, id == radio);
    mode_ = mode;
}

void ParceModeNtfsDlg::onStandard() { chooseMode(1, IDC_MODE_STANDARD, false); }
void ParceModeNtfsDlg::onAdvanced() { chooseMode(2, IDC_MODE_ADVANCED, true); }
void ParceModeNtfsDlg::onDeep() { chooseMode(3, IDC_MODE_DEEP, false); }

void ParceModeNtfsDlg::onDriveFormattedChanged() { driveFormatted_ = isChecked(IDC_DRIVE_FORMATTED); }

void ParceModeNtfsDlg::onNext() {
    // mode_ is outside 1 to 3 only if no radio handler has run; Next then does nothing.
    if (mode_ < 1 || mode_ > 3) return;
    if (equalsIgnoreCase(volume_.FILE_SYSTEM, "unknown")) {
        messageBox("can not parse unknown volume");
        return;
    }
    ScanSettings& s = app().settings;
    s.recoveryMode = mode_;
    // 0 stays 0 here: the entry finders take it as 3.
    s.maxFileSystems = maxFileSystemsFrom(text(IDC_MAX_FS));
    s.driveFormatted = driveFormatted_;
    // The advance options page may not exist in this build: then the page stays.
    if (auto page = makePage(mode_ == 2 ? kAdvanceOptionsPageId : kResultsPageNumber, app(), this)) openNext(std::move(page));
}

}  // namespace kelvara
