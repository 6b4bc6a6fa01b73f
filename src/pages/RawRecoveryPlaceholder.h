#pragma once
// Stands in for the raw recovery page (template 151) until it is built: the volume page's
// "RAW" choice arrives here, says so, and Back, Close and EXIT work as on every page.

#include "app/WizardPage.h"

namespace kelvara {

class RawRecoveryPlaceholder : public WizardPage {
public:
    // Ids of the raw recovery page's template.
    static constexpr int kStatusId = 1033;  // status line
    static constexpr int kBackId = 1229;    // "Back"
    static constexpr const char* kLaterText = "Raw recovery comes in a later version of this program.";

    RawRecoveryPlaceholder(CKelvaraApp& app, ui::CDialog* owner);
    void onInitDialog() override;
};

}  // namespace kelvara
