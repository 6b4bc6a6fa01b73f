#pragma once
// Pieces every page view uses: the row of buttons at the foot of a page (Help menu on
// the left, then Back and Next with their icons), and a progress block (bar, status,
// Pause, Resume, Stop).

#include <QBoxLayout>

#include <functional>

#include "app/WizardPage.h"
#include "gui/PageView.h"

namespace kelvara::gui {

// A push button bound to control id with the desktop theme's icon of that name.
QPushButton* iconButton(PageView& view, int id, const char* icon, std::function<void()> onClick);

// The Help menu of page, bound to its menu button 1326.
QPushButton* helpButton(PageView& view, WizardPage& page);

// Help on the left; Back and Next on the right (an id of 0 leaves the button out).
QHBoxLayout* navigationRow(PageView& view, WizardPage& page, int backId, std::function<void()> onBack, int nextId,
                           std::function<void()> onNext);

// The bar, the status line and Pause, Resume and Stop of a page with a worker.
QVBoxLayout* progressBlock(PageView& view, int progressId, int statusId, int pauseId, std::function<void()> onPause, int resumeId,
                           std::function<void()> onResume, int stopId, std::function<void()> onStop);

}  // namespace kelvara::gui

class QTreeView;

namespace kelvara {
class CXHtmlTree;
}

namespace kelvara::gui {

// A tree view over a page's CXHtmlTree, bound to control id (visible, enabled): a click
// on a label is the tree's label click, opening or closing an item is the tree's expand
// (its owner hears of both as before), and what the tree opens itself opens on screen.
// onUserSelect runs after a person chose another item (mouse or keys).
QTreeView* treeView(PageView& view, int id, CXHtmlTree& tree, bool checkBoxes, std::function<void()> onUserSelect = {});

}  // namespace kelvara::gui
