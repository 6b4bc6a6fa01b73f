#pragma once
// Draws one page controller and forwards its events. Widgets are bound to the page's
// control ids: a change of a control's state (from any thread: a worker's progress and
// status arrive this way) marks the id, and the view redraws the marked ids once on the
// UI thread. Work the page's worker posts is run on the UI thread the same way. The
// controller keeps all state; the view keeps none of its own.

#include <QWidget>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "ui/Dialog.h"

class QAbstractButton;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;

namespace kelvara::gui {

class PageView : public QWidget {
    Q_OBJECT
public:
    explicit PageView(ui::CDialog& page, QWidget* parent = nullptr);
    ~PageView() override;

    ui::CDialog& page() const { return page_; }

    // Bindings. A label, a push button (clicked runs onClick), a check box or radio button
    // (toggled by the user runs onToggle), a one-line edit (edited text goes to the
    // control, then onEdit), a drop-down (a choice sets the selection, then onSelect), a
    // progress bar. Each takes the control's text, enabled, visible, checked, items and
    // selection, and progress range and position as the page sets them.
    QLabel* label(int id, QLabel* widget = nullptr);
    QPushButton* button(int id, std::function<void()> onClick, QPushButton* widget = nullptr);
    QAbstractButton* check(int id, QAbstractButton* widget, std::function<void()> onToggle = {});
    QLineEdit* edit(int id, std::function<void()> onEdit = {}, QLineEdit* widget = nullptr);
    QComboBox* combo(int id, std::function<void()> onSelect = {}, QComboBox* widget = nullptr);
    QProgressBar* progress(int id, QProgressBar* widget = nullptr);
    // The Help menu button: a push button with a menu of the control's items; choosing
    // one runs onCommand with its index.
    QPushButton* menuButton(int id, std::function<void(int index)> onCommand);
    // Any other widget whose visibility and enabled state follow the control.
    void follow(int id, QWidget* widget);
    // Runs on the UI thread whenever the page changes control id (for controls a view
    // draws itself, such as a preview).
    void watch(int id, std::function<void()> onChange) { watchers_.emplace(id, std::move(onChange)); }
    // Called after every handler and on refreshAll: for state kept in a page's models
    // rather than its controls (which tree item is selected).
    void addRefresher(std::function<void()> refresher) { refreshers_.push_back(std::move(refresher)); }

    // The widget bound to a control (the first, when several are), or nullptr.
    QWidget* widgetFor(int id) const;
    template <typename W>
    W* widget(int id) const {
        return qobject_cast<W*>(widgetFor(id));
    }

    // Redraws every bound control now (after the page's initialisation).
    void refreshAll();

    // Runs handler, then tells the window what the page asked for (exit, destroyed).
    void run(const std::function<void()>& handler);

signals:
    // The page asked to end the program, or went away (Back).
    void exitRequested(int code);
    void pageClosed();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void syncMenu(int id, QMenu& menu, const std::vector<std::string>& items);
    void markDirty(int id);
    void refreshDirty();
    void refresh(int id);
    void bind(int id, QWidget* widget);
    void afterHandler();

    ui::CDialog& page_;
    std::multimap<int, QWidget*> widgets_;
    // Menu buttons: what a choice of their menu does (the items follow the page's).
    std::map<int, std::function<void(int)>> menuCommands_;
    std::vector<std::function<void()>> refreshers_;
    std::multimap<int, std::function<void()>> watchers_;
    std::mutex dirtyMutex_;
    std::set<int> dirty_;
    std::atomic<bool> refreshQueued_{false};
    std::atomic<bool> postQueued_{false};
    bool updating_ = false;  // a refresh is setting widgets: their signals are not user events
};

}  // namespace kelvara::gui
