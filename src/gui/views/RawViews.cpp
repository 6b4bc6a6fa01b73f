// The raw recovery page (carving a volume with signature lists: the finds by category in
// a checkbox tree, the chosen category's finds in a list, a preview of the chosen find)
// and the signature setting page, a form run in a box of its own.

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSplitter>
#include <QTableView>
#include <QTreeView>
#include <QVBoxLayout>

#include "gui/Icons.h"
#include "gui/ListModel.h"
#include "gui/PreviewPanel.h"
#include "gui/views/PageViews.h"
#include "gui/views/ViewParts.h"
#include "pages/RawRecoveryDialog.h"
#include "pages/RawSettingDlg.h"

namespace kelvara::gui {

// Builds the raw recovery page from top to bottom. First comes a group with the list path, Browse
// and Parse, the load-default check box, the Setting button and the output folder row. Then a
// splitter holds the category tree, the finds table and the preview. Last come the progress block
// and a Help, Back and Save row. The caller must pass a RawRecoveryDialog.
PageView* buildRawRecoveryView(ui::CDialog& dialog, MainWindow&) {
    auto& page = static_cast<RawRecoveryDialog&>(dialog);
    auto* view = new PageView(page);
    auto* layout = new QVBoxLayout(view);

    // The lists to carve with.
    auto* lists = new QGroupBox(view);
    view->follow(IDC_RAW_GROUP, lists);
    auto* inLists = new QVBoxLayout(lists);
    auto* pathRow = new QHBoxLayout;
    QLineEdit* path = view->edit(IDC_RAW_LIST_PATH);
    // Stretch 1 gives the path edit all of the row's spare width.
    pathRow->addWidget(path, 1);
    pathRow->addWidget(view->button(IDC_RAW_LIST_BROWSE, [&page] { page.onListBrowse(); }));
    pathRow->addWidget(iconButton(*view, IDC_RAW_PARSE, "edit-find", [&page] { page.onParse(); }));
    inLists->addLayout(pathRow);
    auto* optionsRow = new QHBoxLayout;
    optionsRow->addWidget(view->check(IDC_RAW_LOAD_DEFAULT, new QCheckBox(lists)));
    optionsRow->addStretch();
    optionsRow->addWidget(view->label(IDC_RAW_SETTING_LABEL));
    optionsRow->addWidget(iconButton(*view, IDC_RAW_SETTING, "document-properties", [&page] { page.onSetting(); }));
    inLists->addLayout(optionsRow);
    // Hidden unless the page shows them: the output folder and its browser.
    auto* folderRow = new QHBoxLayout;
    folderRow->addWidget(view->edit(IDC_RAW_OUTPUT_FOLDER), 1);
    folderRow->addWidget(view->button(IDC_RAW_BROWSE, [&page] { page.onBrowse(); }));
    inLists->addLayout(folderRow);
    layout->addWidget(lists);

    // The finds: categories in the tree, the clicked category's finds in the list, the
    // chosen find in the preview.
    auto* split = new QSplitter(Qt::Horizontal, view);
    // The category tree shows check boxes and has no extra callback on a person's selection.
    split->addWidget(treeView(*view, IDC_RAW_TREE, page.tree(), true));
    auto* table = new QTableView(split);
    auto* model = new ListModel(page.list(), false, table);
    table->setModel(model);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->verticalHeader()->hide();
    table->horizontalHeader()->setStretchLastSection(true);
    table->setWordWrap(false);
    view->follow(IDC_RAW_LIST, table);
    // The columns are fitted again after a reset and after each insert of rows.
    QObject::connect(model, &QAbstractItemModel::modelReset, table, [table] { table->resizeColumnsToContents(); });
    QObject::connect(model, &QAbstractItemModel::rowsInserted, table, [table] { table->resizeColumnsToContents(); });
    split->addWidget(table);
    auto* preview = new PreviewPanel(split);
    split->addWidget(preview);
    // With stretch factors 2, 4 and 2, the table gets twice the share of extra width that the tree
    // or the preview gets, which is half of it in all.
    split->setStretchFactor(0, 2);
    split->setStretchFactor(1, 4);
    split->setStretchFactor(2, 2);
    layout->addWidget(split, 1);
    QObject::connect(table->selectionModel(), &QItemSelectionModel::currentRowChanged, view, [view, &page](const QModelIndex& i) {
        // A cleared current row gives an invalid index and asks for no preview. Otherwise the row
        // number goes to the page inside view.run.
        if (i.isValid()) view->run([&page, i] { page.requestPreview(i.row()); });
    });
    // The panel is filled from page.preview() by the watcher on IDC_RAW_PREVIEW. The selection
    // handler above only asks for the preview.
    view->watch(IDC_RAW_PREVIEW, [preview, &page] { preview->show(page.preview()); });

    layout->addLayout(progressBlock(
        *view, IDC_RAW_PROGRESS, IDC_RAW_STATUS, IDC_RAW_PAUSE, [&page] { page.onPause(); }, IDC_RAW_RESUME,
        [&page] { page.onResume(); }, IDC_RAW_STOP, [&page] { page.onStop(); }));
    // A next id of 0 leaves Next out of the row; Save is then added after Back on the right.
    QHBoxLayout* row = navigationRow(*view, page, IDC_RAW_BACK, [&page] { page.onBack(); }, 0, {});
    row->addWidget(iconButton(*view, IDC_RAW_SAVE, "document-save", [&page] { page.onSave(); }));
    layout->addLayout(row);
    return view;
}

// Builds the signature setting form. It has ten field rows, each an input with a flat help button,
// then a group with the read-only target path, Browse and Save, then OK and Cancel at the foot.
// The caller must pass a RawSettingDlg.
PageView* buildRawSettingView(ui::CDialog& dialog, MainWindow&) {
    auto& page = static_cast<RawSettingDlg&>(dialog);
    auto* view = new PageView(page);
    auto* layout = new QVBoxLayout(view);

    auto* fields = new QGroupBox(view);
    view->follow(IDC_SET_FIELDS_GROUP, fields);
    auto* form = new QFormLayout(fields);
    // Order matters here. Position k also picks label IDC_SET_LABEL_FIRST + k and help button
    // IDC_SET_HELP_FIRST + k, so the third entry, IDC_SET_END, gets IDC_SET_HELP_FIRST + 2.
    static const int ids[] = {IDC_SET_EXTENSION,       IDC_SET_START,       IDC_SET_END,  IDC_SET_SIZE_OFFSET, IDC_SET_SIZE_BYTES,
                              IDC_SET_INCLUDES_HEADER, IDC_SET_HEADER_SIZE, IDC_SET_SKIP, IDC_SET_APPROX,      IDC_SET_CATEGORY};
    // One validator, owned by the view, serves every digits-only edit. It accepts only runs of 0
    // to 9, including the empty text.
    auto* digits = new QRegularExpressionValidator(QRegularExpression("[0-9]*"), view);
    for (int k = 0; k < 10; ++k) {
        const int id = ids[k];
        auto* field = new QHBoxLayout;
        QWidget* input = nullptr;
        // The include-header field is a check box, so it gets neither an edit nor the validator.
        if (id == IDC_SET_INCLUDES_HEADER) {
            input = view->check(id, new QCheckBox(fields));
        } else {
            QLineEdit* edit = view->edit(id);
            if (RawSettingDlg::digitsOnly(id)) edit->setValidator(digits);
            input = edit;
        }
        field->addWidget(input, 1);
        const int helpId = IDC_SET_HELP_FIRST + k;
        // helpId is captured by value, so each button reports its own id to onHelpButton.
        QPushButton* help = iconButton(*view, helpId, "dialog-information", [&page, helpId] { page.onHelpButton(helpId); });
        help->setFlat(true);
        field->addWidget(help);
        // The check box carries its own text; the others have a label in front.
        if (id == IDC_SET_INCLUDES_HEADER)
            form->addRow(QString(), field);
        else
            form->addRow(view->label(IDC_SET_LABEL_FIRST + k), field);
    }
    layout->addWidget(fields);

    auto* target = new QGroupBox(view);
    view->follow(IDC_SET_PATH_GROUP, target);
    auto* targetRow = new QHBoxLayout(target);
    QLineEdit* path = view->edit(IDC_SET_PATH);
    // The path cannot be typed into; its text comes from the page.
    path->setReadOnly(true);
    targetRow->addWidget(path, 1);
    targetRow->addWidget(view->button(IDC_SET_BROWSE, [&page] { page.onBrowse(); }));
    targetRow->addWidget(iconButton(*view, IDC_SET_SAVE, "document-save", [&page] { page.onSave(); }));
    layout->addWidget(target);
    layout->addStretch();

    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(iconButton(*view, IDC_SET_OK, "dialog-ok", [&page] { page.onOK(); }));
    row->addWidget(iconButton(*view, IDC_SET_CANCEL, "dialog-cancel", [&page] { page.onCancel(); }));
    layout->addLayout(row);
    return view;
}

}  // namespace kelvara::gui
