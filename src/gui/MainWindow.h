#pragma once
// The one window of the desktop program: it shows the page the wizard is on, making each
// page's view when the page is first shown and dropping it before the page is deleted.
// Closing the window is the page's close command (it asks first).

#include <QStackedWidget>
#include <QWidget>

#include <functional>
#include <map>

#include "app/CKelvaraApp.h"
#include "gui/PageView.h"

namespace kelvara::gui {

class MainWindow;

// Makes the view of one kind of page (by its number).
using ViewBuilder = std::function<PageView*(ui::CDialog& page, MainWindow& window)>;

// Registers the builder of one kind of page; registerPageViews() calls it for each.
void registerView(int templateId, ViewBuilder builder);
// Every page view the program has (views/PageViews.cpp). Call once before the window.
void registerPageViews();

class MainWindow : public QWidget {
    Q_OBJECT
public:
    explicit MainWindow(CKelvaraApp& app, QWidget* parent = nullptr);
    ~MainWindow() override;

    CKelvaraApp& app() const { return app_; }
    // Makes page the one on screen.
    void showPage(ui::CDialog& page);
    PageView* currentView() const;
    PageView* viewOf(const ui::CDialog& page) const;
    // The about box, modal.
    void showAbout();
    // An initialised page in a modal box of its own, until it is destroyed (or the box is
    // closed, which is the page's Cancel).
    void runModal(ui::CDialog& page);
    // Drops every view: before the pages they draw are deleted.
    void dropAllViews();
    // A view of page made by its builder, owned by the caller (the about box, pictures).
    PageView* buildView(ui::CDialog& page);

signals:
    void pageShown(ui::CDialog* page);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    PageView* makeView(ui::CDialog& page);
    void dropView(ui::CDialog& page);
    void quit(int code);

    CKelvaraApp& app_;
    QStackedWidget* stack_;
    std::map<const ui::CDialog*, PageView*> views_;
    bool quitting_ = false;
};

}  // namespace kelvara::gui
