#include "gui/views/ViewParts.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include "gui/Icons.h"

namespace kelvara::gui {

QPushButton* helpButton(PageView& view, WizardPage& page) {
    static const int commands[] = {ID_HELP_HELP, ID_HELP_SOFTWARE_WEBPAGE, ID_HELP_ABOUT_BOX};
    QPushButton* help = view.menuButton(IDC_HELP_MENU, [&page](int index) {
        if (index >= 0 && index < 3) page.onHelpCommand(commands[index]);
    });
    help->setIcon(themeIcon("help-browser"));
    return help;
}

QHBoxLayout* navigationRow(PageView& view, WizardPage& page, int backId, std::function<void()> onBack, int nextId,
                           std::function<void()> onNext) {
    auto* row = new QHBoxLayout;
    row->addWidget(helpButton(view, page));
    row->addStretch();
    if (backId) {
        QPushButton* back = view.button(backId, std::move(onBack));
        back->setIcon(themeIcon("go-previous"));
        row->addWidget(back);
    }
    if (nextId) {
        QPushButton* next = view.button(nextId, std::move(onNext));
        next->setIcon(themeIcon("go-next"));
        next->setLayoutDirection(Qt::RightToLeft);  // the arrow after the word
        row->addWidget(next);
    }
    return row;
}

QVBoxLayout* progressBlock(PageView& view, int progressId, int statusId, int pauseId, std::function<void()> onPause,
                           int resumeId, std::function<void()> onResume, int stopId, std::function<void()> onStop) {
    auto* block = new QVBoxLayout;
    auto* bar = new QHBoxLayout;
    bar->addWidget(view.progress(progressId), 1);
    QPushButton* pause = view.button(pauseId, std::move(onPause));
    pause->setIcon(themeIcon("media-playback-pause"));
    QPushButton* resume = view.button(resumeId, std::move(onResume));
    resume->setIcon(themeIcon("media-playback-start"));
    QPushButton* stop = view.button(stopId, std::move(onStop));
    stop->setIcon(themeIcon("process-stop"));
    bar->addWidget(pause);
    bar->addWidget(resume);
    bar->addWidget(stop);
    block->addLayout(bar);
    QLabel* status = view.label(statusId);
    status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    block->addWidget(status);
    return block;
}

}  // namespace kelvara::gui
