/*
 * Builds the widgets that page views share and ties each to a page control id through PageView.
 * These are icon buttons, the Help menu button, the foot row of Help, Back and Next, the progress
 * block, and a tree view over a CXHtmlTree. The tree view is kept in step both ways. Clicks,
 * opening, closing and key moves go to the tree through view.run. The tree's selection, open items
 * and change events reach the QTreeView through a refresher, TreeModel's signals and rowsInserted.
 * A shared flag and a key-press watcher keep the view's own moves from being sent back as a
 * person's choice.
 */
#include "gui/views/ViewParts.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include "gui/Icons.h"

namespace kelvara::gui {

QPushButton* iconButton(PageView& view, int id, const char* icon, std::function<void()> onClick) {
    QPushButton* b = view.button(id, std::move(onClick));
    b->setIcon(themeIcon(icon));
    return b;
}

QPushButton* helpButton(PageView& view, WizardPage& page) {
    // Menu entry index 0, 1 or 2 maps to the command at that position, so index 1 sends
    // ID_HELP_SOFTWARE_WEBPAGE. Any other index sends nothing.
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
    // An id of 0 leaves the button out, and its callback goes unused.
    if (backId) {
        row->addWidget(iconButton(view, backId, "go-previous", std::move(onBack)));
    }
    if (nextId) {
        QPushButton* next = iconButton(view, nextId, "go-next", std::move(onNext));
        next->setLayoutDirection(Qt::RightToLeft);  // the arrow after the word
        row->addWidget(next);
    }
    return row;
}

QVBoxLayout* progressBlock(PageView& view, int progressId, int statusId, int pauseId, std::function<void()> onPause, int resumeId,
                           std::function<void()> onResume, int stopId, std::function<void()> onStop) {
    auto* block = new QVBoxLayout;
    auto* bar = new QHBoxLayout;
    bar->addWidget(view.progress(progressId), 1);
    // After the bar, which takes the spare width, the buttons follow in the order Pause, Resume,
    // Stop.
    QPushButton* pause = iconButton(view, pauseId, "media-playback-pause", std::move(onPause));
    QPushButton* resume = iconButton(view, resumeId, "media-playback-start", std::move(onResume));
    QPushButton* stop = iconButton(view, stopId, "process-stop", std::move(onStop));
    bar->addWidget(pause);
    bar->addWidget(resume);
    bar->addWidget(stop);
    block->addLayout(bar);
    QLabel* status = view.label(statusId);
    // The status text can be selected with the mouse, so it can be copied; wrapping keeps long
    // lines inside the page.
    status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    status->setWordWrap(true);
    block->addWidget(status);
    return block;
}

}  // namespace kelvara::gui

#include <QHeaderView>
#include <QEvent>
#include <QTreeView>

#include <memory>

#include "gui/TreeModel.h"

namespace kelvara::gui {

namespace {

// Tells whether a key press is being handled: the current item a key moves to is the
// person's choice; the one a view picks for itself on getting the focus is not.
class KeyWatcher final : public QObject {
public:
    // The watcher is parented to the watched widget, so it is deleted with it.
    explicit KeyWatcher(QWidget* watched) : QObject(watched) { watched->installEventFilter(this); }
    bool active = false;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        // active holds whether the latest event the view received is a key press. Returning false
        // lets every event reach the view unchanged.
        active = event->type() == QEvent::KeyPress;
        return false;
    }
};

// Walks every row depth first and opens on screen each item the tree holds open. A view made over
// an already opened tree then shows it as the tree has it.
void syncExpanded(QTreeView* tv, TreeModel* model, CXHtmlTree& tree, const QModelIndex& parent) {
    for (int r = 0; r < model->rowCount(parent); ++r) {
        const QModelIndex i = model->index(r, 0, parent);
        if (tree.isExpanded(model->itemOf(i))) tv->setExpanded(i, true);
        syncExpanded(tv, model, tree, i);
    }
}

}  // namespace

QTreeView* treeView(PageView& view, int id, CXHtmlTree& tree, bool checkBoxes, std::function<void()> onUserSelect) {
    auto* tv = new QTreeView(&view);
    auto* model = new TreeModel(tree, checkBoxes, tv);
    tv->setModel(model);
    tv->setHeaderHidden(true);
    tv->setUniformRowHeights(true);
    tv->setSelectionMode(QAbstractItemView::SingleSelection);
    QObject::connect(tv, &QTreeView::clicked, &view, [&view, &tree, model, onUserSelect](const QModelIndex& i) {
        view.run([&tree, model, i, onUserSelect] {
            tree.clickLabel(model->itemOf(i));
            if (onUserSelect) onUserSelect();
        });
    });
    // The tree's selection is the page's: the view shows it, and a person's move of the
    // current item (mouse or keys) becomes it. The view's own choice of a first current
    // item when it gets the focus is not a person's.
    auto syncing = std::make_shared<bool>(false);
    // Moves the view's current item to the tree's selected item, or clears it when the tree has
    // none. syncing is set around the move so the currentChanged handler below ignores it.
    auto showSelection = [tv, model, &tree, syncing] {
        const QModelIndex want = model->indexOf(tree.getSelectedItem());
        // If the view already matches, returning here keeps it from sending a selection notice.
        if (tv->currentIndex() == want) return;
        *syncing = true;
        if (want.isValid())
            tv->selectionModel()->setCurrentIndex(want, QItemSelectionModel::ClearAndSelect);
        else
            tv->selectionModel()->clearCurrentIndex();
        *syncing = false;
    };
    view.addRefresher(showSelection);
    auto keys = new KeyWatcher(tv);
    QObject::connect(tv->selectionModel(), &QItemSelectionModel::currentChanged, &view,
                     [&view, &tree, model, syncing, keys, onUserSelect](const QModelIndex& i) {
                         // Only a move made while a key press is handled reaches the tree; a mouse
                         // choice arrives through the clicked handler above.
                         if (*syncing || !keys->active) return;
                         view.run([&tree, model, i, onUserSelect] {
                             tree.selectItem(model->itemOf(i));
                             if (onUserSelect) onUserSelect();
                         });
                     });
    QObject::connect(tv, &QTreeView::expanded, &view, [&view, &tree, model](const QModelIndex& i) {
        const TreeItem item = model->itemOf(i);
        // The isExpanded test keeps an opening the tree asked for, shown through expandedChanged,
        // from being sent back to the tree.
        if (!tree.isExpanded(item)) view.run([&tree, item] { tree.expand(item, ExpandCode::Expand); });
    });
    QObject::connect(tv, &QTreeView::collapsed, &view, [&view, &tree, model](const QModelIndex& i) {
        const TreeItem item = model->itemOf(i);
        if (tree.isExpanded(item)) view.run([&tree, item] { tree.expand(item, ExpandCode::Collapse); });
    });
    QObject::connect(model, &TreeModel::expandedChanged, tv, [tv](const QModelIndex& i, bool open) { tv->setExpanded(i, open); });
    QObject::connect(model, &QAbstractItemModel::rowsInserted, tv, [tv, model, &tree](const QModelIndex& parent) {
        // A parent the tree holds open shows its new children at once.
        if (!parent.isValid() || tree.isExpanded(model->itemOf(parent))) tv->setExpanded(parent, true);
    });
    // Brings the new view to the tree's current open items once, before any change events arrive.
    syncExpanded(tv, model, tree, {});
    view.follow(id, tv);
    return tv;
}

}  // namespace kelvara::gui
