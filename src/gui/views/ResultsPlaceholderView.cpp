/*
 * Builds a simple view for the volume scan page. The volume line sits on top and a fixed note
 * points to the command-line tool. Below come the scan's progress bar and status line, then Pause,
 * Resume, Stop and Back, each calling the page handler of that name. It has no tree, list, preview
 * or Help menu.
 */
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/views/PageViews.h"
#include "results/VolumeScanDlg.h"

namespace kelvara::gui {

PageView* buildResultsPlaceholderView(ui::CDialog& dialog, MainWindow&) {
    auto& page = static_cast<VolumeScanDlg&>(dialog);
    auto* view = new PageView(page);
    auto* layout = new QVBoxLayout(view);
    auto* top = new QHBoxLayout;
    top->addWidget(view->label(IDC_VOLUME_LABEL));
    top->addWidget(view->label(IDC_VOLUME_DATA), 1);
    layout->addLayout(top);
    auto* note = new QLabel(QObject::tr("The list of found files is shown here in the next version of the program; "
                                        "until then use kelvara-cli scan and recover."),
                            view);
    note->setWordWrap(true);
    // The stretches above and below keep the note in the middle of the free height.
    layout->addStretch();
    layout->addWidget(note);
    layout->addStretch();
    layout->addWidget(view->progress(IDC_PROGRESS));
    layout->addWidget(view->label(IDC_STATUS));
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(view->button(IDC_PAUSE, [&page] { page.onPause(); }));
    buttons->addWidget(view->button(IDC_RESUME, [&page] { page.onResume(); }));
    buttons->addWidget(view->button(IDC_STOP, [&page] { page.onStop(); }));
    buttons->addStretch();
    buttons->addWidget(view->button(IDC_BACK, [&page] { page.onBack(); }));
    layout->addLayout(buttons);
    return view;
}

}  // namespace kelvara::gui
