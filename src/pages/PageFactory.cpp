/*
 * Maps a wizard template number to a newly made page, owned by the caller, with owner as its
 * opener; an unknown number gives nullptr, and the pages then stay where they are. The results
 * page alone is built from the shared ScanSettings and the application's current reader.
 */
#include "pages/PageFactory.h"

#include "fs/ParserFactory.h"
#include "pages/advanceOptions.h"
#include "pages/CTarnwickAboutDlg.h"
#include "pages/DriveParsingModes.h"
#include "pages/Physical_DriveDialog.h"
#include "pages/VolumeOperations.h"
#include "pages/ParceModeNtfsDlg.h"
#include "pages/PopulateDriveDlg.h"
#include "pages/RawRecoveryDialog.h"
#include "pages/RawSettingDlg.h"
#include "results/VolumeScanDlg.h"

namespace kelvara {

namespace {

std::unique_ptr<ui::CDialog> makeResultsPage(CKelvaraApp& app, ui::CDialog* owner) {
    VolumeScanSetup setup;
    setup.volume = app.settings.selectedVolume;
    // The volume's kind string is replaced by the parser kind that parserKindFor gives for it.
    setup.volume.FILE_SYSTEM = parserKindFor(setup.volume.FILE_SYSTEM);
    setup.scanMode = app.settings.recoveryMode;
    setup.isVolume = app.settings.isVolume;
    // The results page scans through the application's current reader rather than opening the
    // volume again.
    setup.reader = app.reader();
    setup.advanced.maxFileSystems = app.settings.maxFileSystems;
    setup.advanced.driveFormatted = app.settings.driveFormatted;
    setup.manualUrl = app.manualUrl();
    // The callback captures app by reference, so the application must outlive the results page.
    setup.showAbout = [&app] { app.showAbout(); };
    return std::make_unique<VolumeScanDlg>(app.services(), std::move(setup), owner);
}

}  // namespace

std::unique_ptr<ui::CDialog> makePage(int templateId, CKelvaraApp& app, ui::CDialog* owner) {
    switch (templateId) {
    case kResultsPageNumber: return makeResultsPage(app, owner);
    case kAdvanceOptionsPageId: return std::make_unique<advanceOptions>(app, owner);
    case kDrivePageId: return std::make_unique<Physical_DriveDialog>(app, owner);
    case kParsingModesPageId: return std::make_unique<DriveParsingModes>(app, owner);
    case kVolumeInformationPageId: return std::make_unique<VolumeOperations>(app, owner);
    case kAboutPageId: return std::make_unique<CTarnwickAboutDlg>(app, owner);
    case kVolumeListPageId: return std::make_unique<PopulateDriveDlg>(app, owner);
    case kRecoveryModePageId: return std::make_unique<ParceModeNtfsDlg>(app, owner);
    case kRawRecoveryPageId: return std::make_unique<RawRecoveryDialog>(app, owner);
    case kRawSettingPageId: return std::make_unique<RawSettingDlg>(app, owner);
    default: return nullptr;
    }
}

}  // namespace kelvara
