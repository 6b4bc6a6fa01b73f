/*
 * Ties a page controller to Qt widgets keyed by control id. The page's change listener, which may
 * fire on any thread, adds ids to a mutex-guarded dirty set and queues at most one refreshDirty on
 * the view's thread at a time; posted work is coalesced the same way through postQueued_.
 * refresh() copies a control's state into each widget bound to its id, chosen by widget type, with
 * updating_ set so signals raised by that copying are not taken for user input. Every user handler
 * goes through run(), which then calls the refreshers and reports an exit request or a destroyed
 * page.
 */
#include "gui/PageView.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>

namespace kelvara::gui {

namespace {

QString q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// Progress ranges may exceed int: scale them into what QProgressBar takes.
int scaled(std::int64_t value, std::int64_t low, std::int64_t high) {
    if (high <= low) return 0;
    const double f = double(value - low) / double(high - low);
    return static_cast<int>(std::clamp(f, 0.0, 1.0) * 10000.0);
}

}  // namespace

PageView::PageView(ui::CDialog& page, QWidget* parent) : QWidget(parent), page_(page) {
    // Both listeners capture this; the destructor clears them.
    page_.setChangeListener([this](int id) { markDirty(id); });
    page_.setPostListener([this] {
        // exchange returns the old flag: when a run is already queued, that run covers this post
        // too.
        if (postQueued_.exchange(true)) return;
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Cleared before running, so a post made during runPosted queues a fresh pass.
                postQueued_ = false;
                run([this] { page_.runPosted(); });
            },
            Qt::QueuedConnection);
    });
}

PageView::~PageView() {
    page_.setChangeListener(nullptr);
    page_.setPostListener(nullptr);
}

void PageView::markDirty(int id) {
    {
        // The lock guards dirty_ against the other threads that call this; the queued lambda runs
        // on the thread this object lives in.
        std::lock_guard<std::mutex> lock(dirtyMutex_);
        dirty_.insert(id);
    }
    if (refreshQueued_.exchange(true)) return;
    QMetaObject::invokeMethod(
        this, [this] { refreshDirty(); }, Qt::QueuedConnection);
}

void PageView::refreshDirty() {
    // The flag is reset and the set swapped out under the lock first, so ids marked during the
    // redraw go into an empty set and queue a new pass instead of being lost.
    refreshQueued_ = false;
    std::set<int> ids;
    {
        std::lock_guard<std::mutex> lock(dirtyMutex_);
        ids.swap(dirty_);
    }
    for (int id : ids) {
        refresh(id);
        // Watchers of an id run after its widgets have been redrawn.
        auto [first, last] = watchers_.equal_range(id);
        for (auto it = first; it != last; ++it) it->second();
    }
}

void PageView::refreshAll() {
    // upper_bound skips the other widgets of the same id, so each id is refreshed once; refresh()
    // handles all of its widgets.
    for (auto it = widgets_.begin(); it != widgets_.end(); it = widgets_.upper_bound(it->first)) refresh(it->first);
    for (const auto& r : refreshers_) r();
}

void PageView::refresh(int id) {
    const ui::ControlState c = page_.control(id);
    updating_ = true;
    auto [first, last] = widgets_.equal_range(id);
    for (auto it = first; it != last; ++it) {
        QWidget* w = it->second;
        w->setVisible(c.visible);
        w->setEnabled(c.enabled);
        // Buttons get their tool tip further down, falling back to their text.
        if (!qobject_cast<QAbstractButton*>(w) && !c.toolTip.empty()) w->setToolTip(q(c.toolTip));
        if (auto* g = qobject_cast<QGroupBox*>(w)) {
            g->setTitle(q(c.text));
        } else if (auto* l = qobject_cast<QLabel*>(w)) {
            l->setText(q(c.text));
        } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
            b->setText(q(c.text));
            if (b->isCheckable()) b->setChecked(c.checked);
            b->setToolTip(q(c.toolTip.empty() ? c.text : c.toolTip));
            auto* pb = qobject_cast<QPushButton*>(b);
            if (pb && pb->menu() && menuCommands_.count(id)) syncMenu(id, *pb->menu(), c.items);
        } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
            // Set only when it differs, so an edit the user is typing in is not reset on every
            // redraw.
            if (e->text() != q(c.text)) e->setText(q(c.text));
        } else if (auto* cb = qobject_cast<QComboBox*>(w)) {
            QStringList items;
            for (const auto& s : c.items) items << q(s);
            QStringList now;
            for (int k = 0; k < cb->count(); ++k) now << cb->itemText(k);
            // The list is rebuilt only when its texts differ.
            if (now != items) {
                cb->clear();
                cb->addItems(items);
            }
            // A selection at or past the item count shows no choice (-1); a negative selection is
            // passed on as it is.
            cb->setCurrentIndex(c.selection < cb->count() ? c.selection : -1);
        } else if (auto* p = qobject_cast<QProgressBar*>(w)) {
            // A fixed range; scaled() fits the 64-bit position into it.
            p->setRange(0, 10000);
            p->setValue(scaled(c.position, c.rangeLow, c.rangeHigh));
        }
    }
    updating_ = false;
}

