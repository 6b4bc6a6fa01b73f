#pragma once
// The desktop program as start-up makes it, for driving it by clicks: the window on the
// drive page, scripted boxes and pickers, and no real drives listed.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include <memory>
#include <vector>

#include "app/CKelvaraApp.h"
#include "gui/GuiTestSupport.h"
#include "gui/MainWindow.h"
#include "pages/Physical_DriveDialog.h"
#include "ui/UiServices.h"

namespace kelvara::test {

// The program as start-up makes it, with scripted boxes and no real drives listed.
struct Program {
    Program() : app(services()) {
        clearQuit();
        gui::registerPageViews();
        window = std::make_unique<gui::MainWindow>(app);
        DriveSources none;
        none.drives = [] { return std::vector<platform::PhysicalDrive>{}; };
        none.volumes = [] { return std::vector<VolumeRecord>{}; };
        first = std::make_unique<Physical_DriveDialog>(app, nullptr, none);
        window->showPage(*first);
        first->onInitDialog();
        window->show();
    }
    ~Program() {
        window->dropAllViews();
        first.reset();
        window.reset();
    }
    ui::UiServices services() { return ui::UiServices{&messages, &folders, &files, &shell}; }

    ui::CDialog& page() { return window->currentView()->page(); }
    template <typename P>
    P* pageAs() {
        return dynamic_cast<P*>(&page());
    }
    // Clicks the button bound to id on the page on screen.
    void click(int id) {
        // Laid out as on screen first, so the click lands on the button.
        QCoreApplication::processEvents();
        auto* b = window->currentView()->widget<QAbstractButton>(id);
        ASSERT_NE(b, nullptr) << id;
        ASSERT_TRUE(b->isVisible() && b->isEnabled()) << id << " " << b->text().toStdString();
        // A check box or radio button takes clicks on its box and label, at its left.
        const QPoint at = b->isCheckable() && !qobject_cast<QPushButton*>(b) ? QPoint(6, b->height() / 2) : b->rect().center();
        QTest::mouseClick(b, Qt::LeftButton, {}, at);
        QCoreApplication::processEvents();
    }
    void clickRow(int id, int row) {
        QCoreApplication::processEvents();
        auto* table = window->currentView()->widget<QTableView>(id);
        ASSERT_NE(table, nullptr);
        const QRect r = table->visualRect(table->model()->index(row, 0));
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, r.center());
    }

    ui::ScriptedMessages messages;
    ui::ScriptedFolderPicker folders;
    ui::ScriptedFilePicker files;
    ui::RecordingShell shell;
    CKelvaraApp app;
    std::unique_ptr<gui::MainWindow> window;
    std::unique_ptr<Physical_DriveDialog> first;
};

}  // namespace kelvara::test
