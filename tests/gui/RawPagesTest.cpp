// The raw recovery pages driven as a person would, offscreen, on the carving fixture (a
// volume with no file system): the volume page's custom volume treated as RAW, Parse with
// the default list, the JPEG and PDF finds checked and saved; a signature written on the
// setting page, loaded and found; closing the window while a carve runs.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTimer>
#include <QTreeView>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>

#include "gui/GuiTestSupport.h"
#include "gui/WizardProgram.h"
#include "pages/DriveParsingModes.h"
#include "pages/PopulateDriveDlg.h"
#include "pages/RawRecoveryDialog.h"
#include "pages/RawSettingDlg.h"
#include "raw/RawTestSupport.h"
#include "support/TestSupport.h"

using namespace kelvara;
using kelvara::test::Program;
using kelvara::test::waitUntil;

namespace {

const std::string& carveImage() {
    static const std::string path = [] {
        static test::ScratchDir dir;
        const std::string out = dir.file("carve_mixed.img");
        const std::string cmd = "zstd -d -q -f '" + test::fixtureFile("carve_mixed.img.zst") + "' -o '" + out + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        return out;
    }();
    return path;
}

void typeInto(QLineEdit* edit, const QString& text) {
    ASSERT_NE(edit, nullptr);
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
}

// From the drive page to the raw recovery page: the image has no partition table and the
// boot-sector search finds nothing, so the whole of it becomes a custom volume treated
// as RAW.
RawRecoveryDialog* toRawPage(Program& p, const std::string& image = carveImage()) {
    EXPECT_TRUE(p.first->addDiskImage(image));
    p.click(Physical_DriveDialog::IDC_NEXT);
    p.click(DriveParsingModes::IDC_ADVANCE_SCAN);
    p.click(DriveParsingModes::IDC_NEXT);
    auto* volumes = p.pageAs<PopulateDriveDlg>();
    EXPECT_NE(volumes, nullptr);
    if (!volumes) return nullptr;
    EXPECT_TRUE(waitUntil([&] { return !volumes->searchRunning(); }, 30000));
    p.click(IDC_ADD_CUSTOM_VOLUME);
    gui::PageView* view = p.window->currentView();
    const auto sectors = std::filesystem::file_size(image) / 512;
    typeInto(view->widget<QLineEdit>(IDC_START_SECTOR), "0");
    typeInto(view->widget<QLineEdit>(IDC_END_SECTOR), QString::number(sectors - 1));
    auto* kind = view->widget<QComboBox>(IDC_TREAT_AS);
    EXPECT_NE(kind, nullptr);
    if (!kind) return nullptr;
    const int raw = kind->findText("RAW");
    kind->setCurrentIndex(raw);
    emit kind->activated(raw);  // as a person's choice in the list
    p.click(IDC_VOLUME_NEXT);
    return p.pageAs<RawRecoveryDialog>();
}

// The tree's category items under the first "RAW RECOVERY " root, by name without count.
std::map<std::string, QModelIndex> categories(QTreeView* tree) {
    std::map<std::string, QModelIndex> out;
    const QModelIndex root = tree->model()->index(0, 0);
    for (int r = 0; r < tree->model()->rowCount(root); ++r) {
        const QModelIndex i = tree->model()->index(r, 0, root);
        out[i.data().toString().section(" (", 0, 0).toStdString()] = i;
    }
    return out;
}

bool parseAndWait(Program& p, RawRecoveryDialog& page) {
    p.click(IDC_RAW_PARSE);
    return waitUntil([&] { return !page.carving() && page.isEnabled(IDC_RAW_BACK); }, 30000);
}

}  // namespace

TEST(RawPages, CarveTheFixtureCheckJpegAndPdfAndSave) {
    Program p;
    RawRecoveryDialog* page = toRawPage(p);
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(parseAndWait(p, *page));
    // Parse is back once the carve ended; "..." and the path box stay as the page leaves them.
    EXPECT_TRUE(page->isEnabled(IDC_RAW_PARSE));

    auto* tree = p.window->currentView()->widget<QTreeView>(IDC_RAW_TREE);
    ASSERT_NE(tree, nullptr);
    auto cats = categories(tree);
    ASSERT_TRUE(cats.count("Images") && cats.count("Documents"));

    // The JPEG finds of Images and every find of Documents (the PDFs), checked in the tree.
    QAbstractItemModel* model = tree->model();
    tree->expand(cats["Images"]);
    for (int r = 0; r < model->rowCount(cats["Images"]); ++r) {
        const QModelIndex find = model->index(r, 0, cats["Images"]);
        if (find.data().toString().endsWith(".jpg")) model->setData(find, Qt::Checked, Qt::CheckStateRole);
    }
    model->setData(cats["Documents"], Qt::Checked, Qt::CheckStateRole);
    EXPECT_EQ(cats["Images"].data(Qt::CheckStateRole).toInt(), Qt::PartiallyChecked);

    // A click on a category's label lists its finds with offset, length and category.
    tree->scrollTo(cats["Documents"]);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(cats["Documents"]).center());
    ASSERT_TRUE(waitUntil([&] { return page->list().getItemCount() > 0; }));
    for (int r = 0; r < page->list().getItemCount(); ++r) EXPECT_EQ(page->list().getItemText(r, 3), "Documents") << r;

    test::ScratchDir out;
    p.folders.queueAnswer(out.path());
    p.click(IDC_RAW_SAVE);
    ASSERT_TRUE(waitUntil([&] { return !page->saving() && p.messages.wasShown("work done"); }, 30000));

    // What was written is exactly the fixture's JPEG and PDF files inside the volume.
    std::multiset<std::string> want, got;
    const auto volumeBytes = static_cast<std::int64_t>(std::filesystem::file_size(carveImage()));
    for (const auto& row : test::carveManifest("carve_mixed"))
        if ((row.ext == "jpg" || row.ext == "pdf") && row.offset + row.size <= volumeBytes) want.insert(row.sha256);
    for (const auto& entry : std::filesystem::directory_iterator(out.path()))
        got.insert(test::sha256OfFile(entry.path().string()));
    EXPECT_EQ(got, want);
}