void PageView::bind(int id, QWidget* widget) {
    // A multimap: one control may drive several widgets. The event filter swallows Enter and
    // Escape, and the immediate refresh draws the current state.
    widgets_.emplace(id, widget);
    widget->installEventFilter(this);
    refresh(id);
}

QLabel* PageView::label(int id, QLabel* widget) {
    if (!widget) widget = new QLabel(this);
    bind(id, widget);
    return widget;
}

QPushButton* PageView::button(int id, std::function<void()> onClick, QPushButton* widget) {
    if (!widget) widget = new QPushButton(this);
    // Keeps every bound push button from becoming the dialog's default button.
    widget->setAutoDefault(false);
    widget->setDefault(false);
    connect(widget, &QPushButton::clicked, this, [this, onClick] {
        // Clicks raised while a refresh sets widgets are not user events and are ignored.
        if (!updating_ && onClick) run(onClick);
    });
    bind(id, widget);
    return widget;
}

QAbstractButton* PageView::check(int id, QAbstractButton* widget, std::function<void()> onToggle) {
    // Unlike the other bindings, the widget must be supplied; making it checkable lets refresh()
    // apply the control's checked state.
    widget->setCheckable(true);
    connect(widget, &QAbstractButton::toggled, this, [this, id, onToggle](bool on) {
        if (updating_) return;
        run([this, id, on, onToggle] {
            page_.setChecked(id, on);
            if (onToggle) onToggle();
        });
    });
    bind(id, widget);
    return widget;
}

QLineEdit* PageView::edit(int id, std::function<void()> onEdit, QLineEdit* widget) {
    if (!widget) widget = new QLineEdit(this);
    // textEdited and activated fire only on user actions, not on the setText or setCurrentIndex
    // calls in refresh(), so these handlers need no updating_ check.
    connect(widget, &QLineEdit::textEdited, this, [this, id, onEdit](const QString& text) {
        run([this, id, text, onEdit] {
            page_.setText(id, text.toStdString());
            if (onEdit) onEdit();
        });
    });
    bind(id, widget);
    return widget;
}

QComboBox* PageView::combo(int id, std::function<void()> onSelect, QComboBox* widget) {
    if (!widget) widget = new QComboBox(this);
    connect(widget, &QComboBox::activated, this, [this, id, onSelect](int index) {
        run([this, id, index, onSelect] {
            page_.setSelection(id, index);
            if (onSelect) onSelect();
        });
    });
    bind(id, widget);
    return widget;
}

QProgressBar* PageView::progress(int id, QProgressBar* widget) {
    if (!widget) widget = new QProgressBar(this);
    widget->setTextVisible(false);
    bind(id, widget);
    return widget;
}

QPushButton* PageView::menuButton(int id, std::function<void(int)> onCommand) {
    auto* b = new QPushButton(this);
    b->setMenu(new QMenu(b));
    b->setAutoDefault(false);
    // The command is stored before the first refresh, so that refresh already fills the menu
    // through syncMenu; this button gets no event filter.
    menuCommands_[id] = std::move(onCommand);
    widgets_.emplace(id, b);
    refresh(id);
    return b;
}

void PageView::syncMenu(int id, QMenu& menu, const std::vector<std::string>& items) {
    QStringList want, have;
    for (const auto& s : items) want << q(s);
    for (QAction* a : menu.actions()) have << a->text();
    // Rebuilt only when the texts differ; each action keeps its index k, and the command is looked
    // up in menuCommands_ when it fires.
    if (want == have) return;
    menu.clear();
    for (int k = 0; k < want.size(); ++k) {
        QAction* a = menu.addAction(want[k]);
        connect(a, &QAction::triggered, this, [this, id, k] {
            run([&] {
                auto it = menuCommands_.find(id);
                if (it != menuCommands_.end() && it->second) it->second(k);
            });
        });
    }
}

// For widget types refresh() does not know, only visibility, enabled state and tool tip are set.
void PageView::follow(int id, QWidget* widget) { bind(id, widget); }

QWidget* PageView::widgetFor(int id) const {
    auto it = widgets_.find(id);
    return it == widgets_.end() ? nullptr : it->second;
}

void PageView::run(const std::function<void()>& handler) {
    handler();
    afterHandler();
}

void PageView::afterHandler() {
    for (const auto& r : refreshers_) r();
    // An exit request wins: pageClosed is not emitted then even if the page is also destroyed.
    if (page_.exitRequested()) {
        emit exitRequested(page_.exitCode());
        return;
    }
    if (page_.isDestroyed()) emit pageClosed();
}

void PageView::keyPressEvent(QKeyEvent* event) {
    // Enter and Escape neither close nor advance a page.
    if (ui::CDialog::preTranslateKey(event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter ? ui::kKeyEnter
                                     : event->key() == Qt::Key_Escape                                ? ui::kKeyEscape
                                                                                                     : 0)) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool PageView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter || key->key() == Qt::Key_Escape) {
            // An edit keeps no Enter of its own either: the page swallows both keys.
            return true;
        }
    }
    // Every other event goes on to the default handling.
    return QWidget::eventFilter(watched, event);
}

}  // namespace kelvara::gui
