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

#include <QHeaderView>
#include <QTreeView>

#include "gui/TreeModel.h"

namespace kelvara::gui {

namespace {

void syncExpanded(QTreeView* tv, TreeModel* model, CXHtmlTree& tree, const QModelIndex& parent) {
    for (int r = 0; r < model->rowCount(parent); ++r) {
        const QModelIndex i = model->index(r, 0, parent);
        if (tree.isExpanded(model->itemOf(i))) tv->setExpanded(i, true);
        syncExpanded(tv, model, tree, i);
    }
}

}  // namespace

QTreeView* treeView(PageView& view, int id, CXHtmlTree& tree, bool checkBoxes) {
    auto* tv = new QTreeView(&view);
    auto* model = new TreeModel(tree, checkBoxes, tv);
    tv->setModel(model);
    tv->setHeaderHidden(true);
    tv->setUniformRowHeights(true);
    tv->setSelectionMode(QAbstractItemView::SingleSelection);
    QObject::connect(tv, &QTreeView::clicked, &view, [&view, &tree, model](const QModelIndex& i) {
        view.run([&tree, model, i] { tree.clickLabel(model->itemOf(i)); });
    });
    QObject::connect(tv->selectionModel(), &QItemSelectionModel::currentChanged, &view,
                     [&tree, model](const QModelIndex& i) { tree.selectItem(model->itemOf(i)); });
    QObject::connect(tv, &QTreeView::expanded, &view, [&view, &tree, model](const QModelIndex& i) {
        const TreeItem item = model->itemOf(i);
        if (!tree.isExpanded(item)) view.run([&tree, item] { tree.expand(item, ExpandCode::Expand); });
    });
    QObject::connect(tv, &QTreeView::collapsed, &view, [&view, &tree, model](const QModelIndex& i) {
        const TreeItem item = model->itemOf(i);
        if (tree.isExpanded(item)) view.run([&tree, item] { tree.expand(item, ExpandCode::Collapse); });
    });
    QObject::connect(model, &TreeModel::expandedChanged, tv,
                     [tv](const QModelIndex& i, bool open) { tv->setExpanded(i, open); });
    QObject::connect(model, &QAbstractItemModel::rowsInserted, tv, [tv, model, &tree](const QModelIndex& parent) {
        // A parent the tree holds open shows its new children at once.
        if (!parent.isValid() || tree.isExpanded(model->itemOf(parent))) tv->setExpanded(parent, true);
    });
    syncExpanded(tv, model, tree, {});
    view.follow(id, tv);
    return tv;
}

}  // namespace kelvara::gui
