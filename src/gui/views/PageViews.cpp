// The table of page views: one builder per page number.

#include "gui/MainWindow.h"
#include "gui/views/PageViews.h"

namespace kelvara::gui {

void registerPageViews() {
    // The static flag makes every call after the first return at once, so no builder is registered
    // twice.
    static bool done = false;
    if (done) return;
    done = true;
    // Each call pairs a page number with the function that builds that page's view.
    registerView(139, buildResultsView);
    registerView(153, buildAdvanceOptionsView);
    registerView(130, buildDrivePageView);
    registerView(152, buildParsingModesView);
    registerView(135, buildVolumeInformationView);
    registerView(100, buildAboutView);
    registerView(134, buildVolumeListView);
    registerView(136, buildRecoveryModeView);
    registerView(151, buildRawRecoveryView);
    registerView(155, buildRawSettingView);
}

}  // namespace kelvara::gui
