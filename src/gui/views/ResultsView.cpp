// The results page: the tree of what the scan found (check boxes, red for deleted
// entries, folders filled as they are opened), the file list of the chosen folder with
// its header check box and sortable columns, a preview of the chosen file, the search,
// Save, and the worker's progress with Pause, Resume and Stop.

#include <QCheckBox>
#include <QFont>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QTableView>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include <memory>

#include "gui/CheckHeader.h"
#include "gui/Icons.h"
#include "gui/ListModel.h"
#include "gui/TreeModel.h"
#include "gui/PreviewPanel.h"
#include "gui/views/PageViews.h"
#include "gui/views/ViewParts.h"
#include "results/VolumeScanDlg.h"
#include "ui/Dialog.h"

namespace kelvara::gui {

PageView* buildResultsView(ui::CDialog& dialog, MainWindow&) {
    auto& page = static_cast<VolumeScanDlg&>(dialog);
    auto* view = new PageView(page);
    auto* layout = new QVBoxLayout(view);

    auto* top = new QHBoxLayout;
    top->addWidget(view->label(IDC_VOLUME_LABEL));
    QLabel* volume = view->label(IDC_VOLUME_DATA);
    QFont bold = volume->font();
    bold.setBold(true);
    volume->setFont(bold);
    top->addWidget(volume, 1);
    QLineEdit* pattern = view->edit(IDC_SEARCH_EDIT);
    pattern->setPlaceholderText(QObject::tr("jpg|png"));
    pattern->setClearButtonEnabled(true);
    top->addWidget(pattern, 1);
    top->addWidget(iconButton(*view, IDC_SEARCH, "edit-find", [&page] { page.onSearch(); }));
    layout->addLayout(top);
    QLabel* hint = view->label(ui::IDC_STATIC);
    hint->setAlignment(Qt::AlignRight);
    layout->addWidget(hint);

    auto* split = new QSplitter(Qt::Horizontal, view);
    QTreeView* tree = treeView(*view, IDC_TREE, page.tree(), true);
    if (auto* treeModel = qobject_cast<TreeModel*>(tree->model()))
        treeModel->setNotes([&page](TreeItem item) { return page.itemNote(item); });
    QObject::connect(tree, &QTreeView::doubleClicked, view, [view, &page] { view->run([&page] { page.onTreeDoubleClick(); }); });
    split->addWidget(tree);

    auto* listSide = new QWidget(split);
    auto* listLayout = new QVBoxLayout(listSide);
    listLayout->setContentsMargins(0, 0, 0, 0);
    auto* table = new QTableView(listSide);
    auto* all = new CheckHeader(table);
    table->setHorizontalHeader(all);
    auto* model = new ListModel(page.list(), true, table);
    model->setNotes([&page](int row) { return page.rowNote(row); });
    table->setModel(model);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->verticalHeader()->hide();
    table->horizontalHeader()->setStretchLastSection(true);
    table->horizontalHeader()->setSectionsClickable(true);
    table->horizontalHeader()->setSortIndicatorShown(true);
    table->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    table->setWordWrap(false);
    view->follow(IDC_LIST, table);
    listLayout->addWidget(table, 1);
    split->addWidget(listSide);
    auto* preview = new PreviewPanel(split);
    split->addWidget(preview);
    split->setStretchFactor(0, 2);
    split->setStretchFactor(1, 4);
    split->setStretchFactor(2, 2);
    layout->addWidget(split, 1);

    // The header's check box: all, none, or some rows checked.
    auto showAll = [all, &page] {
        const int n = page.list().getItemCount();
        int checked = 0;
        for (int r = 0; r < n; ++r) checked += page.list().getCheck(r) ? 1 : 0;
        all->setCheckState(checked == 0 ? Qt::Unchecked : checked == n ? Qt::Checked : Qt::PartiallyChecked);
    };
    QObject::connect(all, &CheckHeader::boxClicked, view, [view, &page, showAll] {
        view->run([&page] { page.list().clickHeader(0); });
        showAll();
    });
    showAll();

    // Sorting by a column: name, times as times, size as a number.
    QObject::connect(table->horizontalHeader(), &QHeaderView::sectionClicked, view, [view, &page, table](int column) {
        QHeaderView* h = table->horizontalHeader();
        const bool ascending = !(h->sortIndicatorSection() == column && h->sortIndicatorOrder() == Qt::AscendingOrder);
        h->setSortIndicator(column, ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
        view->run([&page, column, ascending] { page.sortList(column, ascending); });
    });
    QObject::connect(model, &QAbstractItemModel::modelReset, table,
                     [table] { table->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder); });
    // After the rows change (a search adds them one by one): the header's box counted
    // again and the columns fitted to names and times, once per turn of the event loop
    // rather than once per row. Qt measures a sample of the rows, not all.
    auto* settle = new QTimer(table);
    settle->setSingleShot(true);
    settle->setInterval(0);
    QObject::connect(settle, &QTimer::timeout, table, [table, showAll] {
        showAll();
        table->resizeColumnsToContents();
    });
    auto changed = [settle] { settle->start(); };
    QObject::connect(model, &QAbstractItemModel::dataChanged, settle, changed);
    QObject::connect(model, &QAbstractItemModel::modelReset, settle, changed);
    QObject::connect(model, &QAbstractItemModel::rowsInserted, settle, changed);
    QObject::connect(model, &ListModel::headerCheckChanged, settle, changed);
    // A check box in the list mirrors onto the tree through the page (its owner hears the
    // click); choosing a row shows the file in the preview.
    QObject::connect(table->selectionModel(), &QItemSelectionModel::currentRowChanged, view, [view, &page](const QModelIndex& i) {
        if (i.isValid()) view->run([&page, i] { page.requestPreview(i.row()); });
    });
    view->watch(IDC_PREVIEW, [preview, &page] { preview->show(page.preview()); });

    layout->addLayout(progressBlock(
        *view, IDC_PROGRESS, IDC_STATUS, IDC_PAUSE, [&page] { page.onPause(); }, IDC_RESUME, [&page] { page.onResume(); },
        IDC_STOP, [&page] { page.onStop(); }));
    layout->addWidget(view->label(IDC_FILE_SIZE));

    auto* row = new QHBoxLayout;
    static const int commands[] = {ID_HELP_MANUAL, ID_HELP_ABOUT, ID_HELP_WEBPAGE};
    QPushButton* help = view->menuButton(IDC_HELP, [&page](int index) {
        if (index >= 0 && index < 3) page.onHelpCommand(commands[index]);
    });
    help->setIcon(themeIcon("help-browser"));
    row->addWidget(help);
    row->addStretch();
    row->addWidget(iconButton(*view, IDC_BACK, "go-previous", [&page] { page.onBack(); }));
    row->addWidget(iconButton(*view, IDC_SAVE, "document-save", [&page] { page.onSave(); }));
    layout->addLayout(row);
    return view;
}

}  // namespace kelvara::gui
