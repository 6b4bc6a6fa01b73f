// The views of the volume list (with its partition search) and the recovery-mode page,
// and of the raw recovery page's placeholder.

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QProgressBar>
#include <QFormLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

#include "gui/ListModel.h"
#include "gui/views/PageViews.h"
#include "gui/views/ViewParts.h"
#include "pages/ParceModeNtfsDlg.h"
#include "pages/PopulateDriveDlg.h"

namespace kelvara::gui {

namespace {

// A number edit with the up and down arrows of its spin control beside it.
QHBoxLayout* spinEdit(PageView& view, PopulateDriveDlg& page, int editId, int spinId) {
    // The edit takes all spare width (stretch 1), and the two arrows sit 2 pixels apart after it.
    // Both arrows are tied to the same spin id.
    auto* row = new QHBoxLayout;
    row->setSpacing(2);
    row->addWidget(view.edit(editId), 1);
    auto* up = new QToolButton(&view);
    up->setArrowType(Qt::UpArrow);
    auto* down = new QToolButton(&view);
    down->setArrowType(Qt::DownArrow);
    // Neither arrow edits the number here. The up arrow hands page.onSpin a step of -1 and the
    // down arrow a step of +1, with the spin id, inside view.run.
    QObject::connect(up, &QToolButton::clicked, &view, [&view, &page, spinId] { view.run([&] { page.onSpin(spinId, -1); }); });
    QObject::connect(down, &QToolButton::clicked, &view, [&view, &page, spinId] { view.run([&] { page.onSpin(spinId, +1); }); });
    view.follow(spinId, up);
    view.follow(spinId, down);
    row->addWidget(up);
    row->addWidget(down);
    return row;
}

}  // namespace

// Builds the volume list page. It has a table of the page's list, the filter and custom-volume
// buttons, and the custom settings check box with its group of sector fields and type choice. The
// search's progress block and the Help, Back and Next row come last. The caller must pass a
// PopulateDriveDlg.
PageView* buildVolumeListView(ui::CDialog& dialog, MainWindow&) {
    auto& page = static_cast<PopulateDriveDlg&>(dialog);
    auto* view = new PageView(page);
    auto* layout = new QVBoxLayout(view);

    auto* table = new QTableView(view);
    auto* model = new ListModel(page.list(), false, table);
    table->setModel(model);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->verticalHeader()->hide();
    table->horizontalHeader()->setStretchLastSection(true);
    // Stretch mode on every section shares the table's width equally among the columns.
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    table->setShowGrid(true);
    view->follow(IDC_VOLUME_LIST, table);
    // The chosen row is the page's: shown from it, changed only by a person.
    auto syncing = std::make_shared<bool>(false);
    // On each refresh the table moves to the page's chosen row. A row outside 0 to rowCount-1, for
    // example -1, clears the selection instead. The syncing flag marks these moves as the
    // program's own.
    view->addRefresher([table, model, &page, syncing] {
        const int row = page.selection(IDC_VOLUME_LIST);
        // If the table already shows the page's row, nothing is selected again, so no selection
        // notice goes out.
        if (table->currentIndex().row() == row) return;
        *syncing = true;
        if (row >= 0 && row < model->rowCount())
            table->selectRow(row);
        else
            table->clearSelection();
        *syncing = false;
    });
    // A click tells the page of the new row first and then of the click itself.
    QObject::connect(table, &QTableView::clicked, view, [view, &page](const QModelIndex& i) {
        view->run([&page, i] {
            page.onListSelectionChanged(i.row());
            page.onListClick(i.row());
        });
    });
    QObject::connect(table->selectionModel(), &QItemSelectionModel::currentRowChanged, view,
                     [view, &page, syncing, table](const QModelIndex& i) {
                         // Three kinds of move are dropped: the refresher's own moves (flag set),
                         // any move while the table lacks focus, and a row the page has already
                         // chosen. The rest reach onListSelectionChanged.
                         if (*syncing || !table->hasFocus() || i.row() == page.selection(IDC_VOLUME_LIST)) return;
                         view->run([&page, i] { page.onListSelectionChanged(i.row()); });
                     });
    // Rows arrive while the search runs: keep the change notices of the list redrawing.
    QObject::connect(model, &QAbstractItemModel::rowsInserted, table, [table] { table->scrollToBottom(); });
    layout->addWidget(table, 1);

    auto* filters = new QHBoxLayout;
    filters->addWidget(view->button(IDC_FILTER_ENTRIES, [&page] { page.onFilter(); }));
    filters->addWidget(view->button(IDC_ADD_CUSTOM_VOLUME, [&page] { page.onAddCustomVolume(); }));
    filters->addStretch();
    layout->addLayout(filters);

    // The check box reports each change to page.onCustomSettingsChanged.
    layout->addWidget(view->check(IDC_CUSTOM_SETTINGS, new QCheckBox(view), [&page] { page.onCustomSettingsChanged(); }));
    auto* group = new QGroupBox(view);
    view->follow(IDC_CUSTOM_GROUP, group);
    auto* form = new QFormLayout(group);
    form->addRow(view->label(IDC_SELECTED_VOLUME_LABEL), view->label(IDC_SELECTED_VOLUME));
    // The start and end sectors are each an edit with its own up and down arrows from spinEdit.
    form->addRow(view->label(IDC_START_SECTOR_LABEL), spinEdit(*view, page, IDC_START_SECTOR, IDC_START_SPIN));
    form->addRow(view->label(IDC_END_SECTOR_LABEL), spinEdit(*view, page, IDC_END_SECTOR, IDC_END_SPIN));
    form->addRow(view->label(IDC_TREAT_AS_LABEL), view->combo(IDC_TREAT_AS));
    layout->addWidget(group);

    layout->addLayout(progressBlock(
        *view, IDC_SEARCH_PROGRESS, IDC_VOLUME_STATUS, IDC_SEARCH_PAUSE, [&page] { page.onPause(); }, IDC_SEARCH_RESUME,
        [&page] { page.onResume(); }, IDC_SEARCH_STOP, [&page] { page.onStop(); }));
    layout->addLayout(navigationRow(
        *view, page, IDC_VOLUME_BACK, [&page] { page.onBack(); }, IDC_VOLUME_NEXT, [&page] { page.onNext(); }));
    return view;
}

// Builds the recovery mode page. It has three exclusive radio buttons for the standard, advanced
// and deep modes. An advanced group holds the IDC_MAX_FS edit, its default text and the
// drive-formatted check box, and the Help, Back and Next row comes last. The caller must pass a
// ParceModeNtfsDlg.
PageView* buildRecoveryModeView(ui::CDialog& dialog, MainWindow&) {
    auto& page = static_cast<ParceModeNtfsDlg&>(dialog);
    auto* view = new PageView(page);
    auto* layout = new QVBoxLayout(view);
    auto* modes = new QGroupBox(QObject::tr("Recovery mode"), view);
    auto* inModes = new QVBoxLayout(modes);
    // The button group makes the three radios exclusive: checking one clears the others.
    auto* radios = new QButtonGroup(view);
    // Pairs a radio's control id with the page member to call when that radio is chosen.
    struct Mode {
        int id;
        void (ParceModeNtfsDlg::*handler)();
    };
    for (const Mode m :
         {Mode{IDC_MODE_STANDARD, &ParceModeNtfsDlg::onStandard}, Mode{IDC_MODE_ADVANCED, &ParceModeNtfsDlg::onAdvanced},
          Mode{IDC_MODE_DEEP, &ParceModeNtfsDlg::onDeep}}) {
        auto* radio = new QRadioButton(modes);
        radios->addButton(radio);
        view->check(m.id, radio, [&page, m] {
            // The handler runs only if the page holds this radio checked, so a notice from a radio
            // being cleared calls nothing.
            if (page.isChecked(m.id)) (page.*m.handler)();
        });
        inModes->addWidget(radio);
    }
    layout->addWidget(modes);
    auto* advanced = new QGroupBox(view);
    view->follow(IDC_ADVANCED_GROUP, advanced);
    auto* form = new QFormLayout(advanced);
    form->addRow(view->label(IDC_MAX_FS_LABEL), view->edit(IDC_MAX_FS));
    // An empty label puts the default text under the edit, in the field column.
    form->addRow(QString(), view->label(IDC_MAX_FS_DEFAULT));
    form->addRow(view->check(IDC_DRIVE_FORMATTED, new QCheckBox(advanced), [&page] { page.onDriveFormattedChanged(); }));
    layout->addWidget(advanced);
    layout->addStretch();
    layout->addLayout(navigationRow(
        *view, page, IDC_MODE_BACK, [&page] { page.onBack(); }, IDC_MODE_NEXT, [&page] { page.onNext(); }));
    return view;
}

}  // namespace kelvara::gui
