/*
 * Builds the page's few controls: a status line saying raw recovery is not available yet, Back,
 * and a hidden EXIT.
 */
#include "pages/RawRecoveryPlaceholder.h"

#include "pages/PageFactory.h"

namespace kelvara {

RawRecoveryPlaceholder::RawRecoveryPlaceholder(CKelvaraApp& app, ui::CDialog* owner)
    : WizardPage(kRawRecoveryPageId, app, owner) {}

void RawRecoveryPlaceholder::onInitDialog() {
    initCommonControls();
    addControl(kStatusId, kLaterText);
    addControl(kBackId, "Back");
    addControl(ui::IDOK, "EXIT");
    show(ui::IDOK, false);
}

}  // namespace kelvara
