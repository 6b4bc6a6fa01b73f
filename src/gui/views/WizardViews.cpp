// The views of the wizard pages before the results: drive page, parsing modes, volume
// information and the about box.

#include <QButtonGroup>
#include <QFont>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QCheckBox>
#include <QTreeView>
#include <QVBoxLayout>

#include "gui/Icons.h"
#include "gui/views/PageViews.h"
#include "gui/views/ViewParts.h"
#include "pages/CTarnwickAboutDlg.h"
#include "pages/DriveParsingModes.h"
#include "pages/Physical_DriveDialog.h"
#include "pages/VolumeOperations.h"

namespace kelvara::gui {

namespace {

// The first line of a page: what the person is asked to do, a little larger.
QLabel* heading(PageView& view, int id) {
    // Scales the label's current size by 1.15 and makes it bold, so a 10-point label becomes 11.5
    // points; the label is the one the view gives for this control id.
    QLabel* l = view.label(id);
    QFont f = l->font();
    f.setPointSizeF(f.pointSizeF() * 1.15);
    f.setBold(true);
    l->setFont(f);
    return l;
}

}  // namespace

// Lays out the drive page: heading, a group holding the drive tree, a red status line and a
// navigation row with an added open-image button. Every callback captures the page by reference,
// so the page must outlive this view.
PageView* buildDrivePageView(ui::CDialog& dialog, MainWindow&) {
    auto& page = static_cast<Physical_DriveDialog&>(dialog);
    using P = Physical_DriveDialog;
    auto* view = new PageView(page);
    auto* layout = new QVBoxLayout(view);
    layout->addWidget(heading(*view, P::IDC_PROMPT));
    auto* group = new QGroupBox(view);
    // Ties the group box to the page's group control id.
    view->follow(P::IDC_GROUP, group);
    auto* inGroup = new QVBoxLayout(group);
    // Selection changes in the tree call back into the page, which clears its status line.
    QTreeView* tree = treeView(*view, P::IDC_TREE, page.tree(), false, [&page] { page.onTreeSelChanged(); });
    tree->setIconSize(QSize(16, 16));
    inGroup->addWidget(tree);
    // Stretch factor 1 gives the group, and so the tree, all the spare height.
    layout->addWidget(group, 1);
    QLabel* status = view->label(P::IDC_STATUS);
    // The status line carries the open-failure texts, shown in dark red and wrapped because they
    // include full paths.
    status->setStyleSheet("color: #a00000;");
    status->setWordWrap(true);
    layout->addWidget(status);
    // A back id of 0 with an empty callback is passed, since this page adds no Back control among
    // its controls.
    QHBoxLayout* row = navigationRow(*view, page, 0, {}, P::IDC_NEXT, [&page] { page.onNext(); });
    QPushButton* open = iconButton(*view, P::IDC_OPEN_DISK_IMAGE, "document-open", [&page] { page.onOpenDiskImage(); });
    // Index 1 puts the open button right after the row's first item.
    row->insertWidget(1, open);
    layout->addLayout(row);
    return view;
}

// Lays out the parsing-mode page: the drive line, the two scan radios with their options, the
// indented sector range form and Back and Next.
PageView* buildParsingModesView(ui::CDialog& dialog, MainWindow&) {
    auto& page = static_cast<DriveParsingModes&>(dialog);
    using P = DriveParsingModes;
    auto* view = new PageView(page);
    auto* layout = new QVBoxLayout(view);
    auto* drive = new QHBoxLayout;
    drive->addWidget(view->label(P::IDC_DRIVE_CAPTION));
    QLabel* path = heading(*view, P::IDC_DRIVE_PATH);
    drive->addWidget(path, 1);
    layout->addLayout(drive);

    auto* modes = new QGroupBox(QObject::tr("How to look for partitions"), view);
    auto* inModes = new QVBoxLayout(modes);
    // The button group makes the two radios exclusive, so checking one unchecks the other.
    auto* radios = new QButtonGroup(view);
    auto* standard = new QRadioButton(modes);
    auto* advance = new QRadioButton(modes);
    radios->addButton(standard);
    radios->addButton(advance);
    view->check(P::IDC_STANDARD_SCAN, standard, [&page] {
        // The page's handler runs only when this radio is the checked one, so a call for the radio
        // just being unchecked does nothing.
        if (page.isChecked(P::IDC_STANDARD_SCAN)) page.onStandardScan();
    });
    view->check(P::IDC_ADVANCE_SCAN, advance, [&page] {
        if (page.isChecked(P::IDC_ADVANCE_SCAN)) page.onAdvanceScan();
    });
    inModes->addWidget(standard);
    inModes->addWidget(view->check(P::IDC_GPT_FORMAT, new QCheckBox(modes)));
    inModes->addWidget(advance);
    inModes->addWidget(view->check(P::IDC_DONT_SKIP_VOLUME_SIZE, new QCheckBox(modes)));
    // Only the custom-setting box reports changes; the page then enables or disables the two
    // sector labels and edits to match it.
    inModes->addWidget(view->check(P::IDC_CUSTOM_SETTING, new QCheckBox(modes), [&page] { page.onCustomSettingChanged(); }));
    auto* form = new QFormLayout;
    // The 24-pixel left margin indents the sector range under the custom-setting box.
    form->setContentsMargins(24, 0, 0, 0);
    form->addRow(view->label(P::IDC_START_LABEL), view->edit(P::IDC_START_SECTOR));
    form->addRow(view->label(P::IDC_END_LABEL), view->edit(P::IDC_END_SECTOR));
    inModes->addLayout(form);
    layout->addWidget(modes);
    // The stretch keeps the navigation row at the bottom of the page.
    layout->addStretch();
    layout->addLayout(navigationRow(
        *view, page, P::IDC_BACK, [&page] { page.onBack(); }, P::IDC_NEXT, [&page] { page.onNext(); }));
    return view;
}

// Lays out the volume information page: name, file system and size as label pairs in one group,
// then Back and Next.
PageView* buildVolumeInformationView(ui::CDialog& dialog, MainWindow&) {
    auto& page = static_cast<VolumeOperations&>(dialog);
    using P = VolumeOperations;
    auto* view = new PageView(page);
    auto* layout = new QVBoxLayout(view);
    auto* group = new QGroupBox(view);
    view->follow(P::IDC_GROUP, group);
    auto* form = new QFormLayout(group);
    form->addRow(view->label(P::IDC_NAME_LABEL), view->label(P::IDC_NAME));
    form->addRow(view->label(P::IDC_FILE_SYSTEM_LABEL), view->label(P::IDC_FILE_SYSTEM));
    form->addRow(view->label(P::IDC_SIZE_LABEL), view->label(P::IDC_SIZE));
    layout->addWidget(group);
    layout->addStretch();
    layout->addLayout(navigationRow(
        *view, page, P::IDC_BACK, [&page] { page.onBack(); }, P::IDC_NEXT, [&page] { page.onNext(); }));
    return view;
}

// Lays out the about box: icon banner, the title in the fixed title font, three link buttons, the
// rule, the rights line and OK at the right.
PageView* buildAboutView(ui::CDialog& dialog, MainWindow&) {
    auto& page = static_cast<CTarnwickAboutDlg&>(dialog);
    using P = CTarnwickAboutDlg;
    auto* view = new PageView(page);
    auto* layout = new QVBoxLayout(view);
    auto* banner = new QLabel(view);
    banner->setPixmap(themeIcon("drive-harddisk").pixmap(48, 48));
    banner->setAlignment(Qt::AlignCenter);
    layout->addWidget(banner);
    QLabel* title = view->label(P::IDC_TITLE);
    QFont f(QString::fromLatin1(AboutTitleFont::face));
    f.setPixelSize(AboutTitleFont::height);
    f.setWeight(QFont::DemiBold);
    title->setFont(f);
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);
    for (int id : {int(P::IDC_WEB_SITE), int(P::IDC_SUPPORT_MAIL), int(P::IDC_SALES_MAIL)}) {
        // Each button captures its own id by value, so a click tells onLinkClicked which of the
        // three targets to open.
        QPushButton* link = view->button(id, [&page, id] { page.onLinkClicked(id); });
        link->setFlat(true);
        link->setCursor(Qt::PointingHandCursor);
        // Flat, underlined and in the palette's link colour, the buttons look like hyperlinks.
        link->setStyleSheet("color: palette(link); text-decoration: underline;");
        layout->addWidget(link);
    }
    QLabel* rule = view->label(P::IDC_RULE);
    rule->setAlignment(Qt::AlignCenter);
    layout->addWidget(rule);
    QLabel* rights = view->label(P::IDC_RIGHTS);
    rights->setAlignment(Qt::AlignCenter);
    layout->addWidget(rights);
    auto* row = new QHBoxLayout;
    // The stretch before OK pushes it to the right edge.
    row->addStretch();
    row->addWidget(view->button(P::IDC_OK, [&page] { page.onOK(); }));
    layout->addLayout(row);
    return view;
}

}  // namespace kelvara::gui
