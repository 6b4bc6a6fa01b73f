// The binding of a page controller to its Qt view: the view draws what the page holds,
// forwards clicks, takes a worker's progress and posted work on the UI thread only, and
// swallows Enter and Escape.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <atomic>
#include <thread>

#include "gui/PageView.h"
#include "gui/GuiTestSupport.h"
#include "ui/WorkerThread.h"

using namespace kelvara;
using kelvara::test::waitUntil;

namespace {

// A page with five controls that the views below pick up by id: button 1, label 2, progress 3,
// edit 4 and combo 5, which holds two items with the first selected.
struct ToyPage : ui::CDialog {
    ToyPage() : ui::CDialog(999, ui::UiServices{}) {
        addControl(1, "Start");
        addControl(2, "idle");
        addControl(3);
        addControl(4, "typed");
        addControl(5);
        setItems(5, {"one", "two"}, 0);
    }
    ui::WorkerThread worker;
    std::atomic<int> postedRanOn{0};
};

}  // namespace

TEST(PageView, DrawsThePageForwardsClicksAndTakesAWorkersUpdatesOnTheUiThread) {
    ToyPage page;
    gui::PageView view(page);
    QLabel* status = view.label(2);
    QProgressBar* bar = view.progress(3);
    QLineEdit* edit = view.edit(4);
    QComboBox* combo = view.combo(5);
    // Saved here so the posted work can compare its own thread with the UI thread.
    const Qt::HANDLE uiThread = QThread::currentThreadId();
    bool uiRan = false;
    QPushButton* start = view.button(1, [&] {
        page.enable(1, false);
        // Everything in this lambda runs on the worker thread, so the page's setters are called
        // from off the UI thread.
        page.worker.start([&] {
            page.setProgressRange(3, 0, 4);
            for (int k = 1; k <= 4; ++k) page.setProgressPos(3, k);
            page.setText(2, "working");
            // post() queues the lambda instead of running it on the worker, and uiRan records
            // where it actually ran.
            page.post([&] {
                uiRan = QThread::currentThreadId() == uiThread;
                page.setText(2, "done");
            });
        });
    });
    view.show();
    EXPECT_EQ(start->text(), "Start");
    EXPECT_EQ(edit->text(), "typed");
    EXPECT_EQ(combo->count(), 2);

    QTest::mouseClick(start, Qt::LeftButton);
    // waitUntil keeps the event loop turning, and "done" appears only once the posted work has
    // run.
    ASSERT_TRUE(waitUntil([&] { return status->text() == "done"; }));
    // Joining before the checks makes sure the worker has finished all its updates.
    page.worker.join();
    EXPECT_TRUE(uiRan);
    EXPECT_FALSE(start->isEnabled());
    // The range is 0 to 4 and the last position set is 4, so the bar ends full.
    EXPECT_EQ(bar->value(), bar->maximum());

    // What the user types and chooses reaches the page.
    edit->clear();
    QTest::keyClicks(edit, "2048");
    EXPECT_EQ(page.text(4), "2048");
    combo->setCurrentIndex(1);
    // setCurrentIndex alone does not send activated, which Qt emits only for a user's choice, so
    // it is sent here by hand.
    emit combo->activated(1);
    EXPECT_EQ(page.selection(5), 1);
}

TEST(PageView, EnterAndEscapeDoNothing) {
    ToyPage page;
    gui::PageView view(page);
    int clicks = 0;
    QPushButton* b = view.button(1, [&] { ++clicks; });
    QLineEdit* edit = view.edit(4);
    view.show();
    b->setFocus();
    // Each key goes to the button, the edit and the view itself, so none of them may act on it or
    // close the view.
    for (QWidget* w : {static_cast<QWidget*>(b), static_cast<QWidget*>(edit), static_cast<QWidget*>(&view)}) {
        QTest::keyClick(w, Qt::Key_Return);
        QTest::keyClick(w, Qt::Key_Enter);
        QTest::keyClick(w, Qt::Key_Escape);
    }
    EXPECT_EQ(clicks, 0);
    EXPECT_TRUE(view.isVisible());
}
