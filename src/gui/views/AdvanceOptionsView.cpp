/*
 * Builds the view of the advanced options page. It has a group of three labelled drop-down lists,
 * a progress block, and the Help, Back and Next row. Each list change calls its own page handler.
 * Each widget is tied to the page's control ids through view.
 */
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>

#include "gui/views/PageViews.h"
#include "gui/views/ViewParts.h"
#include "pages/advanceOptions.h"

namespace kelvara::gui {

PageView* buildAdvanceOptionsView(ui::CDialog& dialog, MainWindow&) {
    auto& page = static_cast<advanceOptions&>(dialog);
    using P = advanceOptions;
    auto* view = new PageView(page);
    auto* layout = new QVBoxLayout(view);

    auto* group = new QGroupBox(view);
    view->follow(P::IDC_ADVANCED_GROUP, group);
    auto* form = new QFormLayout(group);
    // On a change, the callback asks the page for that list's current selection and passes the
    // index to the matching handler.
    form->addRow(view->label(P::IDC_TFS_LABEL),
                 view->combo(P::IDC_TFS_LIST, [&page] { page.onCandidateChanged(page.selection(P::IDC_TFS_LIST)); }));
    form->addRow(view->label(P::IDC_SPC_LABEL),
                 view->combo(P::IDC_SPC_LIST, [&page] { page.onSectorsPerClusterChanged(page.selection(P::IDC_SPC_LIST)); }));
    form->addRow(view->label(P::IDC_HEAP_LABEL),
                 view->combo(P::IDC_HEAP_LIST, [&page] { page.onHeapOffsetChanged(page.selection(P::IDC_HEAP_LIST)); }));
    layout->addWidget(group);
    // The stretch keeps the group at the top and pushes the progress block and the buttons to the
    // foot.
    layout->addStretch();
    layout->addLayout(progressBlock(
        *view, P::IDC_PROGRESS, P::IDC_STATUS, P::IDC_PAUSE, [&page] { page.onPause(); }, P::IDC_RESUME,
        [&page] { page.onResume(); }, P::IDC_STOP, [&page] { page.onStop(); }));
    layout->addLayout(navigationRow(
        *view, page, P::IDC_BACK, [&page] { page.onBack(); }, P::IDC_NEXT, [&page] { page.onNext(); }));
    return view;
}

}  // namespace kelvara::gui
