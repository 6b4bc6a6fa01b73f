/*
 * Sets up the parsing-mode page, keeps its controls consistent as the scan mode and custom range
 * change, and on Next writes the choices into the shared ScanSettings before asking the factory
 * for the volume list page. Standard Scan disables the Advance-only options and clears any custom
 * range; Advance Scan enables them. The sector fields are enabled only while the custom box is
 * checked.
 */
#include "pages/DriveParsingModes.h"

#include <charconv>

#include "pages/PageFactory.h"

namespace kelvara {

DriveParsingModes::DriveParsingModes(CKelvaraApp& app, ui::CDialog* owner) : WizardPage(kParsingModesPageId, app, owner) {}

void DriveParsingModes::onInitDialog() {
    initCommonControls();
    addControl(IDC_DRIVE_CAPTION, "Currently Selected Drive :");
    addControl(IDC_DRIVE_PATH);
    addControl(IDC_STANDARD_SCAN, "Standard Scan");
    addControl(IDC_ADVANCE_SCAN, "Advance Scan");
    addControl(IDC_GPT_FORMAT, "GPT format");
    setToolTip(IDC_GPT_FORMAT, "* Check If Partition type is GPT");
    addControl(IDC_DONT_SKIP_VOLUME_SIZE, "Do not Skip Volume Size While Parsing in Advance  Scan ");
    enable(IDC_DONT_SKIP_VOLUME_SIZE, false);
    addControl(IDC_CUSTOM_SETTING, "Custom Setting:");
    enable(IDC_CUSTOM_SETTING, false);
    addControl(IDC_START_LABEL, "Starting Sector:");
    addControl(IDC_END_LABEL, "Ending Sector:");
    addControl(IDC_START_SECTOR, "0");
    addControl(IDC_END_SECTOR, "0");
    // The sector range starts disabled and stays so until Custom Setting is checked, which itself
    // needs Advance Scan.
    for (int id : {IDC_START_LABEL, IDC_END_LABEL, IDC_START_SECTOR, IDC_END_SECTOR}) enable(id, false);
    addControl(IDC_NEXT, "Next");
    setToolTip(IDC_NEXT, "Next");
    addControl(IDC_BACK, "Back");
    setToolTip(IDC_BACK, "Back");

    // The drive page opened the current reader on this path just before it made this
    // page, so there is nothing to open again here.
    setText(IDC_DRIVE_PATH, app().settings.devicePath);
    onStandardScan();
}

void DriveParsingModes::onStandardScan() {
    setChecked(IDC_STANDARD_SCAN, true);
    setChecked(IDC_ADVANCE_SCAN, false);
    enable(IDC_CUSTOM_SETTING, false);
    enable(IDC_DONT_SKIP_VOLUME_SIZE, false);
    // onNext reads this box, so a range left checked would stay in effect; unchecking it and
    // rerunning the handler also disables the sector fields.
    if (isChecked(IDC_CUSTOM_SETTING)) {
        setChecked(IDC_CUSTOM_SETTING, false);
        onCustomSettingChanged();
    }
}

void DriveParsingModes::onAdvanceScan() {
    setChecked(IDC_STANDARD_SCAN, false);
    setChecked(IDC_ADVANCE_SCAN, true);
    enable(IDC_DONT_SKIP_VOLUME_SIZE, true);
    enable(IDC_CUSTOM_SETTING, true);
}

void DriveParsingModes::onCustomSettingChanged() {
    const bool on = isChecked(IDC_CUSTOM_SETTING);
    for (int id : {IDC_START_LABEL, IDC_END_LABEL, IDC_START_SECTOR, IDC_END_SECTOR}) enable(id, on);
}

std::int64_t DriveParsingModes::sectorNumber(const std::string& text) {
    // Examples: "  +42 " gives 42; "12ab", "" and a value beyond the int64 range give 0, because
    // from_chars then fails or stops before the end.
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i < text.size() && text[i] == '+') ++i;
    std::int64_t value = 0;
    const char* first = text.data() + i;
    const char* last = text.data() + text.size();
    auto [end, ec] = std::from_chars(first, last, value);
    if (ec != std::errc() || end == first) return 0;
    while (end != last && (*end == ' ' || *end == '\t')) ++end;
    // Only trailing blanks may follow the digits; any other leftover character rejects the whole
    // text.
    return end == last ? value : 0;
}

void DriveParsingModes::onNext() {
    ScanSettings& s = app().settings;
    // Scan mode 1 is Standard, 2 is Advance.
    s.partitionScanMode = isChecked(IDC_STANDARD_SCAN) ? 1 : 2;
    // The flag is the inverse of the check box: unchecked means volume sizes are skipped.
    s.skipVolumeSize = !isChecked(IDC_DONT_SKIP_VOLUME_SIZE);
    s.gptFormat = isChecked(IDC_GPT_FORMAT);
    // Both ends are zeroed first, so a range from an earlier Next does not survive once the custom
    // box is unchecked.
    s.customStartSector = 0;
    s.customEndSector = 0;
    if (isChecked(IDC_CUSTOM_SETTING)) {
        const std::int64_t start = sectorNumber(text(IDC_START_SECTOR));
        const std::int64_t end = sectorNumber(text(IDC_END_SECTOR));
        if (end >= 0 || (start > 0 && end > start)) {
            s.customStartSector = start;
            s.customEndSector = end;
        }
    }
    // Until the volume page exists the factory has nothing to give: stay here.
    if (auto page = makePage(kVolumeListPageId, app(), this)) openNext(std::move(page));
}

}  // namespace kelvara
