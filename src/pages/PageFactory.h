#pragma once
// Makes the wizard page a Next opens, by its template number, with its opener as owner.
// Pages open each other only through here, so each page needs no other page's header.

#include <memory>

#include "app/CKelvaraApp.h"
#include "ui/Dialog.h"

namespace kelvara {

// Page numbers of the wizard.
constexpr int kDrivePageId = 130;
constexpr int kParsingModesPageId = 152;
constexpr int kVolumeInformationPageId = 135;
constexpr int kVolumeListPageId = 134;
constexpr int kRecoveryModePageId = 136;
constexpr int kAdvanceOptionsPageId = 153;
constexpr int kResultsPageNumber = 139;
constexpr int kRawRecoveryPageId = 151;
constexpr int kRawSettingPageId = 155;
constexpr int kAboutPageId = 100;

// nullptr for a number no page has. The results page (139) opened this way scans
// app.settings.selectedVolume in app.settings.recoveryMode with a fresh parser (the
// advance options page opens it itself, with its prepared parser).
std::unique_ptr<ui::CDialog> makePage(int templateId, CKelvaraApp& app, ui::CDialog* owner);

}  // namespace kelvara
