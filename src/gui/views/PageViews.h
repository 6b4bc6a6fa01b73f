#pragma once
// Builders of the page views, one per page.

#include "gui/MainWindow.h"

namespace kelvara::gui {

// The results page until its own view is built: volume, status, progress, Pause, Resume,
// Stop, Back and EXIT, so the chain can be walked to its end.
PageView* buildResultsPlaceholderView(ui::CDialog& page, MainWindow& window);
PageView* buildAdvanceOptionsView(ui::CDialog& page, MainWindow& window);
PageView* buildDrivePageView(ui::CDialog& page, MainWindow& window);
PageView* buildParsingModesView(ui::CDialog& page, MainWindow& window);
PageView* buildVolumeInformationView(ui::CDialog& page, MainWindow& window);
PageView* buildAboutView(ui::CDialog& page, MainWindow& window);
PageView* buildVolumeListView(ui::CDialog& page, MainWindow& window);
PageView* buildRecoveryModeView(ui::CDialog& page, MainWindow& window);
PageView* buildRawPlaceholderView(ui::CDialog& page, MainWindow& window);

}  // namespace kelvara::gui