TEST(RawPages, ASignatureWrittenOnTheSettingPageFindsItsFile) {
    Program p;
    RawRecoveryDialog* page = toRawPage(p);
    ASSERT_NE(page, nullptr);
    test::ScratchDir lists;
    const std::string listPath = lists.file("mine.lst");

    // Setting opens the form in a box of its own: PNG described, a new list chosen, the
    // record saved, OK.
    bool formSeen = false;
    test::whenModal([&p, &formSeen, &listPath](QDialog& box) {
        auto* view = box.findChild<gui::PageView*>();
        if (!view) return;
        formSeen = true;
        typeInto(view->widget<QLineEdit>(IDC_SET_EXTENSION), "png");
        typeInto(view->widget<QLineEdit>(IDC_SET_START), "0x89,0x50,0x4E,0x47");
        typeInto(view->widget<QLineEdit>(IDC_SET_END), "0x49,0x45,0x4E,0x44,0xAE,0x42,0x60,0x82");
        typeInto(view->widget<QLineEdit>(IDC_SET_APPROX), "1048576");  // how far to look for the end
        typeInto(view->widget<QLineEdit>(IDC_SET_CATEGORY), "Mine");
        p.files.queueAnswer(listPath);
        QTest::mouseClick(view->widget<QAbstractButton>(IDC_SET_BROWSE), Qt::LeftButton);
        QTest::mouseClick(view->widget<QAbstractButton>(IDC_SET_SAVE), Qt::LeftButton);
        QTest::mouseClick(view->widget<QAbstractButton>(IDC_SET_OK), Qt::LeftButton);
    });
    p.click(IDC_RAW_SETTING);  // returns when the form is closed
    ASSERT_TRUE(formSeen);
    ASSERT_TRUE(std::filesystem::exists(listPath));

    // That list alone: "..." picks it, the default list is left out.
    p.files.queueAnswer(listPath);
    p.click(IDC_RAW_LIST_BROWSE);
    EXPECT_EQ(page->text(IDC_RAW_LIST_PATH), listPath);
    p.click(IDC_RAW_LOAD_DEFAULT);
    EXPECT_FALSE(page->isChecked(IDC_RAW_LOAD_DEFAULT));
    ASSERT_TRUE(parseAndWait(p, *page));

    auto* tree = p.window->currentView()->widget<QTreeView>(IDC_RAW_TREE);
    auto cats = categories(tree);
    ASSERT_EQ(cats.size(), 1u);
    ASSERT_TRUE(cats.count("Mine"));
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(cats["Mine"]).center());
    ASSERT_TRUE(waitUntil([&] { return page->list().getItemCount() > 0; }));
    std::map<std::int64_t, std::int64_t> found;  // offset -> length
    for (int r = 0; r < page->list().getItemCount(); ++r)
        found[std::stoll(page->list().getItemText(r, 1))] = std::stoll(page->list().getItemText(r, 2));
    const auto volumeBytes = static_cast<std::int64_t>(std::filesystem::file_size(carveImage()));
    for (const auto& row : test::carveManifest("carve_mixed")) {
        if (row.ext != "png" || row.offset + row.size > volumeBytes) continue;
        ASSERT_TRUE(found.count(row.offset)) << row.source;
        EXPECT_EQ(found[row.offset], row.size) << row.source;
    }
}

TEST(RawPages, ClosingTheWindowDuringACarveEndsWithinASecond) {
    // A volume big enough that the carve is still running when Pause is clicked.
    test::ScratchDir dir;
    const std::string big = dir.file("empty.img");
    std::filesystem::resize_file((std::ofstream(big), big), std::uintmax_t{256} << 20);
    Program p;
    RawRecoveryDialog* page = toRawPage(p, big);
    ASSERT_NE(page, nullptr);
    p.click(IDC_RAW_PARSE);
    p.click(IDC_RAW_PAUSE);  // held mid-carve, so the close meets a running worker
    ASSERT_TRUE(page->carving());
    p.messages.queueAnswer(MessageAnswer::Yes);
    QElapsedTimer t;
    t.start();
    p.window->close();
    QCoreApplication::processEvents();
    EXPECT_LT(t.elapsed(), 1000);
    EXPECT_FALSE(page->carving());
}
