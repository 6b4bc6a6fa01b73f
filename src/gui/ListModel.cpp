/*
 * Presents a CCheckListCtrl as a Qt table model. It reads text and check states from the list on
 * demand and sends check clicks back to the list. The list's change notifications are turned into
 * the matching model signals. The constructor installs the listener and the destructor removes it,
 * so the list never calls into a destroyed model. Check boxes exist only in column 0, and only
 * when checkBoxes_ is set.
 */
#include "gui/ListModel.h"

namespace kelvara::gui {

namespace {

QString q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

}  // namespace

ListModel::ListModel(CCheckListCtrl& list, bool checkBoxes, QObject* parent)
    : QAbstractTableModel(parent), list_(list), checkBoxes_(checkBoxes) {
    list_.setChangeListener([this](const ListChange& c) { onChange(c); });
}

ListModel::~ListModel() { list_.setChangeListener(nullptr); }

// A flat table: any valid parent has no rows (and no columns, below).
int ListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : list_.getItemCount(); }

int ListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(list_.columns().size());
}

QVariant ListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    if (role == Qt::DisplayRole) return q(list_.getItemText(index.row(), index.column()));
    // The tooltip is the cell's text plus any note on a line of its own: "a.txt" with note
    // "deleted" gives "a.txt\n(deleted)".
    if (role == Qt::ToolTipRole) {
        std::string t = list_.getItemText(index.row(), index.column());
        if (notes_)
            if (const std::string note = notes_(index.row()); !note.empty()) t += "\n(" + note + ")";
        return q(t);
    }
    if (role == Qt::CheckStateRole && checkBoxes_ && index.column() == 0)
        return list_.getCheck(index.row()) ? Qt::Checked : Qt::Unchecked;
    return {};
}

bool ListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::CheckStateRole || !checkBoxes_ || index.column() != 0) return false;
    // The list tells its owner first (the page mirrors the click onto the tree), then toggles.
    if (list_.getCheck(index.row()) != (value.toInt() == Qt::Checked)) list_.clickCheckBox(index.row());
    return true;
}

QVariant ListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    const auto columns = list_.columns();
    // Sections outside the list's columns get no header text.
    if (section < 0 || static_cast<std::size_t>(section) >= columns.size()) return {};
    return q(columns[static_cast<std::size_t>(section)].text);
}

Qt::ItemFlags ListModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (checkBoxes_ && index.column() == 0) f |= Qt::ItemIsUserCheckable;
    return f;
}

void ListModel::onChange(const ListChange& c) {
    using Kind = ListChange::Kind;
    switch (c.kind) {
    // Each "about to" kind must be followed by its paired kind, or the begin/end calls of the
    // model would be unbalanced.
    case Kind::AboutToInsert: beginInsertRows({}, c.row, c.row); break;
    case Kind::Inserted: endInsertRows(); break;
    case Kind::AboutToReset: beginResetModel(); break;
    case Kind::Reset: endResetModel(); break;
    case Kind::Changed: {
        // A lastRow below row means one row, and a negative column means every column. For
        // example, row 3, lastRow -1, column -1 with 4 columns gives (3,0) to (3,3).
        const int last = c.lastRow >= c.row ? c.lastRow : c.row;
        const int first = c.column >= 0 ? c.column : 0;
        const int lastColumn = c.column >= 0 ? c.column : columnCount() - 1;
        // max keeps the range valid when there are no columns and lastColumn would be -1.
        emit dataChanged(index(c.row, first), index(last, std::max(first, lastColumn)));
        break;
    }
    // Tells the view to read checkState again for the header box.
    case Kind::HeaderChanged: emit headerCheckChanged(); break;
    // A sort moves rows: the view keeps its selection through the layout change.
    case Kind::AboutToReorder: emit layoutAboutToBeChanged(); break;
    case Kind::Reordered: {
        // Inverted so a persistent index can be moved by its old row. For example, order {2,0,1}
        // gives moved {1,2,0}: old row 0 is now row 1.
        const std::vector<int> order = list_.lastOrder();  // new row -> old row
        std::vector<int> moved(order.size(), -1);          // old row -> new row
        for (std::size_t n = 0; n < order.size(); ++n)
            if (order[n] >= 0 && static_cast<std::size_t>(order[n]) < moved.size())
                moved[static_cast<std::size_t>(order[n])] = static_cast<int>(n);
        QModelIndexList from, to;
        for (const QModelIndex& i : persistentIndexList()) {
            // Indexes whose old row the order does not place are left where they are.
            if (i.row() < 0 || static_cast<std::size_t>(i.row()) >= moved.size() || moved[static_cast<std::size_t>(i.row())] < 0)
                continue;
            from << i;
            to << index(moved[static_cast<std::size_t>(i.row())], i.column());
        }
        // Remapped before layoutChanged so the selection and current item follow their rows
        // through the sort.
        changePersistentIndexList(from, to);
        emit layoutChanged();
        break;
    }
    case Kind::AboutToInsertColumn: beginInsertColumns({}, c.column, c.column); break;
    case Kind::ColumnInserted: endInsertColumns(); break;
    }
}

}  // namespace kelvara::gui
