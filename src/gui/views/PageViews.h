#pragma once
// Builders of the page views, one per page.

#include "gui/MainWindow.h"

namespace kelvara::gui {

PageView* buildAdvanceOptionsView(ui::CDialog& page, MainWindow& window);
// The results page: tree, file list, preview, search, Save.
PageView* buildResultsView(ui::CDialog& page, MainWindow& window);
PageView* buildDrivePageView(ui::CDialog& page, MainWindow& window);
PageView* buildParsingModesView(ui::CDialog& page, MainWindow& window);
PageView* buildVolumeInformationView(ui::CDialog& page, MainWindow& window);
PageView* buildAboutView(ui::CDialog& page, MainWindow& window);
PageView* buildVolumeListView(ui::CDialog& page, MainWindow& window);
PageView* buildRecoveryModeView(ui::CDialog& page, MainWindow& window);
PageView* buildRawRecoveryView(ui::CDialog& page, MainWindow& window);
PageView* buildRawSettingView(ui::CDialog& page, MainWindow& window);

}  // namespace kelvara::gui
