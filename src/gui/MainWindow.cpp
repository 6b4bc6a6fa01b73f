/*
 * Shows the wizard's pages one at a time in a stacked widget, building each page's view when it is
 * first shown through a table of builders keyed by template id, with a placeholder view when no
 * builder is registered. The constructor hooks the app's four callbacks to this window, and the
 * destructor drops every view and clears those callbacks so the app never calls into a destroyed
 * window. Views made by makeView are kept in views_ and in the stack; views from buildView belong
 * to the caller, as in runModal. Closing the window runs the current page's Cancel unless quit()
 * has set quitting_.
 */
#include "gui/MainWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "pages/PageFactory.h"

namespace kelvara::gui {

namespace {

// A function-local static, so the table already exists on the first registerView call, whatever
// order static objects are initialised in.
std::map<int, ViewBuilder>& builders() {
    static std::map<int, ViewBuilder> table;
    return table;
}

// Converts by the string's byte size rather than stopping at a terminator.
QString q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// A page whose view is not built yet: its title, a word that it comes later, and the
// buttons every page has.
PageView* placeholderView(ui::CDialog& page, MainWindow&) {
    auto* view = new PageView(page);
    auto* layout = new QVBoxLayout(view);
    auto* text = new QLabel(QObject::tr("This page of the program is not available in this version yet."), view);
    text->setAlignment(Qt::AlignCenter);
    layout->addStretch();
    layout->addWidget(text);
    layout->addStretch();
    return view;
}

}  // namespace

// A second registration for the same id replaces the first.
void registerView(int templateId, ViewBuilder builder) { builders()[templateId] = std::move(builder); }

MainWindow::MainWindow(CKelvaraApp& app, QWidget* parent) : QWidget(parent), app_(app), stack_(new QStackedWidget(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(stack_);
    setWindowTitle(q(kApplicationTitle));
    setWindowIcon(QIcon::fromTheme("drive-harddisk"));
    resize(860, 600);
    // These lambdas capture this; the destructor resets them to nullptr.
    app_.onShowPage = [this](ui::CDialog& page) { showPage(page); };
    app_.onPageDeleting = [this](ui::CDialog& page) { dropView(page); };
    app_.onShowAbout = [this] { showAbout(); };
    app_.onRunModal = [this](ui::CDialog& page) { runModal(page); };
}

MainWindow::~MainWindow() {
    dropAllViews();
    app_.onShowPage = nullptr;
    app_.onPageDeleting = nullptr;
    app_.onShowAbout = nullptr;
    app_.onRunModal = nullptr;
}

// Callers check viewOf first, so each page gets one view here; it is recorded in views_ and added
// to the stack.
PageView* MainWindow::makeView(ui::CDialog& page) {
    auto it = builders().find(page.templateId());
    PageView* view = it != builders().end() ? it->second(page, *this) : placeholderView(page, *this);
    connect(view, &PageView::exitRequested, this, [this](int code) { quit(code); });
    connect(view, &PageView::pageClosed, this, [this, view] {
        // Back: the page went away; its owner is on screen again.
        if (ui::CDialog* owner = view->page().owner()) showPage(*owner);
    });
    views_[&page] = view;
    stack_->addWidget(view);
    return view;
}

// A page with no entry, such as one only ever run modally, is ignored; the map entry is erased
// before the widget is deleted.
void MainWindow::dropView(ui::CDialog& page) {
    auto it = views_.find(&page);
    if (it == views_.end()) return;
    PageView* view = it->second;
    views_.erase(it);
    stack_->removeWidget(view);
    delete view;
}

void MainWindow::showPage(ui::CDialog& page) {
    PageView* view = viewOf(page);
    if (!view) view = makeView(page);
    // Redraws every control before the view is raised, since the page may have changed while its
    // view was hidden.
    view->refreshAll();
    stack_->setCurrentWidget(view);
    emit pageShown(&page);
}

PageView* MainWindow::currentView() const { return qobject_cast<PageView*>(stack_->currentWidget()); }

PageView* MainWindow::viewOf(const ui::CDialog& page) const {
    auto it = views_.find(&page);
    return it == views_.end() ? nullptr : it->second;
}

void MainWindow::showAbout() {
    auto page = makePage(kAboutPageId, app_, nullptr);
    if (!page) return;
    page->onInitDialog();
    runModal(*page);
}

void MainWindow::runModal(ui::CDialog& page) {
    QDialog box(this);
    auto* layout = new QVBoxLayout(&box);
    // This view is never put in views_: it is parented to the box and deleted after exec()
    // returns, which also clears the page's listeners through the PageView destructor.
    PageView* view = buildView(page);
    view->setParent(&box);
    layout->addWidget(view);
    box.setWindowTitle(q(page.windowTitle()));
    view->refreshAll();
    // A handler that leaves the page destroyed emits pageClosed, which accepts the box and ends
    // exec().
    connect(view, &PageView::pageClosed, &box, &QDialog::accept);
    // Escape or the box's own close button is the page's Cancel.
    connect(&box, &QDialog::rejected, view, [view, &page] {
        if (!page.isDestroyed()) view->run([&page] { page.onCancel(); });
    });
    box.exec();
    delete view;
}

// Each pass drops the first entry, which dropView erases, so the loop ends when the map is empty.
void MainWindow::dropAllViews() {
    while (!views_.empty()) dropView(const_cast<ui::CDialog&>(*views_.begin()->first));
}

PageView* MainWindow::buildView(ui::CDialog& page) {
    auto it = builders().find(page.templateId());
    return it != builders().end() ? it->second(page, *this) : placeholderView(page, *this);
}

void MainWindow::quit(int code) {
    // Makes the queued close() below pass through closeEvent instead of asking the page.
    quitting_ = true;
    // Called from inside a close event too, where a nested close() would be ignored.
    hide();
    QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
    QApplication::exit(code);
}

// Otherwise the close is refused and the page's Cancel decides; if Cancel requests an exit, run()
// emits exitRequested, which reaches quit() and a close that is accepted.
void MainWindow::closeEvent(QCloseEvent* event) {
    if (quitting_) {
        event->accept();
        return;
    }
    // The page's close command asks first; No leaves everything as it was.
    event->ignore();
    if (PageView* view = currentView()) view->run([view] { view->page().onCancel(); });
}

}  // namespace kelvara::gui
